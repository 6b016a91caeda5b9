#pragma once
// The platform's double-click time for the rest of a scope, for window tests of what a second
// click does. Header-only: it needs Qt Gui, which the test support library itself does not link.
#include <QGuiApplication>
#include <QStyleHints>

namespace testsupport {

class DoubleClickTime
{
  public:
    explicit DoubleClickTime(int ms) : saved_{QGuiApplication::styleHints()->mouseDoubleClickInterval()}
    {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(ms);
    }
    ~DoubleClickTime() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(saved_); }
    DoubleClickTime(const DoubleClickTime &) = delete;
    DoubleClickTime &operator=(const DoubleClickTime &) = delete;

  private:
    int saved_;
};

} // namespace testsupport
