#include "fw/date.h"

#include "data_calendar.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace fw {

namespace {

using namespace calendar;

std::mutex &clockMutex()
{
    static std::mutex m;
    return m;
}

std::function<std::int64_t()> &testClock()
{
    static std::function<std::int64_t()> f;
    return f;
}

struct Fields
{
    std::int64_t year;
    std::int64_t month;
    std::int64_t day;
    std::int64_t hour;
    std::int64_t minute;
    std::int64_t second;
};

// The value counts local wall-clock seconds, so its fields need no time zone.
Fields split(std::int64_t secs)
{
    const std::int64_t local = secs - kSeconds1904To1970;
    const std::int64_t days = FloorDiv(local, 86400);
    const std::int64_t rem = FloorMod(local, 86400);
    const Civil c = CivilFromDays(days);
    return {c.year, c.month, c.day, rem / 3600, (rem / 60) % 60, rem % 60};
}

// Builds the seconds count from fields that may be out of range (month 13 is January of the
// next year, day 0 the last day of the month before, and so on).
std::int64_t join(const Fields &f)
{
    const std::int64_t y = f.year + FloorDiv(f.month - 1, 12);
    const auto m = static_cast<unsigned>(FloorMod(f.month - 1, 12) + 1);
    const std::int64_t days = DaysFromCivil(y, m, 1) + (f.day - 1);
    return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second + kSeconds1904To1970;
}

// The same moment with one field replaced; the others are normalised around it (month 13 is
// January of the next year, and so on).
std::int64_t withField(std::int64_t secs, std::int64_t Fields::*field, int v)
{
    Fields f = split(secs);
    f.*field = v;
    return join(f);
}

// Reads an unsigned decimal number of 1..maxDigits digits at p; advances p.
bool number(const std::string &s, std::size_t &p, int maxDigits, std::int64_t &out)
{
    std::size_t start = p;
    std::int64_t v = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9' && static_cast<int>(p - start) < maxDigits) {
        v = v * 10 + (s[p] - '0');
        ++p;
    }
    if (p == start)
        return false;
    out = v;
    return true;
}

bool literal(const std::string &s, std::size_t &p, char c)
{
    if (p < s.size() && s[p] == c) {
        ++p;
        return true;
    }
    return false;
}

std::int64_t unixNow()
{
    {
        std::lock_guard lock{clockMutex()};
        if (testClock())
            return testClock()();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// localtime_r uses the zone of the last tzset. glibc's tzset returns at once while TZ holds the
// text it saw last, but with TZ unset it reads the status of /etc/localtime on every call (a stat
// per date). So: with TZ set, always tzset (a change in-process applies at once); with TZ unset,
// tzset when TZ was set at our last look, else at most once a second, so that a change of the
// system's zone still shows soon. A tzset by other code (or mktime) in between, under another
// TZ, changes the zone names or offset the library keeps: that is checked too.
void refreshZone()
{
    static std::mutex mutex;
    static bool unsetSeen = false;
    static std::chrono::steady_clock::time_point lastRead;
    static std::string zoneName;
    static long zoneOffset = 0;
    const std::lock_guard<std::mutex> lock{mutex};
    if (std::getenv("TZ") != nullptr) {
        unsetSeen = false;
        ::tzset();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (unsetSeen && now - lastRead < std::chrono::seconds{1} && ::timezone == zoneOffset && zoneName == ::tzname[0])
        return;
    ::tzset();
    unsetSeen = true;
    lastRead = now;
    zoneName = ::tzname[0];
    zoneOffset = ::timezone;
}

} // namespace

void SetNowForTesting(std::function<std::int64_t()> unixNow)
{
    std::lock_guard lock{clockMutex()};
    testClock() = std::move(unixNow);
}

std::int64_t UnixNow()
{
    return unixNow();
}

Date::Date() : secs_(Now().secs_) {}

Date::Date(std::int64_t totalSeconds) : secs_(totalSeconds) {}

Date::Date(int year, int month, int day, int hour, int minute, int second)
    : secs_(join({year, month, day, hour, minute, second}))
{
}

Date Date::Now()
{
    return FromUnix(unixNow());
}

int Date::Year() const
{
    return static_cast<int>(split(secs_).year);
}
int Date::Month() const
{
    return static_cast<int>(split(secs_).month);
}
int Date::Day() const
{
    return static_cast<int>(split(secs_).day);
}
int Date::Hour() const
{
    return static_cast<int>(split(secs_).hour);
}
int Date::Minute() const
{
    return static_cast<int>(split(secs_).minute);
}
int Date::Second() const
{
    return static_cast<int>(split(secs_).second);
}

int Date::DayOfWeek() const
{
    // 1970-01-01 was a Thursday (4 counting Sunday as 0).
    const std::int64_t days = FloorDiv(secs_ - kSeconds1904To1970, 86400);
    return static_cast<int>(FloorMod(days + 4, 7)) + 1;
}

int Date::DayOfYear() const
{
    const Fields f = split(secs_);
    return static_cast<int>(DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) -
                            DaysFromCivil(f.year, 1, 1)) +
           1;
}

void Date::SetYear(int v)
{
    secs_ = withField(secs_, &Fields::year, v);
}
void Date::SetMonth(int v)
{
    secs_ = withField(secs_, &Fields::month, v);
}
void Date::SetDay(int v)
{
    secs_ = withField(secs_, &Fields::day, v);
}
void Date::SetHour(int v)
{
    secs_ = withField(secs_, &Fields::hour, v);
}
void Date::SetMinute(int v)
{
    secs_ = withField(secs_, &Fields::minute, v);
}
void Date::SetSecond(int v)
{
    secs_ = withField(secs_, &Fields::second, v);
}

std::string Date::SQLDate() const
{
    const Fields f = split(secs_);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(f.year),
                  static_cast<long long>(f.month), static_cast<long long>(f.day));
    return buf;
}

std::string Date::SQLTime() const
{
    const Fields f = split(secs_);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(f.hour),
                  static_cast<long long>(f.minute), static_cast<long long>(f.second));
    return buf;
}

std::string Date::SQLDateTime() const
{
    return SQLDate() + " " + SQLTime();
}

bool Date::SetSQLDateTime(const std::string &text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    const std::string s = text.substr(b, e - b);

    std::size_t p = 0;
    Fields f{0, 0, 0, 0, 0, 0};
    if (!number(s, p, 4, f.year) || !literal(s, p, '-') || !number(s, p, 2, f.month) || !literal(s, p, '-') ||
        !number(s, p, 2, f.day))
        return false;
    if (p < s.size()) {
        if (!literal(s, p, ' ') && !literal(s, p, 'T'))
            return false;
        if (!number(s, p, 2, f.hour) || !literal(s, p, ':') || !number(s, p, 2, f.minute))
            return false;
        if (literal(s, p, ':')) {
            if (!number(s, p, 2, f.second))
                return false;
            // Fractions of a second (as some writers add them) are dropped.
            if (literal(s, p, '.')) {
                std::int64_t ignored{};
                if (!number(s, p, 9, ignored))
                    return false;
            }
        }
        if (p != s.size())
            return false;
    }
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > DaysInMonth(f.year, static_cast<unsigned>(f.month)) ||
        f.hour > 23 || f.minute > 59 || f.second > 59)
        return false;
    secs_ = join(f);
    return true;
}

std::int64_t Date::ToUnix() const
{
    const Fields f = split(secs_);
    std::tm tm{};
    tm.tm_year = static_cast<int>(f.year - 1900);
    tm.tm_mon = static_cast<int>(f.month - 1);
    tm.tm_mday = static_cast<int>(f.day);
    tm.tm_hour = static_cast<int>(f.hour);
    tm.tm_min = static_cast<int>(f.minute);
    tm.tm_sec = static_cast<int>(f.second);
    tm.tm_isdst = -1;
    errno = 0;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && errno != 0)
        return secs_ - kSeconds1904To1970; // outside what the C library handles: treat as UTC
    return static_cast<std::int64_t>(t);
}

Date Date::FromUnix(std::int64_t unixSeconds)
{
    refreshZone();
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr)
        return Date{unixSeconds + kSeconds1904To1970};
    return Date{unixSeconds + tm.tm_gmtoff + kSeconds1904To1970};
}

} // namespace fw
