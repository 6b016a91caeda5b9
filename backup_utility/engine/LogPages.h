#pragma once
// One task's log lines as the log dialog shows them, oldest first (by log_time, lines of one time
// in the order they were written), read from t_log a page at a time. Opening costs one page
// however long the log is; the lines are counted afterwards in steps (CountMore), each a bounded
// walk along the index of t_log, and the positions met on the way let a later jump into the
// middle start close by. Only the pages last looked at are kept.
//
// The lines are those in t_log when Open ran: lines written while the pages are open (a task
// that runs meanwhile) are not part of them. The walks use the index of EnsureLogIndex
// (TaskDatabase.h); without it they read the table and are slow, never wrong.
#include "fw/database.h"

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace backup {

struct LogLine
{
    std::string time; // log_time as text
    std::string mesg;
};

class TaskLogPages
{
  public:
    static constexpr int kPageLines = 200;
    static constexpr int kKeptPages = 8;
    // A step of counting walks at most this many lines' entries of the index.
    static constexpr int kCountStep = 50000;

    using DatabaseOf = std::function<fw::Database *()>;
    // db: the connection to read on, asked for each time (null: nothing is read).
    TaskLogPages(DatabaseOf db, long long taskId, int pageLines = kPageLines, int countStep = kCountStep);
    ~TaskLogPages();
    TaskLogPages(const TaskLogPages &) = delete;
    TaskLogPages &operator=(const TaskLogPages &) = delete;

    // Reads the first page. False when the database answered with an error (its message is then
    // in the connection's error).
    bool Open();
    // The lines counted so far (at least those of the pages read); all of them once Counted().
    int Count() const { return count_; }
    bool Counted() const { return counted_; }
    // One step of counting; nothing once Counted(). False when the database answered with an
    // error: the count then stays as it is, and counting is over.
    bool CountMore();
    // The line at `row` (0: the oldest), read with its page when that is not kept; null for a row
    // not counted yet or a page that cannot be read. Valid until the next call.
    const LogLine *Line(int row);
    // Lines held in memory now, by these pages / by all pages of the process.
    std::size_t KeptLines() const { return kept_; }
    static std::size_t KeptLinesInProcess();

  private:
    // Where a line stands in the order: its log_time and rowid.
    struct Key
    {
        fw::SQLValue time;
        long long rowid = 0;
    };
    struct Page
    {
        int index = 0;
        std::vector<LogLine> lines;
        Key first, last;
    };
    struct Fetched
    {
        std::vector<LogLine> lines;
        std::vector<Key> keys;
        bool ok = false;
    };

    Page *find(int index);
    Page *load(int index);
    void keep(Page page);
    // Lines in order from a key (after it, or from it when `inclusive`), skipping `skip`; or,
    // backwards, the lines before it, nearest first.
    Fetched fetchFrom(const Key &key, bool inclusive, int skip, int limit);
    Fetched fetchBefore(const Key &key, int limit);
    Fetched fetchAt(int position, int limit); // by position from the first line (plain order)
    Fetched select(const std::string &where, const std::string &order, std::vector<fw::SQLValue> params, int limit,
                   int skip);

    DatabaseOf db_;
    long long taskId_;
    int pageLines_;
    int countStep_;
    long long lastRowid_ = 0; // the newest line of the table when Open ran
    bool plain_ = false;      // lines without a time: counted at once and read by position only
    int count_ = 0;
    bool counted_ = false;
    // The key of the line at position i * countStep_, for each step counted so far.
    std::vector<Key> stepKeys_;
    std::list<Page> pages_; // the most recently read first
    std::size_t kept_ = 0;
};

} // namespace backup
