#pragma once
// The menu bar of backup_utility: "&File" with "Quit", "&Edit" with the standard edit items.
#include "fw/controls.h"

namespace backup {

// The menu bar, built on the first call and kept for the life of the program.
fw::MenuBar &MenuBar1();

} // namespace backup
