/*
 * Pages through one task's lines of the t_log table, keeping at most kKeptPages pages in memory
 * with the most recently read first. Open fixes the newest rowid as a bound, so every later read
 * sees the same lines, and reads the first page; a log with untimed lines is counted at once and
 * read only by position. CountMore raises the count one step of countStep_ lines at a time and
 * notes the key of each step's first line. Line finds the page of a row or loads it, walking by
 * key from a kept neighbour or a step key, or else by offset. A process-wide total of kept lines
 * follows each instance's kept_.
 */
#include "LogPages.h"

#include <algorithm>
#include <utility>

namespace backup {
namespace {

// The lines kept by all TaskLogPages of the process together; keep, eviction and each destructor
// move it with kept_.
std::size_t &keptInProcess()
{
    static std::size_t lines = 0;
    return lines;
}

// Every read is of the task's lines that were there at Open. The "+" keeps SQLite from reading
// the table in rowid order for the bound: the index of task and time serves every read.
constexpr const char *kTaskLines = " from t_log where t_id=? and +rowid<=?";
// rowid breaks ties between lines of one time, so the order is total and a (time, rowid) key names
// exactly one line.
constexpr const char *kForward = "log_time,rowid";
constexpr const char *kBackward = "log_time desc,rowid desc";

} // namespace

// A pageLines or countStep below 1 becomes 1, so the divisions by them in Line, load and CountMore
// never divide by zero.
TaskLogPages::TaskLogPages(DatabaseOf db, long long taskId, int pageLines, int countStep)
    : db_{std::move(db)}, taskId_{taskId}, pageLines_{std::max(1, pageLines)}, countStep_{std::max(1, countStep)}
{
}

TaskLogPages::~TaskLogPages()
{
    // Gives back to the process total the lines this instance still keeps.
    keptInProcess() -= kept_;
}

std::size_t TaskLogPages::KeptLinesInProcess()
{
    return keptInProcess();
}

bool TaskLogPages::Open()
{
    fw::Database *db = db_ ? db_() : nullptr;
    if (db == nullptr)
        return false;
    auto newest = db->SQLSelect("select max(rowid) from t_log");
    if (!newest)
        return false;
    // Lines written after this rowid are never read by this instance.
    lastRowid_ = newest->EOF() ? 0 : newest->IdxField(1).IntegerValue();
    newest->Close();

    // Lines without a time (no version of the program writes them) sort first and cannot be
    // walked past by their key: such a log is counted at once and read by position.
    auto untimed =
        db->SQLSelect(std::string{"select 1"} + kTaskLines + " and log_time is null limit 1", {taskId_, lastRowid_});
    if (!untimed)
        return false;
    plain_ = !untimed->EOF();
    untimed->Close();
    if (plain_) {
        auto all = db->SQLSelect(std::string{"select count(*)"} + kTaskLines, {taskId_, lastRowid_});
        if (!all)
            return false;
        count_ = static_cast<int>(all->IdxField(1).IntegerValue());
        counted_ = true;
        // An empty log opens with no page; otherwise page 0 must load.
        return count_ == 0 || load(0) != nullptr;
    }

    Fetched first = select("", kForward, {}, pageLines_, 0);
    if (!first.ok)
        return false;
    count_ = static_cast<int>(first.lines.size());
    // A first page shorter than pageLines_ holds every line, so the count is final; a full one
    // (100 of 100) leaves CountMore to go on.
    counted_ = count_ < pageLines_;
    if (!first.keys.empty())
        stepKeys_.push_back(first.keys.front());
    if (count_ > 0) {
        Page page{0, std::move(first.lines), first.keys.front(), first.keys.back()};
        keep(std::move(page));
    }
    return true;
}

bool TaskLogPages::CountMore()
{
    if (counted_)
        return true;
    fw::Database *db = db_ ? db_() : nullptr;
    if (db == nullptr || stepKeys_.empty()) {
        counted_ = true;
        return false;
    }
    const Key from = stepKeys_.back();
    const long long base = static_cast<long long>(stepKeys_.size() - 1) * countStep_;
    // The line one step on, if there is one: counting goes on from there.
    auto next = db->SQLSelect(std::string{"select rowid,log_time"} + kTaskLines +
                                  " and (log_time,rowid)>=(?,?) order by " + kForward + " limit 1 offset ?",
                              {taskId_, lastRowid_, from.time, from.rowid, static_cast<long long>(countStep_)});
    if (!next) {
        counted_ = true;
        return false;
    }
    if (!next->EOF()) {
        stepKeys_.push_back(Key{next->IdxField(2).Value, next->IdxField(1).IntegerValue()});
        count_ = static_cast<int>(std::max<long long>(count_, base + countStep_ + 1));
        return true;
    }
    next->Close();
    auto rest = db->SQLSelect(std::string{"select count(*)"} + kTaskLines + " and (log_time,rowid)>=(?,?)",
                              {taskId_, lastRowid_, from.time, from.rowid});
    // Any failure or the end ends counting, so later calls return at once.
    counted_ = true;
    if (!rest)
        return false;
    // No line a step on: the rest is counted exactly, e.g. 1000 + 237 = 1237.
    count_ = static_cast<int>(base + rest->IdxField(1).IntegerValue());
    return true;
}

const LogLine *TaskLogPages::Line(int row)
{
    if (row < 0 || row >= count_)
        return nullptr;
    const int index = row / pageLines_;
    Page *page = find(index);
    if (page == nullptr)
        page = load(index);
    const auto at = static_cast<std::size_t>(row - index * pageLines_);
    return page != nullptr && at < page->lines.size() ? &page->lines[at] : nullptr;
}

TaskLogPages::Page *TaskLogPages::find(int index)
{
    const auto it = std::find_if(pages_.begin(), pages_.end(), [index](const Page &p) { return p.index == index; });
    if (it == pages_.end())
        return nullptr;
    // splice moves the node without copying, so the pointer returned stays valid until the page is
    // evicted.
    pages_.splice(pages_.begin(), pages_, it); // the most recently read first
    return &pages_.front();
}

TaskLogPages::Page *TaskLogPages::load(int index)
{
    const long long start = static_cast<long long>(index) * pageLines_;
    // The lines of the page that are known to be there.
    const auto known = static_cast<std::size_t>(std::clamp<long long>(count_ - start, 0, pageLines_));
    auto kept = [this](int i) {
        return std::find_if(pages_.begin(), pages_.end(), [i](const Page &p) { return p.index == i; });
    };
    Fetched f;
    if (!plain_) {
        // Next to a page that is kept the page is one short walk from its neighbour's key; elsewhere
        // the walk starts at the nearest line that counting passed.
        if (const auto before = kept(index - 1); before != pages_.end()) {
            f = fetchFrom(before->last, false, 0, pageLines_);
        } else if (const auto after = kept(index + 1); after != pages_.end()) {
            f = fetchBefore(after->first, pageLines_);
        } else if (!stepKeys_.empty()) {
            const std::size_t step = std::min(static_cast<std::size_t>(start / countStep_), stepKeys_.size() - 1);
            f = fetchFrom(stepKeys_[step], true, static_cast<int>(start - static_cast<long long>(step) * countStep_),
                          pageLines_);
        }
    }
    // A failed walk, or one finding fewer lines than are known to be there, is redone by offset,
    // which also serves plain_ logs.
    if (!f.ok || f.lines.size() < known)
        f = fetchAt(static_cast<int>(start), pageLines_);
    if (!f.ok || f.lines.empty())
        return nullptr;
    // A page may reach past the count so far and raise it.
    count_ = static_cast<int>(std::max<long long>(count_, start + static_cast<long long>(f.lines.size())));
    Page page{index, std::move(f.lines), f.keys.front(), f.keys.back()};
    keep(std::move(page));
    return &pages_.front();
}

void TaskLogPages::keep(Page page)
{
    kept_ += page.lines.size();
    keptInProcess() += page.lines.size();
    pages_.push_front(std::move(page));
    // Evicts from the back, the page read longest ago, keeping both totals in step.
    while (pages_.size() > static_cast<std::size_t>(kKeptPages)) {
        kept_ -= pages_.back().lines.size();
        keptInProcess() -= pages_.back().lines.size();
        pages_.pop_back();
    }
}

TaskLogPages::Fetched TaskLogPages::fetchFrom(const Key &key, bool inclusive, int skip, int limit)
{
    return select(inclusive ? " and (log_time,rowid)>=(?,?)" : " and (log_time,rowid)>(?,?)", kForward,
                  {key.time, key.rowid}, limit, skip);
}

TaskLogPages::Fetched TaskLogPages::fetchBefore(const Key &key, int limit)
{
    Fetched f = select(" and (log_time,rowid)<(?,?)", kBackward, {key.time, key.rowid}, limit, 0);
    // Read newest first; reversed so lines and keys run forward like every other page.
    std::reverse(f.lines.begin(), f.lines.end());
    std::reverse(f.keys.begin(), f.keys.end());
    return f;
}

TaskLogPages::Fetched TaskLogPages::fetchAt(int position, int limit)
{
    return select("", kForward, {}, limit, position);
}

TaskLogPages::Fetched TaskLogPages::select(const std::string &where, const std::string &order,
                                           std::vector<fw::SQLValue> params, int limit, int skip)
{
    Fetched f;
    fw::Database *db = db_ ? db_() : nullptr;
    if (db == nullptr)
        return f;
    // The order of the parameters follows the placeholders: task, bound, the keys of `where`, then
    // limit and offset.
    params.insert(params.begin(), {taskId_, lastRowid_});
    params.emplace_back(static_cast<long long>(limit));
    params.emplace_back(static_cast<long long>(skip));
    auto rs = db->SQLSelect(std::string{"select rowid,log_time,mesg"} + kTaskLines + where + " order by " + order +
                                " limit ? offset ?",
                            params);
    if (!rs)
        return f;
    f.lines.reserve(static_cast<std::size_t>(limit));
    f.keys.reserve(static_cast<std::size_t>(limit));
    while (!rs->EOF()) {
        f.keys.push_back(Key{rs->IdxField(2).Value, rs->IdxField(1).IntegerValue()});
        f.lines.push_back(LogLine{rs->IdxField(2).StringValue(), rs->IdxField(3).StringValue()});
        rs->MoveNext();
    }
    rs->Close();
    f.ok = true;
    return f;
}

} // namespace backup
