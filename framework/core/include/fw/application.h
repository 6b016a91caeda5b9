#pragma once
#include "fw/core.h"
#include <exception>
#include <memory>
#include <string>

namespace fw {

// The application object. One per process; programs derive their own App from it.
class Application
{
  public:
    Application();
    virtual ~Application();

    // Quit when the last window closes (off by default; the window layer applies it).
    bool AutoQuit() const;
    void SetAutoQuit(bool on);

    // Short version text of the build ("1.0").
    std::string ShortVersion() const;
    void SetShortVersion(const std::string &v);

    // Runs the event loop until Quit or (with AutoQuit) until the last window closes.
    // Returns the exit code.
    int Run();
    // Ends the event loop with the given code; threads are killed and timers stopped first.
    // Called before Run, Run returns the code at once. Called from a thread, the main loop
    // does the quitting, killing the caller too.
    void Quit(int code = 0);
    bool Quitting() const;

    // Event: the application has started its loop.
    std::function<void()> Open;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Starts the framework; call it first thing in main, before the program opens a database file.
// It switches the process's SQLite locks to descriptors of their own (see fw::Database) and reads
// FW_CLOCK_SCALE (see SetClockScale) and FW_DIALOG_SCRIPT / FW_DIALOG_LOG (see DialogTestHook) once.
// Creates the application object: a QApplication in a program that links the window layer
// (fw_gui), a QCoreApplication otherwise (offscreen when there is no display and
// QT_QPA_PLATFORM is unset is NOT forced: tests set QT_QPA_PLATFORM=offscreen). Idempotent.
// argc/argv may be null.
void InitFramework(int argc = 0, char **argv = nullptr);

// The unhandled-exception report: an exception that no handler took, after it has left the
// program's event loop. Tells the user in a message box which exception it was ("An exception
// of class C was not handled. The application must shut down."), writes the same on stderr
// and returns the exit code the program then ends with, which is the runtime's normal quit
// code 0. Safe to call before the framework is up (then stderr only). Without the window layer
// the report goes to stderr only.
int ReportUnhandledException(std::exception_ptr error);

// Runs one event handler of the framework (a timer's Action, a thread's Run, the application's
// Open, a control's event): an exception the handler lets out is reported through
// ReportUnhandledException and the program goes on. `what` names the event for the log. The
// unwinding that ends a killed cooperative thread passes through untouched. Windows add their
// handler bookkeeping on top of this (see fw::Dispatch in fw/control.h).
void Dispatch(const char *what, const std::function<void()> &handler);

// The registered application object (may be null before one is created).
Application *App();

// The folder holding the executable (never the working directory). Tests may override it.
std::string ProgramFolder();
void SetProgramFolderForTesting(const std::string &path); // "" restores the real folder

} // namespace fw
