#pragma once
// The system's words for an error number, as every text of the programs gives them: in English
// whatever the locale, so that a log line or a box reads the same on every machine and a user
// can look the words up.
#include <string>

namespace fw {

// The C library's words for the errno value err ("No space left on device"); "Unknown error
// <err>" for a value it has no words for.
std::string SystemWords(int err);
// The errno value followed by its words: "5 (Input/output error)".
std::string ErrnoWithWords(int err);

} // namespace fw
