#pragma once
#include "fw/core.h"
#include "fw/date.h"
#include "fw/folderitem.h"
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The end tests are named EOF() as the programs call them; the C library's EOF macro (pulled in
// by <string>) would turn every such call into "(-1)()". Use std::char_traits<char>::eof().
#ifdef EOF
#undef EOF
#endif

namespace fw {

// A value bound to a statement parameter or taken from a field.
using SQLValue = std::variant<std::monostate, long long, double, std::string>;

// The stored form of a Boolean: the framework's text "True" / "False", the same text that
// Str(bool) gives for statements built as text, so both writers store it alike.
inline SQLValue SQLBoolean(bool b)
{
    return std::string(b ? "True" : "False");
}

class DatabaseField
{
  public:
    std::string Name;
    SQLValue Value;
    bool IsNull() const { return std::holds_alternative<std::monostate>(Value); }
    std::string StringValue() const; // NULL -> "", Boolean columns as "True"/"False" if stored so
    long long IntegerValue() const;
    double DoubleValue() const;
    bool BooleanValue() const; // 1/"1"/"true"/"True" -> True
    Date DateValue() const;    // from SQL date-time text
};

class Database;

// The kinds of error a caller may act on (Database::ErrorKind()); every other error is Other.
enum class DatabaseError {
    None,
    NotADatabase, // the file holds no database (another kind of file, or one damaged at its start)
    CannotOpen,   // the file, a journal file beside it or its folder cannot be opened
    ReadOnly,     // the database may not be written (its files, folder or file system, or a
                  // connection that only reads)
    Moved,        // its file, -wal or -shm was removed or replaced while the database was open
    Other,
};

// A database file that connections of this process have open: its identity (device and inode) and
// the absolute path the first of them opened it by.
struct OpenedDatabaseFile
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string path;
};

// A record set: the rows of a select, read at once. Edit/Update/DeleteRecord address the
// current row by its rowid. A select is editable when it has the form
//   SELECT [ALL] <columns> FROM <table> [[AS] <alias>] [WHERE ...] [ORDER BY ...] [LIMIT ...]
// (no DISTINCT, GROUP BY, join, compound or view) and every result column is a plain column of
// that table; the table's rowid is then fetched as a hidden extra column. Otherwise
// EditableTable() is empty and Update/DeleteRecord fail with the database's error set.
// Update writes only the fields set since Edit() (none: True, nothing written); a deleted row
// stays readable in the set so a loop over it goes on. NULL or non-date text gives
// DateValue() 1904-01-01 00:00:00.
class RecordSet
{
  public:
    bool EOF() const;
    void MoveNext();
    int RecordCount() const;
    int FieldCount() const;
    DatabaseField &Field(const std::string &name); // unknown name: an empty NULL field
    DatabaseField &IdxField(int index1);           // 1-based; out of range: empty NULL field
    void Edit();
    void SetField(const std::string &name, const SQLValue &v);
    void SetIdxField(int index1, const SQLValue &v); // 1-based
    // The table whose rows Edit/Update/DeleteRecord change; empty when the select is not editable.
    std::string EditableTable() const { return table_; }
    bool Update();       // bound UPDATE ... WHERE rowid = ?
    bool DeleteRecord(); // bound DELETE ... WHERE rowid = ?
    void Close();

  private:
    friend class Database;
    Database *db_ = nullptr;
    std::string table_;
    std::vector<std::string> names_;
    std::deque<DatabaseField>
        cells_; // row by row (no copying as it grows), FieldCount() a row; Name filled when first read
    std::vector<long long> rowids_;
    std::vector<std::pair<std::string, SQLValue>> edits_;
    int pos_ = 0;
    DatabaseField empty_;
    std::vector<std::string> origins_; // column of table_ behind each field
    std::vector<bool> deleted_;
    std::weak_ptr<int> alive_; // expires when the database object goes away
    bool fail(const std::string &message);
};

// Single-file SQL database over SQLite. Several connections to one file may be open at
// once (WAL, synchronous=NORMAL, 2 s busy timeout). Statements run in autocommit unless
// a transaction is open; BeginTransaction (or SQLExecute("BEGIN")) opens one; Commit/Rollback
// end it, and are no-ops (True) when none is open. Every call sets or clears Error/ErrorMessage.
// Parameters bind in order to the ? placeholders; too few or too many values is an error.
//
// SQLExecute keeps the last statements it ran (a few, each by its exact text) prepared, so that a
// statement run again and again, as a row written per event, is prepared once. They hold no lock
// and no transaction between calls; SQLite prepares one again by itself when the schema has
// changed, and Close lets them all go with the connection.
//
// The process's locks on the file hold whatever else the process opens and closes, from the
// framework's start-up on (InitFramework), so another program reading the file never takes it for
// unused and removes its journal files. Should the file, its -wal or its -shm still be removed or
// replaced while a connection is open (by hand, or by a program that ignores the locks), no
// connection of the process commits to those files while they are not in place: every commit fails
// with ErrorCode() SQLITE_READONLY_DBMOVED and a message that says what happened, and a new
// connection to the same file is refused. This is decided from the files the connections have
// open, anew at every commit: a file with no link left, gone from its folder, or another file at
// its path. A file removed stays so until the last connection to it has closed; a file put back is
// written again. A folder that was renamed, or a path that cannot be looked at for the moment (a
// network file system answering ESTALE or EIO), stops nothing: the files open are still the
// database's. A new file put in place of the database is a database of its own and may be
// connected. Once the last connection to a file has closed, the process holds no descriptor of it,
// its -wal, its -shm or their folder. A connection opened before InitFramework (or in a program
// without it) switches those locks on itself.
class Database
{
  public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    FolderItem DatabaseFile;
    // Opens an existing database file. Never creates one; False for a missing file or a file
    // that is not a database (Error/ErrorMessage set).
    bool Connect();
    // Opens an existing database file to read it only: nothing is written to the file, and no
    // journal or lock file is made beside it (a database in WAL mode whose -wal is not there, as a
    // program that closed it cleanly leaves it, is read as a file that does not change; a -wal
    // without a -shm beside it is read while the connection holds the file for itself, and such a
    // file is refused while another connection has it open or when this process may not write it).
    // Meant for a look at a file before it is taken into use: the connection is not among
    // OpenedFiles(), and is not refused for files removed or replaced under the process's other
    // connections. False for a missing file, a file that cannot be read (the system's reason in
    // ErrorMessage()) or one that holds no database (ErrorKind() NotADatabase).
    bool ConnectReadOnly();
    // Creates a new database file (False when the file exists already).
    bool CreateDatabaseFile();
    void Close();
    bool IsConnected() const;

    // Runs a statement with bound parameters (? placeholders).
    bool SQLExecute(const std::string &sql, const std::vector<SQLValue> &params = {});
    // Runs a select; null on error.
    std::unique_ptr<RecordSet> SQLSelect(const std::string &sql, const std::vector<SQLValue> &params = {});
    // Opens a transaction: what runs up to Commit goes in together, and Rollback undoes it.
    // immediate: the right to write is taken now (waiting up to the busy timeout for another
    // writer), so no statement inside waits for it or fails for it; else with the first write.
    // A transaction already open is an error. A statement that fails inside leaves it open, except
    // where SQLite ends it itself (a full disk, an I/O error): InTransaction() tells.
    bool BeginTransaction(bool immediate = false);
    bool Commit();
    bool Rollback();
    // A transaction is open (also one opened by SQLExecute("BEGIN")); a failed commit may leave it
    // open, and an error may have ended it.
    bool InTransaction() const;
    bool Error() const { return errorCode_ != 0; }
    int ErrorCode() const { return errorCode_; }
    DatabaseError ErrorKind() const;
    std::string ErrorMessage() const { return errorMessage_; }
    // SQLite's own words for an error of the kind, as the messages of such errors are worded
    // ("attempt to write a readonly database"); empty for None, Other and Moved (whose message
    // names the file that went).
    static std::string ErrorKindMessage(DatabaseError kind);
    long long LastRowID() const;
    sqlite3 *Handle() const { return db_; }
    // The error of the last call made straight on Handle(), in this class's words: a commit
    // refused because the files are gone says so, as ErrorMessage() does.
    std::string HandleErrorMessage() const;

    // The database files that connections of this process have open now: the files that a copy of
    // the process's own files takes through SQLite, and whose journal files are no files of their
    // own to copy.
    static std::vector<OpenedDatabaseFile> OpenedFiles();

    // Called before every statement of every connection (SQLExecute, SQLSelect, BeginTransaction,
    // Commit, Rollback), with the connection about to run it: a writer that keeps rows of its own in
    // memory writes them out here, so that no other connection reads the file without them.
    using BeforeStatementHook = std::function<void(const Database &)>;
    static void SetBeforeStatementHook(BeforeStatementHook hook);

  private:
    friend class RecordSet;
    friend class DatabaseCopy;
    // A connection that only reads, to the file at path that connections of the process have open
    // (the source of a copy): no settings of its own, refused as a new connection is refused.
    bool startOver(); // closes, clears the error and checks that a file is given
    bool connectForCopy(const std::string &path);
    bool fileToOpen(const std::string &path, bool refuseGone); // a regular file, not gone under open connections
    bool openRegistered(const std::string &path, int flags, bool configured);
    bool prepare_and_run(const std::string &sql, const std::vector<SQLValue> &params, RecordSet *out);
    bool runKept(sqlite3_stmt *st, const std::vector<SQLValue> &params); // a statement SQLExecute kept
    bool bindAll(sqlite3_stmt *st, const std::vector<SQLValue> &params, std::size_t &next);
    sqlite3_stmt *kept(const std::string &sql); // the statement kept for the text; null: none
    void keep(const std::string &sql, sqlite3_stmt *st);
    void finalizeKept();
    void setError(int code, const std::string &message);
    void setErrorFromHandle(int code);
    bool endTransaction(const char *sql); // COMMIT or ROLLBACK of the open transaction
    void clearError();
    bool registerFile(const std::string &path); // the file connected, among the process's open ones
    std::string filesGone() const;              // why no commit goes to the file any more; empty: none
    static int refuseCommitToGoneFiles(void *self);
    sqlite3 *db_ = nullptr;
    std::string path_;             // the file connected, by its absolute path
    std::uint64_t fileDevice_ = 0; // and its identity when it was connected
    std::uint64_t fileInode_ = 0;
    bool registered_ = false;
    struct KeptStatement
    {
        std::string sql;
        sqlite3_stmt *st;
    };
    std::vector<KeptStatement> kept_; // prepared statements of SQLExecute, the last used first
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int errorCode_ = 0;
    std::string errorMessage_;
};

// A copy of a database file that connections of this process have open, taken through SQLite: the
// database as it stood when the copy began, with what its journal held then, whatever any program
// writes or checkpoints meanwhile. It is read in steps, so that the caller can show its progress and
// give way between them, and written straight into a file that the caller holds open, through its
// descriptor: SQLite opens nothing by a name there (so no path is too long, and no link is
// followed), keeps no more of the copy in memory than its cache, and makes no journal, lock or
// other file beside it. The copy is a database of its own once it is whole. A database whose files
// were removed or replaced under the process's connections is not copied.
class DatabaseCopy
{
  public:
    // Begins the copy of `file` (one of Database::OpenedFiles()) into `out`, an open, empty file that
    // the caller made, keeps and closes (open for reading and writing). Error() tells whether it
    // could not begin.
    DatabaseCopy(const OpenedDatabaseFile &file, int out);
    ~DatabaseCopy();
    DatabaseCopy(const DatabaseCopy &) = delete;
    DatabaseCopy &operator=(const DatabaseCopy &) = delete;

    // Copies about `bytes` more of the database. True while more remains; false once the copy is
    // whole in `out`, or has failed (Error()).
    bool Step(std::size_t bytes);
    // How much of the database is copied, 0 to 100.
    int Percent() const;
    bool Error() const { return !errorMessage_.empty(); }
    const std::string &ErrorMessage() const { return errorMessage_; }

  private:
    struct Connections;
    bool fail(const std::string &why);
    std::unique_ptr<Connections> c_;
    std::string errorMessage_;
};

} // namespace fw
