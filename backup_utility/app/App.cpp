#include "App.h"

#include "Main.h"
#include "MenuBar1.h"
#include "Pictures.h"
#include "PluginRoutines.h"
#include "dialog_support.h"

#include <functional>

#ifndef BACKUP_UTILITY_VERSION
#define BACKUP_UTILITY_VERSION "1.0"
#endif

namespace backup {
namespace {

App *g_app = nullptr;

} // namespace

App::App()
{
    SetShortVersion(BACKUP_UTILITY_VERSION);
    g_app = this;
}

App *TheApp()
{
    return g_app;
}

std::vector<std::string> PrepareProgram()
{
    RegisterPictures();
    // Loads the plug-in libraries and binds the 77 routine slots in order; a routine the copy
    // engine needs and no plug-in supplies is reported, and tasks then fail with a log line
    // instead of calling through an empty slot.
    return BindPluginRoutines();
}

int RunProgram(const std::function<int()> &program)
{
    try {
        return program();
    } catch (...) {
        return fw::ReportUnhandledException(std::current_exception());
    }
}

int run_Main(int argc, char **argv)
{
    return RunProgram([argc, argv] {
        fw::InitFramework(argc, argv);
        InstallQuitOnSignals(); // a termination signal quits with code 0, as "Quit" does
        PrepareProgram();
        App app;
        MenuBar1(); // built once; every window carries it on this platform
        Main &window = Main::Get();
        if (!window.Closed())
            MenuBar1().InstallInto(window);
        return app.Run();
    });
}

} // namespace backup
