#pragma once
// The mark an incremental run leaves in its destination folder, telling one drive or share from
// another under the same path (RunRecord.h keeps which mark each successful run wrote to).
#include <string>

namespace backup {

// The name of the small file that holds a destination folder's mark.
inline constexpr const char *kDestinationMarkName = ".backup_utility-destination";

} // namespace backup

namespace backup::detail {

// The mark of the destination folder open as dirFd; "" when it has none.
std::string ReadMark(int dirFd);
// Gives the destination folder open as dirFd a new mark and returns it; "" when it cannot be
// written. The file is written whole under another name first, so it never holds half a mark.
std::string MakeMark(int dirFd);

} // namespace backup::detail
