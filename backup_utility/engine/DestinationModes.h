#pragma once
// Whether a destination keeps permissions at all. A USB drive's exFAT or FAT, or a network share,
// gives its entries the permissions it likes and refuses or ignores chmod: there a copy more open
// than its source is not reported. What each file system a run wrote to was found to do is noted
// in the walk (Walk::keepModes), and the run says once that one keeps none.
#include "CopySteps.h"

#include <string>
#include <sys/stat.h>

namespace backup::detail {

// True when the refusal of chmod (err: its errno) for the copy `copy` (open as fd, or -1) shows that
// its file system keeps no permissions: it does not support chmod, or refuses it for a copy this
// user owns that is not made immutable, or refuses it for another user's copy while an entry made
// new in the folder dirFd does not keep the mode it is given. The owner a file system shows is no
// sign either way: a share that maps root to another user shows root's new entries as that user's
// and keeps their modes. Notes the file system in the walk (Walk::foundKeepingNoModes then knows
// it) and, the first time in a run, logs one line (folder: the path of the copy's folder). A
// destination that keeps no permissions gives its copies the permissions it likes: they are not
// reported.
bool refusedChmodMeansNoModes(Walk &w, int dirFd, const struct stat &copy, int fd, int err, const std::string &folder);

} // namespace backup::detail
