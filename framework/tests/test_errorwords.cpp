#include "fw/errorwords.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>

namespace {

// The words are the C library's English ones, also for a number it has no words for, and with
// the program's locale set from the environment (as the window layer sets it).
TEST(ErrorWords, TheSystemsEnglishWordsForEveryNumber)
{
    std::setlocale(LC_ALL, "");
    const struct
    {
        int err;
        const char *words;
    } cases[] = {
        {EIO, "Input/output error"},      {ENOSPC, "No space left on device"},
        {EACCES, "Permission denied"},    {EPERM, "Operation not permitted"},
        {EROFS, "Read-only file system"}, {0, "Success"},
        {99999, "Unknown error 99999"},   {-5, "Unknown error -5"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fw::SystemWords(c.err), c.words) << c.err;
        EXPECT_EQ(fw::ErrnoWithWords(c.err), std::to_string(c.err) + " (" + c.words + ")") << c.err;
    }
    EXPECT_EQ(fw::ErrnoWithWords(EIO), "5 (Input/output error)");
    std::setlocale(LC_ALL, "C");
}

} // namespace
