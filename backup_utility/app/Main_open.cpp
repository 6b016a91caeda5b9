// The main window's Open event: banner, task list columns, the task database (or the end of
// the program), the start-up log line, the schedule check timer and the first check.
#include "App.h"
#include "Log_Module.h"
#include "Main.h"
#include "dialog_support.h"

#include "fw/application.h"
#include "fw/dialogs.h"

namespace backup {

void Main::Open()
{
    const fw::Date started = fw::Date::Now();

    Logo_text.SetText("Backup Utility");
    version_text.SetText("Version: " + (fw::App() != nullptr ? fw::App()->ShortVersion() : std::string{}));
    Logo_text.SetTextSize(28);
    Logo_text.SetHeight(Logo_text.TextSize() + 2);
    Logo_back.SetHeight(Logo_text.Height());
    Logo_text.SetBold(true);

    if (fw::App() != nullptr)
        fw::App()->SetAutoQuit(true);
    InstallQuitOnSignals();

    task_list.SetHasHeading(true);
    task_list.DeleteAllRows();
    task_list.SetColumnCount(6);
    task_list.SetInitialValue("Task\tSource\tDestination\tSchedule\tLog\t        Task ID");
    task_list.SetGridLinesHorizontal(fw::ListBox::BorderThinDotted);
    task_list.SetGridLinesVertical(fw::ListBox::BorderThinSolid);
    task_list.SetScrollBarHorizontal(false);
    task_list.SetColumnWidths("150,150,150,80,70,80");
    for (int col = 0; col <= 2; ++col) {
        task_list.SetColumnResizable(col, true);
        task_list.SetColumnAlignment(col, fw::ListBox::AlignLeft);
    }
    for (int col = 3; col <= 4; ++col) {
        task_list.SetColumnResizable(col, false);
        task_list.SetColumnAlignment(col, fw::ListBox::AlignCenter);
    }

    // The buttons and the list were built on the "Tasks" page by the design.
    Edit_BTN.SetVisible(true);

    Current_task_id = 0;
    Run_BTN.SetEnabled(false);
    Edit_BTN.SetEnabled(false);
    Del_BTN.SetEnabled(false);
    check_timer.SetMode(fw::Timer::ModeOff);

    // Refuses a file that is not the program's, a database that another copy of the program has
    // open and one that cannot be written, each with its message.
    if (!Load_DB(DatabaseName())) {
        Close();
        if (fw::App() != nullptr)
            fw::App()->Quit(0);
        return;
    }

    Refresh_list();
    State_group.SetVisible(false);
    State_task_name.SetVisible(false);
    Log_Module::init();
    Log_list.SetScrollBarHorizontal(true);
    Log_Module::add_log("Backup utility startup at " + DateTimeText(started), 0, 0);
    check_timer.SetPeriod(60000);
    check_timer.SetMode(fw::Timer::ModeMultiple);
    check_task_to_queue();
    Show();
}

} // namespace backup
