// Message boxes, message dialogs, folder chooser, beep and URL opening, with the scripted test hook.
#include "fw/dialogs.h"
#include "fw/application.h"
#include "fw/thread.h"
#include "gui_hooks.h"
#include "runtime_internal.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fw {

namespace {
// Links the window layer's hooks into every program that shows a window or a dialog, so that
// InitFramework makes a QApplication there.
[[maybe_unused]] const bool g_guiHooksInstalled = detail::InstallGuiHooks();
} // namespace

namespace {

struct HookState
{
    bool installed = false;
    std::deque<DialogAnswer> answers;
    std::vector<ShownDialog> shown;
    std::string logPath; // FW_DIALOG_LOG
};

HookState &Hook()
{
    static auto *h = new HookState;
    return *h;
}

const char *KindName(ShownDialog::Kind k)
{
    switch (k) {
    case ShownDialog::Box:
        return "msgbox";
    case ShownDialog::Dialog:
        return "dialog";
    case ShownDialog::Folder:
        return "folder";
    case ShownDialog::Url:
        return "url";
    case ShownDialog::BeepSound:
        return "beep";
    }
    return "?";
}

// One log line per dialog: tabs, line breaks and backslashes in texts are escaped.
std::string Escape(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void LogShown(const ShownDialog &s)
{
    const std::string &path = Hook().logPath;
    if (path.empty())
        return;
    std::ofstream log(path, std::ios::app | std::ios::binary);
    log << KindName(s.kind) << '\t' << Escape(s.text) << '\t' << Escape(s.explanation) << '\n';
    if (!log)
        qWarning("fw: cannot append to the dialog log %s", path.c_str());
}

// Message boxes, message dialogs and folder choosers open now (see DialogsOpen).
int g_dialogsOpen = 0;

// Counts one dialog as open for as long as it lives.
class OpenDialog
{
  public:
    OpenDialog() { ++g_dialogsOpen; }
    ~OpenDialog() { --g_dialogsOpen; }
    OpenDialog(const OpenDialog &) = delete;
    OpenDialog &operator=(const OpenDialog &) = delete;
};

// Records a dialog under the hook and lets the test look at it.
void RecordShown(const ShownDialog &s)
{
    Hook().shown.push_back(s);
    LogShown(s);
    if (auto cb = DialogTestHook::OnShown)
        cb(s);
}

std::optional<DialogAnswer> NextAnswer()
{
    auto &q = Hook().answers;
    if (q.empty())
        return std::nullopt;
    DialogAnswer a = q.front();
    q.pop_front();
    return a;
}

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

QString BoxTitle()
{
    return QGuiApplication::applicationDisplayName();
}

QMessageBox::Icon ToQtIcon(int icon)
{
    switch (icon) {
    case MessageDialog::GraphicNote:
        return QMessageBox::Information;
    case MessageDialog::GraphicCaution:
        return QMessageBox::Warning;
    case MessageDialog::GraphicStop:
        return QMessageBox::Critical;
    case MessageDialog::GraphicQuestion:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

// The button a dialog answers with when nobody picks one: the default, else the first shown.
int DefaultButton(const MessageDialog &m)
{
    if (m.ActionButton.Visible && m.ActionButton.Default)
        return MessageDialog::ActionPressed;
    if (m.CancelButton.Visible && m.CancelButton.Default)
        return MessageDialog::CancelPressed;
    if (m.AlternateButton.Visible && m.AlternateButton.Default)
        return MessageDialog::AlternatePressed;
    if (m.ActionButton.Visible)
        return MessageDialog::ActionPressed;
    if (m.CancelButton.Visible)
        return MessageDialog::CancelPressed;
    if (m.AlternateButton.Visible)
        return MessageDialog::AlternatePressed;
    return MessageDialog::None;
}

int ShowMessageBox(const MessageDialog &m)
{
    QMessageBox box;
    box.setWindowTitle(BoxTitle());
    box.setIcon(ToQtIcon(m.Icon));
    box.setTextFormat(Qt::PlainText);
    box.setText(Q(m.Message));
    box.setInformativeText(Q(m.Explanation).toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")));
    QPushButton *action = nullptr;
    QPushButton *alternate = nullptr;
    QPushButton *cancel = nullptr;
    if (m.ActionButton.Visible)
        action = box.addButton(Q(m.ActionButton.Caption), QMessageBox::AcceptRole);
    if (m.AlternateButton.Visible)
        alternate = box.addButton(Q(m.AlternateButton.Caption), QMessageBox::DestructiveRole);
    if (m.CancelButton.Visible) {
        cancel = box.addButton(Q(m.CancelButton.Caption), QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
    }
    switch (DefaultButton(m)) {
    case MessageDialog::ActionPressed:
        box.setDefaultButton(action);
        break;
    case MessageDialog::CancelPressed:
        box.setDefaultButton(cancel);
        break;
    case MessageDialog::AlternatePressed:
        box.setDefaultButton(alternate);
        break;
    default:
        break;
    }
    box.exec();
    const auto *clicked = box.clickedButton();
    if (clicked && clicked == action)
        return MessageDialog::ActionPressed;
    if (clicked && clicked == cancel)
        return MessageDialog::CancelPressed;
    if (clicked && clicked == alternate)
        return MessageDialog::AlternatePressed;
    return MessageDialog::None;
}

bool ParseScriptLine(const std::string &raw, DialogAnswer &out)
{
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    if (line == "action") {
        out = {MessageDialog::ActionPressed, {}};
        return true;
    }
    if (line == "cancel") {
        out = {MessageDialog::CancelPressed, {}};
        return true;
    }
    if (line == "alternate") {
        out = {MessageDialog::AlternatePressed, {}};
        return true;
    }
    if (line.rfind("folder ", 0) == 0) {
        out = {MessageDialog::ActionPressed, line.substr(7)};
        return true;
    }
    return false;
}

} // namespace

namespace detail {

void InitDialogHookFromEnvironment()
{
    if (const char *log = std::getenv("FW_DIALOG_LOG"); log && *log)
        Hook().logPath = log;
    const char *script = std::getenv("FW_DIALOG_SCRIPT");
    if (!script || !*script)
        return;
    DialogTestHook::Install();
    std::ifstream in(script, std::ios::binary);
    if (!in) {
        qWarning("fw: cannot read the dialog script %s; every dialog takes its default", script);
        return;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line == "\r")
            continue;
        DialogAnswer a;
        if (ParseScriptLine(line, a))
            DialogTestHook::Answer(a);
        else
            qWarning("fw: dialog script %s line %d not understood: %s", script, number, line.c_str());
    }
}

} // namespace detail

void MsgBox(const std::string &text)
{
    ShownDialog s{ShownDialog::Box};
    s.text = text;
    RunOnMainThread([s] {
        const OpenDialog open;
        if (DialogTestHook::Installed()) {
            RecordShown(s);
            return;
        }
        LogShown(s);
        QMessageBox box;
        box.setWindowTitle(BoxTitle());
        box.setTextFormat(Qt::PlainText);
        box.setText(Q(s.text));
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    });
}

int DialogsOpen()
{
    return g_dialogsOpen;
}

void Beep()
{
    ShownDialog s{ShownDialog::BeepSound};
    RunOnMainThread([s] {
        if (DialogTestHook::Installed()) {
            RecordShown(s);
            return;
        }
        LogShown(s);
        QApplication::beep();
    });
}

MessageDialog::MessageDialog()
{
    ActionButton.Caption = "OK";
    ActionButton.Visible = true;
    ActionButton.Default = true;
    CancelButton.Caption = "Cancel";
    CancelButton.Visible = false;
    CancelButton.Cancel = true;
    AlternateButton.Caption = "Don't Save";
    AlternateButton.Visible = false;
}

int MessageDialog::ShowModal()
{
    ShownDialog s{ShownDialog::Dialog};
    s.text = Message;
    s.explanation = Explanation;
    s.icon = Icon;
    s.actionCaption = ActionButton.Caption;
    s.cancelCaption = CancelButton.Caption;
    s.alternateCaption = AlternateButton.Caption;
    s.cancelVisible = CancelButton.Visible;
    s.alternateVisible = AlternateButton.Visible;
    auto result = std::make_shared<int>(None);
    const MessageDialog copy = *this; // the main loop must not look at a killed thread's stack
    RunOnMainThread([s, copy, result] {
        const OpenDialog open;
        if (DialogTestHook::Installed()) {
            RecordShown(s);
            const auto a = NextAnswer();
            *result = a ? a->button : DefaultButton(copy);
            return;
        }
        LogShown(s);
        *result = ShowMessageBox(copy);
    });
    return *result;
}

FolderItem SelectFolder(const std::string &prompt)
{
    ShownDialog s{ShownDialog::Folder};
    s.text = prompt;
    auto chosen = std::make_shared<std::string>();
    RunOnMainThread([s, chosen] {
        const OpenDialog open;
        if (DialogTestHook::Installed()) {
            RecordShown(s);
            if (const auto a = NextAnswer())
                *chosen = a->folder;
            return;
        }
        LogShown(s);
        const QString dir = QFileDialog::getExistingDirectory(nullptr, Q(s.text));
        if (!dir.isEmpty())
            *chosen = QFile::encodeName(dir).toStdString();
    });
    if (chosen->empty())
        return FolderItem{};
    return FolderItem{*chosen};
}

namespace {

#ifdef Q_OS_UNIX
// How long after its start a launcher's failure still counts as "nothing opened the address".
constexpr int kLaunchWatchMs = 5000;

// A browser command: its words as written, the program first (still to be found on PATH).
using BrowserCommand = QStringList;

// A launcher started by ShowURL: its exit is awaited without blocking anyone, through a
// descriptor that becomes readable when it ends (or, where there is none, by looking now and
// then). It is reaped whenever it ends, also long after its first seconds.
struct Launch
{
    pid_t pid{-1};
    int exitFd{-1};
    bool watched{true}; // still within its first seconds
    QString url;
    std::deque<BrowserCommand> next; // the commands of the list after this one
    std::function<void()> failed;
    QSocketNotifier *exitNotifier{nullptr};
    QTimer *poll{nullptr};
    QTimer *window{nullptr};
};

std::vector<std::unique_ptr<Launch>> &Launches()
{
    static auto *launches = new std::vector<std::unique_ptr<Launch>>;
    return *launches;
}

void Forget(Launch *l)
{
    for (QObject *o : std::initializer_list<QObject *>{l->exitNotifier, l->poll, l->window})
        if (o)
            o->deleteLater(); // possibly the sender of the signal being handled
    if (l->exitNotifier)
        l->exitNotifier->setEnabled(false);
    if (l->poll)
        l->poll->stop();
    if (l->window)
        l->window->stop();
    if (l->exitFd >= 0)
        ::close(l->exitFd);
    auto &all = Launches();
    all.erase(std::remove_if(all.begin(), all.end(), [l](const auto &p) { return p.get() == l; }), all.end());
}

bool StartLaunchers(std::deque<BrowserCommand> commands, const QString &url, std::function<void()> failed);

void Reap(Launch *l)
{
    int status{0};
    const pid_t r = ::waitpid(l->pid, &status, WNOHANG);
    if (r == 0)
        return; // still running
    const bool failed = r == l->pid && l->watched && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::deque<BrowserCommand> next = std::move(l->next);
    const QString url = l->url;
    std::function<void()> report = std::move(l->failed);
    Forget(l);
    if (!failed)
        return;
    // Gave up at once: the next command of the list has its turn, with a first few seconds of
    // its own. Started here and now, so that some launcher is watched all the while.
    if (StartLaunchers(std::move(next), url, report))
        return;
    if (report)
        QTimer::singleShot(0, qApp, std::move(report)); // on a fresh turn of the loop, not inside this one
}

// The commands of a browser list (BROWSER, DEFAULT_BROWSER): commands separated by colons, each
// words separated by blanks (spaces, tabs), quoted as a shell quotes them but with no shell:
// - '...' holds its text as it stands;
// - "..." too, except that a backslash before ", \, $ or ` stands for that character (before
//   anything else it is itself);
// - outside quotes a backslash stands for the character after it (a blank, a quote, a colon, a
//   backslash); one at the very end is itself;
// - quoted and unquoted parts that touch make one word, so '' is an empty word;
// - a colon inside quotes or after a backslash is part of a word, not the end of a command.
// Nothing is expanded ($, `...`, *, ~ are plain characters) and nothing runs in a shell. Commands
// without words are left out. A quote that is still open at the end of the list makes its command
// malformed: that command is skipped (with a warning) up to the first colon after the open quote,
// as the end of the entry it was probably meant to be, and the list is read on from there, so a
// command after a mistyped one still has its turn.
std::deque<BrowserCommand> BrowserList(const QString &list, const char *name)
{
    std::deque<BrowserCommand> commands;
    BrowserCommand words;
    QString word;
    bool inWord{false}; // a word has begun, maybe an empty one ('' or "")
    const auto endWord = [&] {
        if (inWord)
            words.append(word);
        word.clear();
        inWord = false;
    };
    const auto endCommand = [&] {
        endWord();
        if (!words.isEmpty())
            commands.push_back(std::move(words));
        words = {};
    };
    qsizetype begin{0}; // where the command being read begins
    qsizetype i{0};
    while (i < list.size()) {
        const QChar c = list[i];
        if (c == u':') {
            endCommand();
            begin = ++i;
        } else if (c == u' ' || c == u'\t') {
            endWord();
            ++i;
        } else if (c == u'\\') {
            inWord = true;
            word += i + 1 < list.size() ? list[i + 1] : c;
            i += 2;
        } else if (c == u'\'' || c == u'"') {
            inWord = true;
            qsizetype j = i + 1;
            for (; j < list.size() && list[j] != c; ++j) {
                if (c == u'"' && list[j] == u'\\' && j + 1 < list.size() &&
                    QStringView{u"\"\\$`"}.contains(list[j + 1]))
                    ++j;
                word += list[j];
            }
            if (j < list.size()) {
                i = j + 1; // after the closing quote
                continue;
            }
            const qsizetype colon = list.indexOf(u':', i);
            const qsizetype end = colon < 0 ? list.size() : colon;
            qWarning("fw: %s: a quote is left open, the command is skipped: %s", name,
                     qPrintable(list.mid(begin, end - begin)));
            word.clear();
            inWord = false;
            words = {};
            i = end; // the colon ends the skipped command and starts the next one
        } else {
            inWord = true;
            word += c;
            ++i;
        }
    }
    endCommand();
    return commands;
}

// The commands the user named: DEFAULT_BROWSER's, then BROWSER's.
std::deque<BrowserCommand> NamedBrowsers()
{
    std::deque<BrowserCommand> commands;
    for (const char *name : {"DEFAULT_BROWSER", "BROWSER"})
        for (BrowserCommand &command : BrowserList(qEnvironmentVariable(name), name))
            commands.push_back(std::move(command));
    return commands;
}

// The arguments of a command for a URL: the words after the program, where "%s" is the URL and
// "%%" a percent sign; a command without "%s" gets the URL as its last argument. Only the
// command's own words are read, after they were split and their quotes taken off: the URL is
// copied in as it stands, one argument or within one, and nothing splits or reads it afterwards.
QStringList LauncherArguments(const BrowserCommand &command, const QString &url)
{
    QStringList args;
    bool placed{false};
    for (qsizetype w = 1; w < command.size(); ++w) {
        const QString &word = command[w];
        QString arg;
        for (qsizetype i = 0; i < word.size(); ++i) {
            const QChar c = word[i];
            const QChar after = i + 1 < word.size() ? word[i + 1] : QChar{};
            if (c == u'%' && after == u's') {
                arg += url;
                placed = true;
                ++i;
            } else if (c == u'%' && after == u'%') {
                arg += u'%';
                ++i;
            } else {
                arg += c;
            }
        }
        args.append(arg);
    }
    if (!placed)
        args.append(url);
    return args;
}

// Starts the program in a session of its own (it outlives this program). False when it could
// not be started.
bool Spawn(const QString &program, const QStringList &args, pid_t *pid)
{
    std::vector<QByteArray> bytes;
    bytes.reserve(static_cast<std::size_t>(args.size()) + 1);
    bytes.push_back(QFile::encodeName(program));
    for (const QString &a : args)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    argv.reserve(bytes.size() + 1);
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return false;
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const int rc = posix_spawn(pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

// Starts the first of the commands that can be started (found on PATH, executable) for the URL
// and watches its first seconds; the ones after it wait their turn. False when none started.
bool StartLaunchers(std::deque<BrowserCommand> commands, const QString &url, std::function<void()> failed)
{
    pid_t pid{-1};
    for (;;) {
        if (commands.empty())
            return false;
        const BrowserCommand command = std::move(commands.front());
        commands.pop_front();
        const QString program = QStandardPaths::findExecutable(command.first());
        if (!program.isEmpty() && Spawn(program, LauncherArguments(command, url), &pid))
            break;
    }

    auto owned = std::make_unique<Launch>();
    Launch *l = owned.get();
    l->pid = pid;
    l->url = url;
    l->next = std::move(commands);
    l->failed = std::move(failed);
#ifdef SYS_pidfd_open
    l->exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
    if (l->exitFd >= 0) {
        ::fcntl(l->exitFd, F_SETFD, FD_CLOEXEC);
        l->exitNotifier = new QSocketNotifier(static_cast<qintptr>(l->exitFd), QSocketNotifier::Read);
        QObject::connect(l->exitNotifier, &QSocketNotifier::activated, [l] { Reap(l); });
    } else {
        l->poll = new QTimer;
        QObject::connect(l->poll, &QTimer::timeout, [l] { Reap(l); });
        l->poll->start(100);
    }
    l->window = new QTimer;
    l->window->setSingleShot(true);
    QObject::connect(l->window, &QTimer::timeout, [l] {
        l->watched = false; // running on: a browser, or an opener that took its time
        if (l->poll)
            l->poll->setInterval(1000);
    });
    l->window->start(static_cast<int>(kLaunchWatchMs * ClockScale()));
    Launches().push_back(std::move(owned));
    Reap(l); // it may have ended already
    return true;
}
#endif

} // namespace

bool ShowURL(const std::string &url, std::function<void()> launchFailed)
{
    ShownDialog s{ShownDialog::Url};
    s.text = url;
    auto opened = std::make_shared<bool>(false);
    auto failed = std::make_shared<std::function<void()>>(std::move(launchFailed));
    RunOnMainThread([s, opened, failed] {
        if (DialogTestHook::Installed()) {
            RecordShown(s);
            if (!DialogTestHook::OpenURLs) {
                *opened = true;
                return;
            }
        } else {
            LogShown(s);
        }
        const QUrl u{Q(s.text), QUrl::StrictMode};
        // Handed to the launcher as one argument; no shell ever sees it.
        if (!u.isValid() || u.scheme().isEmpty())
            return;
#ifdef Q_OS_UNIX
        const QString address = QString::fromLatin1(u.toEncoded());
        // The desktop's opener stands in only where none of the user's commands can be started.
        if (StartLaunchers(NamedBrowsers(), address, *failed) ||
            StartLaunchers({{QStringLiteral("xdg-open")}}, address, *failed)) {
            *opened = true;
            return;
        }
#endif
        *opened = QDesktopServices::openUrl(u);
    });
    return *opened;
}

int DialogTestHook::LaunchersWatched()
{
    int n{0};
#ifdef Q_OS_UNIX
    for (const auto &l : Launches())
        n += l->watched ? 1 : 0;
#endif
    return n;
}

void DialogTestHook::Install()
{
    Hook().installed = true;
}

void DialogTestHook::Uninstall()
{
    Hook().installed = false;
    Hook().answers.clear();
}

bool DialogTestHook::Installed()
{
    return Hook().installed;
}

void DialogTestHook::Answer(const DialogAnswer &a)
{
    Hook().answers.push_back(a);
}

void DialogTestHook::AnswerButton(int button)
{
    Answer(DialogAnswer{button, {}});
}

void DialogTestHook::AnswerFolder(const std::string &path)
{
    Answer(DialogAnswer{MessageDialog::ActionPressed, path});
}

std::vector<ShownDialog> &DialogTestHook::Shown()
{
    return Hook().shown;
}

void DialogTestHook::Clear()
{
    Hook().shown.clear();
    Hook().answers.clear();
}

} // namespace fw
