#pragma once
#include "fw/core.h"
#include "fw/date.h"
#include "fw/folderitem.h"
#include <memory>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace fw {

// A value bound to a statement parameter or taken from a field.
using SQLValue = std::variant<std::monostate, long long, double, std::string>;

class DatabaseField
{
public:
    std::string Name;
    SQLValue Value;
    bool IsNull() const { return std::holds_alternative<std::monostate>(Value); }
    std::string StringValue() const;  // NULL -> "", Boolean columns as "True"/"False" if stored so
    long long IntegerValue() const;
    double DoubleValue() const;
    bool BooleanValue() const;        // 1/"1"/"true"/"True" -> True
    Date DateValue() const;           // from SQL date-time text
};

class Database;

// A record set: the rows of a select, read at once. Edit/Update/DeleteRecord address the
// current row by its rowid (select must be from one table; the rowid is fetched for it).
class RecordSet
{
public:
    bool EOF() const;
    void MoveNext();
    int RecordCount() const;
    int FieldCount() const;
    DatabaseField& Field(const std::string& name);   // unknown name: an empty NULL field
    DatabaseField& IdxField(int index1);             // 1-based; out of range: empty NULL field
    void Edit();
    void SetField(const std::string& name, const SQLValue& v);
    bool Update();       // bound UPDATE ... WHERE rowid = ?
    bool DeleteRecord(); // bound DELETE ... WHERE rowid = ?
    void Close();

private:
    friend class Database;
    Database* db_ = nullptr;
    std::string table_;
    std::vector<std::string> names_;
    std::vector<std::vector<DatabaseField>> rows_;
    std::vector<long long> rowids_;
    std::vector<std::pair<std::string, SQLValue>> edits_;
    int pos_ = 0;
    DatabaseField empty_;
};

// Single-file SQL database over SQLite. Several connections to one file may be open at
// once (WAL, synchronous=NORMAL, short busy timeout). Statements run in autocommit unless
// a transaction is open; SQLExecute("BEGIN") opens one; Commit/Rollback end it.
class Database
{
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    FolderItem DatabaseFile;
    // Opens an existing database file. Never creates one; False for a missing file or a file
    // that is not a database (Error/ErrorMessage set).
    bool Connect();
    // Creates a new database file (False when the file exists already).
    bool CreateDatabaseFile();
    void Close();
    bool IsConnected() const;

    // Runs a statement with bound parameters (? placeholders).
    bool SQLExecute(const std::string& sql, const std::vector<SQLValue>& params = {});
    // Runs a select; null on error.
    std::unique_ptr<RecordSet> SQLSelect(const std::string& sql, const std::vector<SQLValue>& params = {});
    bool Commit();
    bool Rollback();
    bool Error() const { return errorCode_ != 0; }
    int ErrorCode() const { return errorCode_; }
    std::string ErrorMessage() const { return errorMessage_; }
    long long LastRowID() const;
    sqlite3* Handle() const { return db_; }

private:
    friend class RecordSet;
    bool prepare_and_run(const std::string& sql, const std::vector<SQLValue>& params, RecordSet* out);
    sqlite3* db_ = nullptr;
    bool inTxn_ = false;
    int errorCode_ = 0;
    std::string errorMessage_;
};

} // namespace fw
