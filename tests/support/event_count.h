#pragma once
// Counters of the events a widget gets, for tests of what a change costs on screen (how many
// paints, how many font changes). Header-only: it needs Qt Widgets, which the test support
// library itself does not link.
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace testsupport {

// Counts the events of one type a widget gets.
class EventCount : public QObject
{
  public:
    EventCount(QWidget *w, QEvent::Type type) : type_{type} { w->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == type_)
            ++count;
        return false;
    }

  private:
    QEvent::Type type_;
};

// Counts the font changes a widget goes through (each one lays its text out again).
struct FontChanges : EventCount
{
    explicit FontChanges(QWidget *w) : EventCount{w, QEvent::FontChange} {}
};

// Counts the paints a widget gets.
struct Paints : EventCount
{
    explicit Paints(QWidget *w) : EventCount{w, QEvent::Paint} {}
};

} // namespace testsupport
