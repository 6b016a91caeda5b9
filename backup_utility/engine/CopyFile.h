#pragma once
// The steps for one entry of a source: a regular file (copied, or kept when unchanged since the
// cut-off) and a link (made again). A copy is written under a temporary name and takes its real
// name only when it is whole; its permission bits follow CopyModes.
#include "CopyCommon.h"

#include <sys/stat.h>

namespace backup::detail {

// Copies the regular file `from` to `to`, or keeps the copy there when the file is unchanged since
// the walk's cut-off. The caller has looked at the exclusion. kNotAFile, with the entry's status
// in `found`, when it is of another kind by now.
double CopyFile(Walk &w, const Source &from, const Target &to, struct stat &found);

// Makes the symbolic link `from` again as `to`, with the same target; the link is never followed.
// An equal link already there is kept. A destination whose file system cannot hold links (exFAT,
// FAT, many network shares) skips it, as a special file is skipped. The caller has looked at the
// exclusion.
double CopyLink(const Walk &w, const Source &from, const Target &to);

// Removes the leftovers of killed runs from a destination folder: entries of the temporary-name
// form that are not folders. A file that another copy holds locked is being written right now
// and stays. Links are removed as links, never followed.
void RemoveLeftovers(int dirFd);

} // namespace backup::detail
