#include "App.h"

#include "Pictures.h"
#include "PluginTable.h"
#include "Tavrin1.h"
#include "WizardServicesImpl.h"

#include "PacketProcess.h"

#include <cstdio>
#include <exception>

#ifndef WIZARD_VERSION
#define WIZARD_VERSION "1.0"
#endif

namespace wizard {
namespace {

App *g_app = nullptr;

std::vector<std::string> &ReportLines()
{
    static std::vector<std::string> r;
    return r;
}

} // namespace

App::App()
{
    SetShortVersion(WIZARD_VERSION);
    g_app = this;
}

App *TheApp()
{
    return g_app;
}

void SetProtocolDefaults()
{
    PacketProcess::mblock_len = 512;
    PacketProcess::LittleEndian = false;
    PacketProcess::upg_phase = 0;
}

const std::vector<std::string> &StartupReport()
{
    return ReportLines();
}

void PrepareProgram()
{
    // Our framework's plug-in classes need no set-up of their own; the routine table does.
    ReportLines() = BindPluginRoutines();
    RegisterPictures();
    InstallWizardServices();
}

int run_Main()
{
    try {
        PrepareProgram();
        App app;
        // The program registers no file types and installs no menu handlers.
        Tavrin1::Get();
        return app.Run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "setup_wizard: unhandled exception: %s\n", e.what());
        return 1;
    }
}

} // namespace wizard
