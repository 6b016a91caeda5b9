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
// user owns (any copy, for root) that is not made immutable, or refuses it for another user's copy
// while an entry made new in the folder dirFd does not show this user as its owner with the mode it
// was given. Notes the file system in the walk and, the first time in a run, logs one line (folder:
// the path of the copy's folder; Walk::foundKeepingNoModes then knows it). A destination that keeps
// no permissions gives its copies the permissions it likes: they are not reported.
bool refusedChmodMeansNoModes(Walk &w, int dirFd, const struct stat &copy, int fd, int err, const std::string &folder);

} // namespace backup::detail
