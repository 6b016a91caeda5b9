#include "Log_window.h"

#include "TaskDatabase.h"
#include "dialog_support.h"

#include "fw/design.h"
#include "fw/dialogs.h"
#include "fw/thread.h"

#include <string>
#include <vector>

namespace backup {

Log_window::Log_window()
    : fw::Window{795, 300, "Logs", false}, Log_list{this}, clear_btn{this}, t_name{this}, Close_BTN{this}
{
    MakeFixedDocumentWindow(*this);
    SetFitTexts(true); // a text wider than its control is drawn smaller; the design stays
    fw::ApplyDesign({
        {Log_list, "Log_list", 24, 36, 751, 216},
        {clear_btn, "clear_btn", 24, 264, 80, 20},
        {t_name, "t_name", 10, 6, 100, 20},
        {Close_BTN, "Close_BTN", 695, 264, 80, 20},
    });
    clear_btn.SetCaption("Clear");
    clear_btn.Action = [this] { clear_btn_Action(); };
    t_name.SetShortenAtEnd(true); // a long task name is cut at its end, on one line at the designed size
    t_name.SetText("Task:");
    Close_BTN.SetCaption("Close");
    Close_BTN.Action = [this] { Close_BTN_Action(); };
}

Log_window &Log_window::Get()
{
    return fw::WindowAccessor<Log_window>::Get();
}

Log_window *Log_window::Peek()
{
    return fw::WindowAccessor<Log_window>::Peek();
}

void Log_window::Open()
{
    // Lines of no task (t_id 0: start-up, scheduler) are never shown here.
    if (t_id < 1) {
        Close();
        return;
    }
    fw::Database *db = MainDB();
    if (db == nullptr) {
        Close();
        return;
    }
    const long long id = t_id;
    auto rs = db->SQLSelect("select t_name from task where t_id=?", {id});
    if (!rs) {
        fw::MsgBox(db->ErrorMessage());
        Close();
        return;
    }
    if (rs->EOF()) {
        rs->Close();
        Close();
        return;
    }
    t_name.SetText("Task: " + rs->IdxField(1).StringValue());
    rs->Close();

    Log_list.SetHasHeading(true);
    Log_list.DeleteAllRows();
    Log_list.SetColumnCount(2);
    Log_list.SetInitialValue("Time\tMessage");
    Log_list.SetGridLinesHorizontal(fw::ListBox::BorderThinDotted);
    Log_list.SetGridLinesVertical(fw::ListBox::BorderThinSolid);
    Log_list.SetScrollBarHorizontal(true);
    Log_list.SetRequiresSelection(false);
    Log_list.SetColumnWidths("150,800");

    auto lines = db->SQLSelect("select  log_time,mesg,err_code from t_log where t_id=? order by log_time asc", {id});
    if (!lines) {
        // As when the task could not be read: the user is told, and the dialog closes instead
        // of standing there with an empty list that looks like a task without log lines.
        fw::MsgBox(db->ErrorMessage());
        Close();
        return;
    }
    // One pass, both cells of a row at once; the program's other work gets its turn every few
    // thousand rows (a turn per row made a long log take seconds to open).
    constexpr int kRowsPerTurn = 4096;
    int sinceTurn = 0;
    // The list lays itself out once per batch of rows, not once per row.
    Log_list.BeginUpdate();
    while (!lines->EOF()) {
        Log_list.AddRow(std::vector<std::string>{lines->IdxField(1).StringValue(), lines->IdxField(2).StringValue()});
        lines->MoveNext();
        if (++sinceTurn == kRowsPerTurn) {
            sinceTurn = 0;
            Log_list.EndUpdate(); // what came so far shows during the turn
            fw::YieldToNext();
            Log_list.BeginUpdate();
        }
    }
    Log_list.EndUpdate();
    lines->Close();
}

void Log_window::clear_btn_Action()
{
    if (!Confirm("Are you sure to delete all log of task[" + t_name.Text() + "]?",
                 "This operation is non-recoverable!"))
        return;
    if (fw::Database *db = MainDB()) {
        if (!WriteAndCommit(*db, "delete from t_log where t_id=?", {static_cast<long long>(t_id)}))
            fw::MsgBox(db->ErrorMessage());
    }
    Log_list.DeleteAllRows();
}

void Log_window::Close_BTN_Action()
{
    Close();
}

} // namespace backup
