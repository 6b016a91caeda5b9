#include "Log_window.h"

#include "LogPages.h"
#include "TaskDatabase.h"
#include "dialog_support.h"

#include "fw/design.h"
#include "fw/dialogs.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace backup {
namespace {

// The list's rows: the task's lines, read a page at a time as the list draws them.
class LogRows : public fw::ListRowSource
{
  public:
    explicit LogRows(std::unique_ptr<TaskLogPages> pages) : pages_{std::move(pages)} {}
    int RowCount() override { return pages_->Count(); }
    std::vector<std::string> RowTexts(int row) override
    {
        const LogLine *line = pages_->Line(row);
        if (line == nullptr)
            return {};
        return {line->time, line->mesg};
    }
    TaskLogPages &Pages() { return *pages_; }

  private:
    std::unique_ptr<TaskLogPages> pages_;
};

// Counting gives the window back after this long at most, so that it stays live.
constexpr std::chrono::milliseconds kCountingSlice{15};

} // namespace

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
    Close_BTN.SetCancel(true); // Escape closes, wherever the keys are (on Clear too: it clears nothing)
    counting.SetPeriod(0);
    counting.Action = [this] { countMore(); };
    Own(&counting);
    // The lines read go with the dialog as it closes, not later with its object.
    CloseEvent = [this] { Log_list.DeleteAllRows(); };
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
    taskName_ = rs->IdxField(1).StringValue();
    t_name.SetText("Task: " + taskName_);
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

    // The lines are read as the list shows them; they are counted once the dialog is shown.
    auto pages = std::make_unique<TaskLogPages>(&MainDB, id);
    if (!pages->Open()) {
        // As when the task could not be read: the user is told, and the dialog closes instead
        // of standing there with an empty list that looks like a task without log lines.
        fw::MsgBox(db->ErrorMessage());
        Close();
        return;
    }
    const bool countLater = !pages->Counted();
    Log_list.SetRowSource(std::make_shared<LogRows>(std::move(pages)));
    if (countLater)
        counting.SetMode(fw::Timer::ModeMultiple);
}

void Log_window::countMore()
{
    auto rows = std::dynamic_pointer_cast<LogRows>(Log_list.RowSource());
    if (!rows) { // cleared
        counting.SetMode(fw::Timer::ModeOff);
        return;
    }
    TaskLogPages &pages = rows->Pages();
    const auto until = std::chrono::steady_clock::now() + kCountingSlice;
    while (!pages.Counted() && std::chrono::steady_clock::now() < until)
        pages.CountMore();
    Log_list.RowSourceChanged();
    if (pages.Counted())
        counting.SetMode(fw::Timer::ModeOff);
}

void Log_window::clear_btn_Action()
{
    if (!Confirm("Are you sure to delete all log of task[" + t_name.Text() + "]?",
                 "This operation is non-recoverable!"))
        return;
    if (fw::Database *db = MainDB()) {
        if (!WriteAndCommit(*db, "delete from t_log where t_id=?", {static_cast<long long>(t_id)})) {
            fw::MsgBox(
                NotSavedText(*db, "The log of task [" + taskName_ + "] was not cleared", "then press Clear again"));
        }
    }
    // Emptied whatever the outcome; lines that are still there come back at the next opening.
    Log_list.DeleteAllRows();
}

void Log_window::Close_BTN_Action()
{
    Close();
}

} // namespace backup
