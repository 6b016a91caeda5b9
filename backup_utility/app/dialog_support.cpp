#include "dialog_support.h"

#include "CopyFolderOwner.h"
#include "Main.h"

#include "fw/application.h"
#include "fw/core.h"
#include "fw/dialogs.h"
#include "fw/window.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QSocketNotifier>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace backup {
namespace {

class MouseDownFilter : public QObject
{
  public:
    MouseDownFilter(QObject *parent, fw::Window *owner, std::function<bool(int, int)> handler)
        : QObject{parent}, owner_{owner}, handler_{std::move(handler)}
    {
    }

  protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseButtonDblClick)
            return false;
        const auto *me = static_cast<QMouseEvent *>(e);
        const QPoint p = me->position().toPoint();
        // The handler may show a modal chooser: the window must outlive it.
        if (owner_ != nullptr)
            owner_->BeginHandler();
        const bool handled = handler_(p.x(), p.y());
        if (owner_ != nullptr)
            owner_->EndHandler();
        return handled;
    }

  private:
    fw::Window *owner_;
    std::function<bool(int, int)> handler_;
};

class OpenKeyFilter : public QObject
{
  public:
    OpenKeyFilter(QObject *parent, fw::Window *owner, std::function<void()> handler)
        : QObject{parent}, owner_{owner}, handler_{std::move(handler)}
    {
    }

  protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() != QEvent::KeyPress || !Opens(*static_cast<const QKeyEvent *>(e)))
            return false;
        // The handler shows a modal chooser: the window must outlive it.
        if (owner_ != nullptr)
            owner_->BeginHandler();
        handler_();
        if (owner_ != nullptr)
            owner_->EndHandler();
        return true;
    }

  private:
    static bool Opens(const QKeyEvent &e)
    {
        const Qt::KeyboardModifiers modifiers = e.modifiers() & ~Qt::KeypadModifier;
        switch (e.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_F4:
            return modifiers == Qt::NoModifier;
        case Qt::Key_Down:
            return modifiers == Qt::AltModifier;
        default:
            return false;
        }
    }
    fw::Window *owner_;
    std::function<void()> handler_;
};

int g_signalPipe[2]{-1, -1};

extern "C" void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
}

// The folder the chooser showed last: it opens there again when the field names none.
std::string g_chooserFolder;

// How long the folder chooser waits for the folder it is to open at.
constexpr int kChooserFolderWaitMs = 1000;

// Whether `path` names a folder, looked at off the window's thread: a folder on a share that does
// not answer (the very reason to choose another one) answers False in kChooserFolderWaitMs.
bool answersAsFolder(const std::string &path)
{
    auto folder = std::make_shared<bool>(false);
    const std::vector<bool> returned =
        fw::RunOffMainThreadFor({[path, folder] {
                                    struct stat st
                                    {
                                    };
                                    *folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                                }},
                                kChooserFolderWaitMs);
    return returned.front() && *folder;
}

} // namespace

fw::Database *MainDB()
{
    Main *w = Main::Peek();
    return w != nullptr ? w->TargetDB() : nullptr;
}

bool Confirm(const std::string &message, const std::string &explanation)
{
    fw::MessageDialog dlg;
    dlg.Icon = fw::MessageDialog::GraphicCaution;
    dlg.Message = message;
    dlg.Explanation = explanation;
    dlg.ActionButton.Caption = "OK";
    dlg.CancelButton.Visible = true;
    dlg.AlternateButton.Visible = false;
    return dlg.ShowModal() == fw::MessageDialog::ActionPressed;
}

void MakeFixedDocumentWindow(fw::Window &w)
{
    if (QWidget *top = w.Widget())
        top->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                            Qt::WindowMinimizeButtonHint);
}

void CentreOver(fw::Window &w, const fw::Window &parent)
{
    w.SetLeft(parent.Left() + (parent.Width() - w.Width()) / 2);
    w.SetTop(parent.Top() + (parent.Height() - w.Height()) / 2);
}

void OnEditFieldMouseDown(fw::EditField &field, std::function<bool(int x, int y)> handler)
{
    if (QWidget *widget = field.Widget())
        widget->installEventFilter(new MouseDownFilter{widget, field.Owner(), std::move(handler)});
}

void OnEditFieldOpenKeys(fw::EditField &field, std::function<void()> handler)
{
    if (QWidget *widget = field.Widget())
        widget->installEventFilter(new OpenKeyFilter{widget, field.Owner(), std::move(handler)});
}

std::string ChooseFolder(const std::string &prompt, const std::string &initial)
{
    // Scripted runs (tests, FW_DIALOG_SCRIPT) answer through the framework's chooser, which
    // records the prompt; a real one gets our caption and starting folder.
    if (fw::DialogTestHook::Installed()) {
        const fw::FolderItem chosen = fw::SelectFolder(prompt);
        return chosen.IsValid() ? chosen.AbsolutePath() : std::string{};
    }
    // One chooser at a time: a click on a folder field while a chooser waits for its folder (or
    // while it is open) opens no second one.
    static bool choosing = false;
    if (choosing)
        return {};
    const struct Choosing
    {
        Choosing() { choosing = true; }
        ~Choosing() { choosing = false; }
        Choosing(const Choosing &) = delete;
        Choosing &operator=(const Choosing &) = delete;
    } busy;
    const std::string &wanted = initial.empty() ? g_chooserFolder : initial;
    const QString start =
        !wanted.empty() && answersAsFolder(wanted) ? QFile::decodeName(wanted.c_str()) : QDir::currentPath();
    // Qt's chooser, while it is made, opens at the folder a chooser of the program showed last, or
    // before any did at the one its settings remember from an earlier program: either may lie on
    // a share that has stopped answering since. The settings are given the folder it is to open
    // at, and each chooser is left at the working folder (below).
    // Written only when it names another folder: the file is shared with every Qt program.
    QSettings qtSettings{QSettings::UserScope, QStringLiteral("QtProject")};
    const QString startUrl = QUrl::fromLocalFile(start).toString();
    if (qtSettings.value(QStringLiteral("FileDialog/lastVisited")).toString() != startUrl)
        qtSettings.setValue(QStringLiteral("FileDialog/lastVisited"), startUrl);
    QFileDialog dialog{nullptr, QString::fromStdString(prompt), start};
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    const int answer = dialog.exec();
    g_chooserFolder = QFile::encodeName(dialog.directory().absolutePath()).toStdString();
    const QStringList chosen = dialog.selectedFiles();
    dialog.setDirectory(QDir::currentPath());
    if (answer != QDialog::Accepted || chosen.isEmpty())
        return {};
    return QFile::encodeName(chosen.front()).toStdString();
}

bool CopyFolderAllowsSave(fw::Window &dialog, fw::Control &apply, fw::Database &db, const TaskCopy &task)
{
    CopyFolderCheck check;
    {
        // The dialog as it is while the check waits, and as it was once the wait is over.
        struct Waiting
        {
            fw::Control &apply;
            QWidget *top;
            bool wasEnabled = apply.Enabled();
            Waiting(fw::Control &button, QWidget *window) : apply{button}, top{window}
            {
                apply.SetEnabled(false);
                if (top != nullptr)
                    top->setCursor(Qt::BusyCursor);
            }
            ~Waiting()
            {
                apply.SetEnabled(wasEnabled);
                if (top != nullptr)
                    top->unsetCursor();
            }
            Waiting(const Waiting &) = delete;
            Waiting &operator=(const Waiting &) = delete;
        } waiting{apply, dialog.Widget()};
        const auto gone = [&dialog] { return dialog.Closed() || (fw::App() != nullptr && fw::App()->Quitting()); };
        check = CopyFolderSaveCheck(db, task, gone);
        if (gone())
            return false;
    }
    if (check.shared) {
        std::string message = CopyFolderRefusal(*check.shared);
        if (!check.unanswered.empty())
            message += "\n" + CopyFolderUnansweredNote(check.unanswered);
        fw::MsgBox(message);
        return false;
    }
    if (!check.unanswered.empty())
        fw::MsgBox(CopyFolderUnansweredNote(check.unanswered));
    return true;
}

bool FoldersAsChecked(const TaskCopy &task, const fw::EditField &src, const fw::EditField &dst)
{
    return src.Text() == task.src && dst.Text() == task.dst;
}

void InstallQuitOnSignals()
{
    if (g_signalPipe[0] >= 0 || QCoreApplication::instance() == nullptr)
        return;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The handler only writes a byte; the quitting itself happens on the main loop.
    auto *notifier = new QSocketNotifier{g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance()};
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        // The window closes as it does for Quit, without a question: its Close event logs a task
        // cut off by the end of the program, as a stopped one is logged.
        if (Main *m = Main::Peek())
            m->Close();
        if (fw::App() != nullptr)
            fw::App()->Quit(0);
        else
            QCoreApplication::exit(0);
    });
    struct sigaction sa
    {
    };
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

} // namespace backup
