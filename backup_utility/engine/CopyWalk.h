#pragma once
// The walk through a source folder: each folder is made again under the destination, level by
// level, by open handles, and each entry goes to the step for its kind as it is when its turn
// comes.
#include "CopySteps.h"

namespace backup::detail {

// Copies the open source folder `from` as `to`. top: the task's source folder itself.
void CopyFolder(Walk &w, const Opened &from, const Target &to, bool top);

} // namespace backup::detail
