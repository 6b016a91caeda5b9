// The list box as a grid of cells: headings, widths, cells, check boxes, clicks and painting.
#include "fw/application.h"
#include "fw/controls.h"
#include "fw/window.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "event_count.h"
#include "fw_test_util.h"
#include "keyboard.h"

namespace {

using testsupport::Paints;

class ListBoxTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fwtest::InitOffscreenFramework();
        window = std::make_unique<fw::Window>(700, 440, "List", true);
        list = new fw::ListBox{window.get()}; // owned by the window
        // 614 pixels inside a 1-pixel frame on each side, as most of the lists in our windows.
        list->SetBounds(43, 98, 616, 267);
        frame = static_cast<QAbstractScrollArea *>(list->Widget())->frameWidth();
        list->SetWidth(614 + 2 * frame);
        window->Show();
    }
    // Viewport point at the middle of a cell.
    QPoint CellCentre(int row, int col) const
    {
        int x = 0;
        for (int c = 0; c < col; ++c)
            x += list->ColumnWidth(c);
        const int head = list->HasHeading() ? list->RowHeight() + 2 : 0;
        return {x + list->ColumnWidth(col) / 2, head + row * list->RowHeight() + list->RowHeight() / 2};
    }
    QImage Grab() const
    {
        auto *area = static_cast<QAbstractScrollArea *>(list->Widget());
        return area->viewport()->grab().toImage();
    }
    QAbstractScrollArea *View() const { return static_cast<QAbstractScrollArea *>(list->Widget()); }
    QScrollBar *Bar() const { return View()->verticalScrollBar(); }
    // The scroll range that shows the last of `rows` rows at the bottom of the list.
    int MaximumFor(int rows) const { return std::max(0, list->RowHeight() * rows - View()->viewport()->height()); }
    // The texts of the rows the list draws, in the order drawn, from now on.
    void RecordShownRows()
    {
        list->CellTextPaint = [this](QPainter &, int row, int, int, int, fw::Color &) {
            shownRows.push_back(list->Cell(row, 0));
            return false;
        };
    }
    // Waits until the list has been drawn, draws now whatever else waits to be drawn (the scroll
    // area laying its bars out), and forgets the paints counted so far and the rows drawn.
    void DrawnAndQuiet(std::initializer_list<Paints *> paints)
    {
        Paints drawn{View()->viewport()};
        View()->viewport()->update();
        ASSERT_TRUE(testsupport::WaitInLoop([&] { return drawn.count > 0; }));
        QCoreApplication::sendPostedEvents();
        window->Widget()->repaint();
        for (Paints *p : paints)
            p->count = 0;
        shownRows.clear();
    }
    // Runs the loop for longer than the screen takes between two refreshes (50 ms at most): the
    // next change comes after a quiet spell.
    static void QuietSpell() { testsupport::RunLoopFor(60); }
    static std::vector<std::string> Lines(int from, int to)
    {
        std::vector<std::string> out;
        for (int i = from; i < to; ++i)
            out.push_back("line " + std::to_string(i));
        return out;
    }
    std::vector<std::string> shownRows;
    std::unique_ptr<fw::Window> window;
    fw::ListBox *list = nullptr;
    int frame = 0;
};

TEST_F(ListBoxTest, HeadingsComeAsOneTabbedText)
{
    list->SetHasHeading(true);
    list->SetColumnCount(6);
    list->SetInitialValue("Task\tSource\tDestination\tSchedule\tLog\t        Task ID");
    EXPECT_EQ(list->Heading(0), "Task");
    EXPECT_EQ(list->Heading(5), "        Task ID") << "leading blanks of a heading are kept";
    EXPECT_EQ(list->Heading(6), "") << "a heading past the last column reads empty";
    EXPECT_EQ(list->Heading(-1), "");
    EXPECT_EQ(list->ListCount(), 0) << "a heading line adds no row";
    list->SetHeading(1, "From");
    EXPECT_EQ(list->Heading(1), "From");
}

TEST_F(ListBoxTest, ColumnWidthsFromOneCommaSeparatedText)
{
    struct Case
    {
        const char *widths;
        int columns;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"150,150,150,80,70,80", 6, {150, 150, 150, 80, 70, 80}}, // wider together than the list: kept
        {"30,120,*", 3, {30, 120, 464}},                          // a star takes what is left
        {"25%,*,3*", 3, {154, 115, 345}},                         // percentages of the width, shares
        {"100", 3, {100, 257, 257}},                              // unnamed columns share the rest
        {"", 2, {307, 307}},
        {"abc,50", 2, {564, 50}}, // an unreadable entry is a share
    };
    for (const Case &c : cases) {
        list->SetColumnCount(c.columns);
        list->SetColumnWidths(c.widths);
        for (int i = 0; i < c.columns; ++i)
            EXPECT_NEAR(list->ColumnWidth(i), c.expected[static_cast<std::size_t>(i)], 1)
                << "widths \"" << c.widths << "\", column " << i;
    }
    EXPECT_EQ(list->ColumnWidth(9), 0) << "a column that does not exist has no width";
}

// A column as wide as ColumnWidthFor says shows its text whole, in any size of the list's font;
// a narrower one shows the start of the text and an ellipsis.
TEST_F(ListBoxTest, AColumnAsWideAsItsTextNeedsShowsItWhole)
{
    list->SetColumnCount(2);
    list->AddRow(std::vector<std::string>{"", ""});
    for (const int size : {0, 10, 18}) {
        list->SetTextSize(size);
        for (const std::string text : {"02-1B-2C-3D-4E-5F", "255.255.255.255", "WWW", "Office NAS"}) {
            SCOPED_TRACE(text + " at size " + std::to_string(size));
            list->SetCell(0, 0, text);
            const int needed = list->ColumnWidthFor(text);
            list->SetColumnWidths(std::to_string(needed) + ",*");
            EXPECT_EQ(list->ShownCell(0, 0), text);
            list->SetColumnWidths(std::to_string(needed * 2 / 3) + ",*");
            const std::string cut = list->ShownCell(0, 0);
            EXPECT_NE(cut, text);
            EXPECT_TRUE(cut.size() >= 3 && cut.compare(cut.size() - 3, 3, "\xE2\x80\xA6") == 0) << cut;
            EXPECT_EQ(text.rfind(cut.substr(0, cut.size() - 3), 0), 0u) << cut << " starts as the text does";
        }
    }
    EXPECT_EQ(list->ShownCell(0, 1), "") << "an empty cell";
    EXPECT_EQ(list->ShownCell(5, 0), "") << "a row that does not exist";
}

TEST_F(ListBoxTest, CellsOutOfRangeAreIgnored)
{
    list->SetColumnCount(3);
    list->AddRow(std::vector<std::string>{"a", "b", "c", "dropped"});
    list->AddRow("second");
    list->InsertRow(0, "first");
    ASSERT_EQ(list->ListCount(), 3);
    EXPECT_EQ(list->Cell(0, 0), "first");
    EXPECT_EQ(list->Cell(1, 2), "c");
    EXPECT_EQ(list->List(2), "second");
    EXPECT_EQ(list->Cell(2, 1), "") << "cells not given start empty";

    list->SetCell(5, 0, "x");
    list->SetCell(0, 3, "x");
    list->SetCell(-1, 0, "x");
    list->SetCellCheck(9, 0, true);
    list->SetCellAlignment(0, 7, fw::ListBox::AlignRight);
    EXPECT_EQ(list->ListCount(), 3) << "writing out of range must not add rows";
    EXPECT_EQ(list->Cell(5, 0), "");
    EXPECT_EQ(list->Cell(0, 3), "");
    EXPECT_EQ(list->Cell(0, -1), "");
    EXPECT_FALSE(list->CellCheck(9, 0));

    list->SetCell(1, 1, "B");
    EXPECT_EQ(list->Cell(1, 1), "B");
    list->SetRowTag(1, 42);
    EXPECT_EQ(list->RowTag(1), 42);
    list->RemoveRow(0);
    EXPECT_EQ(list->Cell(0, 1), "B") << "rows below a removed row move up";
    EXPECT_EQ(list->RowTag(0), 42);
    list->RemoveRow(10);
    EXPECT_EQ(list->ListCount(), 2);
    list->DeleteAllRows();
    EXPECT_EQ(list->ListCount(), 0);
}

TEST_F(ListBoxTest, CheckBoxCellsAndCellClick)
{
    list->SetColumnCount(6);
    for (const char *name : {"alpha", "beta"}) {
        list->AddRow(name);
        list->SetCellType(list->ListCount() - 1, 0, fw::ListBox::TypeCheckbox);
    }
    int changes = 0;
    list->Change = [&] { ++changes; };

    list->ClickCell(0, 0);
    EXPECT_TRUE(list->CellCheck(0, 0)) << "with no handler a click on the box toggles it";

    std::vector<std::pair<int, int>> clicks;
    list->CellClick = [&](int row, int col, int, int) {
        clicks.emplace_back(row, col);
        return true;
    };
    list->ClickCell(1, 0);
    list->ClickCell(1, 4);
    EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{1, 0}, {1, 4}}));
    EXPECT_FALSE(list->CellCheck(1, 0)) << "a handled click must not toggle the box";
    EXPECT_EQ(list->ListIndex(), -1) << "a handled click must not select the row";
    EXPECT_EQ(changes, 0);

    list->CellClick = [&](int row, int col, int, int) {
        clicks.emplace_back(row, col);
        return false;
    };
    list->ClickCell(1, 3);
    EXPECT_EQ(list->ListIndex(), 1) << "an unhandled click selects its row";
    EXPECT_EQ(changes, 1);
    list->ClickCell(7, 0);
    EXPECT_EQ(clicks.size(), 3u) << "a click on a row that does not exist reaches no handler";

    // A real mouse press goes the same way, MouseDown first.
    bool down = false;
    list->MouseDown = [&](int, int) {
        down = true;
        return false;
    };
    auto *vp = static_cast<QAbstractScrollArea *>(list->Widget())->viewport();
    const QPoint at = CellCentre(0, 2);
    QMouseEvent press{QEvent::MouseButtonPress, QPointF{at},    vp->mapToGlobal(QPointF{at}),
                      Qt::LeftButton,           Qt::LeftButton, Qt::NoModifier};
    QApplication::sendEvent(vp, &press);
    EXPECT_TRUE(down);
    EXPECT_EQ(clicks.back(), std::make_pair(0, 2)) << "the press reached the cell under the pointer";
    EXPECT_EQ(list->ListIndex(), 0);
    EXPECT_EQ(changes, 2);
}

TEST_F(ListBoxTest, SelectionRules)
{
    list->SetColumnCount(1);
    for (const char *r : {"a", "b", "c"})
        list->AddRow(r);
    int changes = 0;
    list->Change = [&] { ++changes; };
    list->SetListIndex(2);
    EXPECT_TRUE(list->Selected(2));
    EXPECT_EQ(changes, 1);
    list->SetListIndex(2);
    EXPECT_EQ(changes, 1) << "selecting the selected row again changes nothing";
    list->SetSelected(0, true);
    EXPECT_FALSE(list->Selected(2)) << "single selection keeps one row";
    list->SetListIndex(9);
    EXPECT_EQ(list->ListIndex(), 0) << "an index out of range is ignored";
    list->SetSelectionMultiple(true);
    list->SetSelected(1, true);
    EXPECT_TRUE(list->Selected(0));
    EXPECT_TRUE(list->Selected(1));
    list->SetListIndex(-1);
    EXPECT_EQ(list->ListIndex(), -1);
}

TEST_F(ListBoxTest, PaintEventsSeeEachCellAndSetTheTextColour)
{
    list->SetHasHeading(true);
    list->SetColumnCount(3);
    list->SetColumnWidths("100,300,*");
    list->AddRow(std::vector<std::string>{"name", "/Volumes/Source/folder", "   Auto"});
    list->AddRow(std::vector<std::string>{"other", "/Volumes/Other", "   Manual"});
    QSize cellSeen;
    int backgroundCalls = 0;
    list->CellBackgroundPaint = [&](QPainter &g, int row, int col) {
        ++backgroundCalls;
        if (row == 0 && col == 2) {
            cellSeen = g.window().size();
            g.fillRect(QRect{0, 0, g.window().height(), g.window().height()}, QColor{0, 160, 0}); // a picture's place
        }
        return false;
    };
    list->CellTextPaint = [&](QPainter &, int row, int col, int, int, fw::Color &colour) {
        if (row < list->ListCount() && (col == 1))
            colour = 0x0000FF;
        return false;
    };
    list->SetCellBorderBottom(1, 0, fw::ListBox::BorderThickSolid);
    const QImage img = Grab();
    EXPECT_GT(backgroundCalls, 6) << "every visible cell, the empty area included, is offered to the handler";
    EXPECT_EQ(cellSeen, QSize(list->ColumnWidth(2), list->RowHeight())) << "the painter's window is the cell";

    const int rh = list->RowHeight();
    const int head = rh + 2;
    auto countPixels = [&](QRect r, auto pred) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += pred(img.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    const QRect pathCell{100, head, 300, rh};
    EXPECT_GT(countPixels(pathCell, [](QColor c) { return c.blue() > 180 && c.red() < 90 && c.green() < 90; }), 10)
        << "the path text was not drawn in the colour the handler set";
    const QRect nameCell{0, head, 100, rh};
    EXPECT_EQ(countPixels(nameCell, [](QColor c) { return c.blue() > 180 && c.red() < 90; }), 0)
        << "the colour leaked into another column";
    const QRect pictureSquare{400, head, rh, rh};
    EXPECT_GT(countPixels(pictureSquare, [](QColor c) { return c.green() > 140 && c.red() < 40 && c.blue() < 40; }),
              rh * rh / 2)
        << "what the background handler drew is not in its cell";
    const QRect bottomEdge{10, head + 2 * rh - 2, 80, 2};
    EXPECT_GT(countPixels(bottomEdge, [](QColor c) { return c.lightness() < 100; }), 100)
        << "the thick bottom border is missing";
}

TEST_F(ListBoxTest, AHeadingClickReachesHeaderPressedOnly)
{
    list->SetHasHeading(true);
    list->SetColumnCount(2);
    list->AddRow("a");
    int pressed = -1;
    list->HeaderPressed = [&](int col) {
        pressed = col;
        return true;
    };
    auto *vp = static_cast<QAbstractScrollArea *>(list->Widget())->viewport();
    const QPoint at{list->ColumnWidth(0) + 20, 5};
    QMouseEvent press{QEvent::MouseButtonPress, QPointF{at},    vp->mapToGlobal(QPointF{at}),
                      Qt::LeftButton,           Qt::LeftButton, Qt::NoModifier};
    QApplication::sendEvent(vp, &press);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(list->ListIndex(), -1) << "a heading click selects no row";
    EXPECT_EQ(list->Cell(0, 0), "a");
}

TEST_F(ListBoxTest, DraggingAResizableHeadingEdgeChangesOnlyThatColumn)
{
    list->SetHasHeading(true);
    list->SetColumnCount(3);
    list->SetInitialValue("No\tMAC\tDNS");
    list->SetColumnWidths("30,120,90");
    list->SetColumnResizable(1, true);
    EXPECT_FALSE(list->ColumnResizable(0));
    EXPECT_TRUE(list->ColumnResizable(1));
    EXPECT_FALSE(list->ColumnResizable(3)) << "a column past the last one";

    auto *vp = static_cast<QAbstractScrollArea *>(list->Widget())->viewport();
    auto drag = [vp](int fromX, int toX) {
        auto send = [vp](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) {
            const QPoint at{x, 5};
            QMouseEvent e{type, QPointF{at}, vp->mapToGlobal(QPointF{at}), button, buttons, Qt::NoModifier};
            QApplication::sendEvent(vp, &e);
        };
        send(QEvent::MouseButtonPress, fromX, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, toX, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, toX, Qt::LeftButton, Qt::NoButton);
    };
    // Hovering over the edge shows the column-resize pointer.
    QMouseEvent hover{QEvent::MouseMove, QPointF{150, 5}, vp->mapToGlobal(QPointF{150, 5}),
                      Qt::NoButton,      Qt::NoButton,    Qt::NoModifier};
    QApplication::sendEvent(vp, &hover);
    EXPECT_EQ(vp->cursor().shape(), Qt::SplitHCursor);

    drag(150, 200);
    EXPECT_EQ(list->ColumnWidth(1), 170) << "the MAC column follows the drag";
    EXPECT_EQ(list->ColumnWidth(2), 90);
    drag(30, 80);
    EXPECT_EQ(list->ColumnWidth(0), 30) << "a column that is not resizable keeps its width";
    drag(200, 120);
    EXPECT_EQ(list->ColumnWidth(1), 90) << "and narrower again";
}

// A column dragged narrower than its heading stops where the heading's first letters still show:
// dragged to nothing it could not be read, nor found again to be widened.
TEST_F(ListBoxTest, ADraggedColumnKeepsTheFirstLettersOfItsHeading)
{
    list->SetHasHeading(true);
    list->SetColumnCount(4);
    list->SetInitialValue("No\tHost Name\tIP\tMAC");
    list->SetColumnWidths("60,90,90,12");
    for (int c = 0; c < 4; ++c)
        list->SetColumnResizable(c, true);
    auto *vp = static_cast<QAbstractScrollArea *>(list->Widget())->viewport();
    auto dragEdge = [&](int col, int dx) {
        int edge = 0;
        for (int c = 0; c <= col; ++c)
            edge += list->ColumnWidth(c);
        auto send = [vp](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) {
            const QPoint at{x, 5};
            QMouseEvent e{type, QPointF{at}, vp->mapToGlobal(QPointF{at}), button, buttons, Qt::NoModifier};
            QApplication::sendEvent(vp, &e);
        };
        send(QEvent::MouseButtonPress, edge, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, edge + dx, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, edge + dx, Qt::LeftButton, Qt::NoButton);
    };
    QFont bold = list->Widget()->font();
    bold.setBold(true);
    const QFontMetrics fm{bold};
    // What the heading of a column shows at its width: 4 pixels free on either side.
    auto shown = [&](int col) {
        return fm.elidedText(QString::fromStdString(list->Heading(col)), Qt::ElideRight, list->ColumnWidth(col) - 8);
    };

    dragEdge(0, -200);
    EXPECT_EQ(shown(0), "No") << "a short heading stays whole, at width " << list->ColumnWidth(0);
    EXPECT_LT(list->ColumnWidth(0), 40) << "narrower than before, as far as the heading allows";
    dragEdge(1, -300);
    EXPECT_TRUE(shown(1).startsWith("Hos")) << shown(1).toStdString() << " at width " << list->ColumnWidth(1);
    EXPECT_LT(list->ColumnWidth(1), 60);
    dragEdge(1, 50);
    EXPECT_GT(list->ColumnWidth(1), 60) << "and it can be widened again";
    // A column designed narrower than that is not dragged narrower still, nor made wider by a
    // drag to the left.
    dragEdge(3, -50);
    EXPECT_EQ(list->ColumnWidth(3), 12);
}

TEST_F(ListBoxTest, RowsAddedInABatchLayOutOnceTheBatchEnds)
{
    auto *bar = static_cast<QAbstractScrollArea *>(list->Widget())->verticalScrollBar();
    list->SetColumnCount(2);
    list->BeginUpdate();
    list->BeginUpdate(); // pairs nest: only the outer end lays out
    for (int i = 0; i < 100; ++i)
        list->AddRow(std::vector<std::string>{"t" + std::to_string(i), "m" + std::to_string(i)});
    list->EndUpdate();
    EXPECT_EQ(bar->maximum(), 0) << "scroll range updated inside the batch";
    list->EndUpdate();
    EXPECT_GT(bar->maximum(), 0);
    list->EndUpdate(); // an unmatched end is harmless
    ASSERT_EQ(list->ListCount(), 100);
    EXPECT_EQ(list->Cell(0, 0), "t0");
    EXPECT_EQ(list->Cell(99, 1), "m99");
    const int full = bar->maximum();
    list->AddRow("one more"); // outside a batch the row is laid out with the next refresh
    EXPECT_TRUE(testsupport::WaitInLoop([&] { return bar->maximum() == full + list->RowHeight(); }));
}

// Rows added one by one in quick succession (a log line per copied file, each followed by a turn
// of the event loop) are laid out together, not once per row; a row after a quiet spell at once.
TEST_F(ListBoxTest, RowsAddedInQuickSuccessionAreLaidOutTogether)
{
    auto *view = static_cast<QAbstractScrollArea *>(list->Widget());
    QScrollBar *bar = view->verticalScrollBar();
    int rangeChanges = 0;
    QObject::connect(bar, &QScrollBar::rangeChanged, [&] { ++rangeChanges; });
    for (int i = 0; i < 400; ++i) {
        list->AddRow("row " + std::to_string(i));
        fw::DoEvents();
    }
    const auto maximumFor = [&](int rows) { return list->RowHeight() * rows - view->viewport()->height(); };
    EXPECT_TRUE(testsupport::WaitInLoop([&] { return bar->maximum() == maximumFor(400); }));
    EXPECT_LT(rangeChanges, 200) << "the scroll range was set again for nearly every row";
    testsupport::RunLoopFor(50);
    list->AddRow("after a pause");
    EXPECT_EQ(bar->maximum(), maximumFor(401)) << "a row after a quiet spell waits";
}

// A change that waits for the next refresh is drawn then, even when the pointer moved over the
// list meanwhile (which reads the scroll ranges, and sets them early).
TEST_F(ListBoxTest, ARowThatWaitsIsDrawnAlsoAfterThePointerMoved)
{
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            paints += e->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    auto *vp = static_cast<QAbstractScrollArea *>(list->Widget())->viewport();
    vp->installEventFilter(&counter);
    testsupport::RunLoopFor(50);
    list->AddRow("after a pause"); // refreshed at once
    vp->repaint();
    list->AddRow("right after it"); // waits for the next refresh
    QMouseEvent hover{QEvent::MouseMove, QPointF{5, 5}, vp->mapToGlobal(QPointF{5, 5}),
                      Qt::NoButton,      Qt::NoButton,  Qt::NoModifier};
    QApplication::sendEvent(vp, &hover);
    const int before = counter.paints;
    EXPECT_TRUE(testsupport::WaitInLoop([&] { return counter.paints > before; }, 2000))
        << "the second row was never drawn";
    vp->removeEventFilter(&counter);
}

// A list that waits for the refresh of the screen (a log taking a line per copied file): rows
// added one by one between two refreshes are laid out and drawn once, together, at the refresh,
// the first of them too, also after a quiet spell (when a list that does not wait shows the first
// row at once); what the list answers is right at once.
TEST_F(ListBoxTest, RowsAddedBetweenTwoRefreshesCostOneLayoutAndOnePaint)
{
    list->SetWaitsForRefresh(true);
    EXPECT_TRUE(list->WaitsForRefresh());
    Paints paints{View()->viewport()};
    DrawnAndQuiet({&paints});
    RecordShownRows();

    QuietSpell();
    for (int i = 0; i < 500; ++i)
        list->AddRow("line " + std::to_string(i));
    EXPECT_EQ(list->ListCount(), 500);
    EXPECT_EQ(list->List(0), "line 0");
    EXPECT_EQ(list->Cell(499, 0), "line 499");
    // What waits in the event queue is delivered (the paint of a row shown at once would be);
    // the refresh, a timer, has not come.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(paints.count, 0) << "the first row was drawn before the refresh";

    ASSERT_TRUE(testsupport::WaitInLoop([&] { return paints.count > 0; }));
    testsupport::RunLoopFor(100); // a few refreshes more: nothing is left to draw
    EXPECT_EQ(paints.count, 1) << "rows drawn in more than one paint";
    EXPECT_EQ(Bar()->maximum(), MaximumFor(500));
    const int inSight = View()->viewport()->height() / list->RowHeight();
    ASSERT_GE(shownRows.size(), static_cast<std::size_t>(inSight));
    const std::vector<std::string> top(shownRows.begin(), shownRows.begin() + inSight);
    EXPECT_EQ(top, Lines(0, inSight)) << "the top of the list";

    // At the end of the list the last rows stand in their order, the newest at the bottom.
    shownRows.clear();
    Bar()->setValue(Bar()->maximum());
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return !shownRows.empty(); }));
    ASSERT_GE(shownRows.size(), static_cast<std::size_t>(inSight));
    const std::vector<std::string> bottom(shownRows.end() - inSight, shownRows.end());
    EXPECT_EQ(bottom, Lines(500 - inSight, 500));

    // Rows added below the last one in sight lay the list out at the refresh too: the scroll
    // range, which they change at once in a list that does not wait, stays until then.
    QuietSpell();
    for (const std::string &line : Lines(500, 600))
        list->AddRow(line);
    EXPECT_EQ(Bar()->maximum(), MaximumFor(500)) << "the rows were laid out before the refresh";
    EXPECT_TRUE(testsupport::WaitInLoop([&] { return Bar()->maximum() == MaximumFor(600); }))
        << "the rows were not laid out at the refresh";
}

// Rows added below the last row in sight change nothing on screen but the scroll range: neither
// the rows nor the scroll bars (the thumb at its smallest) are drawn again, in any list.
TEST_F(ListBoxTest, RowsAddedOutOfSightAreNotDrawnAgain)
{
    list->SetColumnWidths("1200"); // wider than the list: both scroll bars, as a log's
    list->SetScrollBarHorizontal(true);
    for (const bool waits : {false, true}) {
        SCOPED_TRACE(waits ? "waiting for the refresh" : "the first change at once");
        list->DeleteAllRows();
        list->SetWaitsForRefresh(waits);
        list->BeginUpdate();
        for (const std::string &line : Lines(0, 2000))
            list->AddRow(line);
        list->EndUpdate();
        Paints paints{View()->viewport()};
        Paints barPaints{Bar()};
        DrawnAndQuiet({&paints, &barPaints});
        RecordShownRows();

        for (int turn = 0; turn < 5; ++turn) {
            const int rows = list->ListCount() + 40;
            for (const std::string &line : Lines(list->ListCount(), rows))
                list->AddRow(line);
            ASSERT_TRUE(testsupport::WaitInLoop([&] { return Bar()->maximum() == MaximumFor(rows); }));
        }
        testsupport::RunLoopFor(100);
        EXPECT_EQ(paints.count, 0) << "rows out of sight were drawn";
        EXPECT_EQ(barPaints.count, 0) << "the scroll bar was drawn with its thumb where it was";

        shownRows.clear();
        Bar()->setValue(Bar()->maximum());
        ASSERT_TRUE(testsupport::WaitInLoop([&] { return !shownRows.empty(); }));
        EXPECT_EQ(shownRows.back(), "line 2199") << "the newest row at the bottom";
    }
}

// Rows removed and added again between two refreshes, and a list that goes while rows wait for
// the refresh: the rows shownRows are those there are, none lost, none twice.
TEST_F(ListBoxTest, RowsReplacedOrLeftWaitingBeforeTheRefresh)
{
    list->SetWaitsForRefresh(true);
    Paints paints{View()->viewport()};
    DrawnAndQuiet({&paints});
    RecordShownRows();
    for (const std::string &line : Lines(0, 300))
        list->AddRow(line);
    list->DeleteAllRows();
    EXPECT_EQ(list->ListCount(), 0);
    for (const std::string &line : Lines(300, 303))
        list->AddRow(line);
    EXPECT_EQ(list->ListCount(), 3);
    EXPECT_EQ(list->Cell(0, 0), "line 300");
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return paints.count > 0; }));
    EXPECT_EQ(shownRows, Lines(300, 303));
    EXPECT_EQ(Bar()->maximum(), 0);

    // A list deleted, and a window closed, while their rows wait: the window goes, and the refresh
    // they waited for touches nothing of them (the refresh helper's own test shows that it never
    // comes for a widget that went). A list that stays, waiting for the refresh too, is still
    // drawn at its refresh, which comes after theirs.
    list->AddRow("line 303");
    delete list;
    list = nullptr;
    auto *other = new fw::Window{300, 200, "Other", false}; // a closed window is deleted by the framework
    auto *log = new fw::ListBox{other};
    log->SetBounds(0, 0, 300, 200);
    log->SetWaitsForRefresh(true);
    other->Show();
    const QPointer<QWidget> view{log->Widget()};
    for (const std::string &line : Lines(0, 50))
        log->AddRow(line);
    other->Close();
    EXPECT_TRUE(testsupport::WaitInLoop([&] { return view.isNull(); })) << "the closed window stays";

    auto *stays = new fw::ListBox{window.get()}; // owned by the window
    stays->SetBounds(43, 98, 300, 200);
    stays->SetWaitsForRefresh(true);
    Paints staysPaints{static_cast<QAbstractScrollArea *>(stays->Widget())->viewport()};
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return staysPaints.count > 0; }));
    staysPaints.count = 0;
    stays->AddRow("after them");
    EXPECT_TRUE(testsupport::WaitInLoop([&] { return staysPaints.count > 0; }))
        << "a list that stays was not drawn at its refresh";
}

// Rows kept elsewhere (a log of millions of lines in a database): the list asks for the count and
// for the rows it draws or is asked about, and holds none.
class CountingSource : public fw::ListRowSource
{
  public:
    explicit CountingSource(int count) : count_{count} {}
    int RowCount() override { return count_; }
    std::vector<std::string> RowTexts(int row) override
    {
        asked.push_back(row);
        return {"line " + std::to_string(row), "text " + std::to_string(row)};
    }
    void SetCount(int n) { count_ = n; }
    std::vector<int> asked;

  private:
    int count_;
};

TEST_F(ListBoxTest, ARowSourceIsAskedOnlyForTheRowsItShows)
{
    list->SetColumnCount(2);
    list->AddRow("own row");
    auto source = std::make_shared<CountingSource>(1000000);
    const std::weak_ptr<CountingSource> held{source};
    list->SetRowSource(source);
    source.reset();
    Paints paints{View()->viewport()};
    DrawnAndQuiet({&paints});
    EXPECT_EQ(list->ListCount(), 1000000) << "the list's own rows went";
    EXPECT_EQ(Bar()->maximum(), MaximumFor(1000000));
    const int inSight = View()->viewport()->height() / list->RowHeight() + 1;
    std::vector<int> asked = held.lock()->asked;
    ASSERT_FALSE(asked.empty());
    EXPECT_LE(*std::max_element(asked.begin(), asked.end()), inSight) << "rows out of sight were asked for";

    held.lock()->asked.clear();
    RecordShownRows();
    Bar()->setValue(Bar()->maximum());
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return !shownRows.empty(); }));
    EXPECT_EQ(shownRows.back(), "line 999999");
    asked = held.lock()->asked;
    EXPECT_GE(*std::min_element(asked.begin(), asked.end()), 1000000 - 2 * inSight);
    EXPECT_EQ(list->Cell(123456, 1), "text 123456");
    EXPECT_EQ(list->Cell(1000000, 0), "") << "past the last row";

    list->AddRow("added");
    list->RemoveRow(0);
    list->SetCell(0, 0, "changed");
    EXPECT_EQ(list->ListCount(), 1000000) << "a source's rows are neither added nor removed";
    EXPECT_EQ(list->Cell(0, 0), "line 0");
    list->SetListIndex(500);
    EXPECT_EQ(list->ListIndex(), 500);
    EXPECT_TRUE(list->Selected(500));

    held.lock()->SetCount(10);
    list->RowSourceChanged();
    EXPECT_EQ(list->ListCount(), 10);
    EXPECT_EQ(list->ListIndex(), -1) << "the selected row is gone";
    EXPECT_TRUE(testsupport::WaitInLoop([&] { return Bar()->maximum() == MaximumFor(10); }));

    list->DeleteAllRows();
    EXPECT_EQ(list->ListCount(), 0);
    EXPECT_TRUE(held.expired()) << "the list still holds the source";
    list->AddRow("own again");
    EXPECT_EQ(list->Cell(0, 0), "own again");
}

// A list that keeps the last lines of a log drops its first row as it gains one: the rows in
// sight stay where they are, unless the first row is one of them.
TEST_F(ListBoxTest, ARowRemovedAboveTheRowsInSightKeepsThemInSight)
{
    for (const std::string &line : Lines(0, 200))
        list->AddRow(line);
    DrawnAndQuiet({});
    Bar()->setValue(50 * list->RowHeight());
    RecordShownRows();
    for (int i = 0; i < 3; ++i) {
        list->AddRow("line " + std::to_string(200 + i));
        list->RemoveRow(0);
    }
    View()->viewport()->repaint();
    ASSERT_FALSE(shownRows.empty());
    EXPECT_EQ(shownRows.front(), "line 50");

    Bar()->setValue(0);
    shownRows.clear();
    list->RemoveRow(0);
    View()->viewport()->repaint();
    ASSERT_FALSE(shownRows.empty());
    EXPECT_EQ(shownRows.front(), "line 4") << "at the top, the next row comes up";
}

// ------------------------------------------------------------------------------ the keyboard

// A key as the user types it, in the list's window.
void Press(fw::Window &w, int key)
{
    testsupport::PressKey(w.Widget(), key);
}

// The keys move the selection from row to row, in a list of its own rows and in one whose rows
// come from a source, with the list's Change event and no click event, and keep the row in sight.
TEST_F(ListBoxTest, KeysMoveTheSelectionWithItsChangeEventAndKeepTheRowInSight)
{
    fw::EditField before{window.get()}; // Tab goes from here to the list
    before.SetBounds(43, 60, 100, 22);
    window->Widget()->activateWindow();
    constexpr int kRows = 60;
    struct Mode
    {
        const char *what;
        std::function<void()> fill;
    } modes[] = {
        {"the list's own rows",
         [&] {
             for (const std::string &line : Lines(0, kRows))
                 list->AddRow(line);
         }},
        {"rows from a source", [&] { list->SetRowSource(std::make_shared<CountingSource>(kRows)); }},
    };
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.what);
        list->DeleteAllRows();
        mode.fill();
        int changes = 0;
        int clicks = 0;
        int doubleClicks = 0;
        list->Change = [&] { ++changes; };
        list->CellClick = [&](int, int, int, int) {
            ++clicks;
            return false;
        };
        list->DoubleClick = [&](int) { ++doubleClicks; };
        before.SetFocus();
        Press(*window, Qt::Key_Tab);
        ASSERT_EQ(window->Widget()->focusWidget(), list->Widget()) << "Tab reaches the list";

        const int page = View()->viewport()->height() / list->RowHeight();
        ASSERT_GT(page, 2);
        const struct
        {
            int key;
            int row; // selected afterwards
        } steps[] = {
            {Qt::Key_Down, 0},                                                    // no row yet: the first
            {Qt::Key_Down, 1},        {Qt::Key_Up, 0},           {Qt::Key_Up, 0}, // the first stays
            {Qt::Key_End, kRows - 1}, {Qt::Key_Down, kRows - 1},                  // the last stays
            {Qt::Key_Home, 0},        {Qt::Key_PageDown, page},  {Qt::Key_PageDown, 2 * page},
            {Qt::Key_PageUp, page},   {Qt::Key_End, kRows - 1},  {Qt::Key_PageUp, kRows - 1 - page},
        };
        int row = -1;
        for (const auto &step : steps) {
            const int changesBefore = changes;
            Press(*window, step.key);
            SCOPED_TRACE("key " + QKeySequence{step.key}.toString().toStdString());
            EXPECT_EQ(list->ListIndex(), step.row);
            EXPECT_EQ(changes, changesBefore + (step.row != row ? 1 : 0)) << "Change once for a new row only";
            const int top = step.row * list->RowHeight();
            EXPECT_TRUE(top >= Bar()->value() &&
                        top + list->RowHeight() <= Bar()->value() + View()->viewport()->height())
                << "the row is out of sight: scrolled to " << Bar()->value();
            row = step.row;
        }
        EXPECT_EQ(clicks, 0) << "a move is no click";
        EXPECT_EQ(doubleClicks, 0);
        list->Change = nullptr;
        list->CellClick = nullptr;
        list->DoubleClick = nullptr;
    }
}

// The keys go from the row last clicked or reached, also where the program takes the clicks and
// clears the list's selection itself (it marks the chosen row with a check box of its own).
TEST_F(ListBoxTest, KeysGoOnFromTheRowLastClickedEvenWhenTheProgramClearsTheSelection)
{
    list->SetColumnCount(3);
    for (const std::string &line : Lines(0, 20))
        list->AddRow(line);
    std::vector<int> chosen; // rows the program chose, from a click or a key
    list->CellClick = [&](int row, int, int, int) {
        chosen.push_back(row);
        return true;
    };
    list->Change = [&] {
        if (list->ListIndex() < 0)
            return;
        chosen.push_back(list->ListIndex());
        list->SetListIndex(-1);
    };
    list->ClickCell(10, 2);
    list->SetFocus();
    window->Widget()->activateWindow();
    for (int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up})
        Press(*window, key);
    EXPECT_EQ(chosen, (std::vector<int>{10, 11, 12, 11}));
    EXPECT_EQ(list->ListIndex(), -1);

    list->ClickCell(3, 0);
    Press(*window, Qt::Key_Up);
    EXPECT_EQ(chosen.back(), 2) << "from the row clicked last";
    list->RemoveRow(0);
    Press(*window, Qt::Key_Down);
    EXPECT_EQ(chosen.back(), 2) << "the row the keys were on moved up with the rows below the one removed";
    list->DeleteAllRows();
    list->AddRow("new");
    list->AddRow("rows");
    Press(*window, Qt::Key_Down);
    EXPECT_EQ(chosen.back(), 0) << "new rows: from the top";
}

// Space clicks the current row's first cell: the list's handler sees it as a click there, and
// without a handler the row is selected, its box ticked, or in a list of several rows at once the
// row toggled. Return and Escape are the window's: its default and cancel buttons.
TEST_F(ListBoxTest, SpaceClicksTheCurrentRowAndReturnAndEscapeGoToTheWindowsButtons)
{
    fw::PushButton ok{window.get()};
    ok.SetBounds(500, 400, 60, 22);
    ok.SetDefault(true);
    fw::PushButton cancel{window.get()};
    cancel.SetBounds(570, 400, 60, 22);
    cancel.SetCancel(true);
    std::vector<std::string> pushed;
    ok.Action = [&] { pushed.emplace_back("ok"); };
    cancel.Action = [&] { pushed.emplace_back("cancel"); };
    window->Widget()->activateWindow();
    list->SetColumnCount(3);

    const struct
    {
        const char *what;
        bool checkBoxes;
        bool several;
        bool handled;      // the CellClick handler takes the click
        int selected;      // afterwards
        bool ticked;       // the box of row 1, afterwards
        bool clickedOnBox; // where the handler was told the click landed
    } cases[] = {
        {"a plain list selects the row", false, false, false, 1, false, false},
        {"a check-box list ticks the box and keeps the selection", true, false, false, 1, true, true},
        {"a handler takes the click, on the box", true, false, true, -1, false, true},
        {"a list of several rows toggles the row", false, true, false, -1, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        list->DeleteAllRows();
        list->SetSelectionMultiple(c.several);
        for (const char *row : {"a", "b", "c"}) {
            list->AddRow(row);
            if (c.checkBoxes)
                list->SetCellType(list->ListCount() - 1, 0, fw::ListBox::TypeCheckbox);
        }
        if (c.several)
            list->SetSelected(1, true);
        std::vector<std::pair<int, int>> clicks;
        bool onBox = false;
        list->CellClick = [&](int row, int col, int x, int y) {
            clicks.emplace_back(row, col);
            onBox = QRect{3, (list->RowHeight() - 12) / 2, 12, 12}.contains(x, y);
            return c.handled;
        };
        int doubleClicks = 0;
        list->DoubleClick = [&](int) { ++doubleClicks; };
        list->ClickCell(1, 2);
        clicks.clear();
        list->SetFocus();
        Press(*window, Qt::Key_Space);
        EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{1, 0}})) << "a click on the current row's first cell";
        EXPECT_EQ(onBox, c.clickedOnBox);
        EXPECT_EQ(list->ListIndex(), c.selected);
        EXPECT_EQ(list->CellCheck(1, 0), c.ticked);
        Press(*window, Qt::Key_Space);
        EXPECT_EQ(doubleClicks, 0) << "two quick presses of Space are no double-click";
        pushed.clear();
        Press(*window, Qt::Key_Return);
        Press(*window, Qt::Key_Escape);
        EXPECT_EQ(pushed, (std::vector<std::string>{"ok", "cancel"}));
        list->CellClick = nullptr;
        list->DoubleClick = nullptr;
    }
}

} // namespace
