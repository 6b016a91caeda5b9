#include "dialog_support.h"

#include "Main.h"

#include "fw/application.h"
#include "fw/dialogs.h"
#include "fw/window.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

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
    QFileDialog dialog{nullptr, QString::fromStdString(prompt)};
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    if (!initial.empty() && QDir{QFile::decodeName(initial.c_str())}.exists())
        dialog.setDirectory(QFile::decodeName(initial.c_str()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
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
