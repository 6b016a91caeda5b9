#pragma once
// Internals shared by the window, control and list box sources.
#include "fw/control.h"
#include "fw/window.h"

#include <QFont>
#include <QString>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <string>

class QFontMetrics;
class QPaintDevice;
class QScreen;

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

// What a text's measure depends on besides its font: the screen a widget is on and that screen's
// dots per inch (a font sized in points is more pixels at more dots per inch).
struct ScreenKey
{
    const QScreen *screen = nullptr;
    qreal dpiX = 0;
    qreal dpiY = 0;
    qreal pixelRatio = 0;
    bool operator==(const ScreenKey &) const = default;
};
ScreenKey ScreenKeyOf(const QWidget *w);

// Milliseconds between two refreshes of the screen a widget is on.
int RefreshInterval(const QWidget *w);

// Repaints a widget whose content may change many times between two refreshes of its screen:
// every request up to the next refresh ends in one call of `refresh` (by default the widget's
// update), so in one paint, of the last content.
class RefreshOnce
{
  public:
    void Request(QWidget *w, std::function<void()> refresh = {});
    // A request waits for the next refresh.
    bool Pending() const { return pending_; }

  private:
    bool pending_ = false;
};

// A page of a window was shown or hidden (a control that holds other controls, or a tab panel
// turned to another page): what lies under the pointer changed. Buttons of the window take no
// mouse click for a double-click's time after it (PushButton).
void NotePageChange(const Window *w);
// When a page of the window was last shown or hidden (real time); the clock's start when never.
std::chrono::steady_clock::time_point PageChangedAt(const Window *w);
// True when some control of the window sits in c.
bool HoldsControls(const Window *w, const Control *c);

// The text shortened in the middle, with an ellipsis, to a line no wider than `room` in the font
// as `device` draws it: the start of the text and everything from its last "/" on stay (for a
// path, its start and the item's name with what follows it); when even that is too wide, the
// start and as much of the end as fits. A text that fits comes back as it is; line breaks become
// blanks. In a line with letters written right to left the ellipsis takes a mark of direction
// after it (see ShortenAtEnd).
QString ShortenInMiddle(const QString &text, const QFont &font, const QPaintDevice *device, int room);
// The text shortened at its end to a line no wider than `room` in the font as `device` draws it:
// as much of its start as fits, cut between two characters as the reader sees them (a letter
// and its accents stay together), blanks before the cut dropped, then an ellipsis; in a line with
// letters written right to left the ellipsis is followed by a mark of the direction of the last
// letter kept, so that it stands beside the last character kept, where the text was cut. A text
// that fits comes back as it is; line breaks become blanks.
QString ShortenAtEnd(const QString &text, const QFont &font, const QPaintDevice *device, int room);
// A list cell's or heading's text cut at its end by Qt's eliding to `width` pixels; in a text with
// letters written right to left its ellipsis stands where the text was cut, as ShortenAtEnd's does.
QString ElideAtEnd(const QString &text, const QFontMetrics &fm, int width);

// How many times a text was measured or laid out to fit it to its control (a label's fitting
// and a shortened label's shortening): a count for tests of what texts cost.
long long &TextLayouts();
// The widths of the printable ASCII characters in one font, taken once: they bound the width
// of a line of such characters without laying it out. A layout moves letters by kerning, a
// small part of their width, which the slack of SurelyFits covers.
class QuickWidths
{
  public:
    QuickWidths(const QFont &f, const QPaintDevice *device);
    // True when `line` is all printable ASCII and narrower than `room` with room to spare;
    // false says nothing (the line is measured then).
    bool SurelyFits(const QString &line, int room) const;

  private:
    std::array<qreal, 95> widths_{};
};
// The largest font, no larger than `base`, in which the text of a label or button is whole
// (other widgets keep `base`): one measurement when the text fits in `base` (none when `quick`,
// the widths of `base`, shows that it does), a few when not. Measured as the widget's screen
// draws the font.
QFont FittedFont(QWidget *w, const QFont &base, const QuickWidths *quick = nullptr);
// True when the text of a label or button is whole in the given font.
bool TextFits(QWidget *w, const QFont &f);

} // namespace fw::detail

class QMenuBar;
namespace fw {
// Puts a menu bar widget at the top of a window (replacing any earlier one).
void InstallMenuBarWidget(Window &w, QMenuBar *bar);
} // namespace fw
