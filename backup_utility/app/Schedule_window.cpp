/*
 * Edits the schedule of one task: a day of the month or a day of the week, plus a starting hour.
 * Three grids show the choices, and each grid's marks live in a bool array. The grid's paint
 * callbacks read that array and its click callback changes it, keeping at most one mark per grid
 * while single_selection is set. Open reads the task name and the schedule rows for t_id into the
 * arrays. Apply replaces the stored row inside one transaction, and Delete removes it. Both
 * buttons, Cancel and each failure path set Main::is_schedule_applied.
 */
#include "Schedule_window.h"

#include "Main.h"
#include "TaskDatabase.h"
#include "dialog_support.h"

#include "fw/design.h"
#include "fw/dialogs.h"
#include "fw/thread.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QWidget>

namespace backup {
namespace {

constexpr int kMonthly = 0;
constexpr int kWeekly = 1;
constexpr int kDays = 31;
// Day d sits at row (d - 1) / 10, column (d - 1) % 10. So day 31 is alone at row 3, column 0, and
// the grid needs four rows of ten.
constexpr int kMonthColumns = 10;

const char *const kDayNames[7]{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Lowest marked index below `count`, -1 when none is marked.
template <std::size_t N> int lowestMarked(const std::array<bool, N> &cells, int count)
{
    for (int i = 0; i < count; ++i)
        if (cells[static_cast<std::size_t>(i)])
            return i;
    return -1;
}

// Marks cell i alone, or unmarks it when it was the marked one.
template <std::size_t N, class Clear> void toggleAlone(std::array<bool, N> &cells, int i, Clear &&clear)
{
    auto &cell = cells[static_cast<std::size_t>(i)];
    if (cell) {
        cell = false;
    } else {
        clear();
        cell = true;
    }
}

void fillCell(QPainter &g, fw::Color rgb)
{
    // A QColor built from a QRgb ignores the alpha byte, so a value such as 0x00FF00 paints
    // opaque.
    g.fillRect(g.window(), QColor{static_cast<QRgb>(rgb)});
}

int monthIndex(int row, int column)
{
    // monthIndex(2, 5) is 25, the cell of day 26. The index counts every cell, so the nine blank
    // cells after day 31 give 31 to 39.
    return row * kMonthColumns + column;
}

// The hour and weekday grids are one row of `count` cells: a marked cell is filled with the
// grid's colour and written in white, the others are white and written in blue.
bool inRow(int row, int column, int count)
{
    // A negative or too large column is refused here, before any array is indexed with it.
    return row == 0 && column >= 0 && column < count;
}

template <std::size_t N>
void paintRowCell(QPainter &g, const std::array<bool, N> &cells, int row, int column, int count, fw::Color marked)
{
    // The && stops before cells is indexed when the cell is outside the row; such cells are
    // painted white.
    fillCell(g, inRow(row, column, count) && cells[static_cast<std::size_t>(column)] ? marked : 0xFFFFFF);
}

template <std::size_t N>
void rowCellTextColour(const std::array<bool, N> &cells, int row, int column, int count, fw::Color &textColor)
{
    // Cells outside the row keep the colour passed in.
    if (inRow(row, column, count))
        textColor = cells[static_cast<std::size_t>(column)] ? 0xFFFFFF : 0x0000FF;
}

} // namespace

// The month grid sits on the Monthly page of select_panel; the weekday grid, its frame and
// Separator2 sit on the Weekly page; the hour row and the buttons belong to the window itself.
Schedule_window::Schedule_window()
    : fw::Window{682, 339, "Schedule settings", false}, StaticText1{this}, task_name{this}, Separator1{this},
      select_panel{this, {"Monthly", "Weekly"}}, StaticText2{this, select_panel.Page(kMonthly)},
      month_day_select{this, select_panel.Page(kMonthly)}, StaticText3{this, select_panel.Page(kWeekly)},
      Rectangle1{this, select_panel.Page(kWeekly)}, week_day_select{this, select_panel.Page(kWeekly)},
      Separator2{this, select_panel.Page(kWeekly)},
      // One hour row serves both tabs: it lies over the panel and shows on whichever tab is in
      // front, so its marks survive a switch.
      Hour_text{this}, hour_select{this}, Del_BTN{this}, Apply_BTN{this}, Cancel_BTN{this}
{
    MakeFixedDocumentWindow(*this);
    SetFitTexts(true); // a text wider than its control is drawn smaller; the design stays
    fw::ApplyDesign({
        {StaticText1, "StaticText1", 20, 4, 56, 20},
        {task_name, "task_name", 61, 4, 277, 20},
        {Separator1, "Separator1", 20, 36, 642, 7},
        {select_panel, "select_panel", 20, 44, 635, 251},
        {StaticText2, "StaticText2", 26, 84, 100, 20},
        {month_day_select, "month_day_select", 181, 84, 320, 128},
        {StaticText3, "StaticText3", 30, 86, 112, 20},
        {Rectangle1, "Rectangle1", 90, 125, 555, 30},
        {week_day_select, "week_day_select", 94, 129, 547, 23},
        {Separator2, "Separator2", 20, 224, 635, 1},
        {Hour_text, "Hour_text", 30, 237, 112, 20},
        {hour_select, "hour_select", 26, 263, 625, 24},
        {Del_BTN, "Del_BTN", 20, 303, 60, 22},
        {Apply_BTN, "Apply_BTN", 490, 303, 60, 22},
        {Cancel_BTN, "Cancel_BTN", 598, 303, 60, 22},
    });
    StaticText1.SetText("Task:");
    task_name.SetText("");
    select_panel.SetValue(kMonthly);
    select_panel.Change = [this] { select_panel_Change(); };
    StaticText2.SetText("Day of month");
    StaticText3.SetText("Day of week");
    Hour_text.SetText("Start time(Hour):");

    month_day_select.SetColumnCount(kMonthColumns);
    month_day_select.SetHasHeading(false);
    month_day_select.SetTextSize(16);
    month_day_select.SetBold(true);
    month_day_select.SetGridLinesHorizontal(fw::ListBox::BorderNone);
    month_day_select.SetGridLinesVertical(fw::ListBox::BorderNone);
    month_day_select.CellBackgroundPaint = [this](QPainter &g, int r, int c) {
        return month_day_select_CellBackgroundPaint(g, r, c);
    };
    month_day_select.CellClick = [this](int r, int c, int x, int y) { return month_day_select_CellClick(r, c, x, y); };
    month_day_select.CellTextPaint = [this](QPainter &g, int r, int c, int x, int y, fw::Color &color) {
        return month_day_select_CellTextPaint(g, r, c, x, y, color);
    };

    // A two-unit black border around a dark grey fill, forming the frame behind the weekday grid,
    // which the design places four units inside it.
    Rectangle1.Paint = [this](QPainter &g) {
        g.fillRect(0, 0, Rectangle1.Width(), Rectangle1.Height(), Qt::black);
        g.fillRect(2, 2, Rectangle1.Width() - 4, Rectangle1.Height() - 4, QColor{0x4C, 0x4C, 0x4C});
    };

    week_day_select.SetColumnCount(7);
    week_day_select.SetHasHeading(false);
    // Bold at 14 points, the full day names do not fit a seventh of the grid with this platform's
    // fonts; 11 points keeps "Wednesday" whole.
    week_day_select.SetTextSize(11);
    week_day_select.SetBold(true);
    week_day_select.SetGridLinesHorizontal(fw::ListBox::BorderThickSolid);
    week_day_select.SetGridLinesVertical(fw::ListBox::BorderThickSolid);
    week_day_select.CellBackgroundPaint = [this](QPainter &g, int r, int c) {
        return week_day_select_CellBackgroundPaint(g, r, c);
    };
    week_day_select.CellClick = [this](int r, int c, int x, int y) { return week_day_select_CellClick(r, c, x, y); };
    week_day_select.CellTextPaint = [this](QPainter &g, int r, int c, int x, int y, fw::Color &color) {
        return week_day_select_CellTextPaint(g, r, c, x, y, color);
    };

    hour_select.SetColumnCount(24);
    hour_select.SetHasHeading(false);
    hour_select.SetTextSize(12);
    hour_select.SetBold(true);
    hour_select.SetGridLinesHorizontal(fw::ListBox::BorderNone);
    hour_select.SetGridLinesVertical(fw::ListBox::BorderThinSolid);
    {
        // Builds "24,24,...,24", one width for each of the 24 hour columns.
        std::string widths;
        for (int h = 0; h < 24; ++h)
            widths += h == 0 ? "24" : ",24";
        hour_select.SetColumnWidths(widths);
    }
    // The vertical scroll bar is turned off only when the list box's widget is a
    // QAbstractScrollArea; the hours fit in the single row.
    if (QWidget *w = hour_select.Widget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    hour_select.CellBackgroundPaint = [this](QPainter &g, int r, int c) {
        return hour_select_CellBackgroundPaint(g, r, c);
    };
    hour_select.CellClick = [this](int r, int c, int x, int y) { return hour_select_CellClick(r, c, x, y); };
    hour_select.CellTextPaint = [this](QPainter &g, int r, int c, int x, int y, fw::Color &color) {
        return hour_select_CellTextPaint(g, r, c, x, y, color);
    };

    Del_BTN.SetCaption("Delete");
    Del_BTN.SetTextSize(12);
    Del_BTN.Action = [this] { Del_BTN_Action(); };
    Apply_BTN.SetCaption("Apply");
    Apply_BTN.SetTextSize(12);
    Apply_BTN.Action = [this] { Apply_BTN_Action(); };
    Cancel_BTN.SetCaption("Cancel");
    Cancel_BTN.SetTextSize(12);
    Cancel_BTN.Action = [this] { Cancel_BTN_Action(); };
    Cancel_BTN.SetCancel(true); // Escape cancels, wherever the keys are
}

Schedule_window &Schedule_window::Get()
{
    return fw::WindowAccessor<Schedule_window>::Get();
}

Schedule_window *Schedule_window::Peek()
{
    return fw::WindowAccessor<Schedule_window>::Peek();
}

void Schedule_window::Open()
{
    // Set before any click reaches the grids; while it is false the clear functions do nothing,
    // and clicks would add marks without removing others.
    single_selection = true;
    // A negative t_id means no task was given: the dialog closes without reading the database and
    // without setting Main::is_schedule_applied.
    if (t_id < 0) {
        Close();
        return;
    }
    fw::Database *db = MainDB();
    if (db == nullptr) {
        dbError("no connection");
        return;
    }
    const long long id = t_id;
    auto rs = db->SQLSelect("select t_name from task  where t_id=?", {id});
    if (!rs) {
        dbError(db->ErrorMessage());
        return;
    }
    // A task row gone from the table counts as not applied, and the dialog closes after the
    // message.
    if (rs->EOF()) {
        rs->Close();
        fw::MsgBox("Task ID:" + std::to_string(t_id) + " not found, please check database.");
        Main::is_schedule_applied = false;
        Close();
        return;
    }
    // Field indexes start at 1, as in the schedule read below, where 1 to 3 are monthday, weekday
    // and start_hour.
    task_name.SetText(rs->IdxField(1).StringValue());
    rs->Close();

    select_panel_Change(); // the hour row goes with the "Monthly" tab

    // The hour row is rebuilt and all 24 marks cleared on every Open, so marks from an earlier
    // showing do not stay.
    hour_select.DeleteAllRows();
    hour_select.AddRow("");
    for (int h = 0; h < 24; ++h) {
        hour_select.SetCell(0, h, std::to_string(h));
        hour_select.SetCellAlignment(0, h, fw::ListBox::AlignCenter);
        hour_cell[static_cast<std::size_t>(h)] = false;
        fw::YieldToNext();
    }

    month_day_select.DeleteAllRows();
    for (int r = 0; r < 4; ++r)
        month_day_select.AddRow("");
    for (int i = 0; i < kDays; ++i) {
        const int r = i / kMonthColumns;
        const int c = i % kMonthColumns;
        month_day_select.SetCell(r, c, std::to_string(i + 1));
        month_day_select.SetCellAlignment(r, c, fw::ListBox::AlignCenter);
        month_day_select.SetCellBorderTop(r, c, fw::ListBox::BorderThinSolid);
        month_day_select.SetCellBorderBottom(r, c, fw::ListBox::BorderThinSolid);
        month_day_select.SetCellBorderLeft(r, c, fw::ListBox::BorderThinSolid);
        month_day_select.SetCellBorderRight(r, c, fw::ListBox::BorderThinSolid);
        month_cell[static_cast<std::size_t>(i)] = false;
        fw::YieldToNext();
    }

    week_day_select.DeleteAllRows();
    // One row of seven names, Sunday first, so column w matches week_cell entry w.
    week_day_select.AddRow(std::vector<std::string>{std::begin(kDayNames), std::end(kDayNames)});

    auto sch = db->SQLSelect("select monthday, weekday, start_hour from schedule where t_id=?", {id});
    if (!sch) {
        dbError(db->ErrorMessage());
        return;
    }
    // With no stored row, Apply only inserts, and Delete has nothing to remove.
    if (sch->EOF()) {
        is_new_schedule = true;
        Del_BTN.SetEnabled(false);
    } else {
        // Values this dialog never writes (out of range) have no cell and are left out.
        while (!sch->EOF()) {
            const fw::DatabaseField &monthday = sch->IdxField(1);
            const fw::DatabaseField &weekday = sch->IdxField(2);
            const fw::DatabaseField &hour = sch->IdxField(3);
            if (!monthday.IsNull()) {
                // Apply stores the cell index, so a stored 0 is day 1 and 30 is day 31.
                if (const long long day = monthday.IntegerValue(); day >= 0 && day < kDays)
                    month_cell[static_cast<std::size_t>(day)] = true;
            } else {
                // A row without a monthday is a weekly one, and the Weekly tab is brought to the
                // front.
                select_panel.SetValue(kWeekly);
            }
            if (!weekday.IsNull())
                if (const long long w = weekday.IntegerValue(); w >= 0 && w < 7)
                    week_cell[static_cast<std::size_t>(w)] = true;
            if (!hour.IsNull())
                if (const long long h = hour.IntegerValue(); h >= 0 && h < 24)
                    hour_cell[static_cast<std::size_t>(h)] = true;
            sch->MoveNext();
            fw::YieldToNext();
        }
        // The row found here is deleted by Apply before its replacement is inserted.
        is_new_schedule = false;
        Del_BTN.SetEnabled(true);
    }
    sch->Close();
}

void Schedule_window::select_panel_Change()
{
    // The hour row and its label lie over the panel for both tabs; keep them in front of the
    // page that has just been brought up.
    for (fw::Control *c : {static_cast<fw::Control *>(&Hour_text), static_cast<fw::Control *>(&hour_select)})
        if (QWidget *w = c->Widget())
            w->raise();
}

void Schedule_window::Apply_BTN_Action()
{
    // The tab in front decides which kind is saved; marks on the other tab are ignored.
    const bool monthly = select_panel.Value() == kMonthly;
    const int day = monthly ? get_selected_monthday() : get_selected_weekday();
    if (day == -1) {
        fw::MsgBox(monthly ? "Please select the monthday first!" : "Please select the weekday first!");
        return;
    }
    const int hour = get_selected_hour();
    if (hour == -1) {
        fw::MsgBox("Please select the starting hour first!");
        return;
    }
    fw::Database *db = MainDB();
    if (db == nullptr) {
        dbError("no connection");
        return;
    }
    const long long id = t_id;
    // The old row goes only together with the new one: both in one transaction.
    if (!db->SQLExecute("BEGIN")) {
        dbError(db->ErrorMessage());
        return;
    }
    // A row is deleted only when Open found one. For example, an existing weekly row saved from
    // the Monthly tab is deleted, then a monthday row is inserted.
    if (!is_new_schedule && !db->SQLExecute("delete from schedule where t_id=?", {id})) {
        writeError(*db, "then press Apply again");
        return;
    }
    // The column not written stays null: a monthly row has no weekday, and a weekly row has no
    // monthday. This is how Open tells the two kinds apart.
    const bool inserted = monthly ? db->SQLExecute("insert into schedule(t_id,monthday,start_hour) values (?,?,?)",
                                                   {id, static_cast<long long>(day), static_cast<long long>(hour)})
                                  : db->SQLExecute("insert into schedule(t_id,weekday,start_hour) values (?,?,?)",
                                                   {id, static_cast<long long>(day), static_cast<long long>(hour)});
    // A failed insert or commit goes to writeError, which rolls back and may keep the dialog open
    // for another try.
    if (!inserted || !db->Commit()) {
        writeError(*db, "then press Apply again");
        return;
    }
    Main::is_schedule_applied = true;
    Close();
}

void Schedule_window::Cancel_BTN_Action()
{
    // Nothing is written, and the main window is told nothing was applied.
    Main::is_schedule_applied = false;
    Close();
}

void Schedule_window::Del_BTN_Action()
{
    // Nothing happens unless the user confirms.
    if (!Confirm("Are you sure to delete this schedule?", ""))
        return;
    fw::Database *db = MainDB();
    if (db == nullptr) {
        dbError("no connection");
        return;
    }
    // Every schedule row of the task is deleted, however many Open found.
    if (!db->SQLExecute("delete from schedule where t_id=?", {static_cast<long long>(t_id)}) || !db->Commit()) {
        writeError(*db, "then press Delete again");
        return;
    }
    Main::is_schedule_applied = true;
    Close();
}

void Schedule_window::writeError(fw::Database &db, const std::string &again)
{
    // While the database cannot be written the user is told why and what to do, and the dialog
    // stays with the days and hours chosen, so that the same press saves them once it can be
    // written again. Any other failure ends the dialog as a read failure does.
    if (!WhyNotWritten(db.ErrorMessage())) {
        // Any failure other than a refused write goes to dbError, which rolls back and closes the
        // dialog.
        dbError(db.ErrorMessage());
        return;
    }
    // The text is composed while the transaction is still open; the rollback follows, so no write
    // lock is held while the box is up.
    const std::string told = NotSavedText(db, "The schedule of task [" + task_name.Text() + "] was not saved", again);
    db.Rollback();
    Main::is_schedule_applied = false;
    fw::MsgBox(told);
}

void Schedule_window::dbError(const std::string &message)
{
    // Rolled back before the message is shown: the write lock of the open transaction would
    // otherwise keep the worker and the log from writing for as long as the box stays up.
    if (fw::Database *db = MainDB())
        db->Rollback();
    Main::is_schedule_applied = false;
    fw::MsgBox("DB Error:" + message);
    Close();
}

bool Schedule_window::hour_select_CellBackgroundPaint(QPainter &g, int row, int column)
{
    // Marked hours are filled blue.
    paintRowCell(g, hour_cell, row, column, 24, 0x0000FF);
    return true;
}

bool Schedule_window::hour_select_CellClick(int row, int column, int, int)
{
    if (inRow(row, column, 24)) {
        toggleAlone(hour_cell, column, [this] { clear_hour_selected(); });
        // The whole grid is repainted, not only the clicked cell, since the clear may have
        // unmarked another cell.
        hour_select.InvalidateCell(-1, -1);
    }
    // The same false is returned whether or not the click landed on a cell.
    return false;
}

bool Schedule_window::hour_select_CellTextPaint(QPainter &, int row, int column, int, int, fw::Color &textColor)
{
    rowCellTextColour(hour_cell, row, column, 24, textColor);
    return false;
}

bool Schedule_window::week_day_select_CellBackgroundPaint(QPainter &g, int row, int column)
{
    // Marked weekdays are filled magenta.
    paintRowCell(g, week_cell, row, column, 7, 0xFF00FF);
    return true;
}

bool Schedule_window::week_day_select_CellClick(int row, int column, int, int)
{
    if (inRow(row, column, 7)) {
        toggleAlone(week_cell, column, [this] { clear_week_selected(); });
        week_day_select.InvalidateCell(-1, -1);
    }
    return false;
}

bool Schedule_window::week_day_select_CellTextPaint(QPainter &, int row, int column, int, int, fw::Color &textColor)
{
    rowCellTextColour(week_cell, row, column, 7, textColor);
    return false;
}

bool Schedule_window::month_day_select_CellBackgroundPaint(QPainter &g, int row, int column)
{
    const int i = monthIndex(row, column);
    // Days are green when marked, otherwise white.
    if (i < kDays) {
        fillCell(g, month_cell[static_cast<std::size_t>(i)] ? 0x00FF00 : 0xFFFFFF);
        return true;
    }
    if (i < 40) { // the blank cells after day 31
        fillCell(g, 0xFFFFFF);
        return true;
    }
    // Cells past the 40 held by the four rows of ten are not filled here.
    return false;
}

bool Schedule_window::month_day_select_CellClick(int row, int column, int, int)
{
    const int i = monthIndex(row, column);
    // The row and column checks keep negative positions out, which monthIndex alone would turn
    // into a negative index.
    if (row >= 0 && column >= 0 && i < kDays) {
        toggleAlone(month_cell, i, [this] { clear_month_select(); });
        month_day_select.InvalidateCell(-1, -1);
    }
    return false;
}

bool Schedule_window::month_day_select_CellTextPaint(QPainter &, int row, int column, int, int, fw::Color &textColor)
{
    const int i = monthIndex(row, column);
    if (row >= 0 && column >= 0 && i < kDays)
        textColor = month_cell[static_cast<std::size_t>(i)] ? 0xFFFFFF : 0x000000;
    return false;
}

void Schedule_window::clear_hour_selected()
{
    // With single_selection false, the mark from a click is added to the others.
    if (single_selection)
        for (int h = 0; h < 24; ++h)
            hour_cell[static_cast<std::size_t>(h)] = false;
}

void Schedule_window::clear_month_select()
{
    if (single_selection)
        for (int i = 0; i < kDays; ++i)
            month_cell[static_cast<std::size_t>(i)] = false;
}

void Schedule_window::clear_week_selected()
{
    if (single_selection)
        for (int w = 0; w < 7; ++w)
            week_cell[static_cast<std::size_t>(w)] = false;
}

// Returns the cell index, which is the day number minus one, or -1 when no day is marked.
int Schedule_window::get_selected_monthday() const
{
    return lowestMarked(month_cell, kDays);
}

int Schedule_window::get_selected_weekday() const
{
    // Returns 0 for Sunday through 6 for Saturday, or -1 when no weekday is marked.
    return lowestMarked(week_cell, 7);
}

int Schedule_window::get_selected_hour() const
{
    // Returns the hour from 0 to 23, or -1 when no hour is marked.
    return lowestMarked(hour_cell, 24);
}

} // namespace backup
