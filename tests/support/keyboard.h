#pragma once
// Keys as a user types them, for window tests: each key goes to the widget that has the keyboard
// focus in its window, and what that widget leaves goes on to its parents and the window, as
// the platform's keys do. Header-only: it needs Qt Widgets, which the test support library
// itself does not link.
#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

#include <string>

namespace testsupport {

// Where a window's keys go: the widget that has its focus, or the window itself.
inline QWidget *KeyTarget(QWidget *window)
{
    QWidget *focus = window->focusWidget();
    return focus != nullptr ? focus : window;
}

// Presses and releases one key in the window.
inline void PressKey(QWidget *window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QString text;
    switch (key) {
    case Qt::Key_Space:
        text = QStringLiteral(" ");
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        text = QStringLiteral("\r");
        break;
    case Qt::Key_Tab:
        text = QStringLiteral("\t");
        break;
    case Qt::Key_Escape:
        text = QString{QChar{0x1B}};
        break;
    default:
        break;
    }
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        text.clear();
    QKeyEvent press{QEvent::KeyPress, key, modifiers, text};
    QApplication::sendEvent(KeyTarget(window), &press);
    QKeyEvent release{QEvent::KeyRelease, key, modifiers, text};
    QApplication::sendEvent(KeyTarget(window), &release);
}

// Types a text (letters, digits, signs of one key each) into the window.
inline void TypeText(QWidget *window, const std::string &text)
{
    for (const QChar c : QString::fromStdString(text)) {
        const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
        const Qt::KeyboardModifiers modifiers = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
        QKeyEvent press{QEvent::KeyPress, key, modifiers, QString{c}};
        QApplication::sendEvent(KeyTarget(window), &press);
        QKeyEvent release{QEvent::KeyRelease, key, modifiers, QString{c}};
        QApplication::sendEvent(KeyTarget(window), &release);
    }
}

// Presses Tab (Shift+Tab going back) until `target` has the window's focus; false when it did
// not get it within `most` presses (it cannot take the focus, or is hidden or disabled).
inline bool TabTo(QWidget *window, const QWidget *target, bool back = false, int most = 40)
{
    for (int i = 0; i < most && window->focusWidget() != target; ++i)
        PressKey(window, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    return window->focusWidget() == target;
}

} // namespace testsupport
