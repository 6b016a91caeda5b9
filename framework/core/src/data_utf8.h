#pragma once
// UTF-8 decoding shared by the text helpers and the regular expressions. Texts that are not
// valid UTF-8 are handled byte by byte instead (each byte one character).
#include <cstddef>
#include <string>
#include <vector>

namespace fw::utf8 {

// Decodes s into code points and the byte offset where each starts (plus s.size() at the end).
// Returns False, leaving the outputs empty, when s is not valid UTF-8.
inline bool Decode(const std::string &s, std::vector<char32_t> *cps, std::vector<std::size_t> *offs)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp{};
        std::size_t len{};
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            len = 4;
        } else {
            goto invalid;
        }
        if (i + len > n)
            goto invalid;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                goto invalid;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            goto invalid;
        if (cps)
            cps->push_back(cp);
        if (offs)
            offs->push_back(i);
        i += len;
    }
    if (offs)
        offs->push_back(n);
    return true;
invalid:
    if (cps)
        cps->clear();
    if (offs)
        offs->clear();
    return false;
}

inline bool IsValid(const std::string &s)
{
    return Decode(s, nullptr, nullptr);
}

// Byte offsets of the characters of s: code points when s is valid UTF-8, bytes otherwise.
inline std::vector<std::size_t> CharOffsets(const std::string &s)
{
    std::vector<std::size_t> offs;
    if (!Decode(s, nullptr, &offs)) {
        offs.resize(s.size() + 1);
        for (std::size_t i = 0; i <= s.size(); ++i)
            offs[i] = i;
    }
    return offs;
}

inline void Append(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace fw::utf8
