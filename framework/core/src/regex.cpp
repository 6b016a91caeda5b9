/*
 * Runs regular-expression search and replace over std::string text with QRegularExpression,
 * reporting every position and capture in bytes of the original text. makeSubject turns the target
 * into a QString plus a table mapping each UTF-16 position to its byte offset. toMatch uses that
 * table to turn a Qt match back into byte-based captures, and expand fills the replacement pattern
 * from them. Search and Replace compile the pattern on every call, before converting the target.
 */
#include "fw/text.h"

#include "data_utf8.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>

namespace fw {

namespace {

// The target as a QString plus, for each UTF-16 position, the byte offset in the original text,
// so results can be reported in bytes. Text that is not UTF-8 is read byte for byte (Latin-1).
struct Subject
{
    QString text;
    std::vector<int> byteAt; // size text.size() + 1
};

Subject makeSubject(const std::string &s)
{
    Subject sub;
    std::vector<char32_t> cps;
    std::vector<std::size_t> offs;
    // Both surrogate halves of a code point above U+FFFF get the byte offset of its first byte, so
    // byteAt stays non-decreasing, as the binary search in utf16Index needs.
    if (utf8::Decode(s, &cps, &offs)) {
        sub.text.reserve(static_cast<qsizetype>(cps.size()));
        for (std::size_t i = 0; i < cps.size(); ++i) {
            const char32_t c = cps[i];
            if (c >= 0x10000) {
                const QChar pair[2] = {QChar::highSurrogate(c), QChar::lowSurrogate(c)};
                sub.text.append(pair, 2);
                sub.byteAt.push_back(static_cast<int>(offs[i]));
                sub.byteAt.push_back(static_cast<int>(offs[i]));
            } else {
                sub.text.append(QChar(static_cast<char16_t>(c)));
                sub.byteAt.push_back(static_cast<int>(offs[i]));
            }
        }
    } else {
        // Latin-1 gives one QChar per byte, so UTF-16 index and byte offset are equal here.
        sub.text = QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
        for (std::size_t i = 0; i < s.size(); ++i)
            sub.byteAt.push_back(static_cast<int>(i));
    }
    // The closing entry maps the position just past the text to the total byte length; toMatch
    // reads it when a capture ends at the end of the target.
    sub.byteAt.push_back(static_cast<int>(s.size()));
    return sub;
}

// A byte offset inside a multi-byte character lands on the next character. For "éx", byteAt is {0,
// 2, 3}, so offset 1 gives index 1, the "x".
qsizetype utf16Index(const Subject &sub, int byteOffset)
{
    // First position whose byte offset is at or after the requested one.
    const auto it = std::lower_bound(sub.byteAt.begin(), sub.byteAt.end(), byteOffset);
    return static_cast<qsizetype>(it - sub.byteAt.begin());
}

QRegularExpression compile(const RegEx &re)
{
    QRegularExpression::PatternOptions opts = QRegularExpression::NoPatternOption;
    if (!re.CaseSensitive)
        opts |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression{
        QString::fromUtf8(re.SearchPattern.data(), static_cast<qsizetype>(re.SearchPattern.size())), opts};
}

RegExMatch toMatch(const std::string &target, const Subject &sub, const QRegularExpressionMatch &m)
{
    RegExMatch r;
    r.Found = true;
    r.SubExpressionCount = m.lastCapturedIndex() + 1;
    for (int i = 0; i < r.SubExpressionCount; ++i) {
        const qsizetype s = m.capturedStart(i);
        // A group that took no part keeps its slot, with an empty string and start -1, so vector
        // indices still equal group numbers.
        if (s < 0) {
            r.subs.emplace_back();
            r.starts.push_back(-1);
            continue;
        }
        const int b = sub.byteAt[static_cast<std::size_t>(s)];
        const int e = sub.byteAt[static_cast<std::size_t>(m.capturedEnd(i))];
        r.subs.push_back(target.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b)));
        r.starts.push_back(b);
    }
    return r;
}

// Expands "\0".."\9" and "$0".."$9" in the replacement pattern; "\\" is a backslash.
std::string expand(const std::string &pattern, const RegExMatch &m)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A '\' or '$' at the very end, or followed by anything else, is copied as is. With group
        // 1 = "ab", the pattern "[$1]" gives "[ab]". A group number past the last capture expands
        // to nothing, because SubExpressionString returns an empty string.
        if ((c == '\\' || c == '$') && i + 1 < pattern.size()) {
            const char n = pattern[i + 1];
            if (n >= '0' && n <= '9') {
                out += m.SubExpressionString(n - '0');
                ++i;
                continue;
            }
            if (c == '\\' && n == '\\') {
                out += '\\';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

std::string RegExMatch::SubExpressionString(int i) const
{
    return i >= 0 && static_cast<std::size_t>(i) < subs.size() ? subs[static_cast<std::size_t>(i)] : std::string{};
}

int RegExMatch::SubExpressionStartB(int i) const
{
    return i >= 0 && static_cast<std::size_t>(i) < starts.size() ? starts[static_cast<std::size_t>(i)] : -1;
}

std::unique_ptr<RegExMatch> RegEx::Search(const std::string &target, int startB) const
{
    const QRegularExpression re = compile(*this);
    // A negative start, a start past the end of the target, or an invalid pattern gives nullptr,
    // the same result as no match.
    if (!re.isValid() || startB < 0 || static_cast<std::size_t>(startB) > target.size())
        return nullptr;
    const Subject sub = makeSubject(target);
    const QRegularExpressionMatch m = re.match(sub.text, utf16Index(sub, startB));
    if (!m.hasMatch())
        return nullptr;
    return std::make_unique<RegExMatch>(toMatch(target, sub, m));
}

std::string RegEx::Replace(const std::string &target, bool all) const
{
    const QRegularExpression re = compile(*this);
    if (!re.isValid())
        return target;
    const Subject sub = makeSubject(target);
    std::string out;
    int copied = 0;
    auto it = re.globalMatch(sub.text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const RegExMatch rm = toMatch(target, sub, m);
        // The gap between the end of the previous match and the start of this one is copied
        // unchanged. copied then moves past the whole match (group 0), so the next gap starts
        // there.
        const int b = rm.starts.empty() ? copied : rm.starts[0];
        out.append(target, static_cast<std::size_t>(copied), static_cast<std::size_t>(b - copied));
        out += expand(ReplacementPattern, rm);
        copied = b + static_cast<int>(rm.subs[0].size());
        if (!all)
            break;
    }
    // The tail after the last replaced match is appended unchanged; when nothing matched, that
    // tail is the whole target.
    out.append(target, static_cast<std::size_t>(copied), std::string::npos);
    return out;
}

} // namespace fw
