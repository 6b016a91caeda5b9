#pragma once
// The program's table of framework plug-in routines: 47 slots, each looked up by name once at
// start-up. The program calls only a few of them (button captions, the host-name search, MD5);
// a slot that the program calls and that no plug-in supplies is reported at start-up and its
// callers fall back to doing nothing.
#include <array>
#include <string>
#include <vector>

namespace fw {
class PushButton;
}

namespace wizard {

constexpr int kPluginSlots = 47;

struct PluginSlot
{
    const char *name;
    bool calledByProgram; // the program's own code calls it
};

// Slot names in table order; slot 0 is the placeholder "_".
const std::array<PluginSlot, kPluginSlots> &PluginSlotNames();

// Binds every slot by name. Returns the report lines for the called slots that resolved to
// nothing (also written to stderr); the table keeps those slots empty.
std::vector<std::string> BindPluginRoutines();
// True when slot i holds a routine.
bool PluginSlotBound(int slot);
// For tests: forget a routine name, as if no plug-in supplied it (takes effect on the next bind).
void HidePluginRoutineForTesting(const std::string &name);
void ResetPluginRoutinesForTesting();

// ---- The routines the program calls, through the table ----------------------------------
// Bevel-button caption (slot 11). Without the routine nothing is changed.
void SetBevelCaption(fw::PushButton &button, const std::string &caption);
// Regular-expression search (slots 26, 27, 28, 34): True when pattern matches somewhere in
// text. Without the routines it answers False.
bool RegExFinds(const std::string &pattern, const std::string &text);
bool RegExAvailable();
// MD5 digest of a string (slot 45): 16 raw bytes, "" without the routine.
std::string MD5Digest(const std::string &data);

} // namespace wizard
