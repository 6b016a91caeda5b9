// The simple controls: texts, fields, buttons, check boxes, radio groups, boxes, canvases,
// progress indicators and tab panels.
#include "fw/controls.h"
#include "widgets_private.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleHints>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QTabBar>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace fw {

using detail::Q;
using detail::S;

namespace {

// ------------------------------------------------------------ widgets

class FwLabel : public QLabel
{
  public:
    FwLabel()
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    std::string raw;
    Color color = 0;
    StaticText *control = nullptr;
    // Shortening: the text is one line at the designed size, cut in the middle or at its end
    // where it is too wide. The line is made when the label is painted, for the text it has then.
    enum class Cut { None, Middle, End };
    Cut cut = Cut::None;
    detail::RefreshOnce refresh;

    QString shownLine() const
    {
        const int room = contentsRect().width();
        const detail::ScreenKey screen = detail::ScreenKeyOf(this);
        if (!shown_.valid || shown_.cut != cut || shown_.room != room || !(shown_.screen == screen) ||
            shown_.text != raw || !(shown_.font == font())) {
            const QString text = detail::ToQtLines(raw);
            shown_.line = cut == Cut::End ? detail::ShortenAtEnd(text, font(), this, room)
                                          : detail::ShortenInMiddle(text, font(), this, room);
            shown_.cut = cut;
            shown_.text = raw;
            shown_.room = room;
            shown_.screen = screen;
            shown_.font = font();
            shown_.valid = true;
        }
        return shown_.line;
    }

    // Makes the label shorten its text the given way (or not at all); false when it already did.
    bool setCut(Cut how)
    {
        if (cut == how)
            return false;
        cut = how;
        setWordWrap(how == Cut::None);
        setText(detail::ToQtLines(raw));
        update();
        return true;
    }

  protected:
    void paintEvent(QPaintEvent *e) override
    {
        if (cut == Cut::None) {
            QLabel::paintEvent(e);
            return;
        }
        // One line, in the middle of the label's height: clear of the edge of a control that the
        // label's top overlaps.
        QPainter p{this};
        const int flags = int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine;
        style()->drawItemText(&p, contentsRect(), flags, palette(), isEnabled(), shownLine(), foregroundRole());
    }

  private:
    // The line last made, and what it was made for.
    struct Shown
    {
        Cut cut = Cut::None;
        std::string text;
        int room = -1;
        detail::ScreenKey screen;
        QFont font;
        QString line;
        bool valid = false;
    };
    mutable Shown shown_;
};

// Maps a key press to the character code the KeyDown event gets (control keys as the
// classic codes: 3 enter, 8 backspace, 9 tab, 13 return, 27 escape, 28-31 arrows, 127 delete).
int KeyCode(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Return:
        return 13;
    case Qt::Key_Enter:
        return 3;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
        return 9;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Left:
        return 28;
    case Qt::Key_Right:
        return 29;
    case Qt::Key_Up:
        return 30;
    case Qt::Key_Down:
        return 31;
    case Qt::Key_Delete:
        return 127;
    default:
        break;
    }
    const QString t = e->text();
    return t.isEmpty() ? 0 : static_cast<int>(t.at(0).unicode());
}

class FwLineEdit : public QLineEdit
{
  public:
    std::function<bool(QKeyEvent *)> onKey;

  protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (onKey && onKey(e)) {
            e->accept();
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
};

class FwTextEdit : public QPlainTextEdit
{
  public:
    std::function<bool(QKeyEvent *)> onKey;
    int maxLength = 0;

  protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (onKey && onKey(e)) {
            e->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }
};

class FwCheckBox : public QCheckBox
{
  public:
    std::function<bool(int, int)> onDown;
    std::function<void(int, int)> onUp;

  protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        handled_ = false;
        if (e->button() == Qt::LeftButton && onDown) {
            const QPoint p = e->position().toPoint();
            if (onDown(p.x(), p.y())) {
                // The handler takes the click: no pressed look, no toggle; MouseUp follows.
                handled_ = true;
                e->accept();
                return;
            }
        }
        QCheckBox::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        const QPoint p = e->position().toPoint();
        if (handled_) {
            handled_ = false;
            e->accept();
        } else {
            QCheckBox::mouseReleaseEvent(e);
        }
        if (e->button() == Qt::LeftButton && onUp)
            onUp(p.x(), p.y());
    }

  private:
    bool handled_ = false;
};

class FwRadio : public QRadioButton
{
  public:
    FwRadio() { setAutoExclusive(false); }
    std::function<void()> onChoose;

  protected:
    // A click selects; clicking a selected button leaves it selected. The group does the rest.
    void nextCheckState() override
    {
        if (isChecked())
            return;
        if (onChoose)
            onChoose();
        else
            setChecked(true);
    }
};

class FwCanvas : public QWidget
{
  public:
    std::function<void(QPainter &)> onPaint;
    std::function<bool(int, int)> onDown;
    std::function<void(int, int)> onUp;
    const Picture *backdrop = nullptr;

  protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p{this};
        if (backdrop && !backdrop->IsNull())
            p.drawImage(QPoint{0, 0}, backdrop->Image());
        if (onPaint)
            onPaint(p);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        const QPoint p = e->position().toPoint();
        if (onDown && onDown(p.x(), p.y()))
            e->accept();
        else
            QWidget::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        const QPoint p = e->position().toPoint();
        if (onUp)
            onUp(p.x(), p.y());
        QWidget::mouseReleaseEvent(e);
    }
};

// An indeterminate busy wheel: spokes whose shade turns while the wheel is shown.
class FwWheel : public QWidget
{
  public:
    FwWheel()
    {
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % kSpokes;
            update();
        });
    }
    int step() const { return step_; }

  protected:
    void showEvent(QShowEvent *) override { timer_.start(); }
    void hideEvent(QHideEvent *) override { timer_.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p{this};
        p.setRenderHint(QPainter::Antialiasing);
        const double side = std::min(width(), height());
        p.translate(width() / 2.0, height() / 2.0);
        const double outer = side / 2.0 - 1;
        const double inner = outer * 0.45;
        QPen pen{palette().color(QPalette::WindowText)};
        pen.setWidthF(std::max(1.5, side / 12.0));
        pen.setCapStyle(Qt::RoundCap);
        for (int i = 0; i < kSpokes; ++i) {
            QColor c = pen.color();
            const int age = (step_ - i + kSpokes) % kSpokes;
            c.setAlphaF(static_cast<float>(1.0 - 0.8 * age / double(kSpokes)));
            pen.setColor(c);
            p.setPen(pen);
            const double a = 2 * M_PI * i / kSpokes;
            p.drawLine(QPointF{inner * std::sin(a), -inner * std::cos(a)},
                       QPointF{outer * std::sin(a), -outer * std::cos(a)});
        }
    }

  private:
    static constexpr int kSpokes = 12;
    QTimer timer_;
    int step_ = 0;
};

// A push button that takes no press of a series (presses each within a double-click's time
// after the one before, on any button) when what lies under the pointer changed since the series
// began: its caption, the button coming into view, or a page of its window (see PushButton).
class FwPushButton : public QPushButton
{
  public:
    explicit FwPushButton(const Window *owner) : owner_{owner} { SeriesWatch::Start(); }
    void noteChange() { changedAt_ = std::chrono::steady_clock::now(); }

  protected:
    void showEvent(QShowEvent *e) override
    {
        noteChange();
        QPushButton::showEvent(e);
    }
    void hideEvent(QHideEvent *e) override
    {
        letGo();
        QPushButton::hideEvent(e);
    }
    bool event(QEvent *e) override
    {
        // Disabled or enabled, or its window put behind another (a box opened by a reply): the
        // release of a press under way will not come here.
        if (e->type() == QEvent::EnabledChange || e->type() == QEvent::WindowDeactivate)
            letGo();
        return QPushButton::event(e);
    }
    // A button disabled while it has the keyboard keeps it: the keys a user goes on pressing
    // (the space bar again, while the step it started waits) reach no other button, and the
    // button has them again once it is enabled. Tab still moves on from it. Hidden, it passes
    // them on as usual.
    bool focusNextPrevChild(bool next) override
    {
        if (!isEnabled() && isVisible() && window()->focusWidget() == this)
            return true;
        return QPushButton::focusNextPrevChild(next);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        // Every press counts by itself, whatever became of the one before: a press taken for the
        // second of a double-click whose release never came must not cost this one its click.
        swallowed_ = false;
        if (e->button() == Qt::LeftButton && landsOnAChange(false)) {
            // The press and its release are no click: no pressed look, no Action.
            swallowed_ = true;
            e->accept();
            return;
        }
        QPushButton::mousePressEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent *e) override { mousePressEvent(e); }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (swallowed_) {
            e->accept();
            return;
        }
        QPushButton::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (swallowed_ && e->button() == Qt::LeftButton) {
            swallowed_ = false;
            e->accept();
            return;
        }
        QPushButton::mouseReleaseEvent(e);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        // The space bar presses the button as a click does; a press that lands on a change is
        // taken and dropped, so its release finds the button up and clicks nothing.
        if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && !isDown() && landsOnAChange(true)) {
            e->accept();
            return;
        }
        QPushButton::keyPressEvent(e);
    }

  private:
    // A press whose release will not reach the button is no click: the button is drawn up again
    // and the next press starts afresh.
    void letGo()
    {
        swallowed_ = false;
        if (isDown())
            setDown(false);
    }
    // The presses on the program's buttons: the last one, the first of its series, and the
    // button whose space bar it was (none for a click).
    struct Presses
    {
        std::chrono::steady_clock::time_point last{};
        std::chrono::steady_clock::time_point seriesBegan{};
        const FwPushButton *spaceOn{nullptr};
    };
    static Presses &LastPresses()
    {
        static Presses presses;
        return presses;
    }
    // Notes a press now, a click or the space bar on this button; true when it goes on the series
    // of the press before it. The space bar goes on a series only where it pressed this button
    // before: pressing it on another button took the keyboard there first.
    static bool NotePress(const FwPushButton *button, bool spaceBar)
    {
        const auto now = std::chrono::steady_clock::now();
        const std::chrono::milliseconds doubleClick{QGuiApplication::styleHints()->mouseDoubleClickInterval()};
        Presses &p = LastPresses();
        const bool inSeries = now - p.last < doubleClick && (!spaceBar || p.spaceOn == button);
        p.last = now;
        p.spaceOn = spaceBar ? button : nullptr;
        if (!inSeries)
            p.seriesBegan = now;
        return inSeries;
    }
    // Watches the program's input beside the presses the buttons take. A click on a disabled
    // button (or the space bar on one that has the keys) is a press of the series all the same:
    // the user aimed at the button. So is a click
    // on a push button of another kind (a box's); one in a window that came into view since the
    // series began (the box that the first press opened) is no click on what the user saw, and
    // is dropped. Any other press, a key typed (but the space bar on a button) or a click on
    // something that is no push button, ends the series: the user is at work on what is shown.
    class SeriesWatch : public QObject
    {
      public:
        // From now on (once per application).
        static void Start()
        {
            static QPointer<SeriesWatch> watching;
            if (watching.isNull() && QCoreApplication::instance() != nullptr) {
                watching = new SeriesWatch{QCoreApplication::instance()};
                QCoreApplication::instance()->installEventFilter(watching);
            }
        }

      protected:
        explicit SeriesWatch(QObject *app) : QObject{app} {}
        bool eventFilter(QObject *receiver, QEvent *e) override
        {
            const QEvent::Type type = e->type();
            // Shows and presses only, and only where they reach a widget: the platform's input
            // reaches a window first, then the widget it is for.
            const bool key = type == QEvent::KeyPress;
            const bool show = type == QEvent::Show;
            if ((!key && !show && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) ||
                !receiver->isWidgetType())
                return false;
            auto *widget = static_cast<QWidget *>(receiver);
            if (show) {
                if (widget->isWindow())
                    widget->setProperty(kShownAt, QVariant::fromValue(Ticks(std::chrono::steady_clock::now())));
                return false;
            }
            if (key) {
                // A key reaches the widget that has the keys first, then (where that one does not
                // take it, as a disabled button does not) the widgets that hold it: it is typed once.
                if (const QWidget *focus = QApplication::focusWidget(); focus != nullptr && widget != focus)
                    return false;
                auto *button = dynamic_cast<FwPushButton *>(widget);
                if (button == nullptr || static_cast<QKeyEvent *>(e)->key() != Qt::Key_Space)
                    LastPresses().last = {};
                else if (!button->isEnabled())
                    NotePress(button, true); // aimed at the button, as a click on it
                return false;
            }
            // A click that a button does not take goes on to the widgets that hold it.
            const auto *click = static_cast<QMouseEvent *>(e);
            QWidget *at = widget->childAt(click->position().toPoint());
            QWidget *target = at != nullptr ? at : widget;
            if (auto *button = dynamic_cast<FwPushButton *>(target)) {
                if (button == widget && !button->isEnabled() && click->button() == Qt::LeftButton)
                    NotePress(button, false);
                return false;
            }
            auto *other = qobject_cast<QPushButton *>(target);
            if (other == nullptr) {
                LastPresses().last = {};
                return false;
            }
            if (other != widget || click->button() != Qt::LeftButton)
                return false;
            const bool inSeries = NotePress(nullptr, false);
            const QVariant shown = other->window()->property(kShownAt);
            return inSeries && shown.isValid() && shown.toLongLong() > Ticks(LastPresses().seriesBegan);
        }

      private:
        static constexpr const char *kShownAt = "fwShownAt"; // when a window last came into view
        static qlonglong Ticks(std::chrono::steady_clock::time_point t)
        {
            return static_cast<qlonglong>(t.time_since_epoch().count());
        }
    };
    // Notes a press now, a click or the space bar; true when it belongs to a series that began
    // before what lies under the pointer last changed.
    bool landsOnAChange(bool spaceBar) const
    {
        const bool inSeries = NotePress(this, spaceBar);
        const auto changed = std::max(changedAt_, detail::PageChangedAt(owner_));
        return inSeries && changed > LastPresses().seriesBegan;
    }
    const Window *owner_;
    std::chrono::steady_clock::time_point changedAt_{};
    bool swallowed_ = false;
};

class FwSeparator : public QFrame
{
  public:
    FwSeparator()
    {
        setFrameShadow(QFrame::Sunken);
        setFrameShape(QFrame::HLine);
    }

  protected:
    void resizeEvent(QResizeEvent *e) override
    {
        setFrameShape(width() >= height() ? QFrame::HLine : QFrame::VLine);
        QFrame::resizeEvent(e);
    }
};

// Tab bar on top, one page widget per tab below it. The pages start at a fixed offset
// (the tab bar's height), so controls on them can be placed before the panel is shown.
class FwTabPanel : public QWidget
{
  public:
    FwTabPanel()
    {
        bar = new QTabBar{this};
        bar->setDrawBase(false);
        bar->setExpanding(false);
    }
    QTabBar *bar;
    std::vector<QWidget *> pages;
    int barHeight() const { return bar->sizeHint().height(); }
    void relayout()
    {
        const int h = barHeight();
        const int bw = std::min(width(), bar->sizeHint().width());
        bar->setGeometry((width() - bw) / 2, 0, bw, h);
        for (QWidget *p : pages)
            p->setGeometry(0, h, width(), std::max(0, height() - h));
    }

  protected:
    void resizeEvent(QResizeEvent *) override { relayout(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p{this};
        const int h = barHeight() / 2;
        p.setPen(palette().color(QPalette::Mid));
        p.drawRoundedRect(QRectF{0.5, h + 0.5, width() - 1.0, height() - h - 1.0}, 4, 4);
    }
};

} // namespace

// ------------------------------------------------------------ StaticText

StaticText::StaticText(Window *w, Control *parent) : Control{w, parent, new FwLabel}
{
    static_cast<FwLabel *>(widget_)->control = this;
}

StaticText *StaticText::Of(const QWidget *w)
{
    const auto *l = dynamic_cast<const FwLabel *>(w);
    return l ? l->control : nullptr;
}

std::string StaticText::Text() const
{
    return static_cast<FwLabel *>(widget_)->raw;
}

void StaticText::SetText(const std::string &t)
{
    auto *l = static_cast<FwLabel *>(widget_);
    l->raw = t;
    if (l->cut != FwLabel::Cut::None) {
        // Nothing is measured here: the label is painted at the next refresh of the screen, with
        // the text it has then, however often the text changed in between.
        l->refresh.Request(l, [l] {
            l->setText(detail::ToQtLines(l->raw));
            l->update();
        });
        return;
    }
    l->setText(detail::ToQtLines(t));
    refitText(); // the size that fits may differ for the new text
}

bool StaticText::ShortenInMiddle() const
{
    return static_cast<FwLabel *>(widget_)->cut == FwLabel::Cut::Middle;
}

void StaticText::SetShortenInMiddle(bool on)
{
    setShortening(static_cast<int>(FwLabel::Cut::Middle), on);
}

void StaticText::setShortening(int how, bool on)
{
    auto *l = static_cast<FwLabel *>(widget_);
    const auto cut = static_cast<FwLabel::Cut>(how);
    // Turning one way off leaves the other as it is.
    if ((on || l->cut == cut) && l->setCut(on ? cut : FwLabel::Cut::None))
        refreshFont(); // a label that shortens its text keeps its designed font
}

bool StaticText::ShortenAtEnd() const
{
    return static_cast<FwLabel *>(widget_)->cut == FwLabel::Cut::End;
}

void StaticText::SetShortenAtEnd(bool on)
{
    setShortening(static_cast<int>(FwLabel::Cut::End), on);
}

std::string StaticText::ShownText() const
{
    auto *l = static_cast<FwLabel *>(widget_);
    return l->cut != FwLabel::Cut::None ? S(l->shownLine()) : l->raw;
}

bool StaticText::ShrinksTextToFit() const
{
    return static_cast<FwLabel *>(widget_)->cut == FwLabel::Cut::None;
}

Color StaticText::TextColor() const
{
    return static_cast<FwLabel *>(widget_)->color;
}

void StaticText::SetTextColor(Color c)
{
    auto *l = static_cast<FwLabel *>(widget_);
    l->color = c;
    QPalette pal = l->palette();
    pal.setColor(QPalette::Active, QPalette::WindowText, detail::ToQColor(c));
    pal.setColor(QPalette::Inactive, QPalette::WindowText, detail::ToQColor(c));
    l->setPalette(pal);
}

bool StaticText::Underline() const
{
    return underline_;
}

void StaticText::SetUnderline(bool u)
{
    underline_ = u;
    refreshFont();
}

int StaticText::TextAlign() const
{
    const Qt::Alignment a = static_cast<FwLabel *>(widget_)->alignment();
    if (a & Qt::AlignHCenter)
        return AlignCenter;
    if (a & Qt::AlignRight)
        return AlignRight;
    return AlignLeft;
}

void StaticText::SetTextAlign(int a)
{
    Qt::Alignment h = Qt::AlignLeft;
    if (a == AlignCenter)
        h = Qt::AlignHCenter;
    else if (a == AlignRight)
        h = Qt::AlignRight;
    static_cast<FwLabel *>(widget_)->setAlignment(h | Qt::AlignTop);
}

// ------------------------------------------------------------ EditField

namespace {
QWidget *MakeEdit(bool multiline)
{
    if (multiline)
        return new FwTextEdit;
    return new FwLineEdit;
}
} // namespace

EditField::EditField(Window *w, Control *parent, bool multiline) : Control{w, parent, MakeEdit(multiline)}
{
    auto fireChange = [this] {
        if (TextChange)
            Dispatch(owner_, "TextChange", TextChange);
    };
    auto onKey = [this](QKeyEvent *e) {
        if (!KeyDown)
            return false;
        const int code = KeyCode(e);
        if (code == 0)
            return false;
        return detail::DispatchAnswer(owner_, "KeyDown", false, [&] { return KeyDown(code); });
    };
    if (auto *le = dynamic_cast<FwLineEdit *>(widget_)) {
        QObject::connect(le, &QLineEdit::textChanged, le, fireChange);
        le->onKey = onKey;
    } else if (auto *te = dynamic_cast<FwTextEdit *>(widget_)) {
        QObject::connect(te, &QPlainTextEdit::textChanged, te, [te, fireChange] {
            if (te->maxLength > 0 && te->toPlainText().size() > te->maxLength) {
                te->setPlainText(te->toPlainText().left(te->maxLength)); // fires again, once
                te->moveCursor(QTextCursor::End);
                return;
            }
            fireChange();
        });
        te->onKey = onKey;
        te->setTabChangesFocus(true);
    }
}

std::string EditField::Text() const
{
    if (auto *le = dynamic_cast<QLineEdit *>(widget_))
        return S(le->text());
    return detail::FromQtLines(static_cast<QPlainTextEdit *>(widget_)->toPlainText());
}

void EditField::SetText(const std::string &t)
{
    if (auto *le = dynamic_cast<QLineEdit *>(widget_)) {
        le->setText(Q(t));
        return;
    }
    auto *te = static_cast<QPlainTextEdit *>(widget_);
    const QString q = detail::ToQtLines(t);
    if (te->toPlainText() != q)
        te->setPlainText(q);
}

bool EditField::ReadOnly() const
{
    if (auto *le = dynamic_cast<QLineEdit *>(widget_))
        return le->isReadOnly();
    return static_cast<QPlainTextEdit *>(widget_)->isReadOnly();
}

void EditField::SetReadOnly(bool r)
{
    if (auto *le = dynamic_cast<QLineEdit *>(widget_))
        le->setReadOnly(r);
    else
        static_cast<QPlainTextEdit *>(widget_)->setReadOnly(r);
}

bool EditField::Password() const
{
    auto *le = dynamic_cast<QLineEdit *>(widget_);
    return le && le->echoMode() == QLineEdit::Password;
}

void EditField::SetPassword(bool p)
{
    // Only a one-line field masks its text.
    if (auto *le = dynamic_cast<QLineEdit *>(widget_))
        le->setEchoMode(p ? QLineEdit::Password : QLineEdit::Normal);
}

int EditField::MaxLength() const
{
    if (auto *le = dynamic_cast<QLineEdit *>(widget_))
        return le->maxLength() >= 32767 ? 0 : le->maxLength();
    return static_cast<FwTextEdit *>(widget_)->maxLength;
}

void EditField::SetMaxLength(int n)
{
    if (auto *le = dynamic_cast<QLineEdit *>(widget_))
        le->setMaxLength(n > 0 ? n : 32767);
    else
        static_cast<FwTextEdit *>(widget_)->maxLength = std::max(0, n);
}

void EditField::SetScrollBars(bool on)
{
    if (auto *te = dynamic_cast<QPlainTextEdit *>(widget_)) {
        const auto policy = on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
        te->setVerticalScrollBarPolicy(policy);
        te->setHorizontalScrollBarPolicy(policy);
    }
}

// ------------------------------------------------------------ buttons

PushButton::PushButton(Window *w, Control *parent) : Control{w, parent, new FwPushButton{w}}
{
    auto *b = static_cast<QPushButton *>(widget_);
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, b, [this] {
        if (Action)
            Dispatch(owner_, "Action", Action);
    });
}

std::string PushButton::Caption() const
{
    return S(static_cast<QPushButton *>(widget_)->text());
}
void PushButton::SetCaption(const std::string &c)
{
    auto *b = static_cast<FwPushButton *>(widget_);
    if (b->text() != Q(c))
        b->noteChange();
    b->setText(Q(c));
    refitText();
}
bool PushButton::Default() const
{
    return static_cast<QPushButton *>(widget_)->isDefault();
}
void PushButton::SetDefault(bool d)
{
    static_cast<QPushButton *>(widget_)->setDefault(d);
}
bool PushButton::Cancel() const
{
    return cancel_;
}
void PushButton::SetCancel(bool c)
{
    cancel_ = c;
}

void PushButton::Push()
{
    if (!Enabled())
        return;
    if (Action)
        Dispatch(owner_, "Action", Action);
}

bool PushButton::AnswerKey(bool enter)
{
    if (!(enter ? Default() : Cancel()))
        return false;
    Push();
    return true;
}

BevelButton::BevelButton(Window *w, Control *parent) : PushButton{w, parent} {}

// ------------------------------------------------------------ CheckBox

CheckBox::CheckBox(Window *w, Control *parent) : Control{w, parent, new FwCheckBox}
{
    auto *cb = static_cast<FwCheckBox *>(widget_);
    QObject::connect(cb, &QCheckBox::toggled, cb, [this] {
        if (Action)
            Dispatch(owner_, "Action", Action);
    });
    cb->onDown = [this](int x, int y) {
        if (!MouseDown)
            return false;
        return detail::DispatchAnswer(owner_, "MouseDown", false, [&] { return MouseDown(x, y); });
    };
    cb->onUp = [this](int x, int y) {
        if (MouseUp)
            Dispatch(owner_, "MouseUp", [&] { MouseUp(x, y); });
    };
}

std::string CheckBox::Caption() const
{
    return S(static_cast<QCheckBox *>(widget_)->text());
}
void CheckBox::SetCaption(const std::string &c)
{
    static_cast<QCheckBox *>(widget_)->setText(Q(c));
    refitText();
}
bool CheckBox::Value() const
{
    return static_cast<QCheckBox *>(widget_)->isChecked();
}
void CheckBox::SetValue(bool v)
{
    static_cast<QCheckBox *>(widget_)->setChecked(v);
}

// ------------------------------------------------------------ radio groups

RadioGroup::RadioGroup(Window *w) : w_{w}
{
    if (w_)
        w_->RegisterGroup(this);
}

RadioGroup::~RadioGroup()
{
    if (w_)
        w_->UnregisterGroup(this);
    members_.clear();
}

RadioButton &RadioGroup::Add(Control *parent, const std::string &caption)
{
    auto b = std::make_unique<RadioButton>(w_, parent, this);
    b->Index = static_cast<int>(members_.size());
    b->Name = Name;
    b->managed_ = true;
    b->SetCaption(caption);
    members_.push_back(std::move(b));
    return *members_.back();
}

RadioButton &RadioGroup::operator()(int index)
{
    return *members_.at(static_cast<std::size_t>(index));
}
int RadioGroup::Count() const
{
    return static_cast<int>(members_.size());
}
Control &RadioGroup::Member(int index)
{
    return (*this)(index);
}

RadioGroup *Window::FindRadioGroup(const std::string &name) const
{
    return dynamic_cast<RadioGroup *>(FindGroup(name));
}

int RadioGroup::SelectedIndex() const
{
    for (const auto &b : members_)
        if (b->Value())
            return b->Index;
    return -1;
}

void RadioGroup::ClearAll()
{
    for (const auto &b : members_)
        b->SetValue(false);
}

void RadioGroup::select(RadioButton *chosen)
{
    if (chosen->Value())
        return;
    for (const auto &b : members_)
        if (b.get() != chosen && b->Value())
            static_cast<QRadioButton *>(b->Widget())->setChecked(false);
    static_cast<QRadioButton *>(chosen->Widget())->setChecked(true);
    if (Action)
        Dispatch(w_, "Action", [&] { Action(chosen->Index); });
}

RadioButton::RadioButton(Window *w, Control *parent, RadioGroup *group) : Control{w, parent, new FwRadio}, group_{group}
{
    static_cast<FwRadio *>(widget_)->onChoose = [this] { SetValue(true); };
}

std::string RadioButton::Caption() const
{
    return S(static_cast<QRadioButton *>(widget_)->text());
}
void RadioButton::SetCaption(const std::string &c)
{
    static_cast<QRadioButton *>(widget_)->setText(Q(c));
    refitText();
}
bool RadioButton::Value() const
{
    return static_cast<QRadioButton *>(widget_)->isChecked();
}

void RadioButton::SetValue(bool v)
{
    auto *rb = static_cast<QRadioButton *>(widget_);
    if (!v) {
        rb->setChecked(false);
        return;
    }
    if (group_)
        group_->select(this);
    else
        rb->setChecked(true);
}

// ------------------------------------------------------------ GroupBox, Canvas

GroupBox::GroupBox(Window *w, Control *parent) : Control{w, parent, new QGroupBox} {}
std::string GroupBox::Caption() const
{
    return S(static_cast<QGroupBox *>(widget_)->title());
}
void GroupBox::SetCaption(const std::string &c)
{
    static_cast<QGroupBox *>(widget_)->setTitle(Q(c));
}

Canvas::Canvas(Window *w, Control *parent) : Control{w, parent, new FwCanvas}, backdrop_{std::make_unique<Picture>()}
{
    auto *c = static_cast<FwCanvas *>(widget_);
    c->backdrop = backdrop_.get();
    c->onPaint = [this](QPainter &g) {
        if (Paint)
            Dispatch(owner_, "Paint", [&] { Paint(g); });
    };
    c->onDown = [this](int x, int y) {
        if (!MouseDown)
            return false;
        return detail::DispatchAnswer(owner_, "MouseDown", false, [&] { return MouseDown(x, y); });
    };
    c->onUp = [this](int x, int y) {
        if (MouseUp)
            Dispatch(owner_, "MouseUp", [&] { MouseUp(x, y); });
    };
}

Picture Canvas::Backdrop() const
{
    return *backdrop_;
}

void Canvas::SetBackdrop(const Picture &p)
{
    *backdrop_ = p;
    widget_->update();
}

// ------------------------------------------------------------ progress, separator

namespace {

// A progress bar that draws the value it was last given. A value set many times between two
// refreshes of the screen (a copy sets one per block) is drawn once, at the next refresh, where
// the plain bar would repaint at once on every change.
class FwProgressBar : public QProgressBar
{
  public:
    int valueSet = 0;
    int maximumSet = 100;
    detail::RefreshOnce refresh;

    void changed()
    {
        // The bar repaints itself when its value changes by a step it can show.
        refresh.Request(this, [this] {
            setRange(0, maximumSet);
            setValue(valueSet);
        });
    }

  protected:
    void paintEvent(QPaintEvent *e) override
    {
        if (value() == valueSet && maximum() == maximumSet) {
            QProgressBar::paintEvent(e);
            return;
        }
        // Painted before the next refresh (a grab, an exposure): the value last set.
        QStylePainter p{this};
        QStyleOptionProgressBar opt;
        initStyleOption(&opt);
        opt.minimum = 0;
        opt.maximum = maximumSet;
        opt.progress = valueSet;
        p.drawControl(QStyle::CE_ProgressBar, opt);
    }
};

} // namespace

ProgressBar::ProgressBar(Window *w, Control *parent) : Control{w, parent, new FwProgressBar}
{
    auto *b = static_cast<QProgressBar *>(widget_);
    b->setTextVisible(false);
    b->setRange(0, 100);
    b->setValue(0);
}

int ProgressBar::Value() const
{
    return static_cast<FwProgressBar *>(widget_)->valueSet;
}

void ProgressBar::SetValue(int v)
{
    auto *b = static_cast<FwProgressBar *>(widget_);
    const int value = std::clamp(v, 0, b->maximumSet);
    if (value == b->valueSet)
        return;
    b->valueSet = value;
    b->changed();
}

int ProgressBar::Maximum() const
{
    return static_cast<FwProgressBar *>(widget_)->maximumSet;
}

void ProgressBar::SetMaximum(int m)
{
    auto *b = static_cast<FwProgressBar *>(widget_);
    const int maximum = std::max(0, m);
    if (maximum == b->maximumSet)
        return;
    b->maximumSet = maximum;
    b->valueSet = std::min(b->valueSet, maximum);
    b->changed();
}

ProgressWheel::ProgressWheel(Window *w, Control *parent) : Control{w, parent, new FwWheel} {}

Separator::Separator(Window *w, Control *parent) : Control{w, parent, new FwSeparator} {}

// ------------------------------------------------------------ TabPanel

TabPanel::TabPanel(Window *w, const std::vector<std::string> &captions, Control *parent)
    : Control{w, parent, new FwTabPanel}
{
    auto *tp = static_cast<FwTabPanel *>(widget_);
    for (const auto &c : captions) {
        tp->bar->addTab(Q(c));
        auto page = std::make_unique<Control>(w, this, new QWidget);
        page->managed_ = true;
        page->Name = Name;
        page->Index = static_cast<int>(pages_.size());
        tp->pages.push_back(page->Widget());
        page->Widget()->setVisible(pages_.empty());
        pages_.push_back(std::move(page));
    }
    tp->relayout();
    QObject::connect(tp->bar, &QTabBar::currentChanged, tp, [this, tp](int index) {
        for (std::size_t i = 0; i < tp->pages.size(); ++i)
            tp->pages[i]->setVisible(static_cast<int>(i) == index);
        detail::NotePageChange(owner_);
        if (Change)
            Dispatch(owner_, "Change", Change);
    });
}

int TabPanel::Value() const
{
    return static_cast<FwTabPanel *>(widget_)->bar->currentIndex();
}

void TabPanel::SetValue(int page)
{
    if (page >= 0 && page < PageCount())
        static_cast<FwTabPanel *>(widget_)->bar->setCurrentIndex(page);
}

Control *TabPanel::Page(int i)
{
    if (i < 0 || i >= PageCount())
        return nullptr;
    return pages_[static_cast<std::size_t>(i)].get();
}

int TabPanel::PageCount() const
{
    return static_cast<int>(pages_.size());
}

} // namespace fw
