#include "fw/database.h"

#include "fw/errorwords.h"
#include "fw/text.h"

#include "database_files.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fw {

namespace {

constexpr const char *kRowidColumn = "__fw_rowid";
constexpr int kBusyTimeoutMs = 2000;
// Statements SQLExecute keeps prepared per connection: enough for the few that a program runs
// again and again, few enough that statements built as text pass through without cost.
constexpr std::size_t kKeptStatements = 16;

bool equalsNoCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string quoteIdent(const std::string &name)
{
    std::string out{"\""};
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// ---- Top-level tokens of a select, enough to tell whether its rows can be edited -------------

struct Token
{
    enum Kind { Word, Quoted, Punct, Group, Literal } kind;
    std::string text;
    std::size_t begin;
    std::size_t end;
};

std::string unquote(const Token &t)
{
    if (t.kind != Token::Quoted || t.text.size() < 2)
        return t.text;
    const char close = t.text.back();
    std::string out;
    for (std::size_t i = 1; i + 1 < t.text.size(); ++i) {
        out += t.text[i];
        if (t.text[i] == close && i + 2 < t.text.size() && t.text[i + 1] == close)
            ++i;
    }
    return out;
}

// Tokens outside parentheses; a parenthesised part is one Group token. Comments are skipped.
std::vector<Token> topLevelTokens(const std::string &sql)
{
    std::vector<Token> out;
    std::size_t i = 0;
    const std::size_t n = sql.size();
    int depth = 0;
    std::size_t groupStart = 0;
    auto skipQuoted = [&](char close) {
        ++i;
        while (i < n) {
            if (sql[i] == close) {
                if (close != ']' && i + 1 < n && sql[i + 1] == close) {
                    i += 2;
                    continue;
                }
                ++i;
                return;
            }
            ++i;
        }
    };
    while (i < n) {
        const char c = sql[i];
        const std::size_t start = i;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t e = sql.find("*/", i + 2);
            i = e == std::string::npos ? n : e + 2;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            skipQuoted(c == '[' ? ']' : c);
            if (depth == 0)
                out.push_back({c == '\'' ? Token::Literal : Token::Quoted, sql.substr(start, i - start), start, i});
            continue;
        }
        if (c == '(') {
            if (depth++ == 0)
                groupStart = i;
            ++i;
            continue;
        }
        if (c == ')') {
            ++i;
            if (depth > 0 && --depth == 0)
                out.push_back({Token::Group, sql.substr(groupStart, i - groupStart), groupStart, i});
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
            static_cast<unsigned char>(c) >= 0x80) {
            while (i < n && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' || sql[i] == '$' ||
                             static_cast<unsigned char>(sql[i]) >= 0x80))
                ++i;
            if (depth == 0)
                out.push_back({Token::Word, sql.substr(start, i - start), start, i});
            continue;
        }
        ++i;
        if (depth == 0)
            out.push_back({Token::Punct, std::string(1, c), start, i});
    }
    return out;
}

bool isWord(const Token &t, const char *w)
{
    return t.kind == Token::Word && equalsNoCase(t.text, w);
}

struct EditPlan
{
    std::string table;     // table named in FROM, as SQLite spells it
    std::string rewritten; // the select with the rowid fetched as its last column
};

// A select is editable when it reads the plain columns of exactly one table:
//   SELECT [ALL] <columns> FROM <table> [[AS] <alias>] [WHERE ...] [ORDER BY ...] [LIMIT ...]
// without DISTINCT, GROUP BY, HAVING, WINDOW or compound parts. The rowid of that table is then
// fetched as an extra last column (hidden from the fields); the caller further checks that every
// result column comes straight from that table.
bool planEdit(const std::string &sql, EditPlan &plan)
{
    const std::vector<Token> toks = topLevelTokens(sql);
    if (toks.empty() || !isWord(toks[0], "SELECT"))
        return false;
    if (toks.size() > 1 && isWord(toks[1], "DISTINCT"))
        return false;
    std::size_t from = 0;
    for (std::size_t k = 1; k < toks.size(); ++k) {
        const Token &t = toks[k];
        for (const char *w : {"UNION", "INTERSECT", "EXCEPT", "GROUP", "HAVING", "WINDOW", "VALUES"})
            if (isWord(t, w))
                return false;
        if (from == 0 && isWord(t, "FROM"))
            from = k;
    }
    if (from == 0 || from + 1 >= toks.size())
        return false;
    std::size_t k = from + 1;
    const Token &first = toks[k];
    if (first.kind != Token::Word && first.kind != Token::Quoted)
        return false;
    std::string table = unquote(first);
    std::string qualifier = first.text;
    ++k;
    if (k + 1 < toks.size() && toks[k].kind == Token::Punct && toks[k].text == ".") {
        const Token &second = toks[k + 1];
        if (second.kind != Token::Word && second.kind != Token::Quoted)
            return false;
        if (!equalsNoCase(unquote(first), "main"))
            return false;
        table = unquote(second);
        qualifier = first.text + "." + second.text;
        k += 2;
    }
    const auto isClause = [](const Token &t) { return isWord(t, "WHERE") || isWord(t, "ORDER") || isWord(t, "LIMIT"); };
    if (k < toks.size() && isWord(toks[k], "AS")) {
        if (k + 1 >= toks.size() || (toks[k + 1].kind != Token::Word && toks[k + 1].kind != Token::Quoted))
            return false;
        qualifier = toks[k + 1].text;
        k += 2;
    } else if (k < toks.size() &&
               (toks[k].kind == Token::Quoted || (toks[k].kind == Token::Word && !isClause(toks[k])))) {
        // A bare alias, unless the word starts a join or another clause.
        for (const char *w : {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "INDEXED", "NOT"})
            if (isWord(toks[k], w))
                return false;
        qualifier = toks[k].text;
        ++k;
    }
    if (k < toks.size() && !isClause(toks[k]) && !(toks[k].kind == Token::Punct && toks[k].text == ";"))
        return false; // a second table, a join or something not understood

    plan.table = table;
    plan.rewritten = sql.substr(0, toks[from].begin) + ", " + qualifier + ".rowid AS " + quoteIdent(kRowidColumn) +
                     " " + sql.substr(toks[from].begin);
    return true;
}

SQLValue columnValue(sqlite3_stmt *st, int i)
{
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
        return static_cast<long long>(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
        return sqlite3_column_double(st, i);
    case SQLITE_TEXT: {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
    }
    case SQLITE_BLOB: {
        const auto *p = static_cast<const char *>(sqlite3_column_blob(st, i));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
    }
    default:
        return std::monostate{};
    }
}

// copy: SQLite keeps its own copy of a text; else it reads the caller's, which must stay as it is
// until the statement is finalized or its bindings cleared.
int bindValue(sqlite3_stmt *st, int index, const SQLValue &v, bool copy = true)
{
    if (const auto *i = std::get_if<long long>(&v))
        return sqlite3_bind_int64(st, index, *i);
    if (const auto *d = std::get_if<double>(&v))
        return sqlite3_bind_double(st, index, *d);
    if (const auto *s = std::get_if<std::string>(&v))
        return sqlite3_bind_text64(st, index, s->data(), s->size(), copy ? SQLITE_TRANSIENT : SQLITE_STATIC,
                                   SQLITE_UTF8);
    return sqlite3_bind_null(st, index);
}

// A path as the text of an SQLite file URI.
std::string uriPath(const std::string &path)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The database file at path is in WAL mode, by its header.
bool walModeByHeader(const std::string &path)
{
    unsigned char header[20]{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t got = 0;
    do
        got = ::pread(fd, header, sizeof header, 0);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    return got == static_cast<ssize_t>(sizeof header) && (header[18] == 2 || header[19] == 2);
}

struct StmtGuard
{
    sqlite3_stmt *st = nullptr;
    ~StmtGuard() { sqlite3_finalize(st); }
};

bool onlyBlanks(const char *p)
{
    // What follows the last statement may hold blanks, semicolons and comments only.
    const std::vector<Token> rest = topLevelTokens(p ? std::string{p} : std::string{});
    return std::all_of(rest.begin(), rest.end(),
                       [](const Token &t) { return t.kind == Token::Punct && t.text == ";"; });
}

} // namespace

// ---- DatabaseField ------------------------------------------------------------------------------

std::string DatabaseField::StringValue() const
{
    if (const auto *s = std::get_if<std::string>(&Value))
        return *s;
    if (const auto *i = std::get_if<long long>(&Value))
        return std::to_string(*i);
    if (const auto *d = std::get_if<double>(&Value))
        return Str(*d);
    return {};
}

long long DatabaseField::IntegerValue() const
{
    if (const auto *i = std::get_if<long long>(&Value))
        return *i;
    const double d = DoubleValue();
    if (!(d == d) || d >= 9.2e18 || d <= -9.2e18)
        return 0;
    return static_cast<long long>(d);
}

double DatabaseField::DoubleValue() const
{
    if (const auto *d = std::get_if<double>(&Value))
        return *d;
    if (const auto *i = std::get_if<long long>(&Value))
        return static_cast<double>(*i);
    if (const auto *s = std::get_if<std::string>(&Value))
        return Val(*s);
    return 0.0;
}

bool DatabaseField::BooleanValue() const
{
    if (const auto *s = std::get_if<std::string>(&Value)) {
        const std::string t = Trim(*s);
        if (equalsNoCase(t, "true"))
            return true;
        return Val(t) != 0.0;
    }
    return DoubleValue() != 0.0;
}

Date DatabaseField::DateValue() const
{
    // NULL and text that is no date give 1904-01-01 00:00:00 (test IsNull first where it matters).
    Date d{0};
    if (const auto *s = std::get_if<std::string>(&Value))
        d.SetSQLDateTime(*s);
    return d;
}

// ---- RecordSet ---------------------------------------------------------------------------------

bool RecordSet::EOF() const
{
    return pos_ < 0 || static_cast<std::size_t>(pos_) >= rowids_.size();
}

void RecordSet::MoveNext()
{
    if (!EOF())
        ++pos_;
    edits_.clear();
}

int RecordSet::RecordCount() const
{
    return static_cast<int>(rowids_.size());
}

int RecordSet::FieldCount() const
{
    return static_cast<int>(names_.size());
}

DatabaseField &RecordSet::Field(const std::string &name)
{
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (equalsNoCase(names_[i], name))
            return IdxField(static_cast<int>(i) + 1);
    empty_ = DatabaseField{};
    return empty_;
}

DatabaseField &RecordSet::IdxField(int index1)
{
    if (EOF() || index1 < 1 || static_cast<std::size_t>(index1) > names_.size()) {
        empty_ = DatabaseField{};
        return empty_;
    }
    const std::size_t c = static_cast<std::size_t>(index1 - 1);
    DatabaseField &f = cells_[static_cast<std::size_t>(pos_) * names_.size() + c];
    if (f.Name.empty())
        f.Name = names_[c];
    return f;
}

void RecordSet::Edit()
{
    edits_.clear();
}

void RecordSet::SetField(const std::string &name, const SQLValue &v)
{
    for (auto &e : edits_) {
        if (equalsNoCase(e.first, name)) {
            e.second = v;
            return;
        }
    }
    edits_.emplace_back(name, v);
}

void RecordSet::SetIdxField(int index1, const SQLValue &v)
{
    if (index1 < 1 || static_cast<std::size_t>(index1) > names_.size()) {
        edits_.emplace_back(std::string{}, v); // reported by Update
        return;
    }
    SetField(names_[static_cast<std::size_t>(index1 - 1)], v);
}

bool RecordSet::fail(const std::string &message)
{
    if (!alive_.expired() && db_ != nullptr)
        db_->setError(SQLITE_MISUSE, message);
    return false;
}

bool RecordSet::Update()
{
    if (edits_.empty())
        return true; // nothing changed (also after DeleteRecord)
    if (alive_.expired() || db_ == nullptr || db_->db_ == nullptr)
        return false;
    db_->clearError();
    if (EOF())
        return fail("no current record");
    if (table_.empty())
        return fail("this record set cannot be edited: it does not read the columns of one table");
    const auto row = static_cast<std::size_t>(pos_);
    if (deleted_[row])
        return fail("the current record has been deleted");

    std::string sql = "UPDATE " + quoteIdent(table_) + " SET ";
    std::vector<std::size_t> columns;
    for (std::size_t k = 0; k < edits_.size(); ++k) {
        std::size_t col = names_.size();
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (!edits_[k].first.empty() && equalsNoCase(names_[i], edits_[k].first))
                col = i;
        if (col == names_.size())
            return fail("no such field in the record set: " + edits_[k].first);
        columns.push_back(col);
        sql += (k ? ", " : "") + quoteIdent(origins_[col]) + " = ?";
    }
    sql += " WHERE rowid = ?";

    StmtGuard g;
    int rc = sqlite3_prepare_v2(db_->db_, sql.c_str(), -1, &g.st, nullptr);
    for (std::size_t k = 0; rc == SQLITE_OK && k < edits_.size(); ++k)
        rc = bindValue(g.st, static_cast<int>(k) + 1, edits_[k].second);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(g.st, static_cast<int>(edits_.size()) + 1, rowids_[row]);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(g.st);
    if (rc != SQLITE_DONE) {
        db_->setErrorFromHandle(rc);
        return false;
    }
    if (sqlite3_changes(db_->db_) != 1)
        return fail("the current record no longer exists");
    for (std::size_t k = 0; k < edits_.size(); ++k)
        cells_[row * names_.size() + columns[k]].Value = edits_[k].second;
    edits_.clear();
    return true;
}

bool RecordSet::DeleteRecord()
{
    if (alive_.expired() || db_ == nullptr || db_->db_ == nullptr)
        return false;
    db_->clearError();
    edits_.clear();
    if (EOF())
        return fail("no current record");
    if (table_.empty())
        return fail("this record set cannot be edited: it does not read the columns of one table");
    const auto row = static_cast<std::size_t>(pos_);
    if (deleted_[row])
        return fail("the current record has been deleted");
    const std::string sql = "DELETE FROM " + quoteIdent(table_) + " WHERE rowid = ?";
    StmtGuard g;
    int rc = sqlite3_prepare_v2(db_->db_, sql.c_str(), -1, &g.st, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(g.st, 1, rowids_[row]);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(g.st);
    if (rc != SQLITE_DONE) {
        db_->setErrorFromHandle(rc);
        return false;
    }
    if (sqlite3_changes(db_->db_) != 1)
        return fail("the current record no longer exists");
    // The row stays readable in this record set so a loop over it goes on with the next one.
    deleted_[row] = true;
    return true;
}

void RecordSet::Close()
{
    cells_.clear();
    rowids_.clear();
    deleted_.clear();
    edits_.clear();
    pos_ = 0;
}

// ---- Database ----------------------------------------------------------------------------------

Database::Database() = default;

Database::~Database()
{
    Close();
}

void Database::setError(int code, const std::string &message)
{
    errorCode_ = code == 0 ? SQLITE_ERROR : code;
    errorMessage_ = message;
}

void Database::setErrorFromHandle(int code)
{
    if (db_ != nullptr && sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_COMMITHOOK) {
        if (const std::string gone = filesGone(); !gone.empty()) {
            setError(SQLITE_READONLY_DBMOVED, gone);
            return;
        }
    }
    setError(code, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
}

std::string Database::HandleErrorMessage() const
{
    if (db_ == nullptr)
        return "database not connected";
    if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_COMMITHOOK) {
        if (std::string gone = filesGone(); !gone.empty())
            return gone;
    }
    return sqlite3_errmsg(db_);
}

void Database::clearError()
{
    errorCode_ = 0;
    errorMessage_.clear();
}

DatabaseError Database::ErrorKind() const
{
    if (errorCode_ == 0)
        return DatabaseError::None;
    if (errorCode_ == SQLITE_READONLY_DBMOVED)
        return DatabaseError::Moved;
    switch (errorCode_ & 0xff) {
    case SQLITE_NOTADB:
        return DatabaseError::NotADatabase;
    case SQLITE_CANTOPEN:
        return DatabaseError::CannotOpen;
    case SQLITE_READONLY:
        return DatabaseError::ReadOnly;
    default:
        return DatabaseError::Other;
    }
}

std::string Database::ErrorKindMessage(DatabaseError kind)
{
    switch (kind) {
    case DatabaseError::NotADatabase:
        return sqlite3_errstr(SQLITE_NOTADB);
    case DatabaseError::CannotOpen:
        return sqlite3_errstr(SQLITE_CANTOPEN);
    case DatabaseError::ReadOnly:
        return sqlite3_errstr(SQLITE_READONLY);
    default:
        return {};
    }
}

bool Database::IsConnected() const
{
    return db_ != nullptr;
}

bool Database::registerFile(const std::string &path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0) {
        setError(SQLITE_CANTOPEN, "unable to open database file: " + path);
        return false;
    }
    const detail::FileKey database = detail::KeyOf(st);
    std::string journalMode;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        if (const unsigned char *mode = sqlite3_column_text(stmt, 0))
            journalMode = reinterpret_cast<const char *>(mode);
    }
    sqlite3_finalize(stmt);
    // A read opens the -wal and its index, so that they are there to be recorded.
    sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);

    // SQLite names the journal files after the file's full name, links in its path followed.
    const char *full = sqlite3_db_filename(db_, "main");
    const std::string gone = detail::AddConnection(database, full != nullptr && *full != '\0' ? full : path,
                                                   equalsNoCase(journalMode, "wal"));
    path_ = path;
    fileDevice_ = database.device;
    fileInode_ = database.inode;
    registered_ = true;
    sqlite3_commit_hook(db_, &Database::refuseCommitToGoneFiles, this);
    if (!gone.empty()) {
        setError(SQLITE_READONLY_DBMOVED, gone);
        return false;
    }
    return true;
}

std::vector<OpenedDatabaseFile> Database::OpenedFiles()
{
    return detail::OpenedDatabaseFiles();
}

std::string Database::filesGone() const
{
    if (!registered_)
        return {};
    return detail::WhyNotWritable({fileDevice_, fileInode_});
}

int Database::refuseCommitToGoneFiles(void *self)
{
    // Non-zero turns the commit into a rollback: nothing is written to files that are gone.
    return static_cast<const Database *>(self)->filesGone().empty() ? 0 : 1;
}

void Database::Close()
{
    // A statement left unfinalized would keep the connection, and its descriptors, open.
    finalizeKept();
    if (db_ != nullptr) {
        sqlite3_close_v2(db_); // an open transaction is rolled back
        db_ = nullptr;
    }
    if (registered_) {
        detail::RemoveConnection({fileDevice_, fileInode_});
        registered_ = false;
    }
    path_.clear();
}

namespace {

// Settings for several connections to one file at once.
void configure(sqlite3 *db)
{
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
}

} // namespace

namespace {

// A connection opened and asked one real question: opening reads nothing, and a query finds out
// whether the file holds a database before anything is written to it.
struct Probed
{
    sqlite3 *db = nullptr;
    int code = SQLITE_OK;
    std::string why;
};

// first: a statement that runs before the question (a setting that must come before the first read).
Probed openProbed(const std::string &name, int flags, bool systemWords, const char *first = nullptr)
{
    Probed p;
    int rc = sqlite3_open_v2(name.c_str(), &p.db, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(p.db, kBusyTimeoutMs);
        // A connection that only reads writes nothing when it closes either (as the file's last
        // user, SQLite would checkpoint the -wal into it).
        if ((flags & SQLITE_OPEN_READONLY) != 0)
            sqlite3_db_config(p.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        if (first != nullptr)
            rc = sqlite3_exec(p.db, first, nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(p.db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        p.code = p.db != nullptr ? sqlite3_errcode(p.db) : rc;
        p.why = p.db != nullptr ? sqlite3_errmsg(p.db) : sqlite3_errstr(rc);
        if (const int err = p.db != nullptr ? sqlite3_system_errno(p.db) : 0;
            systemWords && err != 0 && (p.code & 0xff) == SQLITE_CANTOPEN)
            p.why += " (" + SystemWords(err) + ")";
        sqlite3_close_v2(p.db);
        p.db = nullptr;
    }
    return p;
}

} // namespace

bool Database::fileToOpen(const std::string &path, bool refuseGone)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(SQLITE_CANTOPEN, "unable to open database file: " + path);
        return false;
    }
    // A new connection would share what the open ones to the file use.
    if (refuseGone) {
        if (const std::string gone = detail::WhyNotWritable(detail::KeyOf(st)); !gone.empty()) {
            setError(SQLITE_READONLY_DBMOVED, gone);
            return false;
        }
    }
    return true;
}

bool Database::openRegistered(const std::string &path, int flags, bool configured)
{
    if (!fileToOpen(path, true))
        return false;
    const Probed p = openProbed(path, flags, false);
    if (p.db == nullptr) {
        setError(p.code, p.why);
        return false;
    }
    if (configured)
        configure(p.db);
    db_ = p.db;
    if (!registerFile(path)) {
        Close();
        return false;
    }
    return true;
}

bool Database::startOver()
{
    // SQLite's locks go on descriptions of their own from the process's first database on: the
    // framework's start-up switches them on, and this for a program that opens one before it.
    detail::KeepSQLiteLocksOnOwnDescriptions();
    Close();
    clearError();
    if (!DatabaseFile.IsValid()) {
        setError(SQLITE_MISUSE, "no database file given");
        return false;
    }
    return true;
}

bool Database::Connect()
{
    if (!startOver())
        return false;
    return openRegistered(DatabaseFile.AbsolutePath(), SQLITE_OPEN_READWRITE, true);
}

bool Database::connectForCopy(const std::string &path)
{
    Close();
    clearError();
    return openRegistered(path, SQLITE_OPEN_READONLY, false);
}

bool Database::ConnectReadOnly()
{
    if (!startOver())
        return false;
    const std::string path = DatabaseFile.AbsolutePath();
    if (!fileToOpen(path, false))
        return false;
    // A database in WAL mode whose -wal is not there is all in its file: read as a file that does
    // not change, it gets no -wal or -shm beside it. One whose -wal is there is read through it,
    // as it may hold what was committed last.
    struct stat journal
    {
    };
    const bool wal = ::stat((path + "-wal").c_str(), &journal) == 0;
    const bool shm = ::stat((path + "-shm").c_str(), &journal) == 0;
    const bool immutable = !wal && walModeByHeader(path);
    const std::string uri = "file:" + uriPath(path) + (immutable ? "?immutable=1" : "?mode=ro");
    // A -wal without a -shm (files copied without it, a program that left them in a crash, a -shm
    // removed): SQLite would make a -shm to read the -wal through, and leave it behind. Its index of
    // the -wal is kept in the connection's own memory instead, which SQLite does only while the
    // connection holds the file for itself (exclusive locking): no other connection has the file
    // open then, so none uses a -shm that is not there any more, and none opens it during the look.
    // A file in use, or one this process may not lock so (one this user may only read), is refused.
    const bool ownIndex = wal && !shm;
    const Probed p = openProbed(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, true,
                                ownIndex ? "PRAGMA locking_mode=EXCLUSIVE" : nullptr);
    if (p.db == nullptr && ownIndex && (p.code & 0xff) == SQLITE_IOERR) {
        const std::string why = "unable to read its -wal [" + path +
                                "-wal] without a -shm beside it, which needs the "
                                "right to write the database file (" +
                                p.why + ")";
        setError(SQLITE_CANTOPEN, why);
        return false;
    }
    if (p.db == nullptr) {
        setError(p.code, p.why);
        return false;
    }
    db_ = p.db;
    path_ = path;
    return true;
}

bool Database::CreateDatabaseFile()
{
    if (!startOver())
        return false;
    const std::string path = DatabaseFile.AbsolutePath();
    // Made exclusively, so an existing file is never taken over or overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        setError(SQLITE_CANTOPEN, "cannot create database file: " + SystemWords(err) + ": " + path);
        return false;
    }
    ::close(fd);
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        configure(db);
        // Writes the file header, so the new file is a database also for other programs.
        rc = sqlite3_exec(db, "PRAGMA user_version=0; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        setError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        ::unlink(path.c_str());
        return false;
    }
    db_ = db;
    if (!registerFile(path)) {
        Close();
        return false;
    }
    return true;
}

namespace {
Database::BeforeStatementHook &beforeStatementHook()
{
    static Database::BeforeStatementHook hook;
    return hook;
}
void runBeforeStatementHook(const Database &db)
{
    if (beforeStatementHook())
        beforeStatementHook()(db);
}
} // namespace

void Database::SetBeforeStatementHook(BeforeStatementHook hook)
{
    beforeStatementHook() = std::move(hook);
}

bool Database::prepare_and_run(const std::string &sql, const std::vector<SQLValue> &params, RecordSet *out)
{
    runBeforeStatementHook(*this);
    clearError();
    if (db_ == nullptr) {
        setError(SQLITE_MISUSE, "database not connected");
        return false;
    }
    if (out == nullptr) {
        if (sqlite3_stmt *st = kept(sql))
            return runKept(st, params);
    }
    std::size_t nextParam = 0;
    const char *tail = sql.c_str();
    bool first = true;
    while (tail != nullptr && *tail != '\0') {
        StmtGuard g;
        const char *rest = nullptr;
        bool editable = false;
        EditPlan plan;
        if (out != nullptr && first && planEdit(sql, plan)) {
            // Try the select with the rowid added; fall back to the statement as written.
            if (sqlite3_prepare_v2(db_, plan.rewritten.c_str(), -1, &g.st, &rest) == SQLITE_OK && g.st != nullptr)
                editable = onlyBlanks(rest);
            if (!editable) {
                sqlite3_finalize(g.st);
                g.st = nullptr;
            }
        }
        if (g.st == nullptr) {
            const int rc =
                sqlite3_prepare_v3(db_, tail, -1, out == nullptr ? SQLITE_PREPARE_PERSISTENT : 0, &g.st, &rest);
            if (rc != SQLITE_OK) {
                setErrorFromHandle(rc);
                return false;
            }
        } else {
            rest = nullptr; // the rewritten text held the whole statement
        }
        tail = rest;
        if (g.st == nullptr)
            continue; // blanks or a comment
        if (out != nullptr && !first) {
            setError(SQLITE_MISUSE, "a select must be a single statement");
            return false;
        }
        if (out == nullptr && first && onlyBlanks(tail)) {
            // The whole text is this one statement: it is kept for the next call with this text.
            sqlite3_stmt *st = std::exchange(g.st, nullptr);
            const bool ok = runKept(st, params);
            keep(sql, st);
            return ok;
        }
        first = false;

        // The values stay as they are until the statement is finalized, at the end of this call.
        if (!bindAll(g.st, params, nextParam))
            return false;
        if (out != nullptr) {
            if (tail != nullptr && !onlyBlanks(tail)) {
                setError(SQLITE_MISUSE, "a select must be a single statement");
                return false;
            }
            if (nextParam != params.size()) {
                setError(SQLITE_RANGE, "more values given than the statement has parameters");
                return false;
            }
            int nCols = sqlite3_column_count(g.st);
            if (editable) {
                --nCols; // the rowid column added last
                // Every field must come straight from the one table, else the rowid means nothing.
                for (int c = 0; c < nCols && editable; ++c) {
                    const char *t = sqlite3_column_table_name(g.st, c);
                    const char *d = sqlite3_column_database_name(g.st, c);
                    editable = t && d && equalsNoCase(t, plan.table) && std::strcmp(d, "main") == 0;
                }
                if (editable)
                    out->table_ = plan.table;
            }
            for (int c = 0; c < nCols; ++c) {
                const char *name = sqlite3_column_name(g.st, c);
                const char *origin = sqlite3_column_origin_name(g.st, c);
                out->names_.emplace_back(name ? name : "");
                out->origins_.emplace_back(origin ? origin : (name ? name : ""));
            }
            int rc = SQLITE_OK;
            while ((rc = sqlite3_step(g.st)) == SQLITE_ROW) {
                for (int c = 0; c < nCols; ++c)
                    out->cells_.push_back(DatabaseField{std::string{}, columnValue(g.st, c)});
                out->rowids_.push_back(editable ? sqlite3_column_int64(g.st, nCols) : 0);
                out->deleted_.push_back(false);
            }
            if (rc != SQLITE_DONE) {
                setErrorFromHandle(rc);
                return false;
            }
            if (!editable)
                out->table_.clear();
            return true;
        }
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(g.st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            setErrorFromHandle(rc);
            return false;
        }
    }
    if (nextParam != params.size()) {
        setError(SQLITE_RANGE, "more values given than the statement has parameters");
        return false;
    }
    return true;
}

bool Database::bindAll(sqlite3_stmt *st, const std::vector<SQLValue> &params, std::size_t &next)
{
    const int nBind = sqlite3_bind_parameter_count(st);
    for (int k = 1; k <= nBind; ++k) {
        if (next >= params.size()) {
            setError(SQLITE_RANGE, "too few values for the statement's parameters");
            return false;
        }
        const int rc = bindValue(st, k, params[next++], false);
        if (rc != SQLITE_OK) {
            setErrorFromHandle(rc);
            return false;
        }
    }
    return true;
}

bool Database::runKept(sqlite3_stmt *st, const std::vector<SQLValue> &params)
{
    std::size_t next = 0;
    bool ok = bindAll(st, params, next);
    if (ok) {
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            setErrorFromHandle(rc); // before the reset, while the connection still tells this error
            ok = false;
        }
    }
    // Kept, it holds no lock, no read of the file and none of the caller's values.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (ok && next != params.size()) {
        setError(SQLITE_RANGE, "more values given than the statement has parameters");
        ok = false;
    }
    return ok;
}

sqlite3_stmt *Database::kept(const std::string &sql)
{
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->sql == sql) {
            std::rotate(kept_.begin(), it, std::next(it)); // the last used first
            return kept_.front().st;
        }
    }
    return nullptr;
}

void Database::keep(const std::string &sql, sqlite3_stmt *st)
{
    if (kept_.size() >= kKeptStatements) { // the one used longest ago goes
        sqlite3_finalize(kept_.back().st);
        kept_.pop_back();
    }
    kept_.insert(kept_.begin(), KeptStatement{sql, st});
}

void Database::finalizeKept()
{
    for (const KeptStatement &k : kept_)
        sqlite3_finalize(k.st);
    kept_.clear();
}

bool Database::SQLExecute(const std::string &sql, const std::vector<SQLValue> &params)
{
    return prepare_and_run(sql, params, nullptr);
}

std::unique_ptr<RecordSet> Database::SQLSelect(const std::string &sql, const std::vector<SQLValue> &params)
{
    auto rs = std::make_unique<RecordSet>();
    rs->db_ = this;
    rs->alive_ = alive_;
    if (!prepare_and_run(sql, params, rs.get()))
        return nullptr;
    if (rs->names_.empty() && !Error()) {
        // Blanks only, or a statement that returns no columns.
        if (sql.find_first_not_of(" \t\r\n;") == std::string::npos) {
            setError(SQLITE_MISUSE, "no statement given");
            return nullptr;
        }
    }
    return rs;
}

bool Database::BeginTransaction(bool immediate)
{
    runBeforeStatementHook(*this);
    clearError();
    if (db_ == nullptr) {
        setError(SQLITE_MISUSE, "database not connected");
        return false;
    }
    const int rc = sqlite3_exec(db_, immediate ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        setErrorFromHandle(rc);
        return false;
    }
    return true;
}

bool Database::InTransaction() const
{
    return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

bool Database::Commit()
{
    return endTransaction("COMMIT");
}

bool Database::Rollback()
{
    return endTransaction("ROLLBACK");
}

bool Database::endTransaction(const char *sql)
{
    runBeforeStatementHook(*this);
    clearError();
    if (db_ == nullptr) {
        setError(SQLITE_MISUSE, "database not connected");
        return false;
    }
    if (sqlite3_get_autocommit(db_) != 0)
        return true; // every statement was committed as it ran
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        setErrorFromHandle(rc);
        return false;
    }
    return true;
}

long long Database::LastRowID() const
{
    return db_ != nullptr ? static_cast<long long>(sqlite3_last_insert_rowid(db_)) : 0;
}

} // namespace fw
