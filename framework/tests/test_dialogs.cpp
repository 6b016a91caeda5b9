// Message boxes and dialogs: real offscreen Qt boxes, boxes asked for from threads, and the
// scripted test hook (also as installed from the environment in a real program).
#include "fw/application.h"
#include "fw/controls.h"
#include "fw/core.h"
#include "fw/dialogs.h"
#include "fw/thread.h"
#include "fw/window.h"

#include "double_click_time.h"
#include "fw_test_util.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Child mode: a stand-in for a real program started with FW_DIALOG_SCRIPT and FW_DIALOG_LOG.
// It shows its dialogs and exits with the number of answers that differ from the script's.
const bool g_childRan = [] {
    const char *mode = std::getenv("FW_DIALOGS_CHILD");
    if (!mode || std::string{mode} != "script")
        return false;
    fw::InitFramework();
    int wrong = fw::DialogTestHook::Installed() ? 0 : 100;
    fw::MessageDialog d1;
    d1.Icon = fw::MessageDialog::GraphicCaution;
    d1.Message = "Save changes?";
    d1.Explanation = "Your edits will be lost.";
    d1.CancelButton.Visible = true;
    wrong += d1.ShowModal() != fw::MessageDialog::CancelPressed;
    fw::MessageDialog d2;
    d2.Message = "Second";
    d2.AlternateButton.Visible = true;
    wrong += d2.ShowModal() != fw::MessageDialog::AlternatePressed;
    wrong += fw::SelectFolder("Pick").AbsolutePath() != "/tmp/some dir";
    fw::MessageDialog d3;
    d3.Message = "Third";
    wrong += d3.ShowModal() != fw::MessageDialog::ActionPressed; // script used up: the default
    fw::MsgBox("Line1\nLine2\tX");
    ::_exit(wrong);
    return true;
}();

using testsupport::WaitInLoop;

QMessageBox *OpenBox()
{
    return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
}

QAbstractButton *ButtonCaptioned(QMessageBox *box, const QString &caption)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == caption)
            return b;
    return nullptr;
}

class DialogsTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { fwtest::InitOffscreenFramework(); }
    void SetUp() override
    {
        fw::DialogTestHook::Uninstall();
        fw::DialogTestHook::Clear();
        fw::DialogTestHook::OnShown = nullptr;
        fw::DialogTestHook::OpenURLs = false;
    }
    void TearDown() override { SetUp(); }
};

TEST_F(DialogsTest, MessageDialogStartsWithTheFrameworkButtons)
{
    fw::MessageDialog d;
    EXPECT_EQ(d.Icon, fw::MessageDialog::GraphicNote);
    EXPECT_EQ(d.ActionButton.Caption, "OK");
    EXPECT_TRUE(d.ActionButton.Visible);
    EXPECT_TRUE(d.ActionButton.Default);
    EXPECT_EQ(d.CancelButton.Caption, "Cancel");
    EXPECT_FALSE(d.CancelButton.Visible);
    EXPECT_EQ(d.AlternateButton.Caption, "Don't Save");
    EXPECT_FALSE(d.AlternateButton.Visible);
}

TEST_F(DialogsTest, HookRecordsWhatIsShownAndAnswersFromTheScript)
{
    fw::DialogTestHook::Install();
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::CancelPressed);
    fw::DialogTestHook::AnswerFolder("/srv/backup");

    fw::MsgBox("Operation timeout!");
    fw::MessageDialog d;
    d.Icon = fw::MessageDialog::GraphicCaution;
    d.Message = "Delete the task?";
    d.Explanation = "This cannot be undone.";
    d.CancelButton.Visible = true;
    EXPECT_EQ(d.ShowModal(), fw::MessageDialog::CancelPressed) << "the scripted answer must be returned";
    EXPECT_EQ(fw::SelectFolder("Choose a folder").AbsolutePath(), "/srv/backup");
    EXPECT_FALSE(fw::SelectFolder("Again").IsValid()) << "with no answer left the chooser is cancelled";
    fw::Beep();
    EXPECT_TRUE(fw::ShowURL("http://192.168.1.100:8080"));

    const auto &shown = fw::DialogTestHook::Shown();
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0].kind, fw::ShownDialog::Box);
    EXPECT_EQ(shown[0].text, "Operation timeout!");
    EXPECT_EQ(shown[1].kind, fw::ShownDialog::Dialog);
    EXPECT_EQ(shown[1].text, "Delete the task?");
    EXPECT_EQ(shown[1].explanation, "This cannot be undone.");
    EXPECT_EQ(shown[1].icon, fw::MessageDialog::GraphicCaution);
    EXPECT_EQ(shown[1].actionCaption, "OK");
    EXPECT_EQ(shown[1].cancelCaption, "Cancel");
    EXPECT_TRUE(shown[1].cancelVisible);
    EXPECT_FALSE(shown[1].alternateVisible);
    EXPECT_EQ(shown[2].kind, fw::ShownDialog::Folder);
    EXPECT_EQ(shown[2].text, "Choose a folder");
    EXPECT_EQ(shown[4].kind, fw::ShownDialog::BeepSound);
    EXPECT_EQ(shown[5].kind, fw::ShownDialog::Url);
    EXPECT_EQ(shown[5].text, "http://192.168.1.100:8080");
}

// Without a scripted answer the hook takes the button a user gets by pressing Return.
TEST_F(DialogsTest, HookTakesTheDefaultButtonWhenNoAnswerIsQueued)
{
    struct Case
    {
        const char *name;
        bool cancelVisible, alternateVisible, actionDefault, cancelDefault, alternateDefault;
        int expected;
    };
    const Case cases[] = {
        {"plain", false, false, true, false, false, fw::MessageDialog::ActionPressed},
        {"cancel default", true, false, false, true, false, fw::MessageDialog::CancelPressed},
        {"alternate default", true, true, false, false, true, fw::MessageDialog::AlternatePressed},
        {"hidden default falls back", false, false, true, true, false, fw::MessageDialog::ActionPressed},
    };
    fw::DialogTestHook::Install();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fw::MessageDialog d;
        d.Message = c.name;
        d.CancelButton.Visible = c.cancelVisible;
        d.AlternateButton.Visible = c.alternateVisible;
        d.ActionButton.Default = c.actionDefault;
        d.CancelButton.Default = c.cancelDefault;
        d.AlternateButton.Default = c.alternateDefault;
        EXPECT_EQ(d.ShowModal(), c.expected);
    }
}

// A box asked for from a thread appears on the main loop while that thread waits and others go on.
TEST_F(DialogsTest, HookedBoxFromAThreadRunsOnTheMainLoopWhileOthersGoOn)
{
    fw::DialogTestHook::Install();
    int ticks = 0;
    bool stop = false;
    bool boxReturned = false;
    bool checked = false;
    fw::Thread ticker, asker;
    ticker.RunEvent = [&] {
        while (!stop) {
            ++ticks;
            ticker.Sleep(2);
        }
    };
    asker.RunEvent = [&] {
        fw::MsgBox("Authentication failed");
        boxReturned = true;
    };
    fw::DialogTestHook::OnShown = [&](const fw::ShownDialog &s) {
        EXPECT_EQ(s.text, "Authentication failed");
        EXPECT_EQ(fw::CurrentThread(), nullptr) << "dialogs must be handled on the main stack";
        EXPECT_EQ(asker.State(), fw::Thread::Waiting) << "the asking thread must wait while its box is up";
        const int at = ticks;
        EXPECT_TRUE(WaitInLoop([&] { return ticks >= at + 5; })) << "other threads must run while a box is up";
        EXPECT_FALSE(boxReturned);
        checked = true;
    };
    ticker.Run();
    asker.Run();
    ASSERT_TRUE(WaitInLoop([&] { return boxReturned; }));
    EXPECT_TRUE(checked);
    stop = true;
    ASSERT_TRUE(WaitInLoop([&] { return ticker.State() == fw::Thread::NotRunning; }));
}

// Drives whatever runs in a modal box's own loop: a test cannot wait for a box from outside,
// since the box's loop runs inside the test's wait. Gives up (closing the box) after a bound.
// One click of the mouse on a widget, as the platform delivers it.
void ClickOn(QWidget *target)
{
    const QPointF at{target->width() / 2.0, target->height() / 2.0};
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent e{type, at, target->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier};
        QApplication::sendEvent(target, &e);
    }
}

// A click opens a box (the erase question): a further click of the same quick series on the box
// lands on what the user has not seen yet and presses nothing; a click after a pause answers.
TEST_F(DialogsTest, TheBoxThatAClickOpenedTakesNoFurtherClickOfItsSeries)
{
    fw::Window w{300, 200, "Wizard", true};
    fw::BevelButton next{&w};
    next.SetBounds(200, 160, 60, 22);
    w.Show();
    int answer = -1;
    next.Action = [&] {
        fw::MessageDialog d;
        d.Message = "This operation will erase all data.";
        d.ActionButton.Caption = "Confirm";
        d.CancelButton.Visible = true;
        answer = d.ShowModal();
    };
    bool openAfterTheSeriesClick = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QMessageBox *box = OpenBox();
        if (box == nullptr || !box->isVisible())
            return;
        watch.stop();
        QAbstractButton *confirm = ButtonCaptioned(box, "Confirm");
        ASSERT_NE(confirm, nullptr);
        {
            const testsupport::DoubleClickTime quick{60000};
            ClickOn(confirm);
        }
        openAfterTheSeriesClick = box->isVisible();
        const testsupport::DoubleClickTime past{0};
        ClickOn(confirm);
    });
    watch.start(5);
    {
        const testsupport::DoubleClickTime fresh{0}; // long after any press before
        ClickOn(next.Widget());
    }
    EXPECT_TRUE(openAfterTheSeriesClick) << "the box took the click of the series";
    EXPECT_EQ(answer, fw::MessageDialog::ActionPressed) << "the click after a pause answers";
}

class BoxDriver
{
  public:
    explicit BoxDriver(std::function<bool(QMessageBox *)> step) : step_{std::move(step)}
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QMessageBox *box = OpenBox();
            if (!box)
                return;
            if (SteadyClock::now() > deadline_) {
                ADD_FAILURE() << "the box was not dealt with in time";
                box->reject();
                return;
            }
            if (!done_)
                done_ = step_(box);
        });
        timer_.start();
    }
    bool Done() const { return done_; }

  private:
    std::function<bool(QMessageBox *)> step_;
    QTimer timer_;
    bool done_ = false;
    SteadyClock::time_point deadline_ = SteadyClock::now() + 10s;
};

TEST_F(DialogsTest, RealMessageBoxFromAThreadLetsOtherThreadsRun)
{
    int ticks = 0;
    bool stop = false;
    bool boxReturned = false;
    fw::Thread ticker, asker;
    ticker.RunEvent = [&] {
        while (!stop) {
            ++ticks;
            ticker.Sleep(2);
        }
    };
    asker.RunEvent = [&] {
        fw::MsgBox("DB file [backup_utility.db] not found!");
        boxReturned = true;
    };
    int ticksAtShow = -1;
    BoxDriver driver{[&](QMessageBox *box) {
        if (ticksAtShow < 0) {
            EXPECT_EQ(box->text(), "DB file [backup_utility.db] not found!");
            EXPECT_EQ(asker.State(), fw::Thread::Waiting) << "the asking thread must wait while its box is up";
            ticksAtShow = ticks;
            return false;
        }
        if (ticks < ticksAtShow + 5)
            return false; // the ticker must go on while the box is up
        EXPECT_FALSE(boxReturned) << "MsgBox must not return before the box is closed";
        EXPECT_EQ(box->buttons().size(), 1) << "a message box has one OK button";
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
        return true;
    }};
    ticker.Run();
    asker.Run();
    EXPECT_TRUE(WaitInLoop([&] { return boxReturned; })) << "the thread must go on once the box is closed";
    EXPECT_TRUE(driver.Done()) << "the box never appeared, or the other thread stood still while it was up";
    stop = true;
    ASSERT_TRUE(WaitInLoop([&] { return ticker.State() == fw::Thread::NotRunning; }));
}

TEST_F(DialogsTest, ThreadsRunWhileTheMainThreadShowsABox)
{
    int ticks = 0;
    bool stop = false;
    fw::Thread ticker;
    ticker.RunEvent = [&] {
        while (!stop) {
            ++ticks;
            ticker.Sleep(2);
        }
    };
    int ticksAtShow = -1;
    BoxDriver driver{[&](QMessageBox *box) {
        if (ticksAtShow < 0)
            ticksAtShow = ticks;
        if (ticks < ticksAtShow + 5)
            return false;
        box->button(QMessageBox::Ok)->click();
        return true;
    }};
    ticker.Run();
    fw::MsgBox("Starting...");
    EXPECT_TRUE(driver.Done()) << "the thread stood still while the main thread's box was up";
    stop = true;
    ASSERT_TRUE(WaitInLoop([&] { return ticker.State() == fw::Thread::NotRunning; }));
}

// A box is counted as open while the user has it in front of them, real or scripted, whoever
// asked for it; a timer that would open a box of its own can wait for it.
TEST_F(DialogsTest, OpenDialogsAreCountedUntilTheyAreAnswered)
{
    const std::pair<const char *, std::function<void()>> kinds[] = {
        {"message box", [] { fw::MsgBox("Operation timeout!"); }},
        {"message dialog",
         [] {
             fw::MessageDialog d;
             d.Message = "This action will stop the Setup Wizard.";
             d.ShowModal();
         }},
        {"message box from a thread",
         [] {
             fw::Thread asker;
             asker.RunEvent = [] { fw::MsgBox("FTP error"); };
             asker.Run();
             ASSERT_TRUE(WaitInLoop([&] { return asker.State() == fw::Thread::NotRunning; }));
         }},
    };
    for (const bool scripted : {false, true}) {
        for (const auto &[what, show] : kinds) {
            SCOPED_TRACE(std::string{what} + (scripted ? ", scripted" : ", real"));
            int whileOpen = -1;
            std::unique_ptr<BoxDriver> driver;
            if (scripted) {
                fw::DialogTestHook::Install();
                fw::DialogTestHook::OnShown = [&](const fw::ShownDialog &) { whileOpen = fw::DialogsOpen(); };
            } else {
                fw::DialogTestHook::Uninstall();
                driver = std::make_unique<BoxDriver>([&](QMessageBox *box) {
                    whileOpen = fw::DialogsOpen();
                    box->buttons().first()->click();
                    return true;
                });
            }
            EXPECT_EQ(fw::DialogsOpen(), 0);
            show();
            EXPECT_EQ(whileOpen, 1);
            EXPECT_EQ(fw::DialogsOpen(), 0) << "answered, it is no longer counted";
        }
    }
}

// A killed thread must not leave anything behind that the box later writes to.
TEST_F(DialogsTest, KillingAThreadWhoseBoxIsOpenIsSafe)
{
    bool after = false;
    auto asker = std::make_unique<fw::Thread>();
    asker->RunEvent = [&] {
        fw::MessageDialog d;
        d.Message = "Stop the task?";
        d.ShowModal();
        after = true;
    };
    BoxDriver driver{[&](QMessageBox *box) {
        asker->Kill();
        EXPECT_EQ(asker->State(), fw::Thread::NotRunning);
        asker.reset();
        box->buttons().first()->click(); // the user closes the box after the thread is gone
        return true;
    }};
    asker->Run();
    EXPECT_TRUE(WaitInLoop([&] { return driver.Done() && OpenBox() == nullptr; }));
    EXPECT_FALSE(after);
}

// The real Qt box: texts, icon, captions, default and which button maps to which answer.
TEST_F(DialogsTest, RealMessageDialogShowsItsButtonsAndReportsThePressedOne)
{
    struct Case
    {
        const char *name;
        int icon;
        bool cancelVisible, alternateVisible, cancelDefault;
        const char *press; // caption to click, or "<escape>"
        int expected;
        QMessageBox::Icon qtIcon;
        int buttons;
        const char *defaultCaption;
    };
    const Case cases[] = {
        {"action", fw::MessageDialog::GraphicCaution, true, false, false, "Proceed", fw::MessageDialog::ActionPressed,
         QMessageBox::Warning, 2, "Proceed"},
        {"cancel", fw::MessageDialog::GraphicStop, true, false, true, "Back", fw::MessageDialog::CancelPressed,
         QMessageBox::Critical, 2, "Back"},
        {"alternate", fw::MessageDialog::GraphicQuestion, true, true, false, "Discard",
         fw::MessageDialog::AlternatePressed, QMessageBox::Question, 3, "Proceed"},
        {"escape", fw::MessageDialog::GraphicNote, true, false, false, "<escape>", fw::MessageDialog::CancelPressed,
         QMessageBox::Information, 2, "Proceed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fw::MessageDialog d;
        d.Icon = c.icon;
        d.Message = "Message <b>" + std::string{c.name} + "</b>";
        d.Explanation = "Explanation text";
        d.ActionButton.Caption = "Proceed";
        d.CancelButton.Caption = "Back";
        d.AlternateButton.Caption = "Discard";
        d.CancelButton.Visible = c.cancelVisible;
        d.AlternateButton.Visible = c.alternateVisible;
        d.CancelButton.Default = c.cancelDefault;
        d.ActionButton.Default = !c.cancelDefault;
        bool inspected = false;
        QTimer driver;
        driver.setInterval(5);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QMessageBox *box = OpenBox();
            if (!box || inspected)
                return;
            inspected = true;
            EXPECT_EQ(box->text().toStdString(), d.Message) << "the message must be shown as plain text";
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_TRUE(box->informativeText().contains("Explanation text"));
            EXPECT_EQ(box->icon(), c.qtIcon);
            EXPECT_EQ(box->buttons().size(), c.buttons);
            ASSERT_NE(box->defaultButton(), nullptr);
            EXPECT_EQ(box->defaultButton()->text(), c.defaultCaption);
            if (std::string{c.press} == "<escape>") {
                QKeyEvent esc{QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier};
                QCoreApplication::sendEvent(box, &esc);
            } else {
                QAbstractButton *b = ButtonCaptioned(box, c.press);
                ASSERT_NE(b, nullptr) << "no button captioned " << c.press;
                b->click();
            }
        });
        driver.start();
        EXPECT_EQ(d.ShowModal(), c.expected);
        EXPECT_TRUE(inspected);
        if (!inspected) // never leave a box open for the next case
            if (QMessageBox *box = OpenBox())
                box->reject();
    }
}

TEST_F(DialogsTest, ShowURLRefusesAnInvalidURL)
{
    EXPECT_FALSE(fw::ShowURL("http://exa mple.com/"));
    EXPECT_FALSE(fw::ShowURL(""));
}

// Where no browser can be started (none on PATH, none named in BROWSER, and a platform without
// a URL service, as here) ShowURL says so, also while the test hook records the URL.
TEST_F(DialogsTest, ShowURLReportsThatNoBrowserCouldBeStarted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct PathBack
    {
        std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
        ~PathBack() { ::setenv("PATH", old.c_str(), 1); }
    } pathBack;
    ::setenv("PATH", dir.path().toLocal8Bit().constData(), 1);
    ::unsetenv("BROWSER");
    ::unsetenv("DEFAULT_BROWSER");

    EXPECT_FALSE(fw::ShowURL("http://10.9.8.7"));

    fw::DialogTestHook::Install();
    EXPECT_TRUE(fw::ShowURL("http://10.9.8.7:8080")) << "the hook stands in for the browser";
    fw::DialogTestHook::OpenURLs = true;
    EXPECT_FALSE(fw::ShowURL("http://10.9.8.7:8081")) << "handed to the desktop: nothing opened it";
    const auto &shown = fw::DialogTestHook::Shown();
    ASSERT_EQ(shown.size(), 2u) << "both URLs recorded";
    EXPECT_EQ(shown[1].kind, fw::ShownDialog::Url);
    EXPECT_EQ(shown[1].text, "http://10.9.8.7:8081");
}

// BROWSER (after DEFAULT_BROWSER) is a list of commands separated by colons, tried in order.
// The words of a command are separated by blanks and quoted as in a shell, with no shell; "%s"
// stands for the address (else it comes last), "%%" for a percent sign. A command that cannot be
// started, or whose launcher gives up at once, hands over to the next one; when none is left,
// launchFailed runs. Every launcher here writes its arguments, each in brackets, to <name>.args
// beside it. They lie in a folder whose path holds a blank ("{dir}" in the lists below), which is
// all PATH holds; two more lie in folders of their own there, "My Browser" and "a:b".
TEST_F(DialogsTest, ShowURLTriesTheBrowserListInOrder)
{
    struct Restore
    {
        std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        double scale = fw::ClockScale();
        ~Restore()
        {
            ::setenv("PATH", path.c_str(), 1);
            ::unsetenv("BROWSER");
            ::unsetenv("DEFAULT_BROWSER");
            fw::SetClockScale(scale);
        }
    } restore;
    // A launcher that gives up does so at once, however slow the machine: its first seconds
    // never run out here.
    fw::SetClockScale(100.0);
    fw::DialogTestHook::Install();
    fw::DialogTestHook::OpenURLs = true;

    const std::string url = "http://10.9.8.7:8080/";
    const std::string odd = "http://10.9.8.7:8080/a%20b/?q=100%25&s=%2525#top";
    // What a shell would take apart or run, as far as an address can hold it (a blank, a double
    // quote or a backtick only encoded).
    const std::string hostile = "http://10.9.8.7:8080/a'b;$(id)%20%22q%22%60id%60/?q=%25s&x=1;rm%20-rf#'x:y'";
    const std::string myBrowser = "My Browser/browser";
    const struct
    {
        const char *why;
        const char *defaultBrowser; // null: unset
        const char *browser;
        std::string url;
        std::vector<std::pair<std::string, std::string>> ran; // launcher, its arguments
        bool opened;
        bool reported;
    } cases[] = {
        {"%s is the address, once", nullptr, "good %s", url, {{"good", "[" + url + "]"}}, true, false},
        {"without %s the address comes last", nullptr, "good", url, {{"good", "[" + url + "]"}}, true, false},
        {"arguments in their order",
         nullptr,
         "good --new-window %s",
         url,
         {{"good", "[--new-window][" + url + "]"}},
         true,
         false},
        {"the address inside a word",
         nullptr,
         "good --url=%s -x",
         url,
         {{"good", "[--url=" + url + "][-x]"}},
         true,
         false},
        {"%% is a percent sign, %%s no address",
         nullptr,
         "good  --title=100%%\t%%s",
         url,
         {{"good", "[--title=100%][%s][" + url + "]"}},
         true,
         false},
        {"the address stays one argument, as it is", nullptr, "good %s", odd, {{"good", "[" + odd + "]"}}, true, false},
        {"a missing command hands over", nullptr, "missing:good %s", url, {{"good", "[" + url + "]"}}, true, false},
        {"empty entries are skipped", nullptr, "::  :good %s::other", url, {{"good", "[" + url + "]"}}, true, false},
        {"a launcher that gives up hands over",
         nullptr,
         "noexec:fails:killed:good %s",
         url,
         {{"fails", "[" + url + "]"}, {"killed", "[" + url + "]"}, {"good", "[" + url + "]"}},
         true,
         false},
        {"every command fails",
         nullptr,
         "fails:missing:noexec:killed --x",
         url,
         {{"fails", "[" + url + "]"}, {"killed", "[--x][" + url + "]"}},
         true,
         true},
        {"DEFAULT_BROWSER comes first",
         "fails",
         "good %s",
         url,
         {{"fails", "[" + url + "]"}, {"good", "[" + url + "]"}},
         true,
         false},
        {"nothing can be started", "missing", "noexec:missing %s", url, {}, false, false},
        {"a path with blanks in single quotes",
         nullptr,
         "'{dir}/My Browser/browser' %s",
         url,
         {{myBrowser, "[" + url + "]"}},
         true,
         false},
        {"double quotes; inside them a backslash escapes only \\ \" $ and `",
         nullptr,
         R"("{dir}/My Browser/browser" "a \"b\" \\ \$x \`y\` \z 'c'" %s)",
         url,
         {{myBrowser, "[a \"b\" \\ $x `y` \\z 'c'][" + url + "]"}},
         true,
         false},
        {"a backslash escapes a blank; quoted and unquoted parts make one word",
         nullptr,
         R"('{dir}'/My\ Browser/browser a\ b\'c\\ x""y'' '' %s)",
         url,
         {{myBrowser, "[a b'c\\][xy][][" + url + "]"}},
         true,
         false},
        {"%s quoted, and within a word",
         nullptr,
         R"(good '%s' "--app=%s" '%%s')",
         url,
         {{"good", "[" + url + "][--app=" + url + "][%s]"}},
         true,
         false},
        {"a colon inside quotes or after a backslash parts no commands",
         nullptr,
         R"(missing\:good:'{dir}/a:b/browser' "x:y" %s:good)",
         url,
         {{"a:b/browser", "[x:y][" + url + "]"}},
         true,
         false},
        {"a quote left open: its entry is skipped up to the next colon",
         "'{dir}/My Browser/browser %s:fails \"--x:killed %s",
         "other 'y:good",
         url,
         {{"killed", "[" + url + "]"}, {"good", "[" + url + "]"}},
         true,
         false},
        {"a hostile address stays one argument, as it is",
         nullptr,
         R"("{dir}/My Browser/browser" '%s' --app=%s %s)",
         hostile,
         {{myBrowser, "[" + hostile + "][--app=" + hostile + "][" + hostile + "]"}},
         true,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        QTemporaryDir dir{QDir::tempPath() + "/fw browser-XXXXXX"};
        ASSERT_TRUE(dir.isValid());
        const std::string d = dir.path().toStdString();
        auto launcher = [&](const std::string &name, const std::string &end) {
            std::filesystem::create_directories(std::filesystem::path{d + "/" + name}.parent_path());
            const std::string args = d + "/" + name + ".args";
            std::ofstream{d + "/" + name} << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << args
                                          << ".tmp'\n/bin/mv '" << args << ".tmp' '" << args << "'\n"
                                          << end << "\n";
            std::filesystem::permissions(d + "/" + name, std::filesystem::perms::owner_all);
        };
        launcher("good", "exit 0");
        launcher("other", "exit 0");
        launcher("fails", "exit 3");
        launcher("killed", "kill -KILL $$");
        launcher("noexec", "exit 0");
        launcher(myBrowser, "exit 0");
        launcher("a:b/browser", "exit 0");
        std::filesystem::permissions(d + "/noexec",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        ::setenv("PATH", d.c_str(), 1);
        auto inDir = [&d](std::string list) {
            for (std::size_t at; (at = list.find("{dir}")) != std::string::npos;)
                list.replace(at, 5, d);
            return list;
        };
        if (c.defaultBrowser)
            ::setenv("DEFAULT_BROWSER", inDir(c.defaultBrowser).c_str(), 1);
        else
            ::unsetenv("DEFAULT_BROWSER");
        ::setenv("BROWSER", inDir(c.browser).c_str(), 1);

        bool reported = false;
        EXPECT_EQ(fw::ShowURL(c.url, [&reported] { reported = true; }), c.opened);
        ASSERT_TRUE(WaitInLoop([] { return fw::DialogTestHook::LaunchersWatched() == 0; }))
            << "every launcher here ends at once";
        // A failure is reported on a later turn of the loop: let the turns already asked for run.
        bool flushed = false;
        QTimer::singleShot(0, qApp, [&flushed] { flushed = true; });
        ASSERT_TRUE(WaitInLoop([&flushed] { return flushed; }));
        EXPECT_EQ(reported, c.reported);

        std::vector<std::pair<std::string, std::string>> ran;
        for (const std::string &name : std::initializer_list<std::string>{"fails", "killed", "good", "other", "noexec",
                                                                          myBrowser, "a:b/browser"}) {
            std::ifstream in{d + "/" + name + ".args"};
            if (!in)
                continue;
            std::stringstream text;
            text << in.rdbuf();
            ran.emplace_back(name, text.str());
        }
        // The list order is the order of the names above wherever a case has more than one.
        EXPECT_EQ(ran, c.ran);
    }
}

// A real program binary started with FW_DIALOG_SCRIPT answers from the file and logs to FW_DIALOG_LOG.
TEST_F(DialogsTest, ScriptAndLogFromTheEnvironment)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string script = (dir.path() + "/answers.txt").toStdString();
    const std::string log = (dir.path() + "/shown.log").toStdString();
    std::ofstream{script} << "cancel\r\nthis line is not an answer\nalternate\nfolder /tmp/some dir\n";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FW_DIALOGS_CHILD", "script");
    env.insert("FW_DIALOG_SCRIPT", QString::fromStdString(script));
    env.insert("FW_DIALOG_LOG", QString::fromStdString(log));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()), {});
    ASSERT_TRUE(child.waitForFinished(30000)) << "the scripted program hung";
    EXPECT_EQ(child.exitCode(), 0) << "answers differing from the script: " << child.exitCode() << "\n"
                                   << child.readAllStandardError().toStdString();
    std::ifstream in{log};
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "dialog\tSave changes?\tYour edits will be lost.\n"
                          "dialog\tSecond\t\n"
                          "folder\tPick\t\n"
                          "dialog\tThird\t\n"
                          "msgbox\tLine1\\nLine2\\tX\t\n");
}

} // namespace
