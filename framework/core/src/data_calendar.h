/*
 * Converts between civil dates and signed day counts from 1970-01-01 and supplies floor division,
 * so dates before 1970 and negative second counts map the same way as later ones.
 */
#pragma once
// Proleptic Gregorian calendar arithmetic on 64-bit day counts, shared by Date and FolderItem.
#include <cstdint>

namespace fw::calendar {

// Days from 1970-01-01 to the given civil date (month 1..12, day 1..31).
inline std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from 1 March so the leap day falls last; January 2000 is handled as month
    // 10 of 1999.
    y -= m <= 2;
    // Rounds toward minus infinity so yoe stays in 0..399 for negative years too.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil
{
    std::int64_t year;
    unsigned month;
    unsigned day;
};

inline Civil CivilFromDays(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the following civil year in the March-based count.
    return {y + (m <= 2), m, d};
}

inline bool IsLeap(std::int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

inline unsigned DaysInMonth(std::int64_t y, unsigned m)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // DaysInMonth(1900, 2) gives 28: 1900 is divisible by 100 but not 400.
    return m == 2 && IsLeap(y) ? 29 : kDays[(m - 1) % 12];
}

// Floor division and modulo for negative counts.
inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    // FloorDiv(-7, 2): q is -3, a remainder exists and signs differ, so -4; FloorMod then gives 1.
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

inline std::int64_t FloorMod(std::int64_t a, std::int64_t b)
{
    return a - FloorDiv(a, b) * b;
}

// Seconds from 1904-01-01 to 1970-01-01 (24107 days).
constexpr std::int64_t kSeconds1904To1970 = 2082844800;

} // namespace fw::calendar
