#pragma once
// Two tasks never share one copy folder. A task's copy goes into its destination folder under the
// name of its source (a folder, or a file given by itself): /home/alice/Documents and
// /home/bob/Documents, both backed up to /media/usb, would both copy into /media/usb/Documents,
// each run writing over the other task's files of the same name and its incremental runs skipping
// them as unchanged.
//
// Where a copy goes is compared by what the paths reach, not by their text: a linked destination,
// a trailing "/", ".." and a bind mount of the same folder lead to one place, and so do two copy
// folders where one is bound at the other. Names are compared as the destination compares them: a
// drive that folds case (exFAT, FAT, most shares) keeps `Documents` and `documents` as one entry,
// a Linux disk as two; a destination that is not there (a drive that is away) is taken by its
// path's text and may fold. A task whose destination lies inside another task's copy folder has a
// copy folder of its own, unless its copy lands on the other task's copy of an entry of its source
// (a task of /home/bob/Documents into the copy /media/usb/alice of /home/alice, which holds a
// Documents folder): then the two share it too. Two tasks that copy the same entry to one place
// (a daily incremental and a weekly full backup of one folder) write the same names with the same
// content: they share nothing of another source, and may.
//
// What another task's paths reach is looked at only where their text leaves a shared place
// possible: copies whose names a destination may take for one, or a destination whose path, as
// stored, lies at or below the other task's copy folder (for the task checked, also with its own
// links resolved). Not found, then: a destination that reaches into another task's copy folder
// only through a link or a mount that the stored paths do not show, a copy folder bound at another
// one of another name, and a folder bound inside a copy folder (the copy of
// /home/alice/Documents/Music bound where a task of /home/bob/Music copies).
//
// The looks happen off the window's thread, each task's places once per check, several tasks at
// a time, and the check waits for them kOtherPlacesWaitMs at most, all together, while windows
// and runs go on: a share that does not answer (a NAS switched off under a hard mount, which holds
// every look at it) holds up neither a run nor the dialogs. The places of a task that have not
// answered by then are taken as a destination that is away is, by their paths as stored, and the
// check names that task; a later check takes them so at once for as long as that look is under
// way, and starts no second one.
//
// The task dialogs refuse a task whose copy would go where another task keeps its copy. Tasks
// that share one nonetheless (stored by an earlier version, or whose paths came to reach one
// place since) stay in the list, and each run checks once, before it writes anything: the task of
// the lower id keeps the folder, the other one's runs fail with a line naming it.
#include "fw/database.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace backup {

// A task as far as its copy goes: its id and name, and its source and destination as stored.
struct TaskCopy
{
    long long id = 0;
    std::string name, src, dst;
};

// Where the copy of a task goes where another task keeps its copy.
struct SharedCopy
{
    TaskCopy other;
    std::string path;   // where both copies go, as the task names it
    std::string mine;   // what of the task's source would be copied there
    std::string theirs; // what of the other task's source is copied there
};

// How long a check waits, at most, for the places of the tasks it compares to answer: all of
// them together, the task's own among them.
inline constexpr int kOtherPlacesWaitMs = 3000;

// What a check found: the task whose copy goes where this one's would (none when the copy folder
// is this task's own, or when the tasks cannot be read), and the tasks whose places did not answer
// in time, compared by their paths as stored (the task checked among them when its own did not).
struct CopyFolderCheck
{
    std::optional<SharedCopy> shared;
    std::vector<TaskCopy> unanswered;
};

// The check at the start of a run of `task`: the task of a lower id (the lowest, when there are
// several) whose copy goes where this one's would.
CopyFolderCheck CopyFolderKeptBy(fw::Database &db, const TaskCopy &task);
// The log line of a run that the check stops.
std::string CopyFolderKeptLine(const SharedCopy &shared);
// The log line of a run whose check compared the tasks `unanswered` by their paths alone.
std::string CopyFolderUnansweredLine(const std::vector<TaskCopy> &unanswered);

// The check of the task dialogs before they save `task` (id 0 for a new one): the task that keeps
// the copy folder, which refuses it. A task that keeps its stored source and destination keeps its
// copy folder too, however many tasks of higher ids share it: those are the ones whose runs fail.
// The wait ends early, with nothing found, once giveUp() turns True (the dialog was closed).
CopyFolderCheck CopyFolderSaveCheck(fw::Database &db, const TaskCopy &task, const std::function<bool()> &giveUp = {});
// The message of the dialogs that refuses a task whose copy would go where `shared.other` keeps its
// copy.
std::string CopyFolderRefusal(const SharedCopy &shared);
// The message of the dialogs that tells whose places did not answer, compared by their paths.
std::string CopyFolderUnansweredNote(const std::vector<TaskCopy> &unanswered);

} // namespace backup
