#pragma once
// Pieces the windows share: the main window's connection, the confirmation box, the folder
// fields' chooser, the window frame of a fixed-size dialog.
#include "fw/controls.h"
#include "fw/database.h"

#include <functional>
#include <string>
#include <vector>

namespace backup {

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
// `initial` when that names an existing folder. Returns the chosen folder's absolute path, or ""
// when the chooser was cancelled.
std::string ChooseFolder(const std::string &prompt, const std::string &initial = {});

// Quits the program with code 0 on SIGTERM, SIGINT and SIGHUP, as the "Quit" item does, so a
// session logout or a service manager ends it cleanly. Safe to call more than once.
void InstallQuitOnSignals();

} // namespace backup
