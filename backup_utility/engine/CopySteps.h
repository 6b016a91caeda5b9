#pragma once
// The values the copy's steps pass along: the results of a step, the two ends of a step (the
// source entry and the place of its copy), and the run's walk through its source.
#include "CopyCutoff.h"
#include "CopyDatabases.h"
#include "CopyDescriptors.h"
#include "CopyDurability.h"

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace backup {

class BackupHost;

// Result of copy_large besides a byte count.
inline constexpr double kCopyFailed = -1;
inline constexpr double kCopySkipped = -2;

} // namespace backup

namespace backup::detail {

// Result of a file step besides those of copy_large: the entry is no regular file when its turn
// comes (it was replaced by a folder, a link or a special file after its folder was listed).
// Nothing is logged or counted for it yet: the caller takes it as what it is now.
inline constexpr double kNotAFile = -3;

// The source of a step: the entry `name` of the open folder `folder`, `path` naming it in log
// lines.
struct Source
{
    int folder;
    std::string name;
    std::string path;
};

// A source file or folder while a step has it open: its descriptor, its status as opened, and
// its path for log lines.
struct Opened
{
    int fd;
    const struct stat &st;
    const std::string &path;
};

class ListedNames;

// Where a step's copy goes: the entry `name` of the open destination folder `folder`, `path`
// naming it in log lines. folderWritable: the walk found the folder writeable when it entered
// it. listed: the names that folder lists, when the walk keeps them (null: read when needed).
struct Target
{
    int folder;
    std::string name;
    std::string path;
    bool folderWritable = false;
    ListedNames *listed = nullptr;
};

// One run's walk through its source: the task, the cut-off, the file systems it wrote to, the
// databases it copies through SQLite, and the folders it never enters: the destination folder and
// the copy it makes there (a bind mount of the destination inside the source would otherwise be
// copied into itself).
struct Walk
{
    BackupHost &host;
    int t_id;
    // None in a full run, and beneath a folder or link that was moved into place since the cut-off.
    std::optional<Cutoff> since;
    WrittenFileSystems &written;
    std::vector<FileId> avoid;
    // The file systems written to that were found to keep permissions or not (chmod is not
    // supported there, or refused for copies this user owns), and whether the run has said that
    // one keeps none (DestinationModes.h).
    std::vector<std::pair<dev_t, bool>> keepModes{};
    bool noModesSaid = false;
    // The databases this process had open when the walk began (CopyDatabases.h): a file is one of
    // them when its identity is among them, which costs a comparison or two per file.
    std::vector<fw::OpenedDatabaseFile> databases = fw::Database::OpenedFiles();

    bool avoided(const struct stat &st) const;
    // The open database that the file st is, or null.
    const fw::OpenedDatabaseFile *openDatabase(const struct stat &st) const;
    // True when the file system `device` was found to keep no permissions.
    bool foundKeepingNoModes(dev_t device) const;
};

} // namespace backup::detail
