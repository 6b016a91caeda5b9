#include "TaskDatabaseName.h"

#include "fw/application.h"

namespace backup {
namespace {

std::string &databaseName()
{
    static std::string name{kDatabaseName};
    return name;
}

} // namespace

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

} // namespace backup
