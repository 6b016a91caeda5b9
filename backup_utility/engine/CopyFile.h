#pragma once
// The steps for one entry of a source: a regular file (copied, or kept when unchanged since the
// cut-off) and a link (made again). A copy is written under a temporary name (TempNames.h) and
// takes its real name only when it is whole; its permission bits follow CopyModes.
#include "CopySteps.h"

#include <sys/stat.h>

namespace backup::detail {

// What the file step answers: its result (bytes copied, kCopyFailed or kCopySkipped, each logged;
// or kNotAFile, neither logged nor counted) and, with kNotAFile, the entry's status as found then.
struct FileResult
{
    double result;
    struct stat found
    {
    };
};

// Copies the regular file `from` to `to`, or keeps the copy there when the file is unchanged since
// the walk's cut-off. The caller has looked at the exclusion. kNotAFile, with the entry's status,
// when it is of another kind by now.
FileResult CopyFile(Walk &w, const Source &from, const Target &to);

// Makes the symbolic link `from` again as `to`, with the same target; the link is never followed.
// An equal link already there is kept. A destination whose file system cannot hold links (exFAT,
// FAT, many network shares) skips it, as a special file is skipped. The caller has looked at the
// exclusion.
double CopyLink(const Walk &w, const Source &from, const Target &to);

} // namespace backup::detail
