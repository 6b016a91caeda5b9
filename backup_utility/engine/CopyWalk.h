#pragma once
// The walk through a source folder: each folder is made again under the destination, level by
// level, by open handles, and each entry goes to the step for its kind as it is when its turn
// comes.
#include "CopyCommon.h"

#include <sys/stat.h>

namespace backup::detail {

// Copies the open source folder `from` as `to`. top: the task's source folder itself.
void CopyFolder(Walk &w, const Opened &from, const Target &to, bool top);

// Refuses a destination folder that cannot be written: one failed item and one line.
void RefuseFolder(const std::string &path, int t_id);

} // namespace backup::detail
