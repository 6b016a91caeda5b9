// What the window layer adds to the core: the QApplication, the message box, the dialog test
// hook read from the environment.
#include "gui_hooks.h"

#include "fw/dialogs.h"
#include "runtime_internal.h"

#include <QApplication>

namespace fw::detail {

namespace {

QCoreApplication *CreateGuiApplication(int &argc, char **argv)
{
    return new QApplication(argc, argv);
}

void AfterGuiInit()
{
    // Qt's own rule would also count message boxes; the window layer applies AutoQuit to the
    // program's windows instead.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
    InitDialogHookFromEnvironment();
}

void ShowMessage(const std::string &text)
{
    MsgBox(text);
}

} // namespace

bool InstallGuiHooks()
{
    g_guiHooks.createApplication = CreateGuiApplication;
    g_guiHooks.afterInit = AfterGuiInit;
    g_guiHooks.showMessage = ShowMessage;
    return true;
}

} // namespace fw::detail
