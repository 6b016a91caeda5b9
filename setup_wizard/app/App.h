#pragma once
// The application object of setup_wizard and its start sequence.
#include "fw/application.h"

#include <string>
#include <vector>

namespace wizard {

// The program's application class; it adds nothing to the framework's.
class App : public fw::Application
{
  public:
    App();
};

// The application object created by the start sequence (null before it).
App *TheApp();

// Protocol module defaults that hold from process start until the wizard window opens.
void SetProtocolDefaults();

// The framework start: binds the plug-in routines, registers the pictures and the window
// services of the protocol module, creates App, opens the welcome window and runs the event
// loop. Returns the framework's exit code.
int run_Main();

// What run_Main reported about plug-in routines that could not be bound.
const std::vector<std::string> &StartupReport();

// Everything run_Main prepares before the event loop, without creating the application object
// or opening a window (tests build their own application object).
void PrepareProgram();

} // namespace wizard
