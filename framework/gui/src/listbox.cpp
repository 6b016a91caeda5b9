// The list box: a grid of text cells with a heading row, per-cell alignment, borders and
// check boxes, drawn by hand so that the cell paint and click events see every cell.
#include "fw/controls.h"
#include "widgets_private.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>

namespace fw {

using detail::Q;

namespace {

struct CellData
{
    std::string text;
    int align = ListBox::AlignDefault;
    int type = ListBox::TypeDefault;
    bool check = false;
    int border[4] = {0, 0, 0, 0}; // top, bottom, left, right
};

struct RowData
{
    std::vector<CellData> cells;
    bool selected = false;
    long long tag = 0;
};

struct WidthSpec
{
    enum Kind { Pixels, Percent, Share } kind = Share;
    double value = 1;
};

std::vector<WidthSpec> ParseWidths(const std::string &text)
{
    std::vector<WidthSpec> out;
    if (text.empty())
        return out;
    const QStringList parts = Q(text).split(QChar(','));
    for (QString p : parts) {
        p = p.trimmed();
        WidthSpec s;
        bool ok = false;
        if (p.endsWith(QChar('%'))) {
            s.kind = WidthSpec::Percent;
            s.value = p.chopped(1).trimmed().toDouble(&ok);
        } else if (p.endsWith(QChar('*'))) {
            s.kind = WidthSpec::Share;
            const QString n = p.chopped(1).trimmed();
            s.value = n.isEmpty() ? 1 : n.toDouble(&ok);
            if (n.isEmpty())
                ok = true;
        } else {
            s.kind = WidthSpec::Pixels;
            s.value = p.toDouble(&ok);
        }
        if (!ok || s.value < 0) // an unreadable entry takes a share of what is left
            s = WidthSpec{};
        out.push_back(s);
    }
    return out;
}

constexpr int kBoxSide = 12;

// Where a cell's text starts: after the margin, or after a check-box cell's box.
int CellTextLeft(const CellData &cd)
{
    return cd.type == ListBox::TypeCheckbox ? kBoxSide + 7 : 3;
}

// A cell's text as its one line shows it in a column `width` pixels wide: cut at its end, with
// an ellipsis, where it is wider than the room between its start and the right margin.
QString CellLine(const CellData &cd, int width, const QFontMetrics &fm)
{
    return detail::ElideAtEnd(detail::ToQtLines(cd.text).replace(QChar('\n'), QChar(' ')), fm,
                              std::max(0, width - CellTextLeft(cd) - 3));
}

// A scroll bar drawn again only when a change of its range shows: a list that grows by a few rows
// per refresh of the screen moves the thumb of its scroll bar by less than a pixel, and not at
// all once the thumb is at its smallest.
class FwScrollBar : public QScrollBar
{
  public:
    explicit FwScrollBar(Qt::Orientation o) : QScrollBar{o} {}

  protected:
    void sliderChange(SliderChange change) override
    {
        if (change != SliderValueChange && painted_ && look() == paintedLook_)
            return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent *e) override
    {
        QScrollBar::paintEvent(e);
        paintedLook_ = look();
        painted_ = true;
    }

  private:
    // What a drawing shows of the range and the value (pointer and focus states redraw by themselves).
    struct Look
    {
        QRect thumb;
        bool noRange = false;
        bool atStart = false;
        bool atEnd = false;
        bool operator==(const Look &) const = default;
    };
    Look look() const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this),
                minimum() == maximum(), value() == minimum(), value() == maximum()};
    }
    Look paintedLook_;
    bool painted_ = false;
};

} // namespace

class FwListView;

struct ListBox::Impl
{
    ListBox *q = nullptr;
    FwListView *view = nullptr;
    int columns = 1;
    bool heading = false;
    std::vector<std::string> headings;
    std::string widthText;
    std::vector<int> colAlign;
    std::vector<bool> colResizable;
    std::vector<int> userWidths; // set by dragging a heading edge, -1 = from the width text
    int gridH = BorderDefault;
    int gridV = BorderDefault;
    bool hscroll = false;
    bool requiresSel = false;
    bool multi = false;
    // The list's own rows; a deque, so that a list keeping the last lines of a log drops its
    // first row at no cost.
    std::deque<RowData> rows;
    // Rows kept elsewhere, asked for as they are drawn or read (null: the list's own rows).
    std::shared_ptr<ListRowSource> source;
    int sourceCount = 0;     // the source's count, asked when it was set or changed
    int sourceSelected = -1; // the one row selected while a source is set
    // The row the keys go from, framed while the list has the keyboard: the row last clicked,
    // reached with a key or selected (-1: none). It stays when the selection is cleared, so a
    // program that keeps its own mark of the chosen row (a check box) and never shows the list's
    // selection still leaves the keys where the user was.
    int current = -1;
    int updateDepth = 0;         // open BeginUpdate calls
    bool changedInBatch = false; // a change waits for the last EndUpdate
    // Changes in quick succession (a log line per copied file) are shown together, at most once
    // per refresh of the screen; the first after a quiet spell at once, unless waitsForRefresh.
    bool waitsForRefresh = false;
    detail::RefreshOnce refreshOnce;
    std::chrono::steady_clock::time_point lastRefresh{};
    bool rangesStale = false; // scroll ranges not yet set for the latest change
    bool redrawAll = false;   // the whole list is to be drawn again at the next refresh
    // Only rows were added since the last refresh, the first of them this one (-1: none): only
    // the part of the list from that row down is drawn again, nothing when it is out of sight.
    int firstNewRow = -1;

    int count() const { return source ? sourceCount : static_cast<int>(rows.size()); }
    bool validRow(int r) const { return r >= 0 && r < count(); }
    bool validCell(int r, int c) const { return validRow(r) && c >= 0 && c < columns; }
    // A row of the list's own (none while a source is set).
    bool ownRow(int r) const { return !source && r >= 0 && r < static_cast<int>(rows.size()); }
    bool isSelected(int r) const
    {
        return source ? r == sourceSelected : ownRow(r) && rows[static_cast<std::size_t>(r)].selected;
    }
    // The cells of the list's own rows; null for a source's (they are read through sourceCells).
    CellData *cell(int r, int c)
    {
        return ownRow(r) && validCell(r, c) ? &rows[static_cast<std::size_t>(r)].cells[static_cast<std::size_t>(c)]
                                            : nullptr;
    }
    const CellData *cell(int r, int c) const
    {
        return ownRow(r) && validCell(r, c) ? &rows[static_cast<std::size_t>(r)].cells[static_cast<std::size_t>(c)]
                                            : nullptr;
    }
    // A source's row as cells of the default look, one per column.
    std::vector<CellData> sourceCells(int r) const
    {
        std::vector<CellData> out(static_cast<std::size_t>(columns));
        if (!source || !validRow(r))
            return out;
        std::vector<std::string> texts = source->RowTexts(r);
        for (std::size_t c = 0; c < texts.size() && c < out.size(); ++c)
            out[c].text = std::move(texts[c]);
        return out;
    }
    RowData makeRow() const
    {
        RowData r;
        r.cells.resize(static_cast<std::size_t>(columns));
        return r;
    }

    int rowHeight() const;
    int headerHeight() const { return heading ? rowHeight() + 2 : 0; }
    // The narrowest a user may drag column c: the first letters of its heading stay readable.
    int minDragWidth(int c) const;
    int availableWidth() const;
    std::vector<int> widths() const;
    int totalWidth() const
    {
        int sum = 0;
        for (int w : widths())
            sum += w;
        return sum;
    }
    void changed();           // layout or content changed: scroll ranges and redraw
    void appended(int first); // rows from `first` to the end were added: scroll ranges and their redraw
    void schedule();          // shows what changed now or at the next refresh of the screen
    void refresh();           // sets the scroll ranges and redraws what changed, now
    // Sets the scroll ranges now when a change is still waiting (before anything reads them).
    void syncRanges();
    int selectedCount() const
    {
        if (source)
            return sourceSelected >= 0 ? 1 : 0;
        return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const RowData &r) { return r.selected; }));
    }
    void fireChange()
    {
        if (q->Change)
            Dispatch(q->Owner(), "Change", q->Change);
    }
    // Selects only row r (or nothing for -1); fires Change when the selection changed.
    void selectOnly(int r)
    {
        if (validRow(r))
            current = r;
        if (source) {
            const int want = validRow(r) ? r : -1;
            const bool diff = want != sourceSelected;
            sourceSelected = want;
            changed();
            if (diff)
                fireChange();
            return;
        }
        bool diff = false;
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            const bool want = i == r;
            if (rows[static_cast<std::size_t>(i)].selected != want) {
                rows[static_cast<std::size_t>(i)].selected = want;
                diff = true;
            }
        }
        changed();
        if (diff)
            fireChange();
    }
    // The default handling of a click that no handler took.
    void defaultClick(int row, int col, int x, int y, bool toggleModifier);
    // A click on a cell, x and y inside the cell.
    void clickCell(int row, int col, int x, int y, bool toggleModifier)
    {
        if (validRow(row))
            current = row;
        if (q->CellClick &&
            detail::DispatchAnswer(q->Owner(), "CellClick", false, [&] { return q->CellClick(row, col, x, y); }))
            return;
        defaultClick(row, col, x, y, toggleModifier);
    }
    QRect checkBoxRect(int cellHeight) const { return QRect{3, (cellHeight - kBoxSide) / 2, kBoxSide, kBoxSide}; }
    // The keys of a list: true when the key was one of them.
    bool keyPress(const QKeyEvent *e);
    // Rows wholly in sight at once: what Page Up and Page Down go by.
    int rowsPerPage() const;
    // Scrolls as little as it takes to bring row r wholly into sight.
    void scrollToRow(int r);
};

class FwListView : public QAbstractScrollArea
{
  public:
    explicit FwListView(ListBox::Impl *d) : d_{d}
    {
        setFrameShape(QFrame::StyledPanel);
        setVerticalScrollBar(new FwScrollBar{Qt::Vertical});
        setHorizontalScrollBar(new FwScrollBar{Qt::Horizontal});
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setMouseTracking(true);
        viewport()->setAutoFillBackground(true);
        viewport()->setBackgroundRole(QPalette::Base);
        setFocusPolicy(Qt::StrongFocus); // Tab and a click give the list the keyboard
    }
    ListBox::Impl *d_;

    void updateScrollBars()
    {
        if (!d_)
            return;
        const int rh = d_->rowHeight();
        const int contentH = d_->headerHeight() + d_->count() * rh;
        const int vh = viewport()->height();
        verticalScrollBar()->setSingleStep(rh);
        verticalScrollBar()->setPageStep(std::max(rh, vh - d_->headerHeight()));
        setRange(verticalScrollBar(), std::max(0, contentH - vh));
        const int vw = viewport()->width();
        horizontalScrollBar()->setSingleStep(20);
        horizontalScrollBar()->setPageStep(std::max(1, vw));
        setRange(horizontalScrollBar(), d_->hscroll ? std::max(0, d_->totalWidth() - vw) : 0);
    }
    // The scroll area lays its bars out again at every change of a range, and draws them and
    // what lies under them anew. A range that grows or shrinks while its bar stays needed, the
    // value staying as it is, asks for none of that: the bar draws itself when its thumb moves.
    static void setRange(QScrollBar *bar, int maximum)
    {
        const bool barStays = bar->maximum() > 0 && maximum > 0 && bar->value() <= maximum;
        const QSignalBlocker quiet{barStays ? bar : nullptr};
        bar->setRange(0, maximum);
    }

    // The resizable column whose right edge is under a viewport point of the heading, or -1.
    int resizableEdgeAt(QPoint p) const
    {
        d_->syncRanges();
        if (p.y() < 0 || p.y() >= d_->headerHeight())
            return -1;
        const auto ws = d_->widths();
        int x = -horizontalScrollBar()->value();
        for (int c = 0; c < d_->columns; ++c) {
            const auto cc = static_cast<std::size_t>(c);
            x += ws[cc];
            if (std::abs(p.x() - x) <= 3 && cc < d_->colResizable.size() && d_->colResizable[cc])
                return c;
        }
        return -1;
    }

    // Row and column under a viewport point, -1 when none; x, y inside the cell.
    void hit(QPoint p, int &row, int &col, int &cx, int &cy) const
    {
        row = -1;
        col = -1;
        d_->syncRanges();
        const int rh = d_->rowHeight();
        const int hh = d_->headerHeight();
        const int contentY = p.y() - hh + verticalScrollBar()->value();
        if (p.y() >= hh && contentY >= 0) {
            row = contentY / rh;
            cy = contentY % rh;
        }
        const int contentX = p.x() + horizontalScrollBar()->value();
        int x = 0;
        const auto ws = d_->widths();
        for (int c = 0; c < static_cast<int>(ws.size()); ++c) {
            if (contentX >= x && contentX < x + ws[static_cast<std::size_t>(c)]) {
                col = c;
                cx = contentX - x;
                break;
            }
            x += ws[static_cast<std::size_t>(c)];
        }
    }

  protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QAbstractScrollArea::resizeEvent(e);
        updateScrollBars();
    }
    void scrollContentsBy(int, int) override { viewport()->update(); }
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        dragCol_ = -1;
        QAbstractScrollArea::mouseReleaseEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        if (!d_)
            return;
        int row, col, cx = 0, cy = 0;
        hit(e->position().toPoint(), row, col, cx, cy);
        if (d_->validRow(row) && d_->q->DoubleClick)
            Dispatch(d_->q->Owner(), "DoubleClick", [&] { d_->q->DoubleClick(row); });
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (d_ && d_->keyPress(e)) {
            e->accept();
            return;
        }
        QAbstractScrollArea::keyPressEvent(e); // Left and Right scroll a wide list
    }
    // The frame of the current row shows only while the list has the keyboard.
    void focusInEvent(QFocusEvent *e) override
    {
        QAbstractScrollArea::focusInEvent(e);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        QAbstractScrollArea::focusOutEvent(e);
        viewport()->update();
    }
    void enterEvent(QEnterEvent *e) override
    {
        QAbstractScrollArea::enterEvent(e);
        if (d_ && d_->q->MouseEnter)
            Dispatch(d_->q->Owner(), "MouseEnter", d_->q->MouseEnter);
    }

  private:
    void drawLine(QPainter &p, QPoint a, QPoint b, int style, const QColor &color) const;
    int dragCol_ = -1;
    int dragStartX_ = 0;
    int dragStartW_ = 0;
};

int ListBox::Impl::rowHeight() const
{
    const QFontMetrics fm{view->font()};
    return std::max(16, fm.height() + 4);
}

int ListBox::Impl::minDragWidth(int c) const
{
    // As the heading is drawn: bold, 4 pixels free on either side, cut with an ellipsis.
    constexpr int kPad = 8;
    constexpr int kLetters = 3;
    QFont f = view->font();
    f.setBold(true);
    const QFontMetrics fm{f};
    const auto cc = static_cast<std::size_t>(c);
    QString text = cc < headings.size() ? Q(headings[cc]) : QString{};
    if (text.size() > kLetters)
        text = text.left(kLetters) + QChar(0x2026);
    if (text.isEmpty())
        text = QChar(0x2026);
    return kPad + fm.horizontalAdvance(text) + 1;
}

int ListBox::Impl::availableWidth() const
{
    const int w = view->width() - 2 * view->frameWidth();
    return std::max(0, w);
}

std::vector<int> ListBox::Impl::widths() const
{
    const auto parsed = ParseWidths(widthText);
    const int avail = availableWidth();
    std::vector<int> out(static_cast<std::size_t>(columns), 0);
    double fixed = 0;
    double shares = 0;
    for (int c = 0; c < columns; ++c) {
        const auto cc = static_cast<std::size_t>(c);
        if (cc < userWidths.size() && userWidths[cc] >= 0) {
            fixed += userWidths[cc];
            continue;
        }
        const WidthSpec s = cc < parsed.size() ? parsed[cc] : WidthSpec{};
        if (s.kind == WidthSpec::Pixels)
            fixed += s.value;
        else if (s.kind == WidthSpec::Percent)
            fixed += avail * s.value / 100.0;
        else
            shares += s.value;
    }
    const double rest = std::max(0.0, avail - fixed);
    for (int c = 0; c < columns; ++c) {
        const auto cc = static_cast<std::size_t>(c);
        if (cc < userWidths.size() && userWidths[cc] >= 0) {
            out[cc] = userWidths[cc];
            continue;
        }
        const WidthSpec s = cc < parsed.size() ? parsed[cc] : WidthSpec{};
        double w = 0;
        if (s.kind == WidthSpec::Pixels)
            w = s.value;
        else if (s.kind == WidthSpec::Percent)
            w = avail * s.value / 100.0;
        else
            w = shares > 0 ? rest * s.value / shares : 0;
        out[cc] = static_cast<int>(std::lround(w));
    }
    return out;
}

void ListBox::Impl::changed()
{
    redrawAll = true;
    schedule();
}

void ListBox::Impl::appended(int first)
{
    if (firstNewRow < 0 || first < firstNewRow)
        firstNewRow = first;
    schedule();
}

void ListBox::Impl::schedule()
{
    if (!view)
        return;
    if (updateDepth > 0) {
        changedInBatch = true;
        return;
    }
    rangesStale = true;
    if (refreshOnce.Pending())
        return; // shown with the next refresh
    if (!waitsForRefresh &&
        std::chrono::steady_clock::now() - lastRefresh >= std::chrono::milliseconds{detail::RefreshInterval(view)}) {
        refresh();
        return;
    }
    // syncRanges may set the ranges before the refresh comes; the drawing is still due then.
    refreshOnce.Request(view, [this] { refresh(); });
}

void ListBox::Impl::refresh()
{
    lastRefresh = std::chrono::steady_clock::now();
    syncRanges();
    QWidget *vp = view->viewport();
    if (redrawAll) {
        vp->update();
    } else if (firstNewRow >= 0) {
        // Rows below the last one shown change nothing on screen but the scroll bar.
        const int top = headerHeight() + firstNewRow * rowHeight() - view->verticalScrollBar()->value();
        const QRect area = QRect{0, top, vp->width(), vp->height() - top}.intersected(vp->rect());
        if (!area.isEmpty())
            vp->update(area);
    }
    redrawAll = false;
    firstNewRow = -1;
}

void ListBox::Impl::syncRanges()
{
    if (rangesStale && view != nullptr) {
        rangesStale = false;
        view->updateScrollBars();
    }
}

void ListBox::Impl::defaultClick(int row, int col, int x, int y, bool toggleModifier)
{
    CellData *c = cell(row, col);
    if (c && c->type == TypeCheckbox && checkBoxRect(rowHeight()).adjusted(-2, -2, 2, 2).contains(x, y)) {
        c->check = !c->check;
        changed();
        return;
    }
    if (!validRow(row))
        return;
    if (multi && toggleModifier && ownRow(row)) {
        RowData &r = rows[static_cast<std::size_t>(row)];
        if (r.selected && requiresSel && selectedCount() == 1)
            return;
        r.selected = !r.selected;
        changed();
        fireChange();
        return;
    }
    selectOnly(row);
}

int ListBox::Impl::rowsPerPage() const
{
    return std::max(1, (view->viewport()->height() - headerHeight()) / rowHeight());
}

void ListBox::Impl::scrollToRow(int r)
{
    syncRanges();
    QScrollBar *bar = view->verticalScrollBar();
    const int rh = rowHeight();
    const int room = std::max(rh, view->viewport()->height() - headerHeight());
    const int top = r * rh;
    if (top < bar->value())
        bar->setValue(top);
    else if (top + rh > bar->value() + room)
        bar->setValue(top + rh - room);
}

bool ListBox::Impl::keyPress(const QKeyEvent *e)
{
    // With Ctrl, Alt or Meta a key is a shortcut of the window's, not a move in the list.
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const int key = e->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home && key != Qt::Key_End &&
        key != Qt::Key_PageUp && key != Qt::Key_PageDown && key != Qt::Key_Space)
        return false;
    const int n = count();
    if (n == 0)
        return true;
    const int from = validRow(current) ? current : -1;
    int to = 0; // with no current row yet, every key but End starts at the first row
    if (key == Qt::Key_End)
        to = n - 1;
    else if (from >= 0 && key != Qt::Key_Home)
        to = std::clamp(from + (key == Qt::Key_Up         ? -1
                                : key == Qt::Key_Down     ? 1
                                : key == Qt::Key_PageUp   ? -rowsPerPage()
                                : key == Qt::Key_PageDown ? rowsPerPage()
                                                          : 0),
                        0, n - 1);
    current = to;
    scrollToRow(to);
    view->viewport()->update(); // the frame moves
    if (key == Qt::Key_Space) {
        // Space is the keyboard's click on the row's first cell: on its box where it has one (a
        // check-box list ticks it), else in its middle. A list of several rows at once toggles
        // the row, as a click with Ctrl does.
        const CellData *c = cell(to, 0);
        const int rh = rowHeight();
        const QPoint at =
            c != nullptr && c->type == TypeCheckbox ? checkBoxRect(rh).center() : QPoint{widths().front() / 2, rh / 2};
        clickCell(to, 0, at.x(), at.y(), multi);
        return true;
    }
    // The other keys move the selection, as selecting by code does: Change, and no click event,
    // so a list whose clicks mark or open something (a grid of days) is not changed by a move.
    if (!isSelected(to) || selectedCount() != 1)
        selectOnly(to);
    return true;
}

void FwListView::drawLine(QPainter &p, QPoint a, QPoint b, int style, const QColor &color) const
{
    if (style <= ListBox::BorderNone)
        return;
    QPen pen{color};
    pen.setWidth(1);
    pen.setCosmetic(true);
    switch (style) {
    case ListBox::BorderThinDotted:
        pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        p.drawLine(a, b);
        break;
    case ListBox::BorderThinSolid:
        p.setPen(pen);
        p.drawLine(a, b);
        break;
    case ListBox::BorderThickSolid: {
        p.setPen(pen);
        p.drawLine(a, b);
        const QPoint off = a.x() == b.x() ? QPoint{-1, 0} : QPoint{0, -1};
        p.drawLine(a + off, b + off);
        break;
    }
    case ListBox::BorderDouble: {
        p.setPen(pen);
        p.drawLine(a, b);
        const QPoint off = a.x() == b.x() ? QPoint{-2, 0} : QPoint{0, -2};
        p.drawLine(a + off, b + off);
        break;
    }
    default:
        break;
    }
}

void FwListView::paintEvent(QPaintEvent *e)
{
    if (!d_)
        return;
    d_->syncRanges();
    QPainter p{viewport()};
    ListBox *q = d_->q;
    const int rh = d_->rowHeight();
    const int hh = d_->headerHeight();
    const int vw = viewport()->width();
    const int vh = viewport()->height();
    const int sx = horizontalScrollBar()->value();
    const int sy = verticalScrollBar()->value();
    const auto ws = d_->widths();
    const QPalette pal = palette();
    const bool enabled = isEnabled();
    const QColor gridColor{0xC0, 0xC0, 0xC0};
    const QRect rowsArea{0, hh, vw, std::max(0, vh - hh)};
    const QRect asked = e->rect(); // cells outside it are not drawn again

    // Handlers run while we draw and may change the list: take sizes once, look rows up afresh.
    const int cols = static_cast<int>(ws.size());
    const int first = std::max(0, sy / rh);
    const int last = (sy + std::max(0, vh - hh)) / rh; // rows past the end are the empty area
    // A source's rows are asked for once per paint, only those in sight.
    std::vector<std::vector<CellData>> fetched;
    if (d_->source)
        for (int r = first; r <= last && r < d_->count(); ++r)
            fetched.push_back(d_->sourceCells(r));
    auto cellAt = [this, &fetched, first](int r, int c) -> const CellData * {
        if (d_->source) {
            const auto i = static_cast<std::size_t>(r - first);
            if (r < first || i >= fetched.size() || c < 0 || c >= static_cast<int>(fetched[i].size()))
                return nullptr;
            return &fetched[i][static_cast<std::size_t>(c)];
        }
        if (!d_->ownRow(r) || c >= static_cast<int>(d_->rows[static_cast<std::size_t>(r)].cells.size()))
            return nullptr;
        return &d_->rows[static_cast<std::size_t>(r)].cells[static_cast<std::size_t>(c)];
    };
    for (int r = first; r <= last; ++r) {
        const int y = hh + r * rh - sy;
        int x = -sx;
        for (int c = 0; c < cols; ++c) {
            const int w = ws[static_cast<std::size_t>(c)];
            const QRect cellRect{x, y, w, rh};
            x += w;
            if (w <= 0 || !cellRect.intersects(rowsArea) || !cellRect.intersects(asked))
                continue;
            p.save();
            p.setClipRect(cellRect.intersected(rowsArea));
            p.setViewport(cellRect);
            p.setWindow(0, 0, w, rh);
            bool painted = false;
            if (q->CellBackgroundPaint)
                painted = detail::DispatchAnswer(q->Owner(), "CellBackgroundPaint", false,
                                                 [&] { return q->CellBackgroundPaint(p, r, c); });
            const bool selected = d_->isSelected(r);
            if (!painted && selected)
                p.fillRect(QRect{0, 0, w, rh},
                           pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Highlight));
            if (const CellData *found = cellAt(r, c)) {
                const CellData cd = *found;
                const int textLeft = CellTextLeft(cd);
                if (cd.type == ListBox::TypeCheckbox) {
                    QStyleOptionButton opt;
                    opt.initFrom(this);
                    opt.rect = d_->checkBoxRect(rh);
                    opt.state = (enabled ? QStyle::State_Enabled : QStyle::State_None) |
                                (cd.check ? QStyle::State_On : QStyle::State_Off);
                    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, this);
                }
                Color textColor = 0x000000;
                if (selected) {
                    const QColor hc = pal.color(QPalette::HighlightedText);
                    textColor = static_cast<Color>((hc.red() << 16) | (hc.green() << 8) | hc.blue());
                }
                const QFontMetrics fm{font()};
                const int baseline = (rh - fm.height()) / 2 + fm.ascent();
                bool suppress = false;
                if (q->CellTextPaint)
                    suppress = detail::DispatchAnswer(q->Owner(), "CellTextPaint", false, [&] {
                        return q->CellTextPaint(p, r, c, textLeft, baseline, textColor);
                    });
                if (!suppress && !cd.text.empty()) {
                    int align = cd.align != ListBox::AlignDefault ? cd.align : q->ColumnAlignment(c);
                    Qt::Alignment h = Qt::AlignLeft;
                    if (align == ListBox::AlignCenter)
                        h = Qt::AlignHCenter;
                    else if (align == ListBox::AlignRight)
                        h = Qt::AlignRight;
                    QColor tc = detail::ToQColor(textColor);
                    if (!enabled)
                        tc = pal.color(QPalette::Disabled, QPalette::Text);
                    p.setPen(tc);
                    p.setFont(font());
                    const QRect textRect{textLeft, 0, std::max(0, w - textLeft - 3), rh};
                    p.drawText(textRect, int(h | Qt::AlignVCenter), CellLine(cd, w, fm));
                }
            }
            p.restore();
        }
    }

    // Grid lines, then the borders of single cells over them.
    p.save();
    p.setClipRect(rowsArea);
    const int rowsEnd = hh + d_->count() * rh - sy;
    if (d_->gridH > ListBox::BorderNone)
        for (int r = first; r <= last && r < d_->count(); ++r) {
            const int y = hh + (r + 1) * rh - sy - 1;
            drawLine(p, QPoint{0, y}, QPoint{vw, y}, d_->gridH, gridColor);
        }
    if (d_->gridV > ListBox::BorderNone) {
        int x = -sx;
        for (int c = 0; c < cols; ++c) {
            x += ws[static_cast<std::size_t>(c)];
            drawLine(p, QPoint{x - 1, hh}, QPoint{x - 1, std::min(vh, std::max(hh, rowsEnd))}, d_->gridV, gridColor);
        }
    }
    const QColor borderColor = pal.color(QPalette::WindowText);
    for (int r = first; r <= last && r < d_->count(); ++r) {
        const int y = hh + r * rh - sy;
        int x = -sx;
        for (int c = 0; c < cols; ++c) {
            const int w = ws[static_cast<std::size_t>(c)];
            const CellData *found = cellAt(r, c);
            if (!found)
                break;
            const CellData &cd = *found;
            drawLine(p, QPoint{x, y}, QPoint{x + w - 1, y}, cd.border[0], borderColor);
            drawLine(p, QPoint{x, y + rh - 1}, QPoint{x + w - 1, y + rh - 1}, cd.border[1], borderColor);
            drawLine(p, QPoint{x, y}, QPoint{x, y + rh - 1}, cd.border[2], borderColor);
            drawLine(p, QPoint{x + w - 1, y}, QPoint{x + w - 1, y + rh - 1}, cd.border[3], borderColor);
            x += w;
        }
    }
    p.restore();

    // The current row's frame, while the keys go to the list.
    if (hasFocus() && d_->validRow(d_->current)) {
        const int y = hh + d_->current * rh - sy;
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = QRect{0, y, std::max(0, std::min(vw, d_->totalWidth() - sx)), rh};
        opt.backgroundColor = pal.color(d_->isSelected(d_->current) ? QPalette::Highlight : QPalette::Base);
        p.save();
        p.setClipRect(rowsArea);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
        p.restore();
    }

    if (hh > 0) {
        const QRect headRect{0, 0, vw, hh};
        p.fillRect(headRect, pal.color(QPalette::Button));
        p.setPen(pal.color(QPalette::Mid));
        p.drawLine(0, hh - 1, vw, hh - 1);
        int x = -sx;
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        const QFontMetrics fm{f};
        for (int c = 0; c < std::min(cols, d_->columns); ++c) {
            const int w = ws[static_cast<std::size_t>(c)];
            const auto cc = static_cast<std::size_t>(c);
            const QString text = cc < d_->headings.size() ? Q(d_->headings[cc]) : QString{};
            const int align = d_->colAlign[cc];
            Qt::Alignment h = align == ListBox::AlignCenter
                                  ? Qt::AlignHCenter
                                  : (align == ListBox::AlignRight ? Qt::AlignRight : Qt::AlignLeft);
            p.setPen(pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
            const QRect tr{x + 4, 0, std::max(0, w - 8), hh};
            p.drawText(tr, int(h | Qt::AlignVCenter), detail::ElideAtEnd(text, fm, tr.width()));
            x += w;
            p.setPen(pal.color(QPalette::Mid));
            p.drawLine(x - 1, 2, x - 1, hh - 3);
        }
    }
}

void FwListView::mousePressEvent(QMouseEvent *e)
{
    if (!d_ || e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    ListBox *q = d_->q;
    const QPoint pos = e->position().toPoint();
    if (q->MouseDown &&
        detail::DispatchAnswer(q->Owner(), "MouseDown", false, [&] { return q->MouseDown(pos.x(), pos.y()); }))
        return;
    const int hh = d_->headerHeight();
    if (pos.y() < hh) {
        // A heading: near a resizable column's right edge starts a drag, else HeaderPressed.
        if (const int c = resizableEdgeAt(pos); c >= 0) {
            dragCol_ = c;
            dragStartX_ = pos.x();
            dragStartW_ = d_->widths()[static_cast<std::size_t>(c)];
            return;
        }
        int row, col, cx = 0, cy = 0;
        hit(pos, row, col, cx, cy);
        if (col >= 0 && q->HeaderPressed)
            Dispatch(q->Owner(), "HeaderPressed", [&] { q->HeaderPressed(col); });
        return;
    }
    int row, col, cx = 0, cy = 0;
    hit(pos, row, col, cx, cy);
    if (!d_->validRow(row) || col < 0) {
        if (!d_->requiresSel && d_->count() > 0)
            d_->selectOnly(-1);
        return;
    }
    d_->clickCell(row, col, cx, cy, e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier));
}

void FwListView::mouseMoveEvent(QMouseEvent *e)
{
    if (d_ && dragCol_ >= 0) {
        const auto cc = static_cast<std::size_t>(dragCol_);
        if (d_->userWidths.size() <= cc)
            d_->userWidths.resize(cc + 1, -1);
        // Never narrower than its heading's first letters (nor than it was, if it started below).
        const int narrowest = std::max(4, std::min(d_->minDragWidth(dragCol_), dragStartW_));
        d_->userWidths[cc] = std::max(narrowest, dragStartW_ + int(e->position().x()) - dragStartX_);
        d_->changed();
        return;
    }
    // Over a column edge that may be dragged the pointer says so.
    if (d_ && resizableEdgeAt(e->position().toPoint()) >= 0)
        viewport()->setCursor(Qt::SplitHCursor);
    else
        viewport()->unsetCursor();
    QAbstractScrollArea::mouseMoveEvent(e);
}

// ------------------------------------------------------------ ListBox

ListBox::ListBox(Window *w, Control *parent) : Control{w, parent, new FwListView{nullptr}}, d{std::make_shared<Impl>()}
{
    d->q = this;
    d->view = static_cast<FwListView *>(widget_);
    d->view->d_ = d.get();
    d->colAlign.assign(1, AlignDefault);
    d->colResizable.assign(1, false);
}

ListBox::~ListBox()
{
    // The view goes with the control base, after the grid data: cut it loose first. A refresh
    // still waiting goes with the view, before the event loop runs again.
    if (auto *view = static_cast<FwListView *>(widget_))
        view->d_ = nullptr;
}

int ListBox::ColumnCount() const
{
    return d->columns;
}

void ListBox::SetColumnCount(int n)
{
    n = std::clamp(n, 1, 256);
    d->columns = n;
    d->colAlign.resize(static_cast<std::size_t>(n), AlignDefault);
    d->colResizable.resize(static_cast<std::size_t>(n), false);
    for (auto &r : d->rows)
        r.cells.resize(static_cast<std::size_t>(n));
    d->changed();
}

bool ListBox::HasHeading() const
{
    return d->heading;
}

void ListBox::SetHasHeading(bool h)
{
    d->heading = h;
    d->changed();
}

void ListBox::SetInitialValue(const std::string &tabbedHeadings)
{
    // First line: the headings, tab-separated. Further lines are rows.
    QString text = detail::ToQtLines(tabbedHeadings);
    const QStringList lines = text.split(QChar('\n'));
    d->headings.clear();
    if (!lines.isEmpty())
        for (const QString &h : lines.first().split(QChar('\t')))
            d->headings.push_back(h.toStdString());
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty() && i == lines.size() - 1)
            break;
        std::vector<std::string> cells;
        for (const QString &c : lines[i].split(QChar('\t')))
            cells.push_back(c.toStdString());
        AddRow(cells);
    }
    d->changed();
}

std::string ListBox::Heading(int col) const
{
    if (col < 0 || col >= static_cast<int>(d->headings.size()))
        return {};
    return d->headings[static_cast<std::size_t>(col)];
}

void ListBox::SetHeading(int col, const std::string &h)
{
    if (col < 0 || col >= 256)
        return;
    if (static_cast<int>(d->headings.size()) <= col)
        d->headings.resize(static_cast<std::size_t>(col) + 1);
    d->headings[static_cast<std::size_t>(col)] = h;
    d->changed();
}

void ListBox::SetColumnWidths(const std::string &widths)
{
    d->widthText = widths;
    d->userWidths.clear();
    d->changed();
}

void ListBox::SetColumnAlignment(int col, int align)
{
    if (col >= 0 && col < d->columns) {
        d->colAlign[static_cast<std::size_t>(col)] = align;
        d->changed();
    }
}

int ListBox::ColumnAlignment(int col) const
{
    return col >= 0 && col < d->columns ? d->colAlign[static_cast<std::size_t>(col)] : AlignDefault;
}

void ListBox::SetColumnResizable(int col, bool on)
{
    if (col >= 0 && col < d->columns)
        d->colResizable[static_cast<std::size_t>(col)] = on;
}

bool ListBox::ColumnResizable(int col) const
{
    return col >= 0 && col < d->columns && d->colResizable[static_cast<std::size_t>(col)];
}

int ListBox::ColumnWidth(int col) const
{
    if (col < 0 || col >= d->columns)
        return 0;
    return d->widths()[static_cast<std::size_t>(col)];
}

int ListBox::ColumnWidthFor(const std::string &text) const
{
    if (d->view == nullptr)
        return 0;
    const QString line = detail::ToQtLines(text).replace(QChar('\n'), QChar(' '));
    // The margins on both sides, and a pixel for a width that the measure rounds down.
    return QFontMetrics{d->view->font()}.horizontalAdvance(line) + CellTextLeft(CellData{}) + 3 + 1;
}

int ListBox::RowHeight() const
{
    return d->rowHeight();
}

void ListBox::SetGridLinesHorizontal(int style)
{
    d->gridH = style;
    d->changed();
}

void ListBox::SetGridLinesVertical(int style)
{
    d->gridV = style;
    d->changed();
}

void ListBox::SetScrollBarHorizontal(bool on)
{
    d->hscroll = on;
    d->view->setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    d->changed();
}

void ListBox::SetRequiresSelection(bool on)
{
    d->requiresSel = on;
}

void ListBox::SetSelectionMultiple(bool on)
{
    d->multi = on;
    if (!on && d->selectedCount() > 1)
        d->selectOnly(ListIndex());
}

void ListBox::AddRow(const std::string &firstCell)
{
    if (d->source)
        return;
    RowData r = d->makeRow();
    r.cells[0].text = firstCell;
    d->rows.push_back(std::move(r));
    d->appended(ListCount() - 1);
}

void ListBox::AddRow(const std::vector<std::string> &cells)
{
    if (d->source)
        return;
    RowData r = d->makeRow();
    for (std::size_t i = 0; i < cells.size() && i < r.cells.size(); ++i)
        r.cells[i].text = cells[i];
    d->rows.push_back(std::move(r));
    d->appended(ListCount() - 1);
}

void ListBox::AddRow(std::vector<std::string> &&cells)
{
    if (d->source)
        return;
    RowData r = d->makeRow();
    for (std::size_t i = 0; i < cells.size() && i < r.cells.size(); ++i)
        r.cells[i].text = std::move(cells[i]);
    d->rows.push_back(std::move(r));
    d->appended(ListCount() - 1);
}

bool ListBox::WaitsForRefresh() const
{
    return d->waitsForRefresh;
}

void ListBox::SetWaitsForRefresh(bool on)
{
    d->waitsForRefresh = on;
}

void ListBox::BeginUpdate()
{
    ++d->updateDepth;
}

void ListBox::EndUpdate()
{
    if (d->updateDepth == 0 || --d->updateDepth > 0 || !d->changedInBatch)
        return;
    d->changedInBatch = false;
    if (d->view == nullptr)
        return;
    d->rangesStale = true;
    d->refresh(); // the end of a batch is shown at once; a refresh still due finds nothing left
}

void ListBox::InsertRow(int row, const std::string &firstCell)
{
    if (d->source)
        return;
    row = std::clamp(row, 0, ListCount());
    RowData r = d->makeRow();
    r.cells[0].text = firstCell;
    d->rows.insert(d->rows.begin() + row, std::move(r));
    if (d->current >= row)
        ++d->current; // the keys stay on the row they were on
    d->changed();
}

void ListBox::RemoveRow(int row)
{
    if (!d->ownRow(row))
        return;
    const bool wasSelected = d->rows[static_cast<std::size_t>(row)].selected;
    // A row wholly above the first row in sight: the view goes up by a row with it, so that the
    // rows in sight stay where they are (a log that drops its oldest line as it gains one).
    d->syncRanges();
    QScrollBar *bar = d->view->verticalScrollBar();
    const int rh = d->rowHeight();
    const bool above = (row + 1) * rh <= bar->value();
    d->rows.erase(d->rows.begin() + row);
    if (d->current == row)
        d->current = -1;
    else if (d->current > row)
        --d->current;
    if (above) {
        const QSignalBlocker quiet{bar}; // the rows in sight are the same: nothing to draw for it
        bar->setValue(bar->value() - rh);
    }
    d->changed();
    if (wasSelected)
        d->fireChange();
}

void ListBox::DeleteAllRows()
{
    const bool hadSelection = d->selectedCount() > 0;
    d->rows.clear();
    d->source.reset();
    d->sourceCount = 0;
    d->sourceSelected = -1;
    d->current = -1;
    d->view->verticalScrollBar()->setValue(0);
    d->changed();
    if (hadSelection)
        d->fireChange();
}

int ListBox::ListCount() const
{
    return d->count();
}

void ListBox::SetRowSource(std::shared_ptr<ListRowSource> source)
{
    const bool hadSelection = d->selectedCount() > 0;
    d->rows.clear();
    d->source = std::move(source);
    d->sourceCount = d->source ? std::max(0, d->source->RowCount()) : 0;
    d->sourceSelected = -1;
    d->current = -1;
    d->view->verticalScrollBar()->setValue(0);
    d->changed();
    if (hadSelection)
        d->fireChange();
}

const std::shared_ptr<ListRowSource> &ListBox::RowSource() const
{
    return d->source;
}

void ListBox::RowSourceChanged()
{
    if (!d->source)
        return;
    d->sourceCount = std::max(0, d->source->RowCount());
    const bool lostSelection = d->sourceSelected >= d->sourceCount;
    if (lostSelection)
        d->sourceSelected = -1;
    if (d->current >= d->sourceCount)
        d->current = -1;
    d->changed();
    if (lostSelection)
        d->fireChange();
}

int ListBox::ListIndex() const
{
    if (d->source)
        return d->sourceSelected;
    for (int i = 0; i < ListCount(); ++i)
        if (d->rows[static_cast<std::size_t>(i)].selected)
            return i;
    return -1;
}

void ListBox::SetListIndex(int row)
{
    if (row == -1 || d->validRow(row))
        d->selectOnly(row);
}

bool ListBox::Selected(int row) const
{
    return d->isSelected(row);
}

void ListBox::SetSelected(int row, bool s)
{
    if (!d->validRow(row))
        return;
    if (s && (!d->multi || d->source)) {
        d->selectOnly(row);
        return;
    }
    if (d->source) {
        if (d->sourceSelected == row)
            d->selectOnly(-1);
        return;
    }
    RowData &r = d->rows[static_cast<std::size_t>(row)];
    if (r.selected == s)
        return;
    r.selected = s;
    d->changed();
    d->fireChange();
}

std::string ListBox::Cell(int row, int col) const
{
    if (d->source) {
        if (!d->validCell(row, col))
            return {};
        std::vector<std::string> texts = d->source->RowTexts(row);
        return static_cast<std::size_t>(col) < texts.size() ? std::move(texts[static_cast<std::size_t>(col)])
                                                            : std::string{};
    }
    const CellData *c = d->cell(row, col);
    return c ? c->text : std::string{};
}

std::string ListBox::ShownCell(int row, int col) const
{
    const CellData *c = d->cell(row, col);
    if (!c || c->text.empty() || d->view == nullptr)
        return {};
    return detail::S(CellLine(*c, ColumnWidth(col), QFontMetrics{d->view->font()}));
}

void ListBox::SetCell(int row, int col, const std::string &t)
{
    if (CellData *c = d->cell(row, col)) {
        c->text = t;
        d->changed();
    }
}

int ListBox::CellAlignment(int row, int col) const
{
    const CellData *c = d->cell(row, col);
    return c ? c->align : AlignDefault;
}

void ListBox::SetCellAlignment(int row, int col, int a)
{
    if (CellData *c = d->cell(row, col)) {
        c->align = a;
        d->changed();
    }
}

namespace {
void SetBorder(ListBox::Impl &d, int row, int col, int side, int b)
{
    if (CellData *c = d.cell(row, col)) {
        c->border[side] = b;
        d.changed();
    }
}
} // namespace

void ListBox::SetCellBorderTop(int row, int col, int b)
{
    SetBorder(*d, row, col, 0, b);
}
void ListBox::SetCellBorderBottom(int row, int col, int b)
{
    SetBorder(*d, row, col, 1, b);
}
void ListBox::SetCellBorderLeft(int row, int col, int b)
{
    SetBorder(*d, row, col, 2, b);
}
void ListBox::SetCellBorderRight(int row, int col, int b)
{
    SetBorder(*d, row, col, 3, b);
}

int ListBox::CellType(int row, int col) const
{
    const CellData *c = d->cell(row, col);
    return c ? c->type : TypeDefault;
}

void ListBox::SetCellType(int row, int col, int t)
{
    if (CellData *c = d->cell(row, col)) {
        c->type = t;
        d->changed();
    }
}

bool ListBox::CellCheck(int row, int col) const
{
    const CellData *c = d->cell(row, col);
    return c && c->check;
}

void ListBox::SetCellCheck(int row, int col, bool v)
{
    if (CellData *c = d->cell(row, col)) {
        c->check = v;
        d->changed();
    }
}

void ListBox::SetRowTag(int row, long long tag)
{
    if (d->ownRow(row))
        d->rows[static_cast<std::size_t>(row)].tag = tag;
}

long long ListBox::RowTag(int row) const
{
    return d->ownRow(row) ? d->rows[static_cast<std::size_t>(row)].tag : 0;
}

void ListBox::InvalidateCell(int, int)
{
    // The whole list is cheap to redraw; the viewport erases its background first.
    d->view->viewport()->update();
}

void ListBox::ClickCell(int row, int col)
{
    if (!d->validCell(row, col) || !Enabled()) // a disabled list takes no clicks
        return;
    const int rh = d->rowHeight();
    const auto ws = d->widths();
    int x0 = 0;
    for (int c = 0; c < col; ++c)
        x0 += ws[static_cast<std::size_t>(c)];
    const CellData *c = d->cell(row, col);
    const QPoint inCell = c != nullptr && c->type == TypeCheckbox
                              ? d->checkBoxRect(rh).center()
                              : QPoint{ws[static_cast<std::size_t>(col)] / 2, rh / 2};
    if (MouseDown) {
        d->syncRanges();
        const int vx = x0 + inCell.x() - d->view->horizontalScrollBar()->value();
        const int vy = d->headerHeight() + row * rh + inCell.y() - d->view->verticalScrollBar()->value();
        if (detail::DispatchAnswer(owner_, "MouseDown", false, [&] { return MouseDown(vx, vy); }))
            return;
    }
    d->clickCell(row, col, inCell.x(), inCell.y(), false);
}

} // namespace fw
