// Windows and the control base: geometry, visibility, fonts, close and discard.
#include "fw/window.h"
#include "fw/application.h"
#include "fw/thread.h"
#include "fw/timer.h"
#include "gui_hooks.h"
#include "widgets_private.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace fw {

namespace {
// Links the window layer's hooks into every program that shows a window or a dialog, so that
// InitFramework makes a QApplication there.
[[maybe_unused]] const bool g_guiHooksInstalled = detail::InstallGuiHooks();
} // namespace

namespace detail {

QString ToQtLines(const std::string &s)
{
    QString q = Q(s);
    q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    q.replace(QChar('\r'), QChar('\n'));
    return q;
}

std::string FromQtLines(const QString &s)
{
    QString q = s;
    q.replace(QChar('\n'), QChar('\r'));
    return S(q);
}

QColor ToQColor(Color c)
{
    return QColor{int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)};
}

QFont ControlFont(int size, bool bold, bool underline)
{
    const QFont base = QApplication::font();
    QFont f = base;
    // Set every attribute explicitly so a control never inherits the font of the group box
    // or canvas it sits in: each control carries its own font, as in the designs.
    f.setFamily(base.family());
    if (size > 0)
        f.setPixelSize(size);
    else if (base.pointSizeF() > 0)
        f.setPointSizeF(base.pointSizeF());
    else
        f.setPixelSize(base.pixelSize());
    f.setBold(bold);
    f.setUnderline(underline);
    return f;
}

namespace {

// Smallest size a text is made to fit with; below it a text would not be readable.
constexpr int kFitMinPixels = 8;
// Room kept free on either side of a button's caption, inside its frame.
constexpr int kButtonTextPad = 2;

// The rectangle a button draws its caption in, in the button's coordinates.
QRect ButtonTextRoom(QAbstractButton *b)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    if (qobject_cast<QCheckBox *>(b))
        return b->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, b);
    if (qobject_cast<QRadioButton *>(b))
        return b->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, b);
    const QRect r = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    return r.adjusted(kButtonTextPad, 0, -kButtonTextPad, 0);
}

// How a text sits in its room in one font: whether it is whole, and by how much the font would
// have to shrink for it to be (1 when it fits; a guess from the measured widths otherwise).
struct TextMeasure
{
    bool fits = true;
    double scale = 1.0;
};

// The size in pixels of a font as the widget's screen draws it.
int PixelSizeOn(const QFont &f, const QWidget *w)
{
    if (f.pixelSize() > 0)
        return f.pixelSize();
    return std::max(1, qRound(f.pointSizeF() * w->logicalDpiY() / 72.0));
}

double Shrink(int room, int needed)
{
    return needed > room ? double(std::max(room, 1)) / needed : 1.0;
}

TextMeasure MeasureText(QWidget *w, const QFont &f, const QuickWidths *quick = nullptr)
{
    const QFontMetrics fm{f, w}; // as the widget's screen draws the font
    TextMeasure m;
    if (auto *label = qobject_cast<QLabel *>(w)) {
        const QString text = label->text();
        const QRect room = label->contentsRect();
        if (text.isEmpty() || room.width() <= 0)
            return m;
        // A line taller than the room loses the bottom of its letters: a label lower than one
        // line of its font (as a layout rounds it, up) takes a smaller one, whatever its text.
        const int lineHeight = int(std::ceil(QFontMetricsF{f, w}.height()));
        if (lineHeight > room.height()) {
            m.fits = false;
            m.scale = Shrink(room.height(), lineHeight);
            return m;
        }
        const bool wraps = label->wordWrap();
        const bool oneLine = !text.contains(QChar('\n'));
        // The common case, one line that is narrower than its room, is one measurement (a line
        // that takes the whole width goes the long way: the layout may still break it), or
        // none where the widths of its characters show it.
        if (oneLine && quick && quick->SurelyFits(text, room.width()))
            return m;
        ++TextLayouts();
        if (oneLine) {
            const int advance = fm.horizontalAdvance(text);
            if (advance < room.width())
                return m;
            if (!wraps && advance > room.width()) {
                m.fits = false;
                m.scale = Shrink(room.width(), advance);
                return m;
            }
        }
        int widest = 0;
        for (const QString &line : text.split(QChar('\n'))) {
            if (!wraps) {
                widest = std::max(widest, fm.horizontalAdvance(line));
                continue;
            }
            for (const QString &word : line.split(QChar(' '), Qt::SkipEmptyParts))
                widest = std::max(widest, fm.horizontalAdvance(word));
        }
        if (widest > room.width()) {
            m.fits = false;
            m.scale = Shrink(room.width(), widest);
            return m;
        }
        const int flags = int(label->alignment()) | (wraps ? int(Qt::TextWordWrap) : 0);
        const QRect needed = fm.boundingRect(QRect{0, 0, room.width(), 100000}, flags, text);
        if (needed.height() > room.height()) {
            m.fits = false;
            // Wrapped text needs fewer lines as it gets narrower, so its height shrinks with
            // about the square of the size.
            m.scale = std::sqrt(Shrink(room.height(), needed.height()));
        }
        return m;
    }
    if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        const QString text = button->text();
        const QRect room = ButtonTextRoom(button);
        if (text.isEmpty() || room.width() <= 0 || (quick && quick->SurelyFits(text, room.width())))
            return m;
        ++TextLayouts();
        const int needed = fm.horizontalAdvance(text);
        m.fits = needed <= room.width();
        m.scale = Shrink(room.width(), needed);
    }
    return m;
}

} // namespace

long long &TextLayouts()
{
    static long long count = 0;
    return count;
}

ScreenKey ScreenKeyOf(const QWidget *w)
{
    ScreenKey k;
    k.screen = w->screen();
    if (k.screen) {
        k.dpiX = k.screen->logicalDotsPerInchX();
        k.dpiY = k.screen->logicalDotsPerInchY();
        k.pixelRatio = k.screen->devicePixelRatio();
    }
    return k;
}

int RefreshInterval(const QWidget *w)
{
    const QScreen *screen = w->screen();
    const qreal hz = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    return std::clamp(int(std::lround(1000.0 / hz)), 4, 50);
}

void RefreshOnce::Request(QWidget *w, std::function<void()> refresh)
{
    if (pending_)
        return;
    pending_ = true;
    // The timer goes with the widget: a widget deleted meanwhile is never touched.
    QTimer::singleShot(RefreshInterval(w), w, [this, w, refresh = std::move(refresh)] {
        pending_ = false;
        if (refresh)
            refresh();
        else
            w->update();
    });
}

namespace {

// Shortens `text`, as one line, to `room` pixels with shorten(line, metrics, width); a line that
// fits stays as it is.
template <class Shorten>
QString shortenLine(const QString &text, const QFont &font, const QPaintDevice *device, int room, Shorten shorten)
{
    QString line = text;
    line.replace(QChar('\n'), QChar(' '));
    if (line.isEmpty())
        return line;
    ++TextLayouts();
    const QFontMetricsF fm{font, device};
    // A pixel to spare: the widths of the parts do not add up to the width of the whole to the
    // last fraction of a pixel (kerning across the cuts).
    const qreal width = room - 1;
    if (fm.horizontalAdvance(line) <= width)
        return line;
    return shorten(line, fm, width);
}

bool WrittenRightToLeft(char32_t c)
{
    const QChar::Direction d = QChar::direction(c);
    return d == QChar::DirR || d == QChar::DirAL;
}

// True when a text has letters written right to left (Hebrew, Arabic, ...).
bool HasRightToLeft(QStringView text)
{
    const QList<uint> codes = text.toUcs4();
    return std::any_of(codes.cbegin(), codes.cend(), WrittenRightToLeft);
}

// The ellipsis that ends `kept`, the start of a line cut there. An ellipsis is neutral: the
// bidirectional algorithm gives it the direction of the letters on both its sides where they
// agree and the line's direction where they do not. So after "Task: " and a Hebrew name cut
// short, it would stand right of the name, beside its first word (the line is read left to
// right), not left of it where the name was cut. In a line with letters written right to left it
// is followed by a mark of the direction of the last letter kept (U+200F or U+200E), which keeps
// it in that letter's run, beside the last character kept. A line of left-to-right letters only
// needs no mark and gets none.
QString EllipsisAfter(QStringView kept, bool rightToLeftInLine)
{
    QString ellipsis{QChar(0x2026)};
    if (!rightToLeftInLine)
        return ellipsis;
    const QList<uint> codes = kept.toUcs4();
    // Digits, blanks and punctuation take the direction of the letters around them: the last
    // letter decides.
    const auto letter = std::find_if(codes.crbegin(), codes.crend(), [](uint c) {
        return QChar::direction(c) == QChar::DirL || WrittenRightToLeft(c);
    });
    if (letter != codes.crend())
        ellipsis += QChar(WrittenRightToLeft(*letter) ? 0x200F : 0x200E);
    return ellipsis;
}

// `shortened`, which Qt's eliding made of `line` (a start of it, an ellipsis, maybe a joiner on
// either side of it for Arabic, and maybe an end of it), with its ellipsis made to stand beside
// the last character kept before it, as EllipsisAfter says.
QString WithEllipsisAtTheCut(const QString &line, const QString &shortened)
{
    const QChar dots{0x2026};
    if (shortened == line || !HasRightToLeft(line))
        return shortened;
    // The start kept is as far as the two agree; a joiner, or the ellipsis itself, may agree too.
    qsizetype kept = 0;
    while (kept < shortened.size() && kept < line.size() && shortened[kept] == line[kept])
        ++kept;
    for (qsizetype at = std::max<qsizetype>(0, kept - 1); at < std::min(shortened.size(), kept + 2); ++at)
        if (shortened[at] == dots) {
            const QString start = shortened.left(at);
            return start + EllipsisAfter(start, true) + shortened.mid(at + 1);
        }
    return shortened;
}

} // namespace

QString ShortenInMiddle(const QString &text, const QFont &font, const QPaintDevice *device, int room)
{
    return shortenLine(text, font, device, room, [](const QString &line, const QFontMetricsF &fm, qreal width) {
        const QString ellipsis{QChar(0x2026)};
        const qreal dots = fm.horizontalAdvance(ellipsis);
        const qsizetype cut = line.lastIndexOf(QChar('/'));
        if (cut <= 0) // no folder part to shorten
            return WithEllipsisAtTheCut(line, fm.elidedText(line, Qt::ElideMiddle, width));
        const QString head = line.left(cut);
        const QString tail = line.mid(cut);
        const qreal tailWidth = fm.horizontalAdvance(tail);
        // The start keeps at least an eighth of the room, or all of itself when it is shorter.
        const qreal headMin = std::min(fm.horizontalAdvance(head), width / 8);
        if (tailWidth + dots + headMin <= width) // the whole end, and as much of the start as fits
            return WithEllipsisAtTheCut(line, fm.elidedText(head, Qt::ElideRight, width - tailWidth) + tail);
        // The end alone is too wide (a very long name): the start keeps its eighth, the end the rest.
        QString start = fm.elidedText(head, Qt::ElideRight, headMin + dots);
        if (start.endsWith(ellipsis))
            start.chop(1);
        return WithEllipsisAtTheCut(line,
                                    start + fm.elidedText(tail, Qt::ElideLeft, width - fm.horizontalAdvance(start)));
    });
}

QString ShortenAtEnd(const QString &text, const QFont &font, const QPaintDevice *device, int room)
{
    return shortenLine(text, font, device, room, [](const QString &line, const QFontMetricsF &fm, qreal width) {
        // Where each character ends, as the reader sees characters.
        std::vector<qsizetype> ends;
        QTextBoundaryFinder graphemes{QTextBoundaryFinder::Grapheme, line};
        for (qsizetype at = graphemes.toNextBoundary(); at > 0 && at < line.size(); at = graphemes.toNextBoundary())
            ends.push_back(at);
        const bool rightToLeft = HasRightToLeft(line);
        const auto cutAt = [&](std::size_t count) { // the line with its first `count` characters
            QString start = count == 0 ? QString{} : line.left(ends[count - 1]);
            while (!start.isEmpty() && start.back().isSpace())
                start.chop(1);
            return start + EllipsisAfter(start, rightToLeft);
        };
        // The most characters that fit, found by halves: a start is never narrower than a shorter one.
        std::size_t fit = 0; // the ellipsis alone when nothing fits
        std::size_t tooMany = ends.size() + 1;
        while (tooMany - fit > 1) {
            const std::size_t probe = fit + (tooMany - fit) / 2;
            if (fm.horizontalAdvance(cutAt(probe)) <= width)
                fit = probe;
            else
                tooMany = probe;
        }
        return cutAt(fit);
    });
}

QString ElideAtEnd(const QString &text, const QFontMetrics &fm, int width)
{
    return WithEllipsisAtTheCut(text, fm.elidedText(text, Qt::ElideRight, width));
}

bool TextFits(QWidget *w, const QFont &f)
{
    return MeasureText(w, f).fits;
}

QuickWidths::QuickWidths(const QFont &f, const QPaintDevice *device)
{
    const QFontMetricsF fm{f, device};
    for (std::size_t i = 0; i < widths_.size(); ++i)
        widths_[i] = fm.horizontalAdvance(QChar(static_cast<char16_t>(0x20 + i)));
}

bool QuickWidths::SurelyFits(const QString &line, int room) const
{
    // A tenth of the line and two pixels to spare: far more than kerning ever adds.
    const qreal limit = (room - 2) / 1.1;
    qreal width = 0;
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7E)
            return false;
        width += widths_[u - 0x20];
        if (width >= limit)
            return false;
    }
    return true;
}

QFont FittedFont(QWidget *w, const QFont &base, const QuickWidths *quick)
{
    if (!qobject_cast<QLabel *>(w) && !qobject_cast<QAbstractButton *>(w))
        return base;
    const TextMeasure first = MeasureText(w, base, quick);
    if (first.fits)
        return base;
    // The largest pixel size below the designed one in which the text is whole, or the
    // smallest readable size when none is. The first guess comes from the measured width (a
    // text's width follows its size closely), the second is its neighbour, and only a guess
    // that is off by more than that is narrowed down by halves.
    const int designed = PixelSizeOn(base, w);
    int lo = kFitMinPixels; // taken when no larger size fits
    int hi = designed - 1;  // largest size still possible
    int probe = int(designed * first.scale);
    bool lastFit = false;
    QFont f = base;
    for (int round = 0; lo < hi; ++round) {
        if (round == 1)
            probe = lastFit ? probe + 1 : probe - 1;
        else if (round > 1)
            probe = lo + (hi - lo + 1) / 2;
        probe = std::clamp(probe, lo + 1, hi);
        f.setPixelSize(probe);
        lastFit = TextFits(w, f);
        if (lastFit)
            lo = probe;
        else
            hi = probe - 1;
    }
    if (lo >= designed)
        return base;
    f.setPixelSize(std::max(lo, 1));
    return f;
}

HandlerScope::HandlerScope(Window *w) : w_{w}
{
    if (w_)
        w_->BeginHandler();
}

HandlerScope::~HandlerScope()
{
    if (w_)
        w_->EndHandler();
}

} // namespace detail

using detail::Q;
using detail::S;

namespace {

std::vector<Window *> &AllWindows()
{
    static std::vector<Window *> all;
    return all;
}

std::vector<Window *> &PendingDeletion()
{
    static std::vector<Window *> pending;
    return pending;
}

bool g_reapPosted = false;
bool g_quitCheckPosted = false;

void ScheduleReap();
void ScheduleQuitCheck();

} // namespace

struct Window::Impl
{
    class TopWidget;
    class ContentWidget;
    Window *q = nullptr;
    TopWidget *top = nullptr;
    ContentWidget *content = nullptr;
    QMenuBar *menu = nullptr;
    int width = 0;
    int height = 0;
    bool visible = false;
    bool closed = false;
    bool opening = false; // inside RunOpen
    bool opened = false;
    bool placed = false;
    bool shownOnce = false;
    bool modal = false;
    int busy = 0;
    std::vector<Control *> controls;
    std::vector<ControlGroup *> groups;
    std::vector<Thread *> threads;
    std::vector<Timer *> timers;
    std::vector<std::function<void()>> discardHooks;
    Picture backdrop;
    std::function<Window *()> placeOver;
    bool fitTexts = false;
    bool hasBack = false;
    Color back = 0;
    // When a page of the window was last shown or hidden (see detail::NotePageChange).
    std::chrono::steady_clock::time_point pageChangedAt{};
    // The screen whose dots per inch the controls' fonts were last fitted for.
    const QScreen *watchedScreen = nullptr;
    QMetaObject::Connection dpiWatch;
    bool refitPosted = false;

    void layout();
    // After a change of the system font, of the screen the window is on or of that screen's dots
    // per inch: every control takes its font (and fits its text) anew, once the change has
    // reached all of them.
    void postRefit();
    void refitAll();
    void watchScreen();
    void userClose(QCloseEvent *e);
    void keyPress(QKeyEvent *e);
};

class Window::Impl::TopWidget : public QWidget
{
  public:
    explicit TopWidget(Window::Impl *impl) : impl_{impl} {}
    Window::Impl *impl_;

  protected:
    void closeEvent(QCloseEvent *e) override
    {
        if (impl_)
            impl_->userClose(e);
        else
            e->accept();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (impl_)
            impl_->keyPress(e);
        else
            QWidget::keyPressEvent(e);
    }
    bool event(QEvent *e) override
    {
        const bool handled = QWidget::event(e);
        if (impl_) {
            switch (e->type()) {
            case QEvent::ScreenChangeInternal:
            case QEvent::ApplicationFontChange:
                impl_->postRefit();
                break;
            case QEvent::Show:
                impl_->watchScreen();
                break;
            default:
                break;
            }
        }
        return handled;
    }
};

class Window::Impl::ContentWidget : public QWidget
{
  public:
    ContentWidget(QWidget *parent, Window::Impl *impl) : QWidget{parent}, impl_{impl} {}
    Window::Impl *impl_;

  protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!impl_)
            return;
        QPainter p{this};
        if (impl_->hasBack)
            p.fillRect(rect(), detail::ToQColor(impl_->back));
        if (!impl_->backdrop.IsNull())
            p.drawImage(QPoint{0, 0}, impl_->backdrop.Image());
    }
};

struct WindowInternals
{
    static void SetMenuBar(Window &w, QMenuBar *bar)
    {
        if (w.d->menu && w.d->menu != bar)
            delete w.d->menu;
        w.d->menu = bar;
        if (bar) {
            bar->setParent(w.d->top);
            bar->show();
        }
        w.d->layout();
    }
    static QMenuBar *MenuBarOf(Window &w) { return w.d->menu; }
    static int Busy(const Window &w) { return w.d->busy; }
    static Window::Impl &Of(const Window &w) { return *w.d; }
};

namespace detail {

void NotePageChange(const Window *w)
{
    if (w)
        WindowInternals::Of(*w).pageChangedAt = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point PageChangedAt(const Window *w)
{
    return w ? WindowInternals::Of(*w).pageChangedAt : std::chrono::steady_clock::time_point{};
}

bool HoldsControls(const Window *w, const Control *c)
{
    if (!w || !c)
        return false;
    const auto &controls = WindowInternals::Of(*w).controls;
    return std::any_of(controls.begin(), controls.end(), [c](const Control *x) { return x->Parent() == c; });
}

} // namespace detail

namespace {

void Reap()
{
    g_reapPosted = false;
    auto &pending = PendingDeletion();
    std::vector<Window *> ready;
    for (Window *w : pending)
        if (w->Closed() && !w->Opening() && WindowInternals::Busy(*w) == 0)
            ready.push_back(w);
    for (Window *w : ready) {
        auto it = std::find(pending.begin(), pending.end(), w);
        if (it == pending.end())
            continue; // deleted meanwhile by another window's destructor chain
        pending.erase(it);
        delete w;
    }
}

// Posts fn to the event loop unless it is posted already (fn clears the flag when it runs).
void PostOnce(bool &posted, void (*fn)())
{
    if (posted || !QCoreApplication::instance())
        return;
    posted = true;
    QTimer::singleShot(0, QCoreApplication::instance(), fn);
}

void ScheduleReap()
{
    PostOnce(g_reapPosted, Reap);
}

void CheckAutoQuit()
{
    g_quitCheckPosted = false;
    Application *app = App();
    if (!app || !app->AutoQuit() || app->Quitting())
        return;
    // A hidden window that was never shown (a progress window prepared in advance) does not
    // keep the program alive; one that is still opening, or shown, does.
    for (Window *w : AllWindows())
        if (!w->Closed() && (w->Visible() || w->Opening()))
            return;
    app->Quit(0);
}

void ScheduleQuitCheck()
{
    PostOnce(g_quitCheckPosted, CheckAutoQuit);
}

} // namespace

void Window::Impl::layout()
{
    const int mbh = menu ? menu->sizeHint().height() : 0;
    if (menu)
        menu->setGeometry(0, 0, width, mbh);
    content->setGeometry(0, mbh, width, height);
    top->setFixedSize(width, height + mbh);
}

void Window::Impl::postRefit()
{
    if (refitPosted)
        return;
    refitPosted = true;
    TopWidget *t = top;
    QTimer::singleShot(0, top, [t] {
        if (!t->impl_)
            return;
        t->impl_->refitPosted = false;
        t->impl_->refitAll();
    });
}

void Window::Impl::refitAll()
{
    watchScreen();
    for (Control *c : controls) {
        c->applyFont();
        if (QWidget *w = c->Widget())
            w->update();
    }
}

void Window::Impl::watchScreen()
{
    const QScreen *screen = top->screen();
    if (screen == watchedScreen)
        return;
    QObject::disconnect(dpiWatch);
    watchedScreen = screen;
    if (!screen)
        return;
    TopWidget *t = top;
    dpiWatch = QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, top, [t] {
        if (t->impl_)
            t->impl_->postRefit();
    });
}

void Window::Impl::userClose(QCloseEvent *e)
{
    e->ignore(); // Close() hides the window itself; the object goes later
    if (closed)
        return;
    Dispatch(q, "Close", [this] {
        if (q->CancelClose && q->CancelClose())
            return;
        q->Close();
    });
}

void Window::Impl::keyPress(QKeyEvent *e)
{
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const bool escape = e->key() == Qt::Key_Escape;
    if (enter || escape) {
        // A copy: the pushed button's Action may add or remove controls.
        const std::vector<Control *> candidates = controls;
        for (Control *c : candidates) {
            if (!c->Enabled() || !c->Widget() || !c->Widget()->isVisibleTo(top))
                continue;
            if (c->AnswerKey(enter)) {
                e->accept();
                return;
            }
        }
    }
    e->ignore();
}

// ---------------------------------------------------------------- Window

Window::Window(int width, int height, const std::string &title, bool visible) : d{std::make_unique<Impl>()}
{
    InitFramework();
    d->q = this;
    d->width = width;
    d->height = height;
    d->visible = visible;
    d->top = new Impl::TopWidget{d.get()};
    d->top->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                           Qt::CustomizeWindowHint);
    d->top->setWindowTitle(Q(title));
    d->content = new Impl::ContentWidget{d->top, d.get()};
    d->layout();
    AllWindows().push_back(this);
}

Window::~Window()
{
    auto &all = AllWindows();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    auto &pending = PendingDeletion();
    pending.erase(std::remove(pending.begin(), pending.end(), this), pending.end());
    if (!d->closed) {
        // Deleted without Close (a window owned by a test or a stack frame): still stop
        // what it owns and let its accessor forget it.
        d->closed = true;
        for (Timer *t : d->timers)
            t->SetMode(Timer::ModeOff);
        for (Thread *t : d->threads)
            if (t != CurrentThread())
                t->Kill();
        auto hooks = std::move(d->discardHooks);
        for (auto &h : hooks)
            if (h)
                h();
    }
    // Controls still registered here were created with new and never deleted: they are
    // the window's. Radio groups go first, they own their buttons.
    while (!d->groups.empty())
        delete d->groups.back(); // unregisters itself
    std::vector<Control *> rest = d->controls;
    for (Control *c : rest) {
        if (c->managed_)
            continue;
        if (std::find(d->controls.begin(), d->controls.end(), c) != d->controls.end())
            delete c; // may delete children first (tab pages)
    }
    for (Control *c : d->controls) {
        c->owner_ = nullptr;
        c->widget_ = nullptr;
    }
    d->controls.clear();
    d->top->impl_ = nullptr;
    d->content->impl_ = nullptr;
    delete d->top;
}

int Window::Left() const
{
    return d->top->x();
}
int Window::Top() const
{
    return d->top->y();
}
void Window::SetLeft(int v)
{
    d->placed = true;
    d->top->move(v, d->top->y());
}
void Window::SetTop(int v)
{
    d->placed = true;
    d->top->move(d->top->x(), v);
}
int Window::Width() const
{
    return d->width;
}
int Window::Height() const
{
    return d->height;
}
void Window::SetWidth(int w)
{
    d->width = std::max(1, w);
    d->layout();
}
void Window::SetHeight(int h)
{
    d->height = std::max(1, h);
    d->layout();
}
std::string Window::Title() const
{
    return S(d->top->windowTitle());
}
void Window::SetTitle(const std::string &t)
{
    d->top->setWindowTitle(Q(t));
}
bool Window::Visible() const
{
    return d->visible && !d->closed;
}

void Window::Show()
{
    if (d->closed)
        return;
    d->visible = true;
    Window *parent = d->placeOver && !d->placed && !d->shownOnce ? d->placeOver() : nullptr;
    if (parent && parent != this && !parent->Closed() && parent->d->top->isVisible()) {
        // Centred over the parent where it stands now (its frame included), kept on its screen.
        const QRect over = parent->d->top->frameGeometry();
        // Not shown yet, this window does not know its frame: take the parent's.
        const QSize mine = d->top->size() + (over.size() - parent->d->top->size());
        int x = over.x() + (over.width() - mine.width()) / 2;
        int y = over.y() + (over.height() - mine.height()) / 2;
        if (QScreen *screen = parent->d->top->screen()) {
            const QRect area = screen->availableGeometry();
            x = std::max(area.left(), std::min(x, area.x() + area.width() - mine.width()));
            y = std::max(area.top(), std::min(y, area.y() + area.height() - mine.height()));
        }
        d->top->move(x, y);
    } else if (!d->placed && !d->shownOnce) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            d->top->move(area.x() + (area.width() - d->top->width()) / 2,
                         area.y() + (area.height() - d->top->height()) / 3);
        }
    }
    d->shownOnce = true;
    d->top->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) { // it has no stacking
        d->top->raise();
        d->top->activateWindow();
    }
}

void Window::Hide()
{
    d->visible = false;
    d->top->hide();
}

void Window::ShowModal()
{
    if (d->closed)
        return;
    detail::HandlerScope keep{this}; // not deleted while we wait on it
    if (d->top->isVisible())
        d->top->hide();
    d->top->setWindowModality(Qt::ApplicationModal);
    d->modal = true;
    Show();
    Impl *impl = d.get();
    WaitUntil([impl] { return impl->closed || !impl->visible; });
    d->modal = false;
    if (!d->closed && !d->top->isVisible())
        d->top->setWindowModality(Qt::NonModal);
}

void Window::Close()
{
    if (d->closed)
        return;
    BeginHandler(); // not deleted before Close returns
    d->closed = true;
    d->visible = false;
    d->top->hide();
    // Timers stop and threads end before the Close event runs, so nothing of this window
    // runs on behind the event. A thread that closes its own window ends last of all.
    Thread *self = nullptr;
    for (Timer *t : d->timers)
        t->SetMode(Timer::ModeOff);
    for (Thread *t : d->threads) {
        if (t == CurrentThread())
            self = t;
        else
            t->Kill();
    }
    if (CloseEvent)
        Dispatch("Close", CloseEvent);
    auto hooks = std::move(d->discardHooks);
    d->discardHooks.clear();
    for (auto &h : hooks)
        if (h)
            h();
    PendingDeletion().push_back(this);
    ScheduleReap();
    ScheduleQuitCheck();
    EndHandler();
    if (self)
        self->Kill(); // does not return: the thread ends here
}

bool Window::Closed() const
{
    return d->closed;
}

void Window::SetBackdrop(const Picture &p)
{
    d->backdrop = p;
    d->content->update();
}

namespace {
void SetFrameFlag(QWidget *top, Qt::WindowType flag, bool on)
{
    const bool shown = top->isVisible();
    top->setWindowFlag(flag, on); // hides a shown window
    if (shown)
        top->show();
}
} // namespace

void Window::SetCloseBox(bool on)
{
    SetFrameFlag(d->top, Qt::WindowCloseButtonHint, on);
}
void Window::SetMinimizeBox(bool on)
{
    SetFrameFlag(d->top, Qt::WindowMinimizeButtonHint, on);
}

void Window::SetBackColor(Color c)
{
    d->hasBack = true;
    d->back = c;
    d->content->update();
}

void Window::PlaceOver(std::function<Window *()> parent)
{
    d->placeOver = std::move(parent);
}

void Window::SetFitTexts(bool on)
{
    if (d->fitTexts == on)
        return;
    d->fitTexts = on;
    for (Control *c : d->controls)
        c->applyFont();
}

bool Window::FitTexts() const
{
    return d->fitTexts;
}

void Window::Own(Thread *t)
{
    if (t && std::find(d->threads.begin(), d->threads.end(), t) == d->threads.end())
        d->threads.push_back(t);
}

void Window::Own(Timer *t)
{
    if (t && std::find(d->timers.begin(), d->timers.end(), t) == d->timers.end())
        d->timers.push_back(t);
}

Control *Window::FindControl(const std::string &name) const
{
    for (Control *c : d->controls)
        if (c->Name == name)
            return c;
    // A radio array named after its members were added.
    if (ControlGroup *g = FindGroup(name); g && g->Count() > 0)
        return &g->Member(0);
    return nullptr;
}

Control *Window::FindControl(const std::string &name, int index) const
{
    for (Control *c : d->controls)
        if (c->Name == name && c->Index == index)
            return c;
    if (ControlGroup *g = FindGroup(name); g && index >= 0 && index < g->Count())
        return &g->Member(index);
    return nullptr;
}

ControlGroup *Window::FindGroup(const std::string &name) const
{
    for (ControlGroup *g : d->groups)
        if (g->Name == name)
            return g;
    return nullptr;
}

void Window::Register(Control *c)
{
    if (c && std::find(d->controls.begin(), d->controls.end(), c) == d->controls.end())
        d->controls.push_back(c);
}

void Window::Unregister(Control *c)
{
    d->controls.erase(std::remove(d->controls.begin(), d->controls.end(), c), d->controls.end());
}

void Window::RegisterGroup(ControlGroup *g)
{
    if (g && std::find(d->groups.begin(), d->groups.end(), g) == d->groups.end())
        d->groups.push_back(g);
}

void Window::UnregisterGroup(ControlGroup *g)
{
    d->groups.erase(std::remove(d->groups.begin(), d->groups.end(), g), d->groups.end());
}

QWidget *Window::ContentWidget() const
{
    return d->content;
}
bool Window::Opening() const
{
    return d->opening;
}

void Window::BeginHandler()
{
    ++d->busy;
}

void Window::EndHandler()
{
    if (d->busy > 0)
        --d->busy;
    if (d->busy == 0 && d->closed)
        ScheduleReap();
}

std::vector<Window *> Window::OpenWindows()
{
    std::vector<Window *> out;
    for (Window *w : AllWindows())
        if (!w->Closed())
            out.push_back(w);
    return out;
}

void Window::RunOpen()
{
    if (d->opened || d->closed)
        return;
    d->opened = true;
    d->opening = true;
    Dispatch(this, "Open", [this] {
        Open();
        if (!d->closed && OpenEvent)
            OpenEvent();
    });
    d->opening = false;
    if (d->closed) {
        ScheduleReap();
        ScheduleQuitCheck();
        return;
    }
    if (d->visible && !d->top->isVisible())
        Show();
}

void Window::AddDiscardHook(std::function<void()> hook)
{
    if (d->closed) {
        if (hook)
            hook();
        return;
    }
    d->discardHooks.push_back(std::move(hook));
}

QWidget *Window::Widget() const
{
    return d->top;
}

void InstallMenuBarWidget(Window &w, QMenuBar *bar)
{
    WindowInternals::SetMenuBar(w, bar);
}

} // namespace fw
