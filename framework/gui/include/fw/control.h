#pragma once
// The base of every control, and the dispatch of the events of windows and controls.
#include "fw/core.h"
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace fw {

class Window;
namespace detail {
struct FitMemo;
}

// Base of every visible control: absolute geometry inside its window (or group box / page).
class Control
{
  public:
    Control(Window *owner, Control *parent, QWidget *widget);
    virtual ~Control();
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;

    int Left() const;
    void SetLeft(int v);
    int Top() const;
    void SetTop(int v);
    int Width() const;
    void SetWidth(int v);
    int Height() const;
    void SetHeight(int v);
    void SetBounds(int left, int top, int width, int height);
    bool Visible() const;
    void SetVisible(bool v);
    bool Enabled() const;
    void SetEnabled(bool v); // a disabled container disables its contents
    std::string HelpTag() const;
    void SetHelpTag(const std::string &t);
    int TextSize() const;
    void SetTextSize(int points); // 0 = system size
    bool Bold() const;
    void SetBold(bool b);
    void SetFocus();
    void Refresh();

    std::string Name; // control name as designed (for tests and lookups)
    int Index = -1;   // index in a control array, -1 when none
    Window *Owner() const { return owner_; }
    QWidget *Widget() const { return widget_; }
    Control *Parent() const { return parent_; }

    // Coordinates: Left and Top are counted from the top left corner of the nearest canvas
    // the control sits in, or of the window's content area when there is none. Group boxes
    // and tab-panel pages do not start coordinates of their own: a control inside a group
    // box (or on a page) is placed in the same coordinates as the box itself, as in the
    // designs, and moves with the box when the box moves.
    virtual bool StartsCoordinates() const { return false; }

    // Enter and Escape in a window push its default and its cancel button: True when this
    // control answers the key (enter True: Enter, False: Escape) and has been pushed by it.
    // Only enabled, shown controls are asked.
    virtual bool AnswerKey(bool /*enter*/) { return false; }

  protected:
    Window *owner_;
    QWidget *widget_;

  private:
    friend class Window;
    friend class RadioGroup;
    friend class TabPanel;
    QWidget *frame() const;
    void applyFont();
    Control *parent_ = nullptr;
    int textSize_ = 0;
    bool bold_ = false;
    std::unique_ptr<detail::FitMemo> fit_; // what the text was last fitted for

  protected:
    // False for a control that keeps its designed font however long its text (a label that
    // shortens its text instead): a window that fits its texts leaves it as it is.
    virtual bool ShrinksTextToFit() const { return true; }
    bool underline_ = false;
    bool managed_ = false; // owned by a radio group or tab panel, not by the window
    void refreshFont() { applyFont(); }
    // After a change of text or size: fits the text again where the window fits its texts
    // (elsewhere a font that code set on the widget stays).
    void refitText();
};

// A set of controls a window keeps by name (a radio array): the window finds its members by
// name and index and deletes the groups it still holds when it goes.
class ControlGroup
{
  public:
    ControlGroup() = default;
    virtual ~ControlGroup() = default;
    ControlGroup(const ControlGroup &) = delete;
    ControlGroup &operator=(const ControlGroup &) = delete;
    virtual int Count() const = 0;
    virtual Control &Member(int index) = 0;
    std::string Name;
};

// Runs one event handler of a window or control (a button's Action, a list's Change, a menu
// item, the window's Open): the window is not deleted while the handler runs, even if the
// handler closes it, and an exception the handler lets out is reported through
// ReportUnhandledException (fw/application.h) while the program goes on. owner may be null.
void Dispatch(Window *owner, const char *what, const std::function<void()> &handler);

} // namespace fw
