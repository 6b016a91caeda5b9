#include "ErrorOnce.h"

#include "BackupHost.h"
#include "DatabaseWriteCheck.h"
#include "TaskDatabaseName.h"

#include "fw/core.h"

#include <map>

namespace backup {
namespace {

struct ErrorBox
{
    int up = 0;          // boxes of this text on screen (threads can each wait on one)
    double closed = 0.0; // when the last one closed, on the framework's clock (ms)
    bool everClosed = false;
};

std::map<std::string, ErrorBox> &errorBoxes()
{
    static std::map<std::string, ErrorBox> boxes;
    return boxes;
}

// The user has been told that the database cannot be written: nothing more is shown about it
// until a write reaches it again while it can be written (NoteDatabaseWritten).
bool &toldCannotBeWritten()
{
    static bool told = false;
    return told;
}

bool repeatedTooSoon(const std::string &text)
{
    auto &boxes = errorBoxes();
    // The framework's clock, as every period of the program: a test that speeds the clock up sees
    // the quiet spell end as it sees the check timer fire.
    const double now = fw::Milliseconds();
    // Texts that are long gone are forgotten, so the table stays small.
    for (auto it = boxes.begin(); it != boxes.end();) {
        const bool stale =
            it->second.up == 0 && it->second.everClosed && now - it->second.closed > kRepeatQuietSeconds * 1000.0;
        it = stale ? boxes.erase(it) : std::next(it);
    }
    const auto it = boxes.find(text);
    return it != boxes.end() && (it->second.up > 0 || it->second.everClosed);
}

bool showOnce(BackupHost &host, const std::string &shownText, bool beep)
{
    // A database that cannot be written fails every log line, every check and every run, each
    // with words of its own ("attempt to write a readonly database", "disk I/O error", "unable to
    // open database file"): the user learns the one cause once, with what to do, and the writers
    // go on without a word. They keep trying, so the program saves again once the file can be
    // written (a file system mounted read-write again).
    std::string text = shownText;
    const WriteRefusal refusal = WhyNotWritten(shownText);
    if (refusal) {
        if (toldCannotBeWritten())
            return false;
        text = CannotBeWrittenText(DatabaseName(), refusal, false);
    }
    if (repeatedTooSoon(text))
        return false;
    if (refusal)
        toldCannotBeWritten() = true;
    // Marked before the box: a box from a thread lets the other threads go on, and they must see
    // it as up. A kill of the waiting thread unwinds through here too.
    struct Up
    {
        const std::string &text;
        explicit Up(const std::string &t) : text{t} { ++errorBoxes()[text].up; }
        ~Up()
        {
            ErrorBox &box = errorBoxes()[text];
            --box.up;
            box.closed = fw::Milliseconds();
            box.everClosed = true;
        }
        Up(const Up &) = delete;
        Up &operator=(const Up &) = delete;
    } up{text};
    if (beep)
        host.Beep();
    host.ShowMessage(text);
    return true;
}

} // namespace

bool ShowErrorOnce(BackupHost &host, const std::string &text)
{
    return showOnce(host, text, false);
}

bool BeepAndShowErrorOnce(BackupHost &host, const std::string &text)
{
    return showOnce(host, text, true);
}

void NoteDatabaseWritten()
{
    if (toldCannotBeWritten() && !WhyDatabaseCannotBeWritten(DatabaseName()))
        toldCannotBeWritten() = false;
}

void ForgetShownErrors()
{
    errorBoxes().clear();
    toldCannotBeWritten() = false;
}

} // namespace backup
