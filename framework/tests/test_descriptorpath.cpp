// Paths of the program's own descriptors (/proc/self/fd/N[/rest]).
#include "fw/descriptorpath.h"

#include <gtest/gtest.h>

namespace {

TEST(DescriptorPathTest, OnlyTheDescriptorFormIsTaken)
{
    // Each case pairs a path with the expected descriptor and remainder; fd -1 marks a path the
    // parser must reject, such as a leading zero, a sign, a trailing or doubled slash, or a number
    // too large for int.
    struct Case
    {
        const char *path;
        int fd; // -1: not a descriptor path
        const char *rest;
    };
    const Case cases[] = {
        {"/proc/self/fd/7", 7, ""},     {"/proc/self/fd/12/a b/c.txt", 12, "a b/c.txt"},
        {"/proc/self/fd/0", 0, ""},     {"/proc/self/fd/", -1, ""},
        {"/proc/self/fd/07", -1, ""},   {"/proc/self/fd/7x", -1, ""},
        {"/proc/self/fd/-1", -1, ""},   {"/proc/self/fd/7/", -1, ""},
        {"/proc/self/fd/7//a", -1, ""}, {"/proc/self/fd/12345678901", -1, ""},
        {"/proc/1/fd/7", -1, ""},       {"/proc/self/fdx/7", -1, ""},
        {"proc/self/fd/7", -1, ""},     {"/tmp/a", -1, ""},
    };
    for (const Case &c : cases) {
        const auto got = fw::ParseDescriptorPath(c.path);
        // For a rejected path, only the absence of a result is checked.
        if (c.fd < 0) {
            EXPECT_FALSE(got) << c.path;
            continue;
        }
        // A failed ASSERT returns from the whole test, so got is never dereferenced while empty,
        // and the remaining cases go unchecked.
        ASSERT_TRUE(got) << c.path;
        EXPECT_EQ(got->fd, c.fd) << c.path;
        EXPECT_EQ(got->rest, c.rest) << c.path;
    }
}

} // namespace
