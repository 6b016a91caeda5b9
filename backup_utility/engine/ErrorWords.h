#pragma once
// Error codes as log lines show them: the code, which other tools and earlier logs read, followed
// by the system's words for it, which a user can act on ("-34 (No space left on device)").
#include "fw/errorwords.h"

#include <string>

namespace backup {

// The system's words for an errno value, the framework's (English whatever the locale).
using fw::SystemWords;
// "<code> (<words>)".
std::string CodeWithWords(int code, const std::string &words);
// A code that is the negated errno of a call (-13): "-13 (Permission denied)".
std::string ErrnoCode(int negatedErrno);
// A code of the BigFileIO stream: the file system's negative codes, each of which stands for one
// or more errno values (-34 for a full disk, a full quota and a file too large; -54 for a refusal
// by the file's rights and one by the system). `seen` is the errno that the failing call left
// (0 when not known): its words are given when it is one the code stands for, otherwise the words
// of the code's usual errno.
std::string StreamCode(int code, int seen);

} // namespace backup
