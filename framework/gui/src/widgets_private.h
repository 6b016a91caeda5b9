#pragma once
// Internals shared by the window, control and list box sources.
#include "fw/control.h"
#include "fw/window.h"

#include <QFont>
#include <QString>
#include <QWidget>
#include <array>
#include <string>

namespace fw::detail {

inline QString Q(const std::string &s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string S(const QString &s)
{
    return s.toStdString();
}

// A CR (or CRLF) is a line break in our texts; Qt wants LF.
QString ToQtLines(const std::string &s);
// Back to CR line ends.
std::string FromQtLines(const QString &s);

QColor ToQColor(Color c);

// Keeps a window alive while one of its handlers (or its modal loop) is on the stack:
// a closed window is deleted only once no such scope is open.
class HandlerScope
{
  public:
    explicit HandlerScope(Window *w);
    ~HandlerScope();
    HandlerScope(const HandlerScope &) = delete;
    HandlerScope &operator=(const HandlerScope &) = delete;

  private:
    Window *w_;
};

// Runs a handler that answers (KeyDown, MouseDown, the paint events) through fw::Dispatch; a
// handler ended by an exception answers `otherwise`.
template <class R, class F> R DispatchAnswer(Window *owner, const char *what, R otherwise, F &&handler)
{
    R answer = otherwise;
    Dispatch(owner, what, [&] { answer = handler(); });
    return answer;
}

// The font of a control with the given text size (0 = the system size), before any fitting.
QFont ControlFont(int size, bool bold, bool underline);
// The widths of the printable ASCII characters in one font, taken once: they bound the width
// of a line of such characters without laying it out. A layout moves letters by kerning, a
// small part of their width, which the slack of SurelyFits covers.
class QuickWidths
{
  public:
    explicit QuickWidths(const QFont &f);
    // True when `line` is all printable ASCII and narrower than `room` with room to spare;
    // false says nothing (the line is measured then).
    bool SurelyFits(const QString &line, int room) const;

  private:
    std::array<qreal, 95> widths_{};
};
// The largest font, no larger than `base`, in which the text of a label or button is whole
// (other widgets keep `base`): one measurement when the text fits in `base` (none when `quick`,
// the widths of `base`, shows that it does), a few when not.
QFont FittedFont(QWidget *w, const QFont &base, const QuickWidths *quick = nullptr);
// True when the text of a label or button is whole in the given font.
bool TextFits(QWidget *w, const QFont &f);

} // namespace fw::detail

class QMenuBar;
namespace fw {
// Puts a menu bar widget at the top of a window (replacing any earlier one).
void InstallMenuBarWidget(Window &w, QMenuBar *bar);
} // namespace fw
