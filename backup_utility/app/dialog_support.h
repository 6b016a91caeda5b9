#pragma once
// Pieces the windows share: the main window's connection, the confirmation box, the folder
// fields' chooser, the window frame of a fixed-size dialog.
#include "fw/controls.h"
#include "fw/database.h"

#include <functional>
#include <string>
#include <vector>

namespace backup {

struct TaskCopy;

// The main window's open connection, or null when there is none. The dialogs borrow it each
// time they need it and never open or close one of their own.
fw::Database *MainDB();

// A confirmation: caution icon, message, explanation, "OK" and a cancel button; True for "OK".
bool Confirm(const std::string &message, const std::string &explanation);

// A document window of fixed size with a close and a minimise button, no maximise button.
void MakeFixedDocumentWindow(fw::Window &w);
// Places a window centred over another one.
void CentreOver(fw::Window &w, const fw::Window &parent);

// Routes a mouse press in an edit field to handler(x, y) before the field sees it; True from
// the handler consumes the press (no caret, no selection).
void OnEditFieldMouseDown(fw::EditField &field, std::function<bool(int x, int y)> handler);
// Routes the keys that open a field's chooser to handler() before the field sees them: Return,
// Enter and Space, as on a button, and F4 and Alt+Down, as on a list that drops down. Tab and the
// other keys reach the field as always.
void OnEditFieldOpenKeys(fw::EditField &field, std::function<void()> handler);

// The folder chooser of the folder fields: action button "Select", the given prompt, opening at
// `initial` when that names an existing folder (without one, at the folder it showed last), else at
// the working folder. That folder is looked at off the window's thread, for a second at most: one on
// a share that does not answer holds up neither the window nor the chooser, and no chooser opens
// at another folder first. Returns the chosen folder's absolute path, or "" when the chooser was
// cancelled.
std::string ChooseFolder(const std::string &prompt, const std::string &initial = {});

// The copy-folder check of the task dialogs before they save `task` (CopyFolderOwner.h): a task
// whose copy would go where another task keeps its copy is refused in a message naming that task,
// and what was typed stays; the tasks whose places did not answer in time are named in a message
// before the task is saved. While the check waits for those places (a few seconds at most), the
// dialog keeps answering: its button `apply` is disabled, so that a second press starts no second
// check, the busy cursor shows over it, and closing it (Escape, Cancel, its close box) ends the
// wait. True when the task may be saved; False when it is refused, or when the dialog closed or
// the program is quitting meanwhile.
bool CopyFolderAllowsSave(fw::Window &dialog, fw::Control &apply, fw::Database &db, const TaskCopy &task);
// Whether the folder fields still read as the copy that was checked (the user may change them while
// the check waits).
bool FoldersAsChecked(const TaskCopy &task, const fw::EditField &src, const fw::EditField &dst);

// Quits the program with code 0 on SIGTERM, SIGINT and SIGHUP, as the "Quit" item does, so a
// session logout or a service manager ends it cleanly. Safe to call more than once.
void InstallQuitOnSignals();

} // namespace backup
