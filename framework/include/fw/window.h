#pragma once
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

// Base of every visible control: absolute geometry inside its window (or group box / page).
class Control
{
public:
    Control(Window* owner, Control* parent, QWidget* widget);
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    int Left() const;   void SetLeft(int v);
    int Top() const;    void SetTop(int v);
    int Width() const;  void SetWidth(int v);
    int Height() const; void SetHeight(int v);
    void SetBounds(int left, int top, int width, int height);
    bool Visible() const; void SetVisible(bool v);
    bool Enabled() const; void SetEnabled(bool v); // a disabled container disables its contents
    std::string HelpTag() const; void SetHelpTag(const std::string& t);
    int TextSize() const; void SetTextSize(int points); // 0 = system size
    bool Bold() const; void SetBold(bool b);
    void SetFocus();
    void Refresh();

    std::string Name;     // control name as designed (for tests and lookups)
    int Index = -1;       // index in a control array, -1 when none
    Window* Owner() const { return owner_; }
    QWidget* Widget() const { return widget_; }

protected:
    Window* owner_;
    QWidget* widget_;
};

// A top-level window. Windows are single implicit instances reached through accessors
// (see WindowAccessor); closing one stops its threads and timers and discards it.
class Window
{
public:
    enum Kind { Document = 0, Modal = 1 };
    Window(int width, int height, const std::string& title, bool visible = true);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    int Left() const; void SetLeft(int v);
    int Top() const; void SetTop(int v);
    int Width() const; int Height() const;
    std::string Title() const; void SetTitle(const std::string& t);
    bool Visible() const;
    void Show();
    void Hide();
    // Shows the window modally; returns when it is closed or hidden. Cooperative threads
    // keep running meanwhile.
    void ShowModal();
    // Closes (and later deletes) the window; its threads are killed, its timers stopped.
    void Close();
    bool Closed() const;
    void SetBackdrop(const Picture& p);

    // Registers a thread / timer owned by this window so closing the window stops them.
    void Own(Thread* t);
    void Own(Timer* t);

    // Looks a control up by its Name (first match), or null.
    Control* FindControl(const std::string& name) const;
    void Register(Control* c);

    // Runs the Open event (virtual Open); called once by the accessor after construction.
    void RunOpen();
    // Called when the window is closed, before it is deleted (later, on the event loop).
    void AddDiscardHook(std::function<void()> hook);

    // Events.
    std::function<void()> OpenEvent; // runs after the virtual Open
    std::function<bool()> CancelClose; // return True to refuse closing
    std::function<void()> CloseEvent;

    QWidget* Widget() const;

protected:
    virtual void Open() {}

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Single-instance accessor for a window class: Get() creates it on first use (the instance
// is registered before its Open event runs, so code called from Open reaches the same window),
// Exists() tells whether one is open, and the instance is forgotten when the window closes,
// so the next Get() builds a fresh one from its design.
template <class W>
class WindowAccessor
{
public:
    static W& Get()
    {
        if (!inst_) {
            inst_ = new W();
            inst_->AddDiscardHook([] { inst_ = nullptr; });
            inst_->RunOpen();
        }
        return *inst_;
    }
    static bool Exists() { return inst_ != nullptr; }
    static W* Peek() { return inst_; }

private:
    static inline W* inst_ = nullptr;
};

} // namespace fw
