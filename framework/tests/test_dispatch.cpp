// Every event handler runs through one dispatch: an exception a handler lets out is reported
// (message box and stderr) and the program's event loop goes on.
#include "fw/application.h"
#include "fw/controls.h"
#include "fw/dialogs.h"
#include "fw/thread.h"
#include "fw/timer.h"
#include "fw/window.h"
#include "fw_test_util.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

const std::string kReport =
    "An exception of class std::runtime_error was not handled. The application must shut down.\n"
    "boom";

// One kind of event: Build puts a control (or timer, thread) on the window with handler as the
// event's handler and returns what fires the event as the user (or the clock) would.
struct EventCase
{
    const char *event;
    std::function<std::function<void()>(fw::Window &w, const std::function<void()> &handler)> build;
};

void PrintTo(const EventCase &c, std::ostream *os)
{
    *os << c.event;
}

const EventCase kCases[] = {
    {"PushButton Action",
     [](fw::Window &w, const std::function<void()> &handler) -> std::function<void()> {
         auto *b = new fw::PushButton{&w};
         b->Action = handler;
         return [b] { static_cast<QAbstractButton *>(b->Widget())->click(); };
     }},
    {"CheckBox Action",
     [](fw::Window &w, const std::function<void()> &handler) -> std::function<void()> {
         auto *c = new fw::CheckBox{&w};
         c->Action = handler;
         return [c] { static_cast<QCheckBox *>(c->Widget())->toggle(); };
     }},
    {"EditField TextChange",
     [](fw::Window &w, const std::function<void()> &handler) -> std::function<void()> {
         auto *e = new fw::EditField{&w};
         e->TextChange = handler;
         return [e] { static_cast<QLineEdit *>(e->Widget())->insert(QStringLiteral("x")); };
     }},
    {"ListBox Change",
     [](fw::Window &w, const std::function<void()> &handler) -> std::function<void()> {
         auto *l = new fw::ListBox{&w};
         l->AddRow("a");
         l->AddRow("b");
         l->Change = handler;
         return [l] { l->SetListIndex(l->ListIndex() == 0 ? 1 : 0); };
     }},
    {"Timer Action",
     [](fw::Window &w, const std::function<void()> &handler) -> std::function<void()> {
         auto *t = new fw::Timer;
         w.AddDiscardHook([t] { delete t; });
         t->SetPeriod(1);
         t->Action = handler;
         return [t] { t->SetMode(fw::Timer::ModeSingle); };
     }},
    {"Thread Run",
     [](fw::Window &w, const std::function<void()> &handler) -> std::function<void()> {
         auto *t = new fw::Thread;
         w.Own(t);
         w.AddDiscardHook([t] { delete t; });
         t->RunEvent = handler;
         return [t] { t->Run(); };
     }},
};

class Dispatch : public ::testing::TestWithParam<EventCase>
{
  protected:
    void SetUp() override
    {
        fwtest::InitOffscreenFramework();
        fw::DialogTestHook::Install();
        fw::DialogTestHook::Clear();
    }
    void TearDown() override { fw::DialogTestHook::Uninstall(); }
};

TEST_P(Dispatch, AnExceptionFromAHandlerIsReportedAndTheProgramGoesOn)
{
    const EventCase &c = GetParam();
    fw::Application app;
    auto *w = new fw::Window{200, 100, "Events"};
    int calls = 0;
    const auto fire = c.build(*w, [&calls] {
        if (++calls == 1)
            throw std::runtime_error("boom");
    });
    bool loopWentOn = false;
    app.Open = [&] {
        w->RunOpen();
        // Fired from the event loop, as a click is; the second time the handler returns normally.
        QTimer::singleShot(0, w->Widget(), fire);
        fw::Timer *again = new fw::Timer;
        w->AddDiscardHook([again] { delete again; });
        again->SetPeriod(20);
        again->Action = [&, again] {
            if (calls == 1) {
                fire();
                return;
            }
            if (calls >= 2) {
                again->SetMode(fw::Timer::ModeOff);
                loopWentOn = true;
                app.Quit(4);
            }
        };
        again->SetMode(fw::Timer::ModeMultiple);
    };
    fw::Timer failsafe;
    failsafe.SetPeriod(10000);
    failsafe.Action = [&] { app.Quit(9); };
    failsafe.SetMode(fw::Timer::ModeSingle);
    EXPECT_EQ(app.Run(), 4) << c.event << ": the event loop did not go on after the exception";
    EXPECT_TRUE(loopWentOn) << c.event;
    EXPECT_EQ(calls, 2) << c.event << ": the handler must run again after its exception";
    const auto &shown = fw::DialogTestHook::Shown();
    ASSERT_EQ(shown.size(), 1u) << c.event << ": the exception must be reported once";
    EXPECT_EQ(shown[0].kind, fw::ShownDialog::Box) << c.event;
    EXPECT_EQ(shown[0].text, kReport) << c.event;
    w->Close();
}

INSTANTIATE_TEST_SUITE_P(Events, Dispatch, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EventCase> &p) {
                             std::string name = p.param.event;
                             for (char &ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

} // namespace
