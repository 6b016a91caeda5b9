#pragma once
// Small helpers for the backup engine's tests: files, direct looks into the SQLite file, a
// stand-in for the main window, and running a piece of code without root's right to ignore file
// permissions.
#include "BackupHost.h"

#include "files.h"
#include "fw_wait.h"

#include "fw/date.h"
#include "fw/thread.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct sqlite3;
namespace fw {
class Database;
}

namespace enginetest {

// Temporary folders, whole-file reads and writes and the bounded wait come from testsupport.
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitInLoop;
using testsupport::WriteFile;

bool Exists(const std::string &path);
void MakeDirs(const std::string &path);
void SetMTime(const std::string &path, const fw::Date &when);
// Cut-offs for incremental runs. The file system stamps each change of a file's status with the
// system's own clock, which a test can neither set back nor ahead: the cut-off is placed against
// that clock, the start of the run that stored it is recorded as the worker records a successful
// run of task t_id that wrote to the folder `destination` (marked for it when it has no mark),
// and the engine's clock is set past it (until StartFramework resets it).
//
// A cut-off an hour after every change made so far: every file counts as unchanged unless its
// modification time is set later.
fw::Date CutoffAfterEverything(int t_id, const std::string &destination);
// Waits for the system clock to move on to its next second and answers a cut-off there (with the
// engine's clock margin): whatever the test changes from then on lies at or after the cut-off,
// whatever it made before lies before it. The wait is for the clock's next second, never longer.
fw::Date CutoffBeforeWhatComesNext(int t_id, const std::string &destination);
// Records a successful run of task t_id that started at the Unix instant startedAt, in the zone
// of the process, and wrote to the destination marked `mark` ("" for one not known) from the
// source `source` (backup::SourceIdentity; "" for one not known, as an earlier version recorded it).
void RecordRun(int t_id, std::int64_t startedAt, const std::string &mark, const std::string &source = {});
// The same for a run that wrote to the folder `destination` ("" for a run whose destination is
// not known).
void RecordRunTo(const std::string &destination, int t_id, std::int64_t startedAt);
// The mark of the destination folder, made when it has none.
std::string MarkOf(const std::string &destination);
// Names of the entries of a folder, sorted.
std::vector<std::string> List(const std::string &folder);
// What a folder holds, to compare before and after: each entry's name and, of each file, its
// content and modification time (of a -shm only the name: every SQLite reader writes in it).
std::vector<std::string> FolderState(const std::string &folder);
// Every file under a folder, as "relative/path=content", sorted (folders as "relative/", links
// as "relative@", other special files as "relative|"). The mark of a destination at the top is
// left out.
std::vector<std::string> Tree(const std::string &folder);

// Rows of a select, each field as text ("NULL" for a null), straight through SQLite.
using Rows = std::vector<std::vector<std::string>>;
Rows Query(const std::string &dbPath, const std::string &sql);
void Exec(const std::string &dbPath, const std::string &sql);

// Counts the rows that the statements of one connection hand to the program while it lives: what
// a window reads of the database.
class RowsRead
{
  public:
    explicit RowsRead(fw::Database &db);
    ~RowsRead();
    RowsRead(const RowsRead &) = delete;
    RowsRead &operator=(const RowsRead &) = delete;
    long rows = 0;

  private:
    sqlite3 *h_;
};

// A task database made the way the program makes it, in folder/backup_utility.db.
std::string MakeDatabase(const std::string &folder);
// Adds a task row (texts bound as given).
void AddTask(const std::string &dbPath, int id, const std::string &name, const std::string &src, const std::string &dst,
             bool incr = false, const std::string &excluded = "", const std::string &lastBackup = "");

// Sets up the framework for an engine test: the program folder and the clock scale; plug-in
// routines bound (from the build's program folder) once per process.
void StartFramework(double clockScale = 0.001);
// Points the program at a database folder ("backup_utility.db" inside it).
void UseProgramFolder(const std::string &folder);

// The start every engine test shares: the framework at the test clock scale (0.001), a temporary
// folder as the program folder, and the task database made in it. Fixtures derive from it and
// call its SetUp first.
class EngineTest : public ::testing::Test
{
  protected:
    void SetUp() override;

    TempDir dir;
    std::string db; // the database's path
};

// The main window's part that the engine sees, with a real worker thread. It installs itself as
// the log's host, and records what the user would have been shown and asked.
class FakeHost : public backup::BackupHost
{
  public:
    FakeHost();
    ~FakeHost() override;

    std::unique_ptr<fw::Database> db;
    int taskId = -1;
    int selection = -1;
    std::vector<std::string> names; // task list column 0
    bool taskButtons = true;
    bool runButton = true;
    bool logTabShown = false;
    bool panelVisible = false;
    std::string taskText = "Task";
    std::string tid = "0";
    std::string currentFile;
    // Called with each text SetCurrentFile shows: a test acts there in the middle of a copy.
    std::function<void(const std::string &)> onCurrentFile;
    std::vector<int> progress;
    // Called with each new value SetFileProgress shows (a test acts there between two blocks).
    std::function<void(int)> onProgress;
    std::string excludes;
    // Called each time the engine asks for the excluded extensions, which it does for a file
    // whose name has an extension just before that file's copy: a test acts there.
    std::function<void()> onExcludes;
    bool checksCleared = false;
    std::vector<std::string> logList;
    fw::Thread worker;

    // Messages, questions and beeps, in order.
    struct Shown
    {
        enum Kind { Message, Question, Beep } kind;
        std::string text;        // message box text, question
        std::string explanation; // question's explanation
    };
    std::vector<Shown> shown;
    // Texts of the message boxes, each with how often it was shown.
    std::map<std::string, int> MessageCounts() const;
    // Answers to the questions, in order; "OK" (True) when none is left.
    std::deque<bool> answers;
    // Called while a question is up, before it is answered (a test acts there).
    std::function<void()> onQuestion;

    fw::Database *TargetDB() override;
    int CurrentTaskId() const override { return taskId; }
    int CurrentSelection() const override { return selection; }
    void SetSelection(int id, int row) override;
    std::string TaskListName(int row) const override;
    void ClearTaskChecks() override { checksCleared = true; }
    void RemoveTaskRow(int row) override;
    void SetTaskButtonsEnabled(bool on) override { taskButtons = on; }
    void SetRunButtonEnabled(bool on) override { runButton = on; }
    void ShowLogTab() override { logTabShown = true; }
    void AddLogLine(const std::string &line) override { logList.push_back(line); }
    bool RunningPanelVisible() const override { return panelVisible; }
    void ShowRunningTask(int id, const std::string &name) override;
    void HideRunningTask() override;
    std::string RunningTaskText() const override { return taskText; }
    std::string HiddenTid() const override { return tid; }
    void SetCurrentFile(const std::string &text) override
    {
        currentFile = text;
        if (onCurrentFile)
            onCurrentFile(text);
    }
    void SetFileProgress(int value, int maximum) override;
    std::string Excludes() const override
    {
        if (onExcludes)
            onExcludes();
        return excludes;
    }
    void SetExcludes(const std::string &text) override { excludes = text; }
    fw::Thread &ExecThread() override { return worker; }
    void ShowMessage(const std::string &text) override
    {
        shown.push_back({Shown::Message, text, {}});
        if (onMessage)
            onMessage(text);
    }
    // Called while a message box is up (a test acts there).
    std::function<void(const std::string &)> onMessage;
    bool Confirm(const std::string &message, const std::string &explanation) override;
    void Beep() override { shown.push_back({Shown::Beep, {}, {}}); }

    // Opens db on the program's database file.
    void OpenDatabase();
    // Starts the worker and waits (bounded) until it has ended.
    bool RunWorker(int ms = 60000);
};

// Copies from into to for task t_id as a run of the worker does, on a cooperative thread so that
// its pauses are real; false when it did not end in time.
bool CopyOnAThread(backup::BackupHost &host, const std::string &from, const std::string &to, int t_id,
                   const std::optional<fw::Date> &since = std::nullopt);

// Messages of t_log in write order: "t_id|err_code|mesg".
std::vector<std::string> LogRows(const std::string &dbPath);

// Sets the process's time zone (TZ) until it goes out of scope.
class ScopedZone
{
  public:
    explicit ScopedZone(const char *tz);
    ~ScopedZone();
    ScopedZone(const ScopedZone &) = delete;
    ScopedZone &operator=(const ScopedZone &) = delete;

  private:
    std::optional<std::string> old_;
};

// Runs fn in a child process that keeps root's user id but loses the right to pass over file
// permissions; returns the child's exit status (fn's result). Empty when it cannot drop them.
std::optional<int> RunWithoutPermissionOverride(const std::function<int()> &fn);

// Makes a file or folder read-only even for root (the immutable attribute) for as long as it
// lives, where the file system has the attribute (set() tells).
class Immutable
{
  public:
    explicit Immutable(const std::string &path) : path_{path} { set_ = change(true); }
    ~Immutable()
    {
        if (set_)
            change(false);
    }
    Immutable(const Immutable &) = delete;
    Immutable &operator=(const Immutable &) = delete;
    bool set() const { return set_; }

  private:
    bool change(bool on);
    std::string path_;
    bool set_ = false;
};

// ---- runs in a process of their own: as nobody, and with a clock of their own ----

// The worker child program built beside the test program (backup_worker_child).
std::string workerChild();
// Starts program with the arguments args (args[0] its name); 0 when it cannot be started.
pid_t spawn(const std::string &program, std::vector<std::string> args);
// The clock library of Debian's faketime package: a process started with it in LD_PRELOAD reads a
// clock that is off by FAKETIME.
extern const std::string kFaketime;
// The settings of `env` that start a program with the clock library, which sets its clock as
// `settings` tell it ("FAKETIME=...", "FAKETIME_FMT=..."); file times stay as the system stamped
// them.
std::vector<std::string> withFakeClock(const std::vector<std::string> &settings);
// The settings of `env` for a clock that starts at the Unix instant `start` and runs on from there.
std::vector<std::string> clockStartingAt(std::int64_t start);
bool CanRunAsNobody();
// Gives the whole test folder to nobody: the program folder with its database, the sources and
// the destination. Modes are set after this (a change of owner clears set-id bits).
void GiveToNobody(const TempDir &dir);
// Runs the queued tasks in a worker child as nobody, with the usual umask 022, and with a clock
// that starts at the Unix instant clockAt when given; True when it ended by itself with code 0.
bool RunWorkerAsNobody(const TempDir &dir, std::optional<std::int64_t> clockAt = std::nullopt);
// Gives a program folder and everything in it to the user uid (group gid), with a folder "xdg" of
// its own for the runtime files of Qt.
void GiveTo(const std::string &folder, uid_t uid, gid_t gid);
// Runs the queued tasks of the program folder `folder` (given to `user`) in a worker child as
// `user`, with the umask `mask`, and with a clock that starts at the Unix instant clockAt when
// given; True when it ended by itself with code 0.
bool RunWorkerAs(const std::string &user, const std::string &folder, mode_t mask,
                 std::optional<std::int64_t> clockAt = std::nullopt);

} // namespace enginetest
