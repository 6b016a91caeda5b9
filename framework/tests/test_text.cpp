/*
 * Checks the framework's text helpers against tables of inputs and expected results: pattern
 * formatting, reading numbers with Val, number-to-text conversion, field splitting, replacing,
 * UTF-8 aware character functions, MD5 and Base64, the RegEx object and the Random generator. Each
 * table-driven test loops over its cases and puts the failing input into the assertion message, so
 * a failure names its case. Several checks pair two functions, such as Split with Join or Str with
 * Val, and expect one to undo the other.
 */
#include "fw/text.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Rounding follows the digits after the point: 1953.51 with one '#' there gives 1,953.5, and
// 1023.999 with "0.00" carries up to 1024.00. A '#' drops itself when it would be a zero, while a
// '0' still prints, so 5.0 with "00" gives 05.
TEST(Text, FormatPatterns)
{
    struct Case
    {
        double v;
        const char *pattern;
        const char *expected;
    };
    // "%" scales by 100, so 0.25 gives 25%, and the part after ';' is used for negative values
    // with the sign replaced by the parentheses, so -3 gives (3).
    const Case cases[] = {
        {976.76, "#,###.#", "976.8"}, // disk capacity in GB
        {1953.51, "#,###.#", "1,953.5"},
        {500.0, "#,###.#", "500"}, // no bare point when the decimal is zero
        {0.5, "#,###.#", "0.5"},   // a digit before the point
        {-1234.56, "#,###.#", "-1,234.6"},
        {1234567.0, "###,###,###,###,###", "1,234,567"},
        {999.0, "#,###", "999"},
        {1000.0, "#,###", "1,000"},
        {3.14159, "0.00", "3.14"},
        {2.0, "0.00", "2.00"},
        {1.5, "##0.00", "1.50"},
        {1023.999, "###0.00", "1024.00"},
        {5.0, "00", "05"},
        {12.7, "#", "13"},
        {0.0, "#", "0"},
        {-0.04, "0.0", "0.0"}, // no "-0.0"
        {0.25, "#%", "25%"},
        {7.0, "# GB", "7 GB"},  // text around the number is kept
        {-3.0, "#;(#)", "(3)"}, // a section for negative values
    };
    for (const Case &c : cases)
        EXPECT_EQ(fw::Format(c.v, c.pattern), c.expected) << "Format(" << c.v << ", \"" << c.pattern << "\")";
}

TEST(Text, ValReadsTheLeadingNumber)
{
    struct Case
    {
        const char *text;
        double expected;
    };
    // Val reads as much number as it can: "1e" stops before the unfinished exponent and gives 1,
    // "1,000" stops at the comma, "12.34.56" at the second point, and "0x10" reads only the
    // leading 0. The prefixes &h, &b and &o select base 16, 2 and 8 in either case, and
    // "&hFFFFFFFF" is read as 4294967295, not as -1.
    const Case cases[] = {
        {"192", 192},        {"  42abc", 42}, {"-3.5", -3.5},
        {"1e3", 1000},       {"1e", 1},       {"", 0},
        {"abc", 0},          {"&hFF", 255},   {"&h1f", 31},
        {"&HfFfF", 65535},   {"&hZZ", 0},     {"&b101", 5},
        {"&o17", 15},        {".5", 0.5},     {"+7", 7},
        {"1,000", 1},        {"0x10", 0},     {"&hFFFFFFFF", 4294967295.0},
        {"12.34.56", 12.34},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(fw::Val(c.text), c.expected) << "Val(\"" << c.text << "\")";
}

TEST(Text, NumbersToText)
{
    EXPECT_EQ(fw::Hex(0), "0");
    EXPECT_EQ(fw::Hex(255), "FF") << "upper case, no leading zeros";
    EXPECT_EQ(fw::Hex(0x1A2B3C), "1A2B3C");
    // Casting -1 to unsigned long long sets all 64 bits, so Hex must treat its argument as
    // unsigned and give sixteen F digits.
    EXPECT_EQ(fw::Hex(static_cast<unsigned long long>(-1LL)), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(fw::Str(42LL), "42");
    EXPECT_EQ(fw::Str(-7), "-7") << "int must pick the integer form";
    EXPECT_EQ(fw::Str(3.0), "3") << "a whole double has no point";
    EXPECT_EQ(fw::Str(0.1), "0.1");
    EXPECT_EQ(fw::Str(-2.5), "-2.5");
    EXPECT_EQ(fw::Str(true), "True") << "the framework's Boolean text";
    EXPECT_EQ(fw::Str(false), "False");
    // Exact equality rather than EXPECT_DOUBLE_EQ: Str must write enough digits for Val to recover
    // the very same double.
    EXPECT_EQ(fw::Val(fw::Str(1234.5678)), 1234.5678) << "Str and Val must round-trip";
}

TEST(Text, FieldsAndSplitting)
{
    struct Case
    {
        const char *text;
        const char *sep;
        int count;
        std::vector<std::string> fields;
    };
    // Empty fields are kept: "a,,b," has four, the one between the commas and the one after the
    // last comma, while the empty text has none, so Split gives an empty vector. A separator may
    // be several characters, as CR LF.
    const Case cases[] = {
        {"192.168.1.10", ".", 4, {"192", "168", "1", "10"}},
        {"a,,b,", ",", 4, {"a", "", "b", ""}},
        {"one", ",", 1, {"one"}},
        {"", ",", 0, {}},
        {"*.tmp\r\n*.bak", "\r\n", 2, {"*.tmp", "*.bak"}},
        {"00-11-22-33-44-55", "-", 6, {"00", "11", "22", "33", "44", "55"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fw::CountFields(c.text, c.sep), c.count) << "CountFields(\"" << c.text << "\")";
        for (std::size_t i = 0; i < c.fields.size(); ++i)
            EXPECT_EQ(fw::NthField(c.text, c.sep, static_cast<int>(i) + 1), c.fields[i])
                << "NthField(\"" << c.text << "\", " << i + 1 << ")";
        // For the empty text c.count + 1 is 1, so this also checks that the first field of nothing
        // is empty.
        EXPECT_EQ(fw::NthField(c.text, c.sep, c.count + 1), "") << "a field past the last is empty";
        EXPECT_EQ(fw::NthField(c.text, c.sep, 0), "") << "fields count from 1";
        EXPECT_EQ(fw::Split(c.text, c.sep), c.fields) << "Split(\"" << c.text << "\")";
        // Skipped for the empty text, whose field list is empty and so is left out of the Join
        // round-trip.
        if (!c.fields.empty()) {
            EXPECT_EQ(fw::Join(c.fields, c.sep), c.text) << "Join must undo Split";
        }
    }
}

TEST(Text, ReplacingAndLineEndings)
{
    EXPECT_EQ(fw::ReplaceAll("it's Bob's", "'", " "), "it s Bob s") << "apostrophes replaced by blanks";
    // After "aa" is replaced the search goes on behind it, so the overlapping match starting at
    // the second 'a' is not taken.
    EXPECT_EQ(fw::ReplaceAll("aaa", "aa", "b"), "ba") << "non-overlapping, left to right";
    EXPECT_EQ(fw::ReplaceAll("abc", "", "x"), "abc") << "an empty search text changes nothing";
    EXPECT_EQ(fw::Replace("a-b-c", "-", "+"), "a+b-c") << "Replace changes the first only";
    EXPECT_EQ(fw::ReplaceLineEndings("a\r\nb\rc\nd\n", ","), "a,b,c,d,") << "CR LF, CR and LF each count once";
    EXPECT_EQ(fw::ReplaceLineEndings("1.1.1.1\n8.8.8.8", "\r\n"), "1.1.1.1\r\n8.8.8.8");
    EXPECT_EQ(fw::ReplaceLineEndings("\n\r", "|"), "||") << "LF then CR are two line endings";
    EXPECT_EQ(fw::Trim(" \t x y \r\n"), "x y");
}

TEST(Text, CharactersSearchAndCase)
{
    // ü, ß and ö take two bytes each, so counts differ: "aus" is character 7 but byte 9, and a
    // search from character 8 starts at its 'u' and misses it. Positions count from 1 and 0 means
    // not found.
    const std::string s = "Grüße aus Köln"; // UTF-8
    EXPECT_EQ(fw::Len(s), 14) << "length counts characters, not bytes";
    EXPECT_EQ(fw::Left(s, 4), "Grüß");
    EXPECT_EQ(fw::Right(s, 4), "Köln");
    EXPECT_EQ(fw::Mid(s, 3, 3), "üße");
    EXPECT_EQ(fw::Mid(s, 11), "Köln") << "Mid without a length runs to the end";
    EXPECT_EQ(fw::Mid(s, 40), "");
    EXPECT_EQ(fw::InStr(s, "KÖLN"), 11) << "InStr is case-insensitive and counts characters";
    EXPECT_EQ(fw::InStr(s, "aus", 8), 0) << "search starts at the given position";
    EXPECT_EQ(fw::InStr(s, "xyz"), 0);
    EXPECT_EQ(fw::InStrB(s, "aus"), 9) << "InStrB counts bytes and is exact";
    EXPECT_EQ(fw::InStrB(s, "AUS"), 0);
    EXPECT_EQ(fw::Uppercase("abc-äöü"), "ABC-ÄÖÜ");
    EXPECT_EQ(fw::Lowercase("ABC"), "abc");
    // Mode 0 compares bytes: 'a' is 97 and 'A' is 65, so "abc" sorts after "ABC".
    EXPECT_EQ(fw::StrComp("abc", "ABC", 0), 1) << "binary comparison: lower case sorts after upper";
    EXPECT_EQ(fw::StrComp("abc", "ABC", 1), 0) << "text comparison ignores case";
    EXPECT_EQ(fw::StrComp("a", "b", 1), -1);
    // A lone 0xE9 byte is not a valid UTF-8 sequence, so Len counts it as one character and
    // Uppercase leaves it as it is.
    const std::string latin1 = "caf\xE9"; // not UTF-8: handled byte by byte, never mangled
    EXPECT_EQ(fw::Len(latin1), 4);
    EXPECT_EQ(fw::Uppercase(latin1), "CAF\xE9");
    EXPECT_EQ(fw::Right(latin1, 1), "\xE9");
    EXPECT_EQ(fw::Chr(10), "\n");
    // Chr takes a code point and returns its UTF-8 encoding, so 0xE9 becomes two bytes here,
    // unlike the single raw byte in latin1 above.
    EXPECT_EQ(fw::Chr(0xE9), "é");
}

TEST(Text, DigestsAndEncodings)
{
    // MD5 returns the raw digest bytes; EncodeHex turns them into upper-case hex so they can be
    // compared with text.
    EXPECT_EQ(fw::EncodeHex(fw::MD5("")), "D41D8CD98F00B204E9800998ECF8427E") << "MD5 of the empty text";
    EXPECT_EQ(fw::EncodeHex(fw::MD5("abc")), "900150983CD24FB0D6963F7D28E17F72") << "MD5 of \"abc\"";
    EXPECT_EQ(fw::MD5(std::string(1000, '\0')).size(), 16u) << "raw 16-byte digest";
    EXPECT_EQ(fw::EncodeBase64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(fw::EncodeBase64("admin:pass word"), "YWRtaW46cGFzcyB3b3Jk");
    // The explicit length 12 keeps the leading zero byte and all that follows it; built from the
    // literal alone the string would end at that zero.
    const std::string bin{"\0\xff\x10 binary\r\n", 12};
    EXPECT_EQ(fw::DecodeBase64(fw::EncodeBase64(bin)), bin) << "Base64 must round-trip bytes";
    const std::string longText(100, 'x');
    // 100 bytes encode to 136 Base64 characters, so at width 76 there is exactly one break, right
    // after the 76th character.
    const std::string wrapped = fw::EncodeBase64(longText, 76);
    EXPECT_EQ(wrapped.find("\r\n"), 76u) << "lines wrap at the given width";
    EXPECT_EQ(fw::DecodeBase64(wrapped), longText) << "wrapped text decodes";
    EXPECT_EQ(fw::EncodeBase64(longText, 0).find('\n'), std::string::npos) << "0 means no wrapping";
}

TEST(Text, RegularExpressions)
{
    // The pattern, replacement and case flag are plain fields read by each later Search or
    // Replace, so the test changes them between calls.
    fw::RegEx re;
    re.SearchPattern = "(\\d+)\\.(\\d+)";
    const std::string target = "Köln 10.25 and 3.4";
    auto m = re.Search(target);
    ASSERT_TRUE(m) << "no match found";
    EXPECT_TRUE(m->Found);
    EXPECT_EQ(m->SubExpressionCount, 3) << "whole match and two groups";
    EXPECT_EQ(m->SubExpressionString(0), "10.25");
    EXPECT_EQ(m->SubExpressionString(2), "25");
    EXPECT_EQ(m->SubExpressionStartB(0), 6) << "offsets count bytes (ö is two bytes)";
    // Starts at byte 6 + 5 = 11, just after "10.25", so the next match is "3.4".
    auto next = re.Search(target, m->SubExpressionStartB(0) + static_cast<int>(m->SubExpressionString(0).size()));
    ASSERT_TRUE(next) << "search from a byte offset";
    EXPECT_EQ(next->SubExpressionString(0), "3.4");
    EXPECT_FALSE(re.Search("no digits")) << "no match gives null";

    re.SearchPattern = "köln";
    EXPECT_TRUE(re.Search(target)) << "searches ignore case unless asked";
    re.CaseSensitive = true;
    EXPECT_FALSE(re.Search(target)) << "CaseSensitive must be honoured";

    re.SearchPattern = "(\\w+)@(\\w+)";
    // \2 and $1 both name captured groups: for "a@b" group 1 is a and group 2 is b, giving "b at
    // a".
    re.ReplacementPattern = "\\2 at $1";
    // Set back because CaseSensitive was turned on above.
    re.CaseSensitive = false;
    EXPECT_EQ(re.Replace("a@b, c@d"), "b at a, c@d") << "Replace changes the first match";
    EXPECT_EQ(re.Replace("a@b, c@d", true), "b at a, d at c") << "Replace all";
    re.SearchPattern = "(unclosed";
    EXPECT_FALSE(re.Search("(unclosed")) << "a bad pattern finds nothing and does not crash";
}

TEST(Text, RandomStaysInRange)
{
    // InRange includes both ends: 2000 draws from the five values -2 to 2 must hit each one, so a
    // generator that never returned an end value fails the size check.
    fw::Random r;
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int v = r.InRange(-2, 2);
        ASSERT_GE(v, -2);
        ASSERT_LE(v, 2);
        seen.insert(v);
        const double d = r.Number();
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
    EXPECT_EQ(seen.size(), 5u) << "every value of a small range turns up";
}

} // namespace
