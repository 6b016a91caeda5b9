#include "CopyCutoff.h"

#include <algorithm>
#include <unistd.h>
#include <vector>

namespace backup::detail {

std::int64_t utcOffsetAt(std::int64_t unixTime)
{
    const auto t = static_cast<time_t>(unixTime);
    struct tm tm
    {
    };
    return ::localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
}

namespace {

// The local reading of an instant, as the catalog gives file dates (seconds since 1904).
std::int64_t readingOf(std::int64_t unixTime)
{
    return unixTime + utcOffsetAt(unixTime) + kSeconds1904To1970;
}

// The instants whose local reading is `wall` (seconds since 1904, local): one normally, two in
// the autumn fold, none in the spring gap; `all` gets every instant the nearby offsets give.
std::vector<std::int64_t> readingsOf(std::int64_t wall, std::vector<std::int64_t> *all = nullptr)
{
    const std::int64_t asUtc = wall - kSeconds1904To1970;
    std::vector<std::int64_t> offsets;
    for (int hours : {-26, -15, -7, 0, 7, 15, 26}) {
        const std::int64_t off = utcOffsetAt(asUtc + hours * 3600LL);
        if (std::find(offsets.begin(), offsets.end(), off) == offsets.end())
            offsets.push_back(off);
    }
    std::vector<std::int64_t> valid;
    for (std::int64_t off : offsets) {
        const std::int64_t t = asUtc - off;
        if (all)
            all->push_back(t);
        if (utcOffsetAt(t) == off)
            valid.push_back(t);
    }
    return valid;
}

} // namespace

std::int64_t earliestInstant(std::int64_t wall)
{
    std::vector<std::int64_t> all;
    const auto valid = readingsOf(wall, &all);
    const auto &from = valid.empty() ? all : valid;
    return *std::min_element(from.begin(), from.end());
}

Cutoff::Cutoff(std::int64_t instant) : instant_{instant}, fromReading_{readingOf(instant)}
{
    // Readings grow with the instants they stand for, but at a change back to winter time, where
    // they start over an hour (or more) back: the first reading after such a change can lie
    // before the cut-off's own. The zone's changes within a day after the cut-off are looked for;
    // every later reading lies beyond the cut-off's.
    constexpr std::int64_t kStep = 1800, kSpan = 26 * 3600;
    std::int64_t before = instant, offBefore = utcOffsetAt(instant);
    for (std::int64_t at = instant + kStep; at <= instant + kSpan; at += kStep) {
        const std::int64_t off = utcOffsetAt(at);
        if (off != offBefore) {
            std::int64_t lo = before, hi = at; // the change lies in (lo, hi]
            while (hi - lo > 1) {
                const std::int64_t mid = lo + (hi - lo) / 2;
                (utcOffsetAt(mid) == offBefore ? lo : hi) = mid;
            }
            fromReading_ = std::min(fromReading_, readingOf(hi));
        }
        before = at;
        offBefore = off;
    }
}

bool MovedIntoPlace(const Cutoff &since, const struct stat &folder)
{
    const struct timespec &status = folder.st_ctim, &content = folder.st_mtim;
    const bool statusLater =
        status.tv_sec > content.tv_sec || (status.tv_sec == content.tv_sec && status.tv_nsec > content.tv_nsec);
    return statusLater && since.Reached(status);
}

std::optional<std::string> ChangedOnTheWay(const std::string &path, const Cutoff &since)
{
    // The names still to follow, the next one last.
    std::vector<std::string> names;
    auto push = [&names](const std::string &text) {
        std::vector<std::string> parts;
        std::string::size_type from = 0;
        while (from <= text.size()) {
            const auto to = std::min(text.find('/', from), text.size());
            if (to > from)
                parts.push_back(text.substr(from, to - from));
            from = to + 1;
        }
        names.insert(names.end(), parts.rbegin(), parts.rend());
    };
    std::string at; // the folder reached so far, without links; "" is the root
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return std::nullopt;
        at = cwd;
        if (at == "/")
            at.clear();
    }
    push(path);
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.back());
        names.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            at.erase(std::min(at.size(), at.rfind('/')));
            continue;
        }
        const std::string next = at + "/" + name;
        struct stat st
        {
        };
        if (::lstat(next.c_str(), &st) != 0)
            return std::nullopt; // opening the source reports it
        if (S_ISLNK(st.st_mode)) {
            // A link is made new to point elsewhere: its own times are those of its making, or of
            // the rename that put it in place.
            if (since.Reached(st.st_ctim) || since.Reached(st.st_mtim))
                return "Source link[" + next + "] was changed since the last backup, every file is copied";
            if (++links > 40)
                return std::nullopt;
            std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size())
                return std::nullopt;
            target.resize(static_cast<std::size_t>(n));
            if (!target.empty() && target[0] == '/')
                at.clear();
            push(target);
            continue;
        }
        if (names.empty())
            break; // the source itself: the walk looks at it
        if (S_ISDIR(st.st_mode) && MovedIntoPlace(since, st))
            return "Source folder[" + next + "] was moved or renamed since the last backup, every file is copied";
        at = next;
    }
    return std::nullopt;
}

} // namespace backup::detail
