#pragma once
// Helpers for the backup program's window tests: temporary folders, a task database made as the
// program makes it, direct looks into the SQLite file, the main window opened on that file,
// scripted dialogs, and waiting for a closed window to be deleted.
#include "engine_test_support.h"

#include "fw/controls.h"
#include "fw/dialogs.h"

#include <functional>
#include <string>
#include <vector>

namespace backup {
class Main;
}

namespace uitest {

// Folders, files and direct looks into the SQLite file are the engine tests' own.
using enginetest::Exec;
using enginetest::Exists;
using enginetest::FolderState;
using enginetest::Immutable;
using enginetest::List;
using enginetest::MakeDatabase;
using enginetest::MakeDirs;
using enginetest::Query;
using enginetest::ReadFile;
using enginetest::Rows;
using enginetest::RowsRead;
using enginetest::TempDir;
using enginetest::WaitInLoop;
using enginetest::WriteFile;

// A task row with the program's own texts ("False" for incr); folders default to "/src" and "/dst".
void AddTask(const std::string &dbPath, int id, const std::string &name, const std::string &src = "/src",
             const std::string &dst = "/dst");

// Framework up, plug-in routines bound (once per process), dialogs scripted and forgotten,
// clock scale 1, real clock.
void StartUi();
// Closes every open window and lets the event loop discard them.
void CloseAllWindows();
// Runs the event loop until the closed window w has been deleted (the event loop deletes closed
// windows once their handlers have returned, after every event that closing queued); false when
// that did not happen within a few seconds. Checks that something must NOT happen after a close
// come after it.
[[nodiscard]] bool WaitDeleted(fw::Window &w);

// What the scripted dialogs showed, one text per dialog: "msgbox:<text>",
// "dialog:<message>|<explanation>", "folder:<prompt>", "beep:".
std::vector<std::string> Shown();

// Runs fn from the event loop as soon as shown() holds (for example inside the modal show of a
// dialog that is about to start); gives up after about 10 s.
void WhenShown(std::function<bool()> shown, std::function<void()> fn);
template <class Dialog> void WhenShown(std::function<void(Dialog &)> fn)
{
    WhenShown([] { return Dialog::Peek() != nullptr && Dialog::Peek()->Visible(); }, [fn] { fn(*Dialog::Peek()); });
}

// Presses the mouse in a control's widget, as a user would.
void MousePress(fw::Control &c);

// The user adds a task through the main window's Add button: the dialog gets its name, its two
// folders from the (scripted) folder chooser and the incremental box, and is applied (and cancelled
// when it refuses the task or cannot save it).
void AddTaskThroughTheDialog(backup::Main &m, const std::string &name, const std::string &src, const std::string &dst,
                             bool incremental = false);

// Saves a picture of a window under $NAS_SCREENSHOT_DIR/<name>.png when that variable is set.
void Screenshot(fw::Window &w, const std::string &name);

} // namespace uitest
