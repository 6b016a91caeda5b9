#include "TaskDatabase.h"

#include "BackupHost.h"
#include "Log_Module.h"
#include "RunRecord.h"
#include "Scheduler.h"
#include "Worker.h"

#include "fw/application.h"
#include "fw/errorwords.h"
#include "fw/thread.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace backup {
namespace {

std::string &databaseName()
{
    static std::string name{kDatabaseName};
    return name;
}

struct ErrorBox
{
    int up = 0;          // boxes of this text on screen (threads can each wait on one)
    double closed = 0.0; // when the last one closed, on the framework's clock (ms)
    bool everClosed = false;
};

std::map<std::string, ErrorBox> &errorBoxes()
{
    static std::map<std::string, ErrorBox> boxes;
    return boxes;
}

// The user has been told that the database cannot be written: nothing more is shown about it
// until a write reaches it again while it can be written (NoteDatabaseWritten).
bool &toldCannotBeWritten()
{
    static bool told = false;
    return told;
}

// Why the database cannot be written, where it cannot: what the file system says, else SQLite's
// refusal when errorText is that (a file SQLite itself opened read-only). Empty when it can be.
WriteRefusal whyNotWritten(const std::string &errorText)
{
    WriteRefusal refusal = WhyDatabaseCannotBeWritten(DatabaseName());
    if (const std::string readOnly = fw::Database::ErrorKindMessage(fw::DatabaseError::ReadOnly);
        !refusal && errorText.find(readOnly) != std::string::npos)
        refusal.why = "SQLite refuses to write it (" + readOnly + ")";
    return refusal;
}

// What lets the database be written where it is, and where else it can be kept.
std::string remedy(const WriteRefusal &refusal)
{
    // No permission makes a file system mounted read-only writable.
    return refusal.readOnlyMount ? "Mount that file system read-write"
                                 : "Let this user write that folder and the files in it";
}

std::string elsewhere(const WriteRefusal &refusal)
{
    return refusal.readOnlyMount ? "put the program and its database on a file system mounted read-write"
                                 : "put the program and its database in a folder of this user's";
}

bool repeatedTooSoon(const std::string &text)
{
    auto &boxes = errorBoxes();
    // The framework's clock, as every period of the program: a test that speeds the clock up sees
    // the quiet spell end as it sees the check timer fire.
    const double now = fw::Milliseconds();
    // Texts that are long gone are forgotten, so the table stays small.
    for (auto it = boxes.begin(); it != boxes.end();) {
        const bool stale =
            it->second.up == 0 && it->second.everClosed && now - it->second.closed > kRepeatQuietSeconds * 1000.0;
        it = stale ? boxes.erase(it) : std::next(it);
    }
    const auto it = boxes.find(text);
    return it != boxes.end() && (it->second.up > 0 || it->second.everClosed);
}

bool showOnce(BackupHost &host, const std::string &shownText, bool beep)
{
    // A database that cannot be written fails every log line, every check and every run, each
    // with words of its own ("attempt to write a readonly database", "disk I/O error", "unable to
    // open database file"): the user learns the one cause once, with what to do, and the writers
    // go on without a word. They keep trying, so the program saves again once the file can be
    // written (a file system mounted read-write again).
    std::string text = shownText;
    const WriteRefusal refusal = whyNotWritten(shownText);
    if (refusal) {
        if (toldCannotBeWritten())
            return false;
        text = CannotBeWrittenText(DatabaseName(), refusal, false);
    }
    if (repeatedTooSoon(text))
        return false;
    if (refusal)
        toldCannotBeWritten() = true;
    // Marked before the box: a box from a thread lets the other threads go on, and they must see
    // it as up. A kill of the waiting thread unwinds through here too.
    struct Up
    {
        const std::string &text;
        explicit Up(const std::string &t) : text{t} { ++errorBoxes()[text].up; }
        ~Up()
        {
            ErrorBox &box = errorBoxes()[text];
            --box.up;
            box.closed = fw::Milliseconds();
            box.everClosed = true;
        }
        Up(const Up &) = delete;
        Up &operator=(const Up &) = delete;
    } up{text};
    if (beep)
        host.Beep();
    host.ShowMessage(text);
    return true;
}

} // namespace

bool ShowErrorOnce(BackupHost &host, const std::string &text)
{
    return showOnce(host, text, false);
}

bool BeepAndShowErrorOnce(BackupHost &host, const std::string &text)
{
    return showOnce(host, text, true);
}

void NoteDatabaseWritten()
{
    if (toldCannotBeWritten() && !WhyDatabaseCannotBeWritten(DatabaseName()))
        toldCannotBeWritten() = false;
}

void ForgetShownErrors()
{
    errorBoxes().clear();
    toldCannotBeWritten() = false;
}

const std::string &DatabaseName()
{
    return databaseName();
}

void SetDatabaseName(const std::string &name)
{
    databaseName() = name;
}

fw::FolderItem DatabaseItem(const std::string &name)
{
    if (!name.empty() && name.front() == '/')
        return fw::FolderItem{name};
    return fw::GetFolderItemFromProgramFolder(name);
}

bool ConnectTaskDatabase(fw::Database &db, const std::string &name)
{
    db.DatabaseFile = DatabaseItem(name);
    // The framework's connections run in WAL with synchronous NORMAL: three kinds of connection
    // write to the file at once, a commit stays cheap and a crash still leaves the file whole.
    return db.Connect();
}

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The program's tables with their columns (lower-case), as its create statements make them.
struct OurTable
{
    std::string name;
    std::set<std::string> columns;
    const char *create;
};

// The columns of a table of the database (lower-case); none when it cannot be read.
std::vector<std::string> columnsOf(fw::Database &db, const std::string &table)
{
    std::vector<std::string> out;
    auto rs = db.SQLSelect("select name from pragma_table_info(?)", {table});
    for (; rs && !rs->EOF(); rs->MoveNext())
        out.push_back(lowered(rs->IdxField(1).StringValue()));
    return out;
}

const std::vector<OurTable> &ourTables()
{
    // Read from the create statements themselves: "create table <name>(<column> <type>, ...)".
    static const std::vector<OurTable> tables = [] {
        std::vector<OurTable> out;
        for (const char *statement : CreateStatements()) {
            const std::string text{statement};
            const auto start = std::string{"create table "}.size();
            const auto open = text.find('(');
            OurTable table{lowered(text.substr(start, open - start)), {}, statement};
            std::size_t from = open + 1;
            while (from < text.size()) {
                const auto end = std::min(text.find(',', from), text.rfind(')'));
                const auto name = text.find_first_not_of(' ', from);
                table.columns.insert(lowered(text.substr(name, text.find_first_of(" ,)", name) - name)));
                from = end + 1;
            }
            out.push_back(std::move(table));
        }
        return out;
    }();
    return tables;
}

// The file SQLite works on: a link to the database is followed, and the journal files lie beside
// the file it leads to.
std::string realFile(const std::string &file)
{
    char buf[PATH_MAX];
    return ::realpath(file.c_str(), buf) != nullptr ? std::string{buf} : file;
}

// A mount point as the kernel lists it, its blank, tab, line feed and backslash written as
// octal escapes ("\040").
std::string unescapedMountPoint(const std::string &field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int code = 0;
            for (std::size_t k = 1; k <= 3; ++k)
                code = code * 8 + (field[i + k] - '0');
            out += static_cast<char>(code);
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The mount point of the file system that holds the folder (a real path): the longest mount
// point above it, the last one mounted where several lie on one place. Empty when the system
// does not list its mounts.
std::string mountPointOf(const std::string &folder)
{
    std::ifstream mounts{"/proc/self/mountinfo"};
    std::string line, best;
    bool found = false;
    while (std::getline(mounts, line)) {
        // "<id> <parent> <major:minor> <root> <mount point> ..."
        std::istringstream fields{line};
        std::string id, parent, device, root, field;
        if (!(fields >> id >> parent >> device >> root >> field))
            continue;
        const std::string point = unescapedMountPoint(field);
        const bool above = point == "/" || folder == point || folder.rfind(point + "/", 0) == 0;
        if (above && (!found || point.size() >= best.size())) {
            best = point;
            found = true;
        }
    }
    return best;
}

// Why this process cannot make files in folder; empty when it can.
WriteRefusal whyFolderCannotBeWritten(const std::string &folder)
{
    struct statvfs fs
    {
    };
    if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) {
        const std::string point = mountPointOf(folder);
        return {"the folder [" + folder + "] is on the file system mounted read-only" +
                    (point.empty() ? std::string{} : " at [" + point + "]"),
                true};
    }
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return {"this user may not write in the folder [" + folder + "] (" + fw::SystemWords(errno) + ")"};
    return {};
}

// What the user is told when the database cannot be made in its folder.
std::string cannotBeCreatedText(const std::string &path, const WriteRefusal &refusal)
{
    return "DB file [" + path + "] cannot be created!\nError: " + refusal.why + ". " +
           (refusal.readOnlyMount
                ? "Mount that file system read-write, or put the program on a file system mounted read-write"
                : "Let this user write it, or put the program in a folder of this user's") +
           ", then start it again.";
}

// Reads the schema of an SQLite file over a read-only connection that leaves nothing behind.
DatabaseFileLook lookInside(const fw::FolderItem &file)
{
    fw::Database db;
    db.DatabaseFile = file;
    const auto failed = [&db] {
        return DatabaseFileLook{db.ErrorKind() == fw::DatabaseError::NotADatabase ? DatabaseFileKind::NotADatabase
                                                                                  : DatabaseFileKind::Unreadable,
                                db.ErrorMessage(),
                                {}};
    };
    if (!db.ConnectReadOnly())
        return failed();
    std::vector<std::pair<std::string, std::string>> objects; // type, name (lower-case)
    auto rs = db.SQLSelect("select type, name from sqlite_master");
    if (!rs)
        return failed();
    for (; !rs->EOF(); rs->MoveNext())
        objects.emplace_back(rs->IdxField(1).StringValue(), lowered(rs->IdxField(2).StringValue()));
    long long userVersion = 0;
    long long applicationId = 0;
    for (auto [pragma, value] :
         {std::pair{"pragma user_version", &userVersion}, std::pair{"pragma application_id", &applicationId}}) {
        if (auto row = db.SQLSelect(pragma); row && !row->EOF())
            *value = row->IdxField(1).IntegerValue();
    }

    DatabaseFileLook look;
    std::string other; // the first thing in it that is not the program's
    int ours = 0;
    for (const auto &[type, name] : objects) {
        if (name.rfind("sqlite_", 0) == 0)
            continue; // SQLite's own
        if (type == "index" && name == kLogIndexName)
            continue;
        const auto table = std::find_if(ourTables().begin(), ourTables().end(),
                                        [&name = name](const OurTable &t) { return t.name == name; });
        if (type != "table" || table == ourTables().end()) {
            if (other.empty())
                other = "the " + type + " \"" + name + "\"";
            continue;
        }
        const auto columns = columnsOf(db, name);
        const std::set<std::string> has{columns.begin(), columns.end()};
        const auto missing = std::find_if(table->columns.begin(), table->columns.end(),
                                          [&has](const std::string &c) { return has.count(c) == 0; });
        if (missing != table->columns.end()) {
            // A table of the program's name that the program cannot use: it is not the program's.
            return {DatabaseFileKind::Foreign, "its table \"" + name + "\" has no column \"" + *missing + "\"", {}};
        }
        ++ours;
    }
    std::vector<const char *> lacking;
    for (const OurTable &t : ourTables()) {
        if (std::none_of(objects.begin(), objects.end(),
                         [&t](const auto &o) { return o.first == "table" && o.second == t.name; }))
            lacking.push_back(t.create);
    }

    // What the user keeps beside the program's tables stays theirs, and no other program makes a
    // table of the program's name with its columns.
    if (lacking.empty())
        return {DatabaseFileKind::Ours, {}, {}};
    if (ours > 0)
        return {DatabaseFileKind::Unfinished, {}, lacking};
    if (!other.empty())
        return {DatabaseFileKind::Foreign, "it holds " + other + " and none of the program's tables", {}};
    if (userVersion != 0 || applicationId != 0) // nothing in it, but marked by a program as its own
        return {DatabaseFileKind::Foreign,
                "it holds no tables and is marked as another program's (application id " +
                    std::to_string(applicationId) + ", user version " + std::to_string(userVersion) + ")",
                {}};
    return {DatabaseFileKind::Empty, {}, {}};
}

} // namespace

DatabaseFileLook LookAtDatabaseFile(const std::string &name)
{
    const std::string file = DatabaseItem(name).AbsolutePath();
    struct stat st
    {
    };
    if (file.empty() || ::lstat(file.c_str(), &st) != 0) {
        // A folder on the way that may not be searched hides the file: that is no missing file.
        if (!file.empty() && errno != ENOENT && errno != ENOTDIR)
            return {DatabaseFileKind::Unreadable, fw::SystemWords(errno), {}};
        return {DatabaseFileKind::Missing, {}, {}};
    }
    if (::stat(file.c_str(), &st) != 0)
        return {DatabaseFileKind::Unreadable, fw::SystemWords(errno), {}};
    if (S_ISDIR(st.st_mode))
        return {DatabaseFileKind::Unreadable, "it is a folder", {}};
    if (!S_ISREG(st.st_mode))
        return {DatabaseFileKind::Unreadable, "it is no regular file", {}};
    if (st.st_size == 0)
        return {DatabaseFileKind::Empty, {}, {}};
    // The header tells an SQLite file; a file without it is none, whatever it holds, and SQLite
    // is not asked to open it.
    unsigned char header[20]{};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {DatabaseFileKind::Unreadable, fw::SystemWords(errno), {}};
    ssize_t got = 0;
    do
        got = ::pread(fd, header, sizeof header, 0);
    while (got < 0 && errno == EINTR);
    const int readError = got < 0 ? errno : 0;
    ::close(fd);
    if (got < 0)
        return {DatabaseFileKind::Unreadable, fw::SystemWords(readError), {}};
    static const char kMagic[] = "SQLite format 3"; // and its terminating zero: 16 bytes
    if (got < static_cast<ssize_t>(sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return {DatabaseFileKind::NotADatabase, {}, {}};
    return lookInside(DatabaseItem(name));
}

WriteRefusal WhyDatabaseCannotBeWritten(const std::string &name)
{
    const std::string given = DatabaseItem(name).AbsolutePath();
    struct stat st
    {
    };
    if (given.empty() || ::stat(given.c_str(), &st) != 0)
        return {}; // not there: another matter
    const std::string file = realFile(given);
    // SQLite makes its journal files beside the database, and the program its lock and its record
    // of runs.
    if (WriteRefusal refusal = whyFolderCannotBeWritten(fw::FolderOfPath(file)))
        return refusal;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string path = file + suffix;
        if (*suffix != '\0' && ::lstat(path.c_str(), &st) != 0)
            continue;
        if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
            return {"this user may not write the file [" + path + "] (" + fw::SystemWords(errno) + ")"};
    }
    return {};
}

std::string CannotBeWrittenText(const std::string &name, const WriteRefusal &refusal, bool atStartUp)
{
    std::string text = "The task database [" + DatabaseItem(name).AbsolutePath() +
                       "] cannot be written: " + refusal.why +
                       ".\nBackup Utility keeps its tasks, schedules, run queue and log in this file and writes to "
                       "it as it works, with its journal files beside it in the same folder.\n" +
                       remedy(refusal) + ", or " + elsewhere(refusal);
    if (atStartUp)
        return text + ", then start the program again. The program quits now.";
    return text + ". Until the database can be written again nothing the program does is saved and no task is "
                  "started; the log shows only in this window. This message is not shown again while it stays "
                  "so.";
}

std::string NotSavedText(const fw::Database &db, const std::string &notDone, const std::string &again)
{
    // The user pressed a button and waits for its outcome: this is told each time, also after the
    // notice, which told what the program does by itself.
    const WriteRefusal refusal = whyNotWritten(db.ErrorMessage());
    if (!refusal)
        return db.ErrorMessage();
    return notDone + ": the task database [" + DatabaseItem(DatabaseName()).AbsolutePath() +
           "] cannot be written: " + refusal.why + ".\n" + remedy(refusal) + ", " + again + ".";
}

InstanceLock LockDatabaseFolder(const std::string &name)
{
    // Locks already taken by this process, by path: a lock belongs to an open file, so opening
    // the file again here and locking it would collide with our own lock.
    static std::map<std::string, int> held;
    const std::string file = DatabaseItem(name).AbsolutePath();
    if (file.empty())
        return InstanceLock::Unavailable;
    const std::string lockPath = file + ".lock";
    if (held.count(lockPath) != 0)
        return InstanceLock::Held;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A folder that cannot be written (the database read-only) still serves as the lock.
        fd = ::open(fw::FolderOfPath(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0)
        return InstanceLock::Unavailable;
    int rc = 0;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? InstanceLock::HeldByAnother : InstanceLock::Unavailable;
    }
    held.emplace(lockPath, fd); // kept open for the life of the process
    return InstanceLock::Held;
}

std::string AlreadyRunningText(const std::string &name)
{
    return "Backup Utility is already running with the task database [" + DatabaseItem(name).AbsolutePath() +
           "].\nThis copy of the program quits; use the one that is running.";
}

const std::array<const char *, 4> &CreateStatements()
{
    static const std::array<const char *, 4> statements{
        "create table schedule(t_id integer, monthday integer, weekday integer, start_hour integer, enabled "
        "boolean)",
        "create table t_log(t_id integer, log_time timestamp, mesg text, err_code integer)",
        "create table task(t_id integer, t_name text, t_src text, t_dst text, create_time timestamp, modify_time "
        "timestamp, Last_state text, comments text, excluded_extensions text, incr boolean, Last_backup_time "
        "timestamp)",
        "create table task_queue(t_id integer, queue_time timestamp, mode text)",
    };
    return statements;
}

bool WriteAndCommit(fw::Database &db, const std::string &sql, const std::vector<fw::SQLValue> &params)
{
    db.SQLExecute(sql, params);
    if (db.Error())
        return false;
    db.Commit();
    NoteDatabaseWritten();
    return true;
}

bool EnsureLogIndex(fw::Database &db)
{
    return WriteAndCommit(db, std::string{"create index if not exists "} + kLogIndexName + " on t_log(t_id, log_time)");
}

std::string DateTimeText(const fw::Date &d)
{
    return d.SQLDateTime();
}

namespace {

// The four tables made in a new database, as the program has always made them: each statement on
// its own, each failure shown and the next one still made.
void createTables(BackupHost &host, fw::Database &db)
{
    for (const char *statement : CreateStatements()) {
        if (!WriteAndCommit(db, statement))
            host.ShowMessage(db.ErrorMessage());
    }
    EnsureLogIndex(db);
    host.ShowMessage("DB file create successed!");
}

} // namespace

bool OpenTaskDatabase(BackupHost &host, std::unique_ptr<fw::Database> &target, const std::string &path)
{
    target.reset();
    const std::string file = DatabaseItem(path).AbsolutePath();
    const auto refuse = [&host](const std::string &text, bool beep = true) {
        if (beep)
            host.Beep();
        host.ShowMessage(text);
        return false;
    };
    // A file that is not the program's is refused and left as it was, and so is its folder. The
    // program writes its database all the time (its log, the run queue, every run's result), so one
    // that cannot be written is told now, once, and the program does not start: it could neither
    // queue nor record a run, and scheduled backups would silently not happen. True when refused.
    const auto refused = [&](const DatabaseFileLook &look) {
        std::string text;
        switch (look.kind) {
        case DatabaseFileKind::NotADatabase:
            text = "DB file [" + path + "] is not a database: " + file + "\nThe file was left unchanged.";
            break;
        case DatabaseFileKind::Unreadable:
            text = "DB file [" + path + "] cannot be opened: " + file + "\nError: " + look.why +
                   "\nThe file was left unchanged.";
            break;
        case DatabaseFileKind::Foreign:
            text = "DB file [" + path + "] is not a task database of Backup Utility: " + file +
                   "\nIt is an SQLite database, but not the program's: " + look.why +
                   ".\nThe file was left unchanged. Move it away, or put the program's own database in its place, "
                   "then start the program again.";
            break;
        case DatabaseFileKind::Missing:
            // A database that cannot be made there is said at once: a yes to the question could
            // not be kept.
            if (const WriteRefusal refusal = whyFolderCannotBeWritten(fw::FolderOfPath(realFile(file))))
                text = cannotBeCreatedText(path, refusal);
            break;
        default:
            if (const WriteRefusal refusal = WhyDatabaseCannotBeWritten(path))
                text = CannotBeWrittenText(path, refusal, true);
            break;
        }
        if (!text.empty())
            refuse(text);
        return !text.empty();
    };
    // The file is looked at before anything is written to it, also the lock beside it.
    DatabaseFileLook look = LookAtDatabaseFile(path);
    if (refused(look))
        return false;
    // A missing or empty file is made once the user agrees (an empty one holds nothing: the program
    // ended while it made the file, or a tool emptied it), so that a database emptied by mistake is
    // noticed before anything goes into it and can still be put back from a copy.
    const bool asked = look.kind == DatabaseFileKind::Empty || look.kind == DatabaseFileKind::Missing;
    if (asked) {
        const bool empty = look.kind == DatabaseFileKind::Empty;
        host.Beep();
        if (!host.Confirm("DB file [" + path + (empty ? "] is empty!" : "] not found!"),
                          "Do you want to create an new one?")) {
            return refuse(empty ? "DB file [" + path + "] is empty: " + file + "\nThe file was left unchanged."
                                : "DB file [" + path + "] not found!",
                          false);
        }
    }
    // Two programs on one task database would run the same tasks into the same folders at once:
    // the lock is taken before the first write (for a new database once the user has agreed, so
    // that declining leaves nothing behind).
    if (LockDatabaseFolder(path) == InstanceLock::HeldByAnother) {
        host.ShowMessage(AlreadyRunningText(path));
        return false;
    }
    // Another copy of the program, started at the same time, may have made the database while the
    // question was up and ended since: now that the lock is held, the file is taken as it is now.
    if (asked) {
        look = LookAtDatabaseFile(path);
        if (refused(look))
            return false;
    }

    target = std::make_unique<fw::Database>();
    const auto cannotOpen = [&](const std::string &what, bool beep = true) {
        const std::string why = target->ErrorMessage();
        target.reset();
        return refuse("DB file [" + path + "] " + what + "\nError: " + why, beep);
    };
    switch (look.kind) {
    case DatabaseFileKind::Ours:
        if (!ConnectTaskDatabase(*target, path))
            return cannotOpen("cannot be opened: " + file);
        EnsureLogIndex(*target); // without it the program works, only slower
        return true;
    case DatabaseFileKind::Unfinished:
        // Only the program makes these tables: it ended before it had made them all (earlier
        // versions made them one by one), or one was dropped. The tables there are kept with
        // their rows, and the others are made now.
        if (!ConnectTaskDatabase(*target, path))
            return cannotOpen("cannot be opened: " + file);
        for (const char *statement : look.create) {
            if (!WriteAndCommit(*target, statement))
                return cannotOpen("lacks tables that cannot be made: " + file);
        }
        EnsureLogIndex(*target);
        return true;
    case DatabaseFileKind::Empty:
        if (!ConnectTaskDatabase(*target, path))
            return cannotOpen("cannot be created!", false);
        createTables(host, *target);
        return true;
    default:
        break;
    }
    // Creating never replaces a file that is there: a file that came meanwhile stays as it is,
    // and the user learns why nothing was created.
    target->DatabaseFile = DatabaseItem(path);
    if (!target->CreateDatabaseFile()) {
        std::string why = target->ErrorMessage();
        const bool there = target->DatabaseFile.Exists();
        target.reset();
        if (why.empty() && there)
            why = "the file exists and is not a database; it was left unchanged";
        // The folder may have become read-only while the question was up.
        else if (const WriteRefusal refusal = whyFolderCannotBeWritten(fw::FolderOfPath(realFile(file))))
            return refuse(cannotBeCreatedText(path, refusal), false);
        return refuse("DB file [" + path + "] cannot be created!\nError: " + why, false);
    }
    createTables(host, *target);
    return true;
}

void DeleteSelectedTask(BackupHost &host)
{
    const int id = host.CurrentTaskId();
    if (id <= 0)
        return;
    const std::string what = "This operation will also delete related schedules and log datas!";
    if (!host.Confirm("Are you sure to delete task: " + host.TaskListName(host.CurrentSelection()) + " ?",
                      RunningTaskId() == id ? "This task is running: its run will be stopped first. " + what : what))
        return;
    fw::Database *db = host.TargetDB();
    if (db == nullptr)
        return;
    if (!WriteAndCommit(*db, "delete from task where t_id=?", {static_cast<long long>(id)})) {
        host.ShowMessage(NotSavedText(*db,
                                      "The task [" + host.TaskListName(host.CurrentSelection()) + "] was not deleted",
                                      "then press Delete again"));
        return;
    }
    // The task's run does not go on without its task, also one that began while the question was
    // up. It stops before the task's other rows go, so none of its lines is left behind.
    const bool stopped = RunningTaskId() == id;
    const std::string label = RunningTaskLabel(host);
    if (stopped) {
        host.ExecThread().Kill();
        host.HideRunningTask();
    }
    for (const char *statement : {"delete from t_log where t_id=?", "delete from schedule where t_id=?",
                                  "delete from task_queue where t_id=?"}) {
        db->SQLExecute(statement, {static_cast<long long>(id)});
        db->Commit();
    }
    ForgetRuns(id);
    if (stopped) {
        // Under no task: the task's own lines are gone with it.
        Log_Module::add_log(
            label + " was deleted while it ran: its run was stopped at " + DateTimeText(fw::Date::Now()), -1, 0);
        // The runs that waited behind it start now, as they would have when it ended.
        auto waiting = db->SQLSelect("select t_id from task_queue where mode='RUN' limit 1");
        if (waiting && !waiting->EOF())
            StartWorkerIfIdle(host);
        if (waiting)
            waiting->Close();
    }
    host.ClearTaskChecks();
    host.RemoveTaskRow(host.CurrentSelection());
    host.SetSelection(-1, -1);
    host.SetTaskButtonsEnabled(false);
}

std::optional<long long> NextTaskId(fw::Database &db)
{
    auto rs = db.SQLSelect("select max(m) from (select max(t_id) as m from task union all select max(t_id) from t_log "
                           "union all select max(t_id) from schedule union all select max(t_id) from task_queue)");
    if (!rs)
        return std::nullopt;
    long long largest = LargestRecordedTask();
    if (!rs->EOF())
        largest = std::max(largest, rs->IdxField(1).IntegerValue()); // no rows at all give NULL, read as 0
    rs->Close();
    return largest + 1;
}

} // namespace backup
