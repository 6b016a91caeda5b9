// The application object, framework start-up and the program's folder.
#include "fw/application.h"
#include "fw/folderitem.h"
#include "fw/thread.h"

#include "database_files.h"
#include "runtime_internal.h"

#include <QCoreApplication>
#include <QTimer>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <string>
#include <typeinfo>
#include <unistd.h>
#include <vector>

namespace fw {

namespace detail {
// Defined by the window layer (fw_gui) and linked in with its windows and dialogs; weak, so a
// program without them links and this is null. InitFramework calls it itself, whatever order
// the static initialisers of the program run in.
[[gnu::weak]] bool InstallGuiHooks();
} // namespace detail

namespace {

Application *g_app = nullptr;

std::string &ProgramFolderOverride()
{
    static std::string path;
    return path;
}

std::string ExecutablePath()
{
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), std::size_t(n)) : std::string{};
}

// Stops what runs on its own before the loop ends: threads first, then timers.
void StopEverything()
{
    KillAllThreads();
    detail::StopAllTimers();
}

std::string Demangled(const char *name)
{
    int status = 0;
    char *plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && plain != nullptr ? plain : name;
    std::free(plain);
    return out;
}

} // namespace

int ReportUnhandledException(std::exception_ptr error)
{
    std::string className = "unknown";
    std::string message;
    try {
        if (error)
            std::rethrow_exception(std::move(error));
    } catch (const std::exception &e) {
        className = Demangled(typeid(e).name());
        message = e.what();
    } catch (...) {
        if (const std::type_info *type = abi::__cxa_current_exception_type())
            className = Demangled(type->name());
    }
    std::string text = "An exception of class " + className + " was not handled. The application must shut down.";
    if (!message.empty())
        text += "\n" + message;
    std::fprintf(stderr, "%s\n", text.c_str());
    if (QCoreApplication::instance() != nullptr && detail::g_guiHooks.showMessage)
        detail::g_guiHooks.showMessage(text);
    return 0;
}

struct Application::Impl
{
    bool autoQuit = false;
    std::string shortVersion = "1.0";
    bool quitting = false;
    int exitCode = 0;
    // Owns the queued calls of this object, so none runs after it is gone.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
};

Application::Application() : d{std::make_unique<Impl>()}
{
    g_app = this;
}

Application::~Application()
{
    if (g_app == this)
        g_app = nullptr;
}

bool Application::AutoQuit() const
{
    return d->autoQuit;
}

void Application::SetAutoQuit(bool on)
{
    d->autoQuit = on;
}

std::string Application::ShortVersion() const
{
    return d->shortVersion;
}

void Application::SetShortVersion(const std::string &v)
{
    d->shortVersion = v;
}

int Application::Run()
{
    InitFramework();
    if (d->quitting)
        return d->exitCode;
    QTimer::singleShot(0, d->context.get(), [this] {
        if (!Open || d->quitting)
            return;
        Dispatch("Application Open", Open);
    });
    const int rc = QCoreApplication::exec();
    StopEverything();
    return d->quitting ? d->exitCode : rc;
}

void Application::Quit(int code)
{
    d->quitting = true;
    d->exitCode = code;
    if (detail::OnThreadStack()) {
        // Killing every thread would end the caller at once; the main loop does it instead.
        QMetaObject::invokeMethod(
            d->context.get(),
            [code] {
                if (Application *app = App())
                    app->Quit(code);
            },
            Qt::QueuedConnection);
        return;
    }
    StopEverything();
    QCoreApplication::exit(code);
}

bool Application::Quitting() const
{
    return d->quitting;
}

void InitFramework(int argc, char **argv)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Before the program opens its first database file: from here on, SQLite's locks on the
    // process's database files hold whatever else the process opens and closes.
    detail::KeepSQLiteLocksOnOwnDescriptions();
    if (detail::InstallGuiHooks != nullptr)
        detail::InstallGuiHooks();
    if (!QCoreApplication::instance()) {
        // The application object keeps references to argc and argv for its whole life.
        static int s_argc = 0;
        static std::vector<std::string> s_args;
        static std::vector<char *> s_argv;
        if (argc > 0 && argv) {
            for (int i = 0; i < argc && argv[i]; ++i)
                s_args.emplace_back(argv[i]);
        }
        if (s_args.empty()) {
            const std::string exe = ExecutablePath();
            s_args.push_back(exe.empty() ? std::string{"fw"} : exe);
        }
        for (auto &a : s_args)
            s_argv.push_back(a.data());
        s_argv.push_back(nullptr);
        s_argc = int(s_args.size());
        // Lives until the process ends.
        if (detail::g_guiHooks.createApplication)
            detail::g_guiHooks.createApplication(s_argc, s_argv.data());
        else
            new QCoreApplication(s_argc, s_argv.data());
    }
    // Also when something else ends the loop.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { StopEverything(); });
    detail::InitClockScaleFromEnvironment();
    if (detail::g_guiHooks.afterInit)
        detail::g_guiHooks.afterInit();
}

Application *App()
{
    return g_app;
}

std::string ProgramFolder()
{
    if (!ProgramFolderOverride().empty())
        return ProgramFolderOverride();
    static const std::string folder = FolderOfPath(ExecutablePath());
    return folder;
}

void SetProgramFolderForTesting(const std::string &path)
{
    ProgramFolderOverride() = path;
}

} // namespace fw
