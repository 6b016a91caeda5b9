#pragma once
#include "fw/control.h"
#include "fw/core.h"
#include "fw/picture.h"
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace fw {

class Window;
class Thread;
class Timer;
class RadioGroup;

// A top-level window. Windows are single implicit instances reached through accessors
// (see WindowAccessor); closing one stops its threads and timers and discards it.
class Window
{
  public:
    enum Kind { Document = 0, Modal = 1 };
    // width x height is the content area. A window designed visible is shown when its Open
    // event has run (RunOpen, which the accessor calls), unless Open hid or closed it.
    // Controls created with new and still alive when the window is deleted are deleted
    // with it, and so are radio groups; controls that are members of the window class
    // go first, with the members. Threads and timers given to Own must live as long as
    // the window.
    Window(int width, int height, const std::string &title, bool visible = true);
    virtual ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    int Left() const;
    void SetLeft(int v);
    int Top() const;
    void SetTop(int v);
    int Width() const;
    int Height() const;
    std::string Title() const;
    void SetTitle(const std::string &t);
    bool Visible() const;
    void Show();
    void Hide();
    // Shows the window modally; returns when it is closed or hidden. Cooperative threads
    // keep running meanwhile.
    void ShowModal();
    // Closes the window: hides it, stops its timers, kills its threads (a thread of the
    // window that closes it ends last, when Close is done), runs CloseEvent and the discard
    // hooks. The object is deleted later on the event loop, once no handler of the window
    // (nor its ShowModal) is on the stack. With App()->AutoQuit(), closing the last window
    // that is shown quits the application (App()->Quit(0)); a window created hidden and never
    // shown does not keep the program running.
    void Close();
    bool Closed() const;
    void SetBackdrop(const Picture &p);

    // Registers a thread / timer owned by this window so closing the window stops them.
    void Own(Thread *t);
    void Own(Timer *t);

    // Looks a control up by its Name (first match), or null.
    Control *FindControl(const std::string &name) const;
    // A member of a control array by Name and Index, or null.
    Control *FindControl(const std::string &name, int index) const;
    ControlGroup *FindGroup(const std::string &name) const;
    RadioGroup *FindRadioGroup(const std::string &name) const; // defined with RadioGroup
    void Register(Control *c);
    void Unregister(Control *c);
    // Groups of controls this window deletes when it goes, unless they go first.
    void RegisterGroup(ControlGroup *g);
    void UnregisterGroup(ControlGroup *g);

    void SetWidth(int w);
    void SetHeight(int h);
    // Frame buttons (a close box and a minimise box by default; never a zoom box).
    void SetCloseBox(bool on);
    void SetMinimizeBox(bool on);
    void SetBackColor(Color c);
    // Where the window goes when it is first shown, unless code placed it before: centred over
    // the window that parent returns, where that one stands on screen at that moment (when it
    // is shown); otherwise centred on the main screen.
    void PlaceOver(std::function<Window *()> parent);
    // Texts of labels and buttons fit their controls: a text wider than its control (or, in a
    // label that wraps, one that needs more lines than the label's height holds) is drawn in a
    // smaller size of the control's font, so the designed geometry stays and the text is whole.
    // Applies to the controls the window has and gets, and again whenever a text, a font or a
    // size changes.
    void SetFitTexts(bool on);
    bool FitTexts() const;
    // The area the controls sit in (below the menu bar, when the window carries one).
    QWidget *ContentWidget() const;
    // True while the Open event runs.
    bool Opening() const;
    // Handler bookkeeping: a closed window is deleted only when no handler of it runs.
    void BeginHandler();
    void EndHandler();
    // Windows alive now (not yet closed), in creation order.
    static std::vector<Window *> OpenWindows();

    // Runs the Open event (virtual Open); called once by the accessor after construction.
    void RunOpen();
    // Called when the window is closed, before it is deleted (later, on the event loop).
    void AddDiscardHook(std::function<void()> hook);

    // Events.
    std::function<void()> OpenEvent;   // runs after the virtual Open
    std::function<bool()> CancelClose; // return True to refuse closing
    std::function<void()> CloseEvent;

    QWidget *Widget() const;

  protected:
    virtual void Open() {}

  private:
    friend struct WindowInternals;
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Single-instance accessor for a window class: Get() creates it on first use (the instance
// is registered before its Open event runs, so code called from Open reaches the same window),
// Exists() tells whether one is open, and the instance is forgotten when the window closes,
// so the next Get() builds a fresh one from its design.
template <class W> class WindowAccessor
{
  public:
    static W &Get()
    {
        if (!inst_) {
            // A window may close itself in its Open event: the accessor then forgets it at
            // once, but the object stays alive until the event loop deletes it, so the
            // caller still gets a valid (closed) window back.
            W *w = new W();
            inst_ = w;
            w->AddDiscardHook([w] {
                if (inst_ == w)
                    inst_ = nullptr;
            });
            w->RunOpen();
            return *w;
        }
        return *inst_;
    }
    static bool Exists() { return inst_ != nullptr; }
    static W *Peek() { return inst_; }

  private:
    static inline W *inst_ = nullptr;
};

} // namespace fw
