#pragma once
// The two pictures of the task list, loaded from the program's resources by number.
#include "fw/picture.h"

namespace backup {

inline constexpr int kSchedulePicture = 172;
inline constexpr int kLogPicture = 173;

// Registers our drawings under resource numbers 172 and 173.
void RegisterPictures();

// The pictures, loaded on first use and kept; null while the resource cannot be loaded.
const fw::Picture *schedule();
const fw::Picture *Log();

} // namespace backup
