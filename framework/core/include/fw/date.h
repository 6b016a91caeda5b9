#pragma once
#include "fw/core.h"
#include <cstdint>

namespace fw {

// A date-time value counted in seconds from 1904-01-01 00:00:00 local time (64-bit).
class Date
{
  public:
    Date(); // now
    explicit Date(std::int64_t totalSeconds);
    Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
    static Date Now();

    std::int64_t TotalSeconds() const { return secs_; }
    void SetTotalSeconds(std::int64_t s) { secs_ = s; }
    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const;
    int Minute() const;
    int Second() const;
    int DayOfWeek() const; // 1 Sunday .. 7 Saturday
    int DayOfYear() const;
    void SetYear(int);
    void SetMonth(int);
    void SetDay(int);
    void SetHour(int);
    void SetMinute(int);
    void SetSecond(int); // normalises overflow

    // "2000-01-01" / "12:46:33" / "2000-01-01 12:46:33"
    std::string SQLDate() const;
    std::string SQLTime() const;
    std::string SQLDateTime() const;
    // Parses "yyyy-mm-dd[ hh:mm[:ss]]"; False (unchanged) on bad text.
    bool SetSQLDateTime(const std::string &text);
    bool SetSQLDate(const std::string &text) { return SetSQLDateTime(text); }

    // Conversion to/from Unix time (seconds since 1970 UTC), honouring local time.
    std::int64_t ToUnix() const;
    static Date FromUnix(std::int64_t unixSeconds);

    bool operator==(const Date &o) const { return secs_ == o.secs_; }
    bool operator<(const Date &o) const { return secs_ < o.secs_; }

  private:
    std::int64_t secs_ = 0;
};

// For tests: a replaceable clock for Date::Now() (null = system clock).
void SetNowForTesting(std::function<std::int64_t()> unixNow);
// The current instant (seconds since 1970 UTC) from the clock Date::Now() reads. Unlike
// Now().ToUnix() it is exact in the hour that a change back from summer time repeats.
std::int64_t UnixNow();

} // namespace fw
