#include "DatabaseLook.h"

#include "TaskDatabaseName.h"
#include "TaskTables.h"

#include "fw/database.h"
#include "fw/errorwords.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace backup {
namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The columns of a table of the database (lower-case); none when it cannot be read.
std::set<std::string> columnsOf(fw::Database &db, const std::string &table)
{
    std::set<std::string> out;
    auto rs = db.SQLSelect("select name from pragma_table_info(?)", {table});
    for (; rs && !rs->EOF(); rs->MoveNext())
        out.insert(lowered(rs->IdxField(1).StringValue()));
    return out;
}

// A column of ours that the table lacks, the first by name (lower-case, as SQLite compares
// them); none when it has them all.
std::string lackedColumn(const TaskTable &ours, const std::set<std::string> &has)
{
    std::set<std::string> wanted;
    for (const TaskColumn &column : ours.columns)
        wanted.insert(lowered(column.name));
    for (const std::string &name : wanted) {
        if (has.count(name) == 0)
            return name;
    }
    return {};
}

const TaskTable *ourTable(const std::string &name)
{
    for (const TaskTable &table : TaskTables()) {
        if (table.name == name)
            return &table;
    }
    return nullptr;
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

    std::string other; // the first thing in it that is not the program's
    int ours = 0;
    for (const auto &[type, name] : objects) {
        if (name.rfind("sqlite_", 0) == 0)
            continue; // SQLite's own
        if (type == "index" && name == kLogIndexName)
            continue;
        const TaskTable *table = ourTable(name);
        if (type != "table" || table == nullptr) {
            if (other.empty())
                other = "the " + type + " \"" + name + "\"";
            continue;
        }
        // A table of the program's name that the program cannot use: it is not the program's.
        if (const std::string lacked = lackedColumn(*table, columnsOf(db, name)); !lacked.empty())
            return {DatabaseFileKind::Foreign, "its table \"" + name + "\" has no column \"" + lacked + "\"", {}};
        ++ours;
    }
    std::vector<const char *> lacking;
    for (const TaskTable &t : TaskTables()) {
        if (std::none_of(objects.begin(), objects.end(),
                         [&t](const auto &o) { return o.first == "table" && o.second == t.name; }))
            lacking.push_back(t.create.c_str());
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

} // namespace backup
