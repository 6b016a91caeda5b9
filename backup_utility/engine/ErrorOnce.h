#pragma once
// Error boxes of the writers that work by themselves (the log, the schedule check, the worker),
// whose errors may come again and again: each is told once, and a database that cannot be
// written is told once for as long as it stays so.
#include <string>

namespace backup {

class BackupHost;

// A message box (through the host) for an error of such a writer: the same text is shown once
// while its box is up and not again within kRepeatQuietSeconds (on the framework's clock) after
// it closed. While the database cannot be written at all (WhyNotWritten), every such error is
// that one cause: the user is told once what it is and what to do (CannotBeWrittenText), and no
// box comes back while it stays so. Returns True when a box was shown.
inline constexpr int kRepeatQuietSeconds = 10;
bool ShowErrorOnce(BackupHost &host, const std::string &text);
// With a beep before the box, both only when the box is shown.
bool BeepAndShowErrorOnce(BackupHost &host, const std::string &text);
// A write of the program reached the database (WriteAndCommit, the log's lines). Once it can be
// written again, the user is told again should it become read-only once more.
void NoteDatabaseWritten();
// Forgets the boxes shown so far (tests start each case afresh).
void ForgetShownErrors();

} // namespace backup
