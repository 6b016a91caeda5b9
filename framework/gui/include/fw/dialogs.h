#pragma once
#include "fw/core.h"
#include "fw/folderitem.h"
#include <deque>
#include <functional>
#include <optional>

namespace fw {

// Simple modal box with one text and an OK button. From a cooperative thread it is shown
// while that thread waits and the other threads go on.
void MsgBox(const std::string &text);

// The system beep.
void Beep();

// Message boxes, message dialogs and folder choosers open now: shown and not yet answered (a
// scripted one while DialogTestHook::OnShown runs for it). Code that would open a box of its own
// from a timer can wait until the user has closed the one in front of them.
int DialogsOpen();

class MessageDialogButton
{
  public:
    std::string Caption;
    bool Visible = true;
    bool Default = false;
    bool Cancel = false;
};

// Modal message dialog with icon, message, explanation and three buttons.
class MessageDialog
{
  public:
    enum Icon { GraphicNone = -1, GraphicNote = 0, GraphicCaution = 1, GraphicStop = 2, GraphicQuestion = 3 };
    enum Pressed { None = 0, ActionPressed = 1, CancelPressed = 2, AlternatePressed = 3 };
    MessageDialog();
    int Icon = GraphicNote;
    std::string Message;
    std::string Explanation;
    MessageDialogButton ActionButton;    // caption "OK", visible, default
    MessageDialogButton CancelButton;    // caption "Cancel", hidden
    MessageDialogButton AlternateButton; // caption "Don't Save", hidden
    // Shows the dialog and returns which button was pressed.
    int ShowModal();
};

// Folder chooser: returns the chosen folder or an invalid FolderItem on cancel.
FolderItem SelectFolder(const std::string &prompt = "");

// Opens a URL in the desktop's browser without a shell. Returns False when nothing opened it.
// The launcher is the first command that can be started from DEFAULT_BROWSER, then BROWSER, else
// the desktop's opener (xdg-open), else whatever the platform offers. Each variable is a list of
// commands separated by colons, tried in order; empty entries are skipped. A command is words
// separated by blanks (spaces, tabs), the program first (found on PATH), quoted as in a shell but
// with no shell and nothing expanded: '...' as it stands, "..." with \" \\ \$ \` escaped, a
// backslash outside quotes escaping the next character; a colon inside quotes or after a backslash
// does not end the command ("'/opt/My Browser/browser' %s"). A command with a quote left open is
// malformed: it is skipped (with a warning) up to the first colon after that quote, and the list
// goes on from there. In the words after the program "%s" stands for the URL and "%%" for a
// percent sign, quoted or not, once the words are split; a command without "%s" gets the URL as
// its last argument. The URL is never split nor read: it is one argument, or lies within one. A
// command that cannot be started (not found, not executable) passes the turn to the next one at
// once.
// A launcher that starts and then ends with an error (or a signal) within its first 5 seconds
// (framework clock) has opened nothing either: the next command of the list is started then, with
// first seconds of its own, and when none is left launchFailed runs later on the main thread. The
// desktop's opener stands in only when none of the named commands could be started at all, not
// after one started and gave up. A launcher that ends without an error, or is still running after
// its first seconds (a browser), counts as opened. Nothing waits for the launchers meanwhile.
bool ShowURL(const std::string &url, std::function<void()> launchFailed = {});

// Test hook: when installed, dialogs are not shown; each one is recorded and answered from
// a script. Answers: for MessageDialog the button (ActionPressed...), for MsgBox ignored,
// for SelectFolder the path in `folder` (empty = cancel). With no scripted answer left the
// default is taken: MsgBox OK, MessageDialog the default button, SelectFolder cancel.
struct ShownDialog
{
    enum Kind { Box, Dialog, Folder, Url, BeepSound } kind;
    std::string text{};        // MsgBox text, dialog message, folder prompt, URL
    std::string explanation{}; // dialog explanation
    int icon = 0;
    std::string actionCaption{}, cancelCaption{}, alternateCaption{};
    bool cancelVisible = false, alternateVisible = false;
};
struct DialogAnswer
{
    int button = MessageDialog::ActionPressed;
    std::string folder;
};
//
// In a real program binary (end-to-end tests) the hook is set up from the environment when
// InitFramework runs:
//   FW_DIALOG_SCRIPT=<file>  installs the hook and queues one answer per line of the file:
//                            "action", "cancel", "alternate" (the MessageDialog button) or
//                            "folder <path>" (the SelectFolder result; any other dialog taking
//                            it reads it as "action"). Empty lines are skipped, unknown lines
//                            are reported on stderr and skipped. MsgBox, Beep and ShowURL take
//                            no answer; a MessageDialog or SelectFolder takes the next one.
//   FW_DIALOG_LOG=<file>     appends one line per dialog shown, hooked or real:
//                            kind TAB text TAB explanation, where kind is "msgbox", "dialog",
//                            "folder", "url" or "beep", and a backslash, tab, CR or line feed
//                            inside a text is written as \\, \t, \r or \n.
// Hooked dialogs asked for from a thread are still handled on the main loop (OnShown runs
// there) while the thread waits, as real ones are.
class DialogTestHook
{
  public:
    static void Install();   // from now on dialogs are scripted
    static void Uninstall(); // also drops the answers still queued
    static bool Installed();
    static void Answer(const DialogAnswer &a); // queue an answer
    static void AnswerButton(int button);
    static void AnswerFolder(const std::string &path);
    static std::vector<ShownDialog> &Shown(); // everything shown so far
    static void Clear();                      // forgets what was shown and the answers still queued
    // Optional callback run when a dialog is shown (e.g. to check state or quit).
    static inline std::function<void(const ShownDialog &)> OnShown;
    // False (default): ShowURL only records the URL and reports it opened. True: it records
    // it and also starts the launcher (or hands it to the platform), reporting what happened
    // there (a test that controls which browser can be started, through PATH and BROWSER).
    static inline bool OpenURLs = false;
    // Launchers started by ShowURL whose first seconds have not yet passed and that have not
    // ended: while one is counted, it may still turn out to have failed.
    static int LaunchersWatched();
};

} // namespace fw
