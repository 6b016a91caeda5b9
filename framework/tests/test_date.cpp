/*
 * Tests fw::Date: counting local wall-clock seconds from 1904, writing and reading SQL date text,
 * day of week and day of year, setters that carry overflow into larger fields, conversion to and
 * from Unix time in the process time zone, and the clock that Now() and UnixNow() read. The
 * TimeZone guard sets TZ for one scope and puts it back when the scope ends, so tests that share
 * the process environment do not leak zones into each other. SetNowForTesting installs a clock
 * function, and each test that installs one resets it with nullptr before it ends.
 */
#include "fw/date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Switches the process time zone for one test and restores it afterwards. POSIX rule strings are
// used so the tests need no zone database.
class TimeZone
{
  public:
    // Saves any current TZ first, then sets the new rule and calls tzset so that libc re-reads the
    // zone before the test runs.
    explicit TimeZone(const char *tz)
    {
        // The pointer from getenv need not stay valid after setenv, so its text is copied into
        // old_ before TZ is overwritten.
        if (const char *old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // Brings back the exact earlier state: the saved text, or no TZ at all, followed by tzset so
    // that libc drops the test zone.
    ~TimeZone()
    {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    // Empty when TZ was unset, so that the destructor unsets it instead of setting an empty
    // string, which would mean a different zone.
    std::optional<std::string> old_;
};

constexpr const char *kUtc = "UTC0";
// Standard time 5 hours behind UTC, with daylight time from the second Sunday in March to the
// first Sunday in November.
constexpr const char *kNewYork = "EST5EDT,M3.2.0,M11.1.0";

TEST(Date, CountsLocalSecondsFrom1904)
{
    EXPECT_EQ(fw::Date(1904, 1, 1).TotalSeconds(), 0) << "the count starts at 1904-01-01 00:00:00";
    // 96 years of 365 days plus 24 leap days (1904 to 1996) make 35064 days; times 86400 that is
    // 3029529600 seconds.
    EXPECT_EQ(fw::Date(2000, 1, 1).TotalSeconds(), 3029529600LL) << "2000-01-01 is 35064 days after 1904";
    EXPECT_EQ(fw::Date(1903, 12, 31, 23, 59, 59).TotalSeconds(), -1) << "dates before 1904 count negative";
    // The count is local wall-clock time: the same fields give the same count in every zone.
    std::int64_t inNewYork{};
    {
        // The inner scope ends before the UTC guard is made, so the New York zone is restored
        // before the second count.
        TimeZone tz{kNewYork};
        inNewYork = fw::Date(2031, 7, 4, 9, 30, 0).TotalSeconds();
    }
    TimeZone tz{kUtc};
    EXPECT_EQ(fw::Date(2031, 7, 4, 9, 30, 0).TotalSeconds(), inNewYork) << "fields must not depend on the zone";
}

TEST(Date, SQLTextRoundTripsAcrossCenturies)
{
    struct Case
    {
        int y, mo, d, h, mi, s;
        const char *text;
    };
    // The cases span dates before 1904 (negative counts), past 2038 (beyond a 32-bit time_t), up
    // to year 9999, and a leap day.
    const Case cases[] = {
        {2000, 1, 1, 0, 0, 0, "2000-01-01 00:00:00"},   {1965, 3, 10, 8, 0, 0, "1965-03-10 08:00:00"},
        {1904, 1, 1, 0, 0, 1, "1904-01-01 00:00:01"},   {1899, 12, 31, 23, 59, 59, "1899-12-31 23:59:59"},
        {2038, 1, 19, 3, 14, 8, "2038-01-19 03:14:08"}, {2050, 6, 15, 12, 30, 45, "2050-06-15 12:30:45"},
        {2100, 2, 28, 7, 5, 9, "2100-02-28 07:05:09"},  {9999, 12, 31, 23, 59, 59, "9999-12-31 23:59:59"},
        {2024, 2, 29, 12, 0, 0, "2024-02-29 12:00:00"},
    };
    // Every case runs in both zones, because the text comes from the fields and must not move with
    // the zone.
    for (const char *zone : {kUtc, kNewYork}) {
        TimeZone tz{zone};
        for (const Case &c : cases) {
            const fw::Date d{c.y, c.mo, c.d, c.h, c.mi, c.s};
            EXPECT_EQ(d.SQLDateTime(), c.text) << "SQL date-time text in " << zone;
            EXPECT_EQ(d.SQLDate(), std::string(c.text).substr(0, 10)) << "SQL date text";
            EXPECT_EQ(d.SQLTime(), std::string(c.text).substr(11)) << "SQL time text";
            fw::Date back{0};
            ASSERT_TRUE(back.SetSQLDateTime(c.text)) << "could not read back " << c.text;
            EXPECT_EQ(back, d) << "reading " << c.text << " gave " << back.SQLDateTime();
            EXPECT_EQ(back.Year(), c.y);
            EXPECT_EQ(back.Month(), c.mo);
            EXPECT_EQ(back.Day(), c.d);
            EXPECT_EQ(back.Hour(), c.h);
            EXPECT_EQ(back.Minute(), c.mi);
            EXPECT_EQ(back.Second(), c.s);
        }
    }
}

TEST(Date, ReadsShortFormsAndRejectsBadText)
{
    fw::Date d{0};
    ASSERT_TRUE(d.SetSQLDate("2001-02-03"));
    EXPECT_EQ(d.SQLDateTime(), "2001-02-03 00:00:00") << "a date alone means midnight";
    ASSERT_TRUE(d.SetSQLDateTime("2001-02-03 04:05"));
    EXPECT_EQ(d.SQLDateTime(), "2001-02-03 04:05:00") << "hours and minutes without seconds";
    ASSERT_TRUE(d.SetSQLDateTime(" 2001-02-03T04:05:06 "));
    EXPECT_EQ(d.SQLDateTime(), "2001-02-03 04:05:06") << "ISO 'T' separator and surrounding blanks";

    const fw::Date kept{1999, 9, 9, 9, 9, 9};
    // Impossible dates (Feb 29 in 2001, Apr 31), out-of-range time fields, a wrong separator,
    // trailing text, an hour without minutes and a time with no date.
    for (const char *bad : {"", "abc", "2000-13-01", "2000-00-10", "2001-02-29", "2000-04-31", "2000-01-01 24:00:00",
                            "2000-01-01 12:60:00", "2000-01-01 12:00:60", "2000/01/01", "2000-01-01x", "2000-01-01 12",
                            "2000-01-01 12:00:00 junk", "12:00:00"}) {
        // Each bad text is tried on a copy of kept, and a failed read must leave that copy
        // unchanged.
        fw::Date t = kept;
        EXPECT_FALSE(t.SetSQLDateTime(bad)) << "accepted bad text \"" << bad << "\"";
        EXPECT_EQ(t, kept) << "bad text \"" << bad << "\" changed the date";
    }
}

TEST(Date, DayOfWeekCountsFromSunday)
{
    struct Case
    {
        int y, m, d, dow;
    };
    // The time is 23:59:59 so that a date spilling into the next day would show. 1600 is a leap
    // year (divisible by 400) and 1900 is not.
    const Case cases[] = {{2000, 1, 1, 7}, {1904, 1, 1, 6}, {1970, 1, 1, 5},  {2040, 2, 29, 4}, {1969, 7, 20, 1},
                          {2100, 3, 1, 2}, {1900, 1, 1, 2}, {2038, 1, 19, 3}, {1600, 2, 29, 3}};
    for (const Case &c : cases) {
        const fw::Date d{c.y, c.m, c.d, 23, 59, 59};
        EXPECT_EQ(d.DayOfWeek(), c.dow) << d.SQLDate() << ": 1 is Sunday, 7 Saturday";
    }
    // 2000 is divisible by 400 and so is a leap year, but 2100 is divisible by 100 and not by 400.
    EXPECT_EQ(fw::Date(2000, 12, 31).DayOfYear(), 366) << "leap year";
    EXPECT_EQ(fw::Date(2100, 12, 31).DayOfYear(), 365) << "2100 is no leap year";
}

TEST(Date, SettersNormaliseOverflow)
{
    fw::Date d{2000, 1, 31, 10, 0, 0};
    d.SetMonth(13);
    EXPECT_EQ(d.SQLDateTime(), "2001-01-31 10:00:00") << "month 13 is January of the next year";
    d = fw::Date{2000, 3, 15};
    d.SetDay(0);
    EXPECT_EQ(d.SQLDate(), "2000-02-29") << "day 0 is the last day of the month before";
    d = fw::Date{2000, 12, 31, 23, 0, 0};
    // 23:00 plus two hours past the day's end: 2000-12-31 23:00 becomes 2001-01-01 01:00.
    d.SetHour(25);
    EXPECT_EQ(d.SQLDateTime(), "2001-01-01 01:00:00") << "hour overflow carries into the day";
    d.SetMinute(-1);
    EXPECT_EQ(d.SQLDateTime(), "2001-01-01 00:59:00") << "negative minutes borrow from the hour";
    // From 00:59:00, adding 3600 seconds carries one hour, which gives 01:59:00.
    d.SetSecond(3600);
    EXPECT_EQ(d.SQLDateTime(), "2001-01-01 01:59:00");
    d.SetYear(2060);
    EXPECT_EQ(d.SQLDateTime(), "2060-01-01 01:59:00");
    EXPECT_TRUE(fw::Date(1969, 12, 31) < fw::Date(1970, 1, 1)) << "ordering before/after 1970";
}

TEST(Date, UnixConversionHonoursTheTimeZone)
{
    struct Case
    {
        const char *local;
        std::int64_t utcUnix;  // the local text read as UTC
        std::int64_t nyOffset; // seconds New York is behind UTC at that moment
    };
    // In UTC ToUnix equals utcUnix. New York adds 4 hours in daylight time and 5 in standard time,
    // e.g. 2538909045 + 14400.
    const Case cases[] = {
        {"2050-06-15 12:30:45", 2538909045LL, 4 * 3600}, // summer time after 2038
        {"1965-03-10 08:00:00", -151862400LL, 5 * 3600}, // standard time before 1970
        {"1970-01-01 00:00:00", 0, 5 * 3600},
    };
    for (const Case &c : cases) {
        fw::Date d{0};
        ASSERT_TRUE(d.SetSQLDateTime(c.local));
        {
            TimeZone tz{kUtc};
            EXPECT_EQ(d.ToUnix(), c.utcUnix) << c.local << " in UTC";
            EXPECT_EQ(fw::Date::FromUnix(c.utcUnix), d) << c.local << " back from Unix time in UTC";
        }
        {
            TimeZone tz{kNewYork};
            EXPECT_EQ(d.ToUnix(), c.utcUnix + c.nyOffset) << c.local << " in New York";
            EXPECT_EQ(fw::Date::FromUnix(c.utcUnix + c.nyOffset), d) << c.local << " back from Unix time in New York";
        }
    }
    TimeZone tz{kNewYork};
    // Unix 0 in New York is 5 hours behind UTC, which falls on the evening of the day before.
    EXPECT_EQ(fw::Date::FromUnix(0).SQLDateTime(), "1969-12-31 19:00:00") << "the epoch seen from New York";
}

TEST(Date, FromUnixFollowsAChangeOfTheTZTextAtOnce)
{
    // Inside the loop only setenv changes TZ, so FromUnix must notice a changed TZ by itself, and
    // the second round shows it still does after a switch back.
    TimeZone restore{kUtc}; // puts the zone back afterwards
    // Only the environment changes here, as a program would: no tzset of its own.
    for (int round = 0; round < 2; ++round) {
        ::setenv("TZ", kNewYork, 1);
        EXPECT_EQ(fw::Date::FromUnix(0).SQLDateTime(), "1969-12-31 19:00:00") << "round " << round;
        ::setenv("TZ", kUtc, 1);
        EXPECT_EQ(fw::Date::FromUnix(0).SQLDateTime(), "1970-01-01 00:00:00") << "round " << round;
    }
    ::unsetenv("TZ");
    // Whatever zone the machine uses when TZ is unset, kept only as the value to compare against
    // below.
    const std::string systemEpoch = fw::Date::FromUnix(0).SQLDateTime(); // the machine's own zone
    ::setenv("TZ", kNewYork, 1);
    EXPECT_EQ(fw::Date::FromUnix(0).SQLDateTime(), "1969-12-31 19:00:00") << "after TZ was unset and set again";
    ::unsetenv("TZ");
    EXPECT_EQ(fw::Date::FromUnix(0).SQLDateTime(), systemEpoch) << "TZ unset again";
    // Other code switches the zone (its own tzset) and unsets TZ again without one.
    ::setenv("TZ", "XYZ-7", 1);
    ::tzset();
    ::unsetenv("TZ");
    // A zone that other code loaded with its own tzset must not outlast the removal of TZ, so
    // FromUnix falls back to the machine's zone.
    EXPECT_EQ(fw::Date::FromUnix(0).SQLDateTime(), systemEpoch) << "the zone of another tzset was kept";
}

TEST(Date, NowFollowsTheReplaceableClock)
{
    TimeZone tz{kNewYork};
    // The clock returns the 2050 case's UTC value plus 4 hours, which New York's daylight time
    // shows as 12:30:45.
    fw::SetNowForTesting([] { return std::int64_t{2538909045LL + 4 * 3600}; });
    EXPECT_EQ(fw::Date::Now().SQLDateTime(), "2050-06-15 12:30:45") << "Now() must use the test clock";
    EXPECT_EQ(fw::Date{}.SQLDateTime(), "2050-06-15 12:30:45") << "a new Date is now";
    // nullptr brings back the system clock. The check allows 2 seconds between the two reads of
    // the time.
    fw::SetNowForTesting(nullptr);
    const std::int64_t sys = static_cast<std::int64_t>(std::time(nullptr));
    const std::int64_t got = fw::Date::Now().ToUnix();
    EXPECT_LE(std::llabs(got - sys), 2) << "without a test clock Now() is the system time";
}

TEST(Date, UnixNowIsTheInstantAlsoInTheRepeatedHour)
{
    TimeZone tz{kNewYork};
    // 2026-11-01 01:30 EST, the second time the clocks read 01:30 that night.
    const std::int64_t second130 = 1793514600;
    fw::SetNowForTesting([=] { return second130; });
    // UnixNow must return the clock value as it is: turning the local text 01:30 back into Unix
    // time would be ambiguous in the repeated hour.
    EXPECT_EQ(fw::UnixNow(), second130);
    EXPECT_EQ(fw::Date::Now().SQLDateTime(), "2026-11-01 01:30:00");
    fw::SetNowForTesting(nullptr);
    EXPECT_LE(std::llabs(fw::UnixNow() - static_cast<std::int64_t>(std::time(nullptr))), 2);
}

} // namespace
