// The control base: geometry, visibility, fonts; and the dispatch of window and control events.
#include "fw/control.h"
#include "fw/application.h"
#include "fw/window.h"
#include "widgets_private.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <optional>

namespace fw {

void Dispatch(Window *owner, const char *what, const std::function<void()> &handler)
{
    detail::HandlerScope scope{owner};
    Dispatch(what, handler);
}

// ---------------------------------------------------------------- Control

Control::Control(Window *owner, Control *parent, QWidget *widget) : owner_{owner}, widget_{widget}, parent_{parent}
{
    QWidget *host = parent ? parent->Widget() : owner->ContentWidget();
    widget_->setParent(host);
    QObject::connect(widget_, &QObject::destroyed, widget_, [this] { widget_ = nullptr; });
    applyFont();
    widget_->setVisible(true);
    owner_->Register(this);
}

Control::~Control()
{
    if (owner_)
        owner_->Unregister(this);
    if (widget_) {
        QWidget *w = widget_;
        widget_ = nullptr;
        QObject::disconnect(w, &QObject::destroyed, w, nullptr);
        delete w;
    }
}

QWidget *Control::frame() const
{
    for (Control *p = parent_; p; p = p->parent_)
        if (p->StartsCoordinates())
            return p->widget_;
    return owner_ ? owner_->ContentWidget() : nullptr;
}

namespace {
// Offset of a widget's parent within the coordinate frame of the control.
QPoint HostOffset(QWidget *w, QWidget *frame)
{
    QWidget *host = w->parentWidget();
    if (!host || !frame || host == frame)
        return {};
    return host->mapTo(frame, QPoint{0, 0});
}
} // namespace

int Control::Left() const
{
    return widget_->x() + HostOffset(widget_, frame()).x();
}
int Control::Top() const
{
    return widget_->y() + HostOffset(widget_, frame()).y();
}
int Control::Width() const
{
    return widget_->width();
}
int Control::Height() const
{
    return widget_->height();
}
void Control::SetLeft(int v)
{
    SetBounds(v, Top(), Width(), Height());
}
void Control::SetTop(int v)
{
    SetBounds(Left(), v, Width(), Height());
}
void Control::SetWidth(int v)
{
    SetBounds(Left(), Top(), v, Height());
}
void Control::SetHeight(int v)
{
    SetBounds(Left(), Top(), Width(), v);
}

void Control::SetBounds(int left, int top, int width, int height)
{
    const QPoint off = HostOffset(widget_, frame());
    const QSize before = widget_->size();
    widget_->setGeometry(left - off.x(), top - off.y(), std::max(0, width), std::max(0, height));
    if (widget_->size() != before)
        refitText();
}

bool Control::Visible() const
{
    return !widget_->isHidden();
}
void Control::SetVisible(bool v)
{
    const bool was = !widget_->isHidden();
    widget_->setVisible(v);
    // A page shown or hidden changes what lies under the pointer.
    if (was != v && detail::HoldsControls(owner_, this))
        detail::NotePageChange(owner_);
}
bool Control::Enabled() const
{
    return widget_->isEnabled();
}
void Control::SetEnabled(bool v)
{
    widget_->setEnabled(v);
}
std::string Control::HelpTag() const
{
    return detail::FromQtLines(widget_->toolTip());
}
void Control::SetHelpTag(const std::string &t)
{
    widget_->setToolTip(detail::ToQtLines(t));
}
int Control::TextSize() const
{
    return textSize_;
}
void Control::SetTextSize(int points)
{
    textSize_ = std::max(0, points);
    applyFont();
}
bool Control::Bold() const
{
    return bold_;
}
void Control::SetBold(bool b)
{
    bold_ = b;
    applyFont();
}
void Control::SetFocus()
{
    widget_->setFocus(Qt::OtherFocusReason);
}
void Control::Refresh()
{
    widget_->update();
}
void Control::refitText()
{
    if (owner_ && owner_->FitTexts())
        applyFont();
}

namespace detail {

// What a control's text was last fitted for, and the font that came of it.
struct FitMemo
{
    // The designed font and what it was made from: kept, so that it is made once and the
    // font engine it found stays with it for every later measurement.
    QFont appFont;
    ScreenKey screen;
    int size{-1};
    bool bold{false};
    bool underline{false};
    QFont designed;
    // What the text was last fitted for, and the font that came of it.
    QString text;
    QSize room;
    QFont fitted;
    bool valid{false};
    // The widths of the designed font's characters, for a control whose text keeps changing
    // (taken from its third fitting on: most texts are set once or twice).
    int fittings{0};
    std::optional<QuickWidths> quick;
};

} // namespace detail

namespace {

QString WidgetText(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    return {};
}

} // namespace

void Control::applyFont()
{
    if (!widget_)
        return;
    if (!fit_)
        fit_ = std::make_unique<detail::FitMemo>();
    detail::FitMemo &m = *fit_;
    const QFont appFont = QApplication::font();
    // The designed font, the widths taken of it and the last fitting hold for one system font on
    // one screen at its dots per inch: a change of either starts afresh.
    const detail::ScreenKey screen = detail::ScreenKeyOf(widget_);
    if (m.size != textSize_ || m.bold != bold_ || m.underline != underline_ || !(m.appFont == appFont) ||
        !(m.screen == screen)) {
        m.appFont = appFont;
        m.screen = screen;
        m.size = textSize_;
        m.bold = bold_;
        m.underline = underline_;
        m.designed = detail::ControlFont(textSize_, bold_, underline_);
        m.valid = false;
        m.fittings = 0;
        m.quick.reset();
    }
    if (!owner_ || !owner_->FitTexts() || !ShrinksTextToFit()) {
        m.valid = false;
        widget_->setFont(m.designed);
        return;
    }
    // Texts are set often (a running copy names every file): fitting measures the text, so it
    // is done only when the text, the room or the designed font changed, or when something
    // else set the widget's font in between; and then once when the text fits.
    QString text = WidgetText(widget_);
    const QSize room = widget_->size();
    if (m.valid && m.text == text && m.room == room && widget_->font() == m.fitted)
        return;
    if (++m.fittings > 2 && !m.quick)
        m.quick.emplace(m.designed, widget_);
    const QFont fitted = detail::FittedFont(widget_, m.designed, m.quick ? &*m.quick : nullptr);
    if (!(widget_->font() == fitted) || widget_->font().resolveMask() != fitted.resolveMask())
        widget_->setFont(fitted);
    m.text = std::move(text);
    m.room = room;
    m.fitted = widget_->font();
    m.valid = true;
}

} // namespace fw
