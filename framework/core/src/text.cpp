/*
 * Implements the framework's string functions on std::string, which holds UTF-8 where valid and
 * arbitrary bytes otherwise. Left, Right, Mid, Len and separator-less Split count characters by
 * cutting at the offsets from utf8::CharOffsets. InStrB, the field functions and the Replace
 * functions work on raw bytes. Case-insensitive comparison and search go through fold, and case
 * mapping goes through QString, with ASCII-only rules when the text is not valid UTF-8. Format
 * reads a ';'-separated number pattern, and Random draws from one generator per thread.
 */
#include "fw/text.h"

#include "data_utf8.h"

#include <QByteArray>
#include <QChar>
#include <QCryptographicHash>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

namespace fw {

namespace {

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char asciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Case-folded characters of s (code points when valid UTF-8, otherwise ASCII-folded bytes) and
// the byte offset of each.
struct Folded
{
    std::u32string chars;
    std::vector<std::size_t> offs;
};

Folded fold(const std::string &s)
{
    Folded f;
    std::vector<char32_t> cps;
    // Valid UTF-8 folds each code point through Qt, one folded value per code point, so positions
    // in chars are character positions.
    if (utf8::Decode(s, &cps, &f.offs)) {
        f.chars.reserve(cps.size());
        for (char32_t c : cps)
            f.chars.push_back(static_cast<char32_t>(QChar::toCaseFolded(static_cast<char32_t>(c))));
    } else {
        // Bytes of text that is not UTF-8 stay one value each, with only ASCII letters lowered.
        // The final offset s.size() gives offs the same closing entry as the decoded case.
        f.chars.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            f.chars.push_back(static_cast<unsigned char>(asciiLower(s[i])));
            f.offs.push_back(i);
        }
        f.offs.push_back(s.size());
    }
    return f;
}

int sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Leading run of digits in the given base; returns the value and how many digits were read.
unsigned long long radixPrefix(const std::string &s, std::size_t p, int base, std::size_t *used)
{
    unsigned long long v = 0;
    std::size_t start = p;
    for (; p < s.size(); ++p) {
        const char c = asciiLower(s[p]);
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        // Reading stops at the first character that is not a digit of the base. For "&HFFz", base
        // 16 reads "FF" and gives 255 with used = 2.
        if (d < 0 || d >= base)
            break;
        v = v * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(d);
    }
    *used = p - start;
    return v;
}

std::string groupThousands(const std::string &digits)
{
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes before each digit that begins a group of three counted from the right. For
        // "1234567" (n = 7), commas precede i = 1 and i = 4, giving "1,234,567".
        if (i > 0 && (n - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// Splits a Format pattern into its sections at ';'.
std::vector<std::string> sections(const std::string &pattern)
{
    // Starts with one empty section, so "" gives {""} and "a;;b" gives {"a", "", "b"}.
    std::vector<std::string> out{""};
    for (char c : pattern) {
        if (c == ';')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

std::string formatSection(double v, const std::string &pat, bool withMinus)
{
    // The number part is the first run of '#', '0', ',' and '.'; text around it is kept as is.
    const auto isNum = [](char c) { return c == '#' || c == '0' || c == ',' || c == '.'; };
    std::size_t b = 0;
    while (b < pat.size() && !isNum(pat[b]))
        ++b;
    std::size_t e = b;
    while (e < pat.size() && isNum(pat[e]))
        ++e;
    const std::string prefix = pat.substr(0, b);
    const std::string num = pat.substr(b, e - b);
    const std::string suffix = pat.substr(e);
    // A section with no number characters is returned literally, with no sign.
    if (num.empty())
        return pat;
    // A '%' anywhere outside the number part scales by 100: pattern "0%" with 0.25 gives "25%".
    if (prefix.find('%') != std::string::npos || suffix.find('%') != std::string::npos)
        v *= 100.0;

    const std::size_t dot = num.find('.');
    const std::string intPat = num.substr(0, dot);
    const std::string fracPat = dot == std::string::npos ? std::string{} : num.substr(dot + 1);
    const bool grouping = intPat.find(',') != std::string::npos;
    // '0' marks a digit always shown and '#' a digit shown only when needed. In "#,##0.0#", minInt
    // = 1, minFrac = 1, maxFrac = 2, and grouping is on.
    int minInt = static_cast<int>(std::count(intPat.begin(), intPat.end(), '0'));
    const int minFrac = static_cast<int>(std::count(fracPat.begin(), fracPat.end(), '0'));
    const int maxFrac = minFrac + static_cast<int>(std::count(fracPat.begin(), fracPat.end(), '#'));
    // A number always shows at least one digit before the point ("0.5", not ".5").
    minInt = std::max(minInt, 1);

    if (std::isnan(v))
        return prefix + "NaN" + suffix;
    if (std::isinf(v))
        return std::string(v < 0 && withMinus ? "-" : "") + prefix + "INF" + suffix;

    const bool negative = v < 0;
    // %f writes every integer digit, up to 309 for the largest double, so large values get the
    // bigger buffer, plus room for the fraction.
    std::vector<char> buf(static_cast<std::size_t>(std::fabs(v) > 1e15 ? 400 : 64) + static_cast<std::size_t>(maxFrac));
    std::snprintf(buf.data(), buf.size(), "%.*f", maxFrac, std::fabs(v));
    std::string text{buf.data()};
    const std::size_t p = text.find('.');
    std::string intDigits = p == std::string::npos ? text : text.substr(0, p);
    std::string fracDigits = p == std::string::npos ? std::string{} : text.substr(p + 1);
    // Rounding happens in snprintf at maxFrac places; trailing zeros are then dropped down to
    // minFrac. With "0.##", 2.5 prints "2.50" and is trimmed to "2.5".
    while (static_cast<int>(fracDigits.size()) > minFrac && !fracDigits.empty() && fracDigits.back() == '0')
        fracDigits.pop_back();
    // Leading zeros are stripped and then padded back to minInt: "000" with 7 gives "007".
    intDigits.erase(0, std::min(intDigits.find_first_not_of('0'), intDigits.size()));
    while (static_cast<int>(intDigits.size()) < minInt)
        intDigits.insert(intDigits.begin(), '0');
    const bool allZero =
        intDigits.find_first_not_of('0') == std::string::npos && fracDigits.find_first_not_of('0') == std::string::npos;

    std::string out = grouping ? groupThousands(intDigits) : intDigits;
    if (!fracDigits.empty())
        out += "." + fracDigits;
    // A value that rounds to all zeros drops its minus sign, so -0.001 with "0.00" gives "0.00",
    // not "-0.00".
    return std::string(negative && withMinus && !allZero ? "-" : "") + prefix + out + suffix;
}

std::string substrChars(const std::string &s, long long startChar, long long count)
{
    // CharOffsets has one entry per character plus a closing entry, hence the count minus one.
    // Start is clamped and a negative count means to the end. For "héllo", start 1 with count 2
    // gives "él".
    const std::vector<std::size_t> offs = utf8::CharOffsets(s);
    const long long nChars = static_cast<long long>(offs.size()) - 1;
    startChar = std::clamp(startChar, 0LL, nChars);
    const long long endChar = count < 0 ? nChars : std::min(nChars, startChar + count);
    const std::size_t b = offs[static_cast<std::size_t>(startChar)];
    const std::size_t e = offs[static_cast<std::size_t>(endChar)];
    return s.substr(b, e - b);
}

} // namespace

std::string Uppercase(const std::string &s)
{
    // Valid UTF-8 gets Qt's Unicode case mapping; other text changes only ASCII letters and leaves
    // every other byte as it was.
    if (utf8::IsValid(s))
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUpper().toStdString();
    std::string out{s};
    std::transform(out.begin(), out.end(), out.begin(), asciiUpper);
    return out;
}

std::string Lowercase(const std::string &s)
{
    if (utf8::IsValid(s))
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
    std::string out{s};
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

std::string Trim(const std::string &s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    // Only the six ASCII whitespace characters are trimmed; other Unicode spaces stay.
    while (b < e && isSpace(s[b]))
        ++b;
    while (e > b && isSpace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

int StrComp(const std::string &a, const std::string &b, int mode)
{
    // Mode 0 compares bytes. Any other mode compares folded code point values. Either way the
    // result is normalised to -1, 0 or 1.
    if (mode == 0)
        return sign(a.compare(b));
    const Folded fa = fold(a);
    const Folded fb = fold(b);
    return sign(fa.chars.compare(fb.chars));
}

double Val(const std::string &s)
{
    std::size_t p = 0;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t'))
        ++p;
    // "&H", "&B" and "&O" (any case) read hex, binary or octal digits. A prefix with no valid
    // digits, as in "&Hz", gives 0.
    if (p + 1 < s.size() && s[p] == '&') {
        const char k = asciiLower(s[p + 1]);
        const int base = k == 'h' ? 16 : k == 'b' ? 2 : k == 'o' ? 8 : 0;
        if (base != 0) {
            std::size_t used = 0;
            return static_cast<double>(radixPrefix(s, p + 2, base, &used));
        }
    }
    // Decimal: [sign] digits [. digits] [e [sign] digits], read in the C locale.
    std::size_t q = p;
    if (q < s.size() && (s[q] == '+' || s[q] == '-'))
        ++q;
    std::size_t digits = 0;
    while (q < s.size() && s[q] >= '0' && s[q] <= '9') {
        ++q;
        ++digits;
    }
    if (q < s.size() && s[q] == '.') {
        ++q;
        while (q < s.size() && s[q] >= '0' && s[q] <= '9') {
            ++q;
            ++digits;
        }
    }
    // A sign or a '.' with no digits, such as "-" or ".", gives 0.
    if (digits == 0)
        return 0.0;
    // The exponent is taken only when digits follow, so "2e" and "2e+" both read as 2.
    if (q < s.size() && (s[q] == 'e' || s[q] == 'E')) {
        std::size_t r = q + 1;
        if (r < s.size() && (s[r] == '+' || s[r] == '-'))
            ++r;
        if (r < s.size() && s[r] >= '0' && s[r] <= '9') {
            while (r < s.size() && s[r] >= '0' && s[r] <= '9')
                ++r;
            q = r;
        }
    }
    std::size_t from = p;
    if (s[from] == '+')
        ++from; // from_chars takes no plus sign
    double v = 0.0;
    const auto res = std::from_chars(s.data() + from, s.data() + q, v);
    if (res.ec == std::errc::result_out_of_range)
        return s[p] == '-' ? -HUGE_VAL : HUGE_VAL;
    return v;
}

std::string Str(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v < 0 ? "-INF" : "INF";
    // Whole numbers print as integers because shortest to_chars output may choose exponent form,
    // such as "1e+14" for 100000000000000.
    if (v == std::trunc(v) && std::fabs(v) < 1e15)
        return Str(static_cast<long long>(v));
    char buf[64];
    // to_chars with no format gives the shortest text that reads back to the same double.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string Str(long long v)
{
    return std::to_string(v);
}

std::string Hex(unsigned long long v)
{
    char buf[32];
    // Uppercase digits with no leading zeros or prefix: 255 gives "FF".
    std::snprintf(buf, sizeof buf, "%llX", v);
    return buf;
}

std::string Format(double v, const std::string &pattern)
{
    if (pattern.empty())
        return Str(v);
    const std::vector<std::string> secs = sections(pattern);
    // The second section formats negatives with the value made positive and no minus sign, so
    // "0;(0)" with -5 gives "(5)". The third section is for zero, and -0.0 counts as zero. An
    // empty or absent section falls back to the first.
    if (v < 0 && secs.size() >= 2 && !secs[1].empty())
        return formatSection(-v, secs[1], false);
    if (v == 0 && secs.size() >= 3 && !secs[2].empty())
        return formatSection(v, secs[2], false);
    return formatSection(v, secs[0], true);
}

std::string Left(const std::string &s, int n)
{
    return n <= 0 ? std::string{} : substrChars(s, 0, n);
}

std::string Right(const std::string &s, int n)
{
    if (n <= 0)
        return {};
    const long long len = static_cast<long long>(utf8::CharOffsets(s).size()) - 1;
    return substrChars(s, std::max(0LL, len - n), -1);
}

std::string Mid(const std::string &s, int start1, int len)
{
    // start1 is 1-based and values below 1 count as 1; a negative len takes the rest of the text.
    return substrChars(s, std::max(1, start1) - 1, len < 0 ? -1 : len);
}

long long Len(const std::string &s)
{
    return static_cast<long long>(utf8::CharOffsets(s).size()) - 1;
}

int InStr(const std::string &s, const std::string &find, int start1)
{
    const Folded fs = fold(s);
    const Folded ff = fold(find);
    // The result is a 1-based position in the folded sequence, which is the character position for
    // valid UTF-8 and the byte position otherwise. A start past the end or an empty search text
    // gives 0, the same as not found.
    const std::size_t from = static_cast<std::size_t>(std::max(1, start1) - 1);
    if (from > fs.chars.size())
        return 0;
    if (ff.chars.empty())
        return 0;
    const std::size_t at = fs.chars.find(ff.chars, from);
    return at == std::u32string::npos ? 0 : static_cast<int>(at) + 1;
}

int InStrB(const std::string &s, const std::string &find, int start1)
{
    // Case-sensitive and in bytes, with 1-based start and result, and 0 for not found or an empty
    // search text.
    const std::size_t from = static_cast<std::size_t>(std::max(1, start1) - 1);
    if (find.empty() || from > s.size())
        return 0;
    const std::size_t at = s.find(find, from);
    return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

int CountFields(const std::string &s, const std::string &sep)
{
    if (s.empty())
        return 0;
    if (sep.empty())
        return 1;
    int n = 1;
    // Searching resumes after each separator, so separators never overlap: "aaa" with "aa" gives
    // 2. A trailing separator counts an empty last field, so "a," gives 2.
    for (std::size_t p = s.find(sep); p != std::string::npos; p = s.find(sep, p + sep.size()))
        ++n;
    return n;
}

std::string NthField(const std::string &s, const std::string &sep, int n)
{
    // Fields are 1-based, and a field past the last one gives an empty string.
    if (n < 1 || s.empty())
        return {};
    if (sep.empty())
        return n == 1 ? s : std::string{};
    std::size_t b = 0;
    for (int i = 1; i < n; ++i) {
        const std::size_t p = s.find(sep, b);
        if (p == std::string::npos)
            return {};
        b = p + sep.size();
    }
    const std::size_t e = s.find(sep, b);
    return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

std::vector<std::string> Split(const std::string &s, const std::string &sep)
{
    std::vector<std::string> out;
    // Empty input gives no elements, while any other input gives at least one. "a,,b" split on ","
    // gives {"a", "", "b"}.
    if (s.empty())
        return out;
    if (sep.empty()) {
        // No separator: one element per character.
        const std::vector<std::size_t> offs = utf8::CharOffsets(s);
        for (std::size_t i = 0; i + 1 < offs.size(); ++i)
            out.push_back(s.substr(offs[i], offs[i + 1] - offs[i]));
        return out;
    }
    std::size_t b = 0;
    for (std::size_t p = s.find(sep); p != std::string::npos; p = s.find(sep, b)) {
        out.push_back(s.substr(b, p - b));
        b = p + sep.size();
    }
    out.push_back(s.substr(b));
    return out;
}

std::string Join(const std::vector<std::string> &parts, const std::string &sep)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += sep;
        out += parts[i];
    }
    return out;
}

std::string ReplaceAll(const std::string &s, const std::string &find, const std::string &repl)
{
    if (find.empty())
        return s;
    std::string out;
    std::size_t b = 0;
    // Matches are replaced left to right without overlap, and inserted text is never searched
    // again. With find "aa", "aaa" gets one replacement.
    for (std::size_t p = s.find(find); p != std::string::npos; p = s.find(find, b)) {
        out.append(s, b, p - b);
        out += repl;
        b = p + find.size();
    }
    out.append(s, b, std::string::npos);
    return out;
}

std::string Replace(const std::string &s, const std::string &find, const std::string &repl)
{
    if (find.empty())
        return s;
    const std::size_t p = s.find(find);
    if (p == std::string::npos)
        return s;
    return s.substr(0, p) + repl + s.substr(p + find.size());
}

std::string ReplaceLineEndings(const std::string &s, const std::string &eol)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // CRLF, a lone CR and a lone LF each become one eol, so "a\r\n\rb" gives "a", eol, eol,
        // "b".
        if (s[i] == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
            out += eol;
        } else if (s[i] == '\n') {
            out += eol;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string EndOfLine()
{
    return "\n";
}

std::string Chr(unsigned codePoint)
{
    std::string out;
    // Values past U+10FFFF and surrogate code points cannot be encoded, so they give an empty
    // string.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return out;
    utf8::Append(out, codePoint);
    return out;
}

std::string MD5(const std::string &data)
{
    const QByteArray d = QCryptographicHash::hash(QByteArrayView(data.data(), static_cast<qsizetype>(data.size())),
                                                  QCryptographicHash::Md5);
    // The 16 raw digest bytes, not text; EncodeHex turns them into 32 hex characters.
    return std::string(d.constData(), static_cast<std::size_t>(d.size()));
}

std::string EncodeBase64(const std::string &data, int lineWrap)
{
    const QByteArray enc =
        QByteArray(data.data(), static_cast<qsizetype>(data.size())).toBase64(QByteArray::Base64Encoding);
    std::string flat(enc.constData(), static_cast<std::size_t>(enc.size()));
    if (lineWrap <= 0 || flat.size() <= static_cast<std::size_t>(lineWrap))
        return flat;
    std::string out;
    // The encoded text is cut into lines of lineWrap characters joined by CRLF, with no break
    // after the last line.
    for (std::size_t i = 0; i < flat.size(); i += static_cast<std::size_t>(lineWrap)) {
        if (i > 0)
            out += "\r\n";
        out.append(flat, i, static_cast<std::size_t>(lineWrap));
    }
    return out;
}

std::string DecodeBase64(const std::string &text)
{
    // Line breaks and other characters outside the alphabet are skipped.
    std::string clean;
    for (char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
            c == '=')
            clean += c;
    }
    const QByteArray dec = QByteArray::fromBase64(QByteArray(clean.data(), static_cast<qsizetype>(clean.size())));
    return std::string(dec.constData(), static_cast<std::size_t>(dec.size()));
}

std::string EncodeHex(const std::string &data)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * 2);
    for (unsigned char c : data) {
        // High nibble first, uppercase: byte 0x3C gives "3C".
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

namespace {

std::mt19937_64 &engine()
{
    // Each thread seeds its own generator once from random_device, so threads never share
    // generator state.
    thread_local std::mt19937_64 e{std::random_device{}()};
    return e;
}

} // namespace

Random::Random() = default;

int Random::InRange(int lo, int hi)
{
    // Both ends are included, and reversed bounds are swapped, so InRange(5, 1) draws from 1 to 5.
    if (hi < lo)
        std::swap(lo, hi);
    return std::uniform_int_distribution<int>{lo, hi}(engine());
}

double Random::Number()
{
    // uniform_real_distribution draws from [0, 1), so 1.0 itself is never returned.
    return std::uniform_real_distribution<double>{0.0, 1.0}(engine());
}

} // namespace fw
