#pragma once
// The application object of backup_utility and its start sequence.
#include "fw/application.h"

#include <functional>
#include <string>
#include <vector>

namespace backup {

// The program's application class; it adds nothing to the framework's.
class App : public fw::Application
{
  public:
    App();
};

// The application object created by the start sequence (null before it).
App *TheApp();

// Everything the start sequence readies before the application object exists: pictures and the
// table of plug-in routines. Returns the report of routines that could not be bound.
std::vector<std::string> PrepareProgram();

// Runs the program's start sequence and event loop; an exception that leaves them is handed to
// the framework's unhandled-exception report, and the program ends with the report's code.
int RunProgram(const std::function<int()> &program);

// The start sequence: framework, plug-in routines, App with its menu bar, the main window, the
// event loop. Returns the exit code.
int run_Main(int argc, char **argv);

} // namespace backup
