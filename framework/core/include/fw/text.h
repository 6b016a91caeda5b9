#pragma once
#include "fw/core.h"
#include <concepts>
#include <memory>

namespace fw {

// Text helpers named as the programs use them. Texts are UTF-8 byte strings; positions and
// lengths (Left, Right, Mid, Len, InStr) count characters, or bytes in text that is not valid
// UTF-8. Field functions: CountFields("") is 0; a field past the last is "". ReplaceAll and
// Replace match exactly (case-sensitive). Format: '#' and '0' digits, ',' grouping, '.' point,
// '%' percent, other text kept; at least one digit before the point; a point only with digits
// after it; an optional second ";" section for negative values. Decimal text is C locale.
std::string Uppercase(const std::string &s);
std::string Lowercase(const std::string &s);
std::string Trim(const std::string &s);
int StrComp(const std::string &a, const std::string &b, int mode = 0); // 0 binary, 1 text (case-insensitive)
double Val(const std::string &s); // leading number; "&h1F" and "&b101" read as hex/binary
std::string Str(double v);
std::string Str(long long v);
// Any other integer type; a Boolean gives the framework's text "True" / "False".
template <std::integral T> std::string Str(T v)
{
    if constexpr (std::same_as<T, bool>)
        return v ? "True" : "False";
    else if constexpr (std::is_signed_v<T>)
        return Str(static_cast<long long>(v));
    else
        return std::to_string(v);
}
std::string Hex(unsigned long long v); // upper-case, no leading zeros
// Format with a pattern such as "#,###.#", "0.00", "#", "00".
std::string Format(double v, const std::string &pattern);
std::string Left(const std::string &s, int n);
std::string Right(const std::string &s, int n);
std::string Mid(const std::string &s, int start1, int len = -1); // 1-based
long long Len(const std::string &s);                             // characters (bytes when the text is not UTF-8)
std::string Chr(unsigned codePoint);                             // UTF-8 text of one character
int InStr(const std::string &s, const std::string &find, int start1 = 1);  // 0 when absent (case-insensitive)
int InStrB(const std::string &s, const std::string &find, int start1 = 1); // binary
int CountFields(const std::string &s, const std::string &sep);
std::string NthField(const std::string &s, const std::string &sep, int n); // 1-based
std::vector<std::string> Split(const std::string &s, const std::string &sep);
std::string Join(const std::vector<std::string> &parts, const std::string &sep);
std::string ReplaceAll(const std::string &s, const std::string &find, const std::string &repl);
std::string Replace(const std::string &s, const std::string &find, const std::string &repl); // first only
// Converts every CR, LF or CRLF to the given line ending.
std::string ReplaceLineEndings(const std::string &s, const std::string &eol);
std::string EndOfLine(); // "\n"

// MD5 digest (16 raw bytes) of a byte string.
std::string MD5(const std::string &data);
std::string EncodeBase64(const std::string &data, int lineWrap = 76);
std::string DecodeBase64(const std::string &text);
std::string EncodeHex(const std::string &data);

// Random numbers.
class Random
{
  public:
    Random();
    int InRange(int lo, int hi);
    double Number();
};

// Regular-expression search (PCRE-like syntax, via QRegularExpression).
class RegExMatch
{
  public:
    bool Found = false;
    int SubExpressionCount = 0;
    std::string SubExpressionString(int i) const;
    int SubExpressionStartB(int i) const;
    std::vector<std::string> subs;
    std::vector<int> starts;
};
class RegEx
{
  public:
    std::string SearchPattern;
    std::string ReplacementPattern;
    bool CaseSensitive = false;
    // Returns the first match of SearchPattern in target from byte offset start, or null.
    std::unique_ptr<RegExMatch> Search(const std::string &target, int startB = 0) const;
    std::string Replace(const std::string &target, bool all = false) const;
};

} // namespace fw
