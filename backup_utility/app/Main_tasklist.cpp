// The task list of the main window: filling it from the database, the selection, the cell
// painting, the tab panel's change, the Add and Modify buttons and the hand-over to the dialogs.
#include "Log_window.h"
#include "Main.h"
#include "Pictures.h"
#include "Schedule_window.h"
#include "add_task.h"
#include "modify_task.h"

#include "fw/text.h"
#include "fw/thread.h"

#include <QPainter>
#include <QWidget>

namespace backup {
namespace {

constexpr int kNameColumn = 0;
constexpr int kScheduleColumn = 3;
constexpr int kLogColumn = 4;
constexpr int kIdColumn = 5;

} // namespace

void Main::Refresh_list()
{
    const int remembered = Current_task_id;
    task_list.DeleteAllRows();
    Current_selection = -1;
    Current_task_id = -1;
    fw::Database *db = TargetDB();
    if (db == nullptr)
        return;
    // A database without the task table gives no record set: the list stays empty.
    auto rs = db->SQLSelect("select t_name,t_src,t_dst,'   Manual','   None',t_id from task order by t_name");
    if (!rs)
        return;
    while (!rs->EOF()) {
        const int row = task_list.ListCount();
        task_list.AddRow(rs->IdxField(1).StringValue());
        task_list.SetCellType(row, kNameColumn, fw::ListBox::TypeCheckbox);
        for (int i = 2; i <= rs->FieldCount(); ++i)
            task_list.SetCell(row, i - 1, rs->IdxField(i).StringValue());
        const long long id = rs->IdxField(6).IntegerValue();
        if (id == remembered) {
            task_list.SetCellCheck(row, kNameColumn, true);
            Current_selection = row;
            Current_task_id = remembered;
        }
        // Whether the task has a schedule row and log lines, asked of the database: a task's log
        // can hold millions of lines, and the index of t_log answers at once.
        if (auto s = db->SQLSelect("select 1 from schedule where t_id=? limit 1", {id})) {
            if (!s->EOF())
                task_list.SetCell(row, kScheduleColumn, "   Auto");
            s->Close();
        }
        if (auto l = db->SQLSelect("select 1 from t_log where t_id=? limit 1", {id})) {
            if (!l->EOF())
                task_list.SetCell(row, kLogColumn, "   View");
            l->Close();
        }
        rs->MoveNext();
        fw::YieldToNext();
    }
    rs->Close();
}

void Main::MainTab_Change()
{
    if (MainTab.Value() == 0)
        Refresh_list();
}

bool Main::task_list_CellClick(int row, int column, int, int)
{
    if (row < 0 || row >= task_list.ListCount())
        return true;
    const int id = static_cast<int>(fw::Val(task_list.Cell(row, kIdColumn)));
    switch (column) {
    case kNameColumn:
        Current_task_id = id;
        Run_BTN.SetEnabled(true);
        Edit_BTN.SetEnabled(true);
        Del_BTN.SetEnabled(true);
        task_list.SetCellCheck(row, kNameColumn, true);
        if (Current_selection != -1 && Current_selection != row)
            task_list.SetCellCheck(Current_selection, kNameColumn, false);
        Current_selection = row;
        break;
    case kScheduleColumn:
        is_schedule_applied = false;
        Schedule_window::t_id = id;
        Schedule_window::Get().ShowModal();
        if (is_schedule_applied)
            Refresh_list();
        break;
    case kLogColumn:
        Log_window::t_id = id;
        Log_window::Get().ShowModal();
        break;
    default:
        break;
    }
    return true; // the list never selects rows or toggles boxes by itself
}

bool Main::task_list_CellBackgroundPaint(QPainter &g, int row, int column)
{
    if (row < task_list.ListCount() && (column == kScheduleColumn || column == kLogColumn)) {
        const fw::Picture *p = column == kScheduleColumn ? schedule() : Log();
        const int side = g.window().height();
        if (p != nullptr) // a picture that cannot be loaded is simply not drawn
            g.drawImage(QRect{0, 0, side, side}, p->Image());
    }
    return false;
}

bool Main::task_list_CellTextPaint(QPainter &, int row, int column, int, int, fw::Color &textColor)
{
    if (row < task_list.ListCount() && (column == 1 || column == 2))
        textColor = 0x0000FF;
    return false;
}

void Main::task_list_MouseEnter()
{
    if (QWidget *w = task_list.Widget())
        w->setCursor(Qt::PointingHandCursor);
}

bool Main::task_list_MouseDown(int, int)
{
    return false;
}

bool Main::task_list_HeaderPressed(int)
{
    return true;
}

// The keys move the list's own selection: the task they reach is chosen as a click on its name
// chooses it, and the list's selection is cleared again, as clicks leave it. The keys go on from
// that row (the list keeps its current row).
void Main::task_list_Change()
{
    const int row = task_list.ListIndex();
    if (row < 0)
        return;
    task_list.SetListIndex(-1);
    task_list_CellClick(row, kNameColumn, 0, 0);
}

void Main::Add_BTN_Action()
{
    ClearTaskChecks();
    Current_selection = -1;
    Current_task_id = -1;
    Del_BTN.SetEnabled(false);
    Edit_BTN.SetEnabled(false);
    is_add_applied = false;
    add_task::Get().ShowModal();
    if (is_add_applied)
        Refresh_list();
}

void Main::Edit_BTN_Action()
{
    is_modify_applied = false;
    modify_task::t_id = Current_task_id;
    modify_task::Get().ShowModal();
    if (is_modify_applied)
        Refresh_list();
}

} // namespace backup
