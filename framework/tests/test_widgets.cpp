// Windows and controls on the offscreen platform: geometry, events fired by code, radio
// arrays, containers, the single-instance accessor, closing and modal windows.
#include "fw/application.h"
#include "fw/controls.h"
#include "fw/thread.h"
#include "fw/timer.h"
#include "fw/window.h"

#include "double_click_time.h"
#include "event_count.h"
#include "fw_test_util.h"
#include "keyboard.h"
#include "text_fit.h"
#include "widgets_private.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

// A closed window is deleted by the event loop; waits for that (its widget goes with it).
bool Deleted(const QPointer<QWidget> &top)
{
    return testsupport::WaitInLoop([&] { return top.isNull(); });
}

class Widgets : public ::testing::Test
{
  protected:
    void SetUp() override { fwtest::InitOffscreenFramework(); }
};

// Top left corner of a control's widget in window content coordinates.
QPoint InContent(fw::Window &w, fw::Control &c)
{
    return c.Widget()->mapTo(w.ContentWidget(), QPoint{0, 0});
}

void Click(QWidget *target, QPoint at)
{
    QMouseEvent press{QEvent::MouseButtonPress, QPointF{at},    target->mapToGlobal(QPointF{at}),
                      Qt::LeftButton,           Qt::LeftButton, Qt::NoModifier};
    QApplication::sendEvent(target, &press);
    QMouseEvent release{QEvent::MouseButtonRelease,
                        QPointF{at},
                        target->mapToGlobal(QPointF{at}),
                        Qt::LeftButton,
                        Qt::NoButton,
                        Qt::NoModifier};
    QApplication::sendEvent(target, &release);
}

TEST_F(Widgets, GeometryFollowsTheContainersAndChangesAtRunTime)
{
    fw::Window w{600, 450, "Geometry", false};
    // A page canvas starts its own coordinates; a group box on it does not.
    fw::Canvas page{&w};
    page.SetBounds(-400, 500, 250, 280); // designed outside the window, moved in later
    fw::GroupBox box{&w, &page};
    box.SetBounds(14, 34, 226, 55);
    fw::RadioGroup radios{&w};
    fw::RadioButton &fixed = radios.Add(&box, "FixedIP");
    fixed.SetBounds(23, 59, 100, 20);

    EXPECT_EQ(fixed.Left(), 23) << "a control in a group box keeps the coordinates it was placed with";
    EXPECT_EQ(fixed.Top(), 59);
    EXPECT_EQ(fixed.Widget()->pos(), QPoint(23 - 14, 59 - 34)) << "the widget sits relative to the box";

    page.SetLeft(250);
    page.SetTop(90);
    EXPECT_EQ(InContent(w, fixed), QPoint(250 + 23, 90 + 59)) << "moving the page moves its contents";
    EXPECT_EQ(fixed.Left(), 23) << "page-relative coordinates do not change when the page moves";

    box.SetLeft(20);
    EXPECT_EQ(fixed.Left(), 29) << "moving the box moves its contents with it";
    fixed.SetTop(70);
    EXPECT_EQ(fixed.Top(), 70);
    EXPECT_EQ(InContent(w, fixed).y(), 90 + 70);

    fw::TabPanel tabs{&w, {"Tasks", "Log"}};
    tabs.SetBounds(23, 41, 551, 380);
    fw::PushButton add{&w, tabs.Page(0)};
    add.SetBounds(295, 384, 60, 22);
    EXPECT_EQ(add.Left(), 295) << "controls on a tab page use window coordinates";
    EXPECT_EQ(InContent(w, add), QPoint(295, 384));
    add.SetBounds(100, 200, 80, 30);
    EXPECT_EQ(InContent(w, add), QPoint(100, 200));
    EXPECT_EQ(add.Width(), 80);
    EXPECT_EQ(add.Height(), 30);

    fw::StaticText label{&w};
    label.SetBounds(10, 10, 100, 20);
    EXPECT_TRUE(label.Visible());
    label.SetVisible(false);
    EXPECT_FALSE(label.Visible());
    label.SetHelpTag("Build\r2026");
    EXPECT_EQ(label.Widget()->toolTip(), QString("Build\n2026")) << "a CR in a help tag is a line break";
    label.SetTextSize(16);
    label.SetBold(true);
    EXPECT_EQ(label.Widget()->font().pixelSize(), 16);
    EXPECT_TRUE(label.Widget()->font().bold());
}

TEST_F(Widgets, StaticTextShowsCrAsLineBreakAndKeepsItsText)
{
    fw::Window w{300, 200, "Text", false};
    fw::StaticText t{&w};
    t.SetText("All data on HDD  \rwill be erased!");
    t.SetTextColor(0xFF0000);
    t.SetUnderline(true);
    t.SetTextAlign(fw::StaticText::AlignRight);
    auto *l = static_cast<QLabel *>(t.Widget());
    EXPECT_EQ(l->text(), QString("All data on HDD  \nwill be erased!"));
    EXPECT_EQ(t.Text(), "All data on HDD  \rwill be erased!");
    EXPECT_EQ(t.TextColor(), 0xFF0000u);
    EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(l->font().underline());
    EXPECT_EQ(t.TextAlign(), fw::StaticText::AlignRight);
    t.SetBold(true);
    EXPECT_TRUE(l->font().underline()) << "changing boldness keeps the underline";
}

TEST_F(Widgets, EditFieldTextChangeFiresAlsoOnChangesByCode)
{
    fw::Window w{300, 200, "Edit", false};
    fw::EditField host{&w};
    std::vector<std::string> seen;
    host.TextChange = [&] {
        seen.push_back(host.Text());
        // Rejects a bad character by emptying the field, which is itself a change.
        if (host.Text().find('_') != std::string::npos)
            host.SetText("");
    };
    host.SetText("nas-1");
    ASSERT_EQ(seen, (std::vector<std::string>{"nas-1"})) << "a change by code fires TextChange";
    host.SetText("nas_1");
    EXPECT_EQ(seen, (std::vector<std::string>{"nas-1", "nas_1", ""})) << "emptying from the handler fires again, once";
    EXPECT_EQ(host.Text(), "");

    fw::EditField dns{&w, nullptr, true};
    int changes = 0;
    dns.TextChange = [&] { ++changes; };
    dns.SetText("10.0.0.1\r\n10.0.0.2\r10.0.0.3");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(dns.Text(), "10.0.0.1\r10.0.0.2\r10.0.0.3") << "a multi-line field gives CR line ends";
    EXPECT_EQ(static_cast<QPlainTextEdit *>(dns.Widget())->toPlainText(), QString("10.0.0.1\n10.0.0.2\n10.0.0.3"));

    fw::EditField pass{&w};
    pass.SetPassword(true);
    pass.SetReadOnly(true);
    pass.SetText("secret");
    auto *le = static_cast<QLineEdit *>(pass.Widget());
    EXPECT_EQ(le->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(le->isReadOnly());
    EXPECT_TRUE(pass.Password());
    EXPECT_EQ(pass.Text(), "secret");
}

TEST_F(Widgets, RadioArraysAreExclusiveGroupsSelectableAndClearableFromCode)
{
    fw::Window w{300, 300, "Radio", true};
    fw::Canvas page{&w};
    page.SetBounds(0, 0, 300, 300);
    fw::RadioGroup dhcp{&w};
    dhcp.Name = "DHCP_BTN";
    dhcp.Add(&page, "FixedIP").SetBounds(10, 10, 100, 20);
    dhcp.Add(&page, "DHCP").SetBounds(120, 10, 100, 20);
    fw::RadioGroup upgrade{&w}; // a second array in the same container
    upgrade.Add(&page, "Initialize new system").SetBounds(10, 50, 150, 20);
    upgrade.Add(&page, "Configure system").SetBounds(10, 80, 150, 20);
    w.Show();

    std::vector<int> actions;
    dhcp.Action = [&](int index) { actions.push_back(index); };
    upgrade(1).SetValue(true);
    dhcp(1).SetValue(true);
    EXPECT_EQ(actions, std::vector<int>{1}) << "selecting from code fires Action once";
    EXPECT_EQ(dhcp.SelectedIndex(), 1);
    EXPECT_TRUE(upgrade(1).Value()) << "another array in the same container is not touched";

    dhcp(0).SetValue(true);
    EXPECT_FALSE(dhcp(1).Value()) << "selecting one member clears the others";
    EXPECT_EQ(actions, (std::vector<int>{1, 0}));
    dhcp(0).SetValue(true);
    EXPECT_EQ(actions.size(), 2u) << "selecting the selected member again fires nothing";

    static_cast<QAbstractButton *>(dhcp(1).Widget())->click();
    EXPECT_EQ(dhcp.SelectedIndex(), 1) << "a click selects";
    EXPECT_EQ(actions, (std::vector<int>{1, 0, 1}));
    static_cast<QAbstractButton *>(dhcp(1).Widget())->click();
    EXPECT_TRUE(dhcp(1).Value()) << "clicking the selected button leaves it selected";
    EXPECT_EQ(actions.size(), 3u);

    dhcp.ClearAll();
    EXPECT_EQ(dhcp.SelectedIndex(), -1) << "all members can be cleared";
    EXPECT_EQ(actions.size(), 3u) << "clearing fires no Action";
    EXPECT_EQ(w.FindControl("DHCP_BTN", 1), &dhcp(1)) << "members are found by array name and index";
    EXPECT_EQ(w.FindRadioGroup("DHCP_BTN"), &dhcp);
}

TEST_F(Widgets, DisablingAGroupBoxDisablesItsContents)
{
    fw::Window w{300, 300, "Group", false};
    fw::GroupBox box{&w};
    box.SetBounds(14, 96, 220, 176);
    fw::EditField ip{&w, &box};
    ip.Name = "IP_Field";
    fw::EditField gw{&w, &box};
    gw.SetEnabled(false);

    box.SetEnabled(false);
    EXPECT_FALSE(ip.Enabled()) << "a field in a disabled box is disabled";
    EXPECT_FALSE(static_cast<QLineEdit *>(ip.Widget())->isEnabled());
    box.SetEnabled(true);
    EXPECT_TRUE(ip.Enabled()) << "enabling the box enables its contents again";
    EXPECT_FALSE(gw.Enabled()) << "a field disabled on its own stays disabled";
    EXPECT_EQ(w.FindControl("IP_Field"), &ip);
    EXPECT_EQ(w.FindControl("nothing"), nullptr);
}

TEST_F(Widgets, TabPanelShowsOnePageAndReportsChanges)
{
    fw::Window w{700, 441, "Tabs", true};
    fw::TabPanel tabs{&w, {"Tasks", "Log"}};
    tabs.SetBounds(23, 41, 651, 380);
    fw::PushButton add{&w, tabs.Page(0)};
    add.SetBounds(295, 384, 60, 22);
    fw::StaticText taskName{&w, tabs.Page(1)};
    taskName.SetBounds(38, 338, 234, 20);
    w.Show();
    EXPECT_EQ(tabs.PageCount(), 2);
    EXPECT_EQ(tabs.Page(2), nullptr);
    int changes = 0;
    tabs.Change = [&] { ++changes; };

    EXPECT_EQ(tabs.Value(), 0) << "the first page is shown first";
    EXPECT_TRUE(add.Widget()->isVisible());
    EXPECT_FALSE(taskName.Widget()->isVisible()) << "a control on a hidden page must not show";
    EXPECT_TRUE(taskName.Visible()) << "its own Visible stays as set";

    tabs.SetValue(1);
    EXPECT_EQ(changes, 1) << "changing the page from code fires Change";
    EXPECT_TRUE(taskName.Widget()->isVisible());
    EXPECT_FALSE(add.Widget()->isVisible());
    tabs.SetValue(5);
    EXPECT_EQ(tabs.Value(), 1) << "a page that does not exist is ignored";
    EXPECT_EQ(changes, 1);
}

TEST_F(Widgets, CheckBoxMouseDownTrueTakesTheClick)
{
    fw::Window w{300, 100, "Check", true};
    fw::CheckBox ftp{&w};
    ftp.SetCaption("FTP Server");
    ftp.SetBounds(85, 69, 100, 20);
    w.Show();
    int downs = 0, ups = 0, actions = 0;
    ftp.Action = [&] { ++actions; };
    const QPoint inBox{6, 10};

    Click(ftp.Widget(), inBox);
    EXPECT_TRUE(ftp.Value()) << "without a MouseDown handler a click toggles";
    EXPECT_EQ(actions, 1);

    ftp.MouseDown = [&](int, int) {
        ++downs;
        return true;
    };
    ftp.MouseUp = [&](int, int) {
        ++ups;
        ftp.SetValue(!ftp.Value()); // the handler toggles by itself
    };
    Click(ftp.Widget(), inBox);
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 1) << "MouseUp follows a handled MouseDown";
    EXPECT_FALSE(ftp.Value()) << "toggled once, by the handler only";
    Click(ftp.Widget(), inBox);
    EXPECT_TRUE(ftp.Value());
    EXPECT_EQ(actions, 3) << "Action fires on each change of the value";
}

// ---------------------------------------------------------------- one click, one action

// A double-click on a button, as the platform delivers it: press, release, double-click press,
// release.
void DoubleClick(QWidget *target, QPoint at)
{
    const QPointF global = target->mapToGlobal(QPointF{at});
    const std::pair<QEvent::Type, Qt::MouseButtons> steps[] = {{QEvent::MouseButtonPress, Qt::LeftButton},
                                                               {QEvent::MouseButtonRelease, Qt::NoButton},
                                                               {QEvent::MouseButtonDblClick, Qt::LeftButton},
                                                               {QEvent::MouseButtonRelease, Qt::NoButton}};
    for (auto [type, buttons] : steps) {
        QMouseEvent e{type, QPointF{at}, global, Qt::LeftButton, buttons, Qt::NoModifier};
        QApplication::sendEvent(target, &e);
    }
}

using testsupport::DoubleClickTime;

// The first click of a double-click changes what lies under the pointer (the caption, a page of
// the window, the button itself coming into view): the second click lands on what the user never
// saw there and does nothing. Where the first click changed nothing of the kind, both act.
TEST_F(Widgets, AButtonTakesNoClickOnWhatChangedUnderThePointerWithinADoubleClick)
{
    fw::Window w{400, 300, "Wizard", true};
    fw::Canvas page1{&w};
    page1.SetBounds(10, 10, 200, 150);
    fw::StaticText onPage1{&w, &page1};
    onPage1.SetBounds(5, 5, 100, 20);
    fw::Canvas page2{&w};
    page2.SetBounds(10, 10, 200, 150);
    fw::StaticText onPage2{&w, &page2};
    onPage2.SetBounds(5, 5, 100, 20);
    fw::Canvas ball{&w}; // a canvas that holds nothing is no page
    ball.SetBounds(250, 10, 18, 19);
    fw::TabPanel tabs{&w, {"One", "Two"}};
    tabs.SetBounds(220, 40, 170, 120);
    fw::StaticText status{&w};
    status.SetBounds(10, 170, 200, 20);
    fw::BevelButton next{&w};
    next.SetBounds(300, 260, 60, 22);
    w.Show();

    const struct
    {
        const char *what;
        std::function<void()> firstClick; // what the button's action changes
        int actions;                      // actions run by the double-click
    } cases[] = {
        {"the caption changes", [&] { next.SetCaption(next.Caption() == "Next" ? "End" : "Next"); }, 1},
        {"another page is shown",
         [&] {
             page1.SetVisible(!page1.Visible());
             page2.SetVisible(!page2.Visible());
         },
         1},
        {"the tab panel turns to another page", [&] { tabs.SetValue(1 - tabs.Value()); }, 1},
        {"the button comes into view again",
         [&] {
             next.SetVisible(false);
             next.SetVisible(true);
         },
         1},
        {"a label's text changes", [&] { status.SetText(status.Text() + "x"); }, 2},
        {"a canvas that holds nothing is shown or hidden", [&] { ball.SetVisible(!ball.Visible()); }, 2},
        {"the caption is set to what it was", [&] { next.SetCaption(next.Caption()); }, 2},
    };
    const DoubleClickTime longDoubleClicks{60000}; // however slowly the events come
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        next.SetCaption("Next");
        {
            const DoubleClickTime noTime{0}; // the set-up is long past
            int settled = 0;
            next.Action = [&] { ++settled; };
            Click(next.Widget(), QPoint{10, 10});
            ASSERT_EQ(settled, 1) << "a click long after any change acts";
        }
        int actions = 0;
        next.Action = [&] {
            ++actions;
            c.firstClick();
        };
        DoubleClick(next.Widget(), QPoint{10, 10});
        EXPECT_EQ(actions, c.actions);
        next.Push();
        EXPECT_EQ(actions, c.actions + 1) << "the keyboard and code push the button as always";
        {
            const DoubleClickTime past{0};
            Click(next.Widget(), QPoint{10, 10});
            EXPECT_EQ(actions, c.actions + 2) << "a click after the double-click time acts";
        }
    }
}

// The space bar on the button that has the keyboard, pressed and let go.
void SpaceBar(QWidget *target)
{
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent e{type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")};
        QApplication::sendEvent(target, &e);
    }
}

// Quicker clicking than a double-click: every press after the first belongs to the series that
// began before the first one changed what lies under the pointer, and does nothing, however many
// come; so do the space bar's presses on the button after the first. After a pause, or a key
// typed or a click elsewhere meanwhile, the next press acts.
TEST_F(Widgets, PressesInQuickSuccessionActOnceOnWhatChangedUnderThePointer)
{
    fw::Window w{300, 200, "Wizard", true};
    fw::BevelButton next{&w};
    next.SetBounds(200, 160, 60, 22);
    w.Show();
    const struct
    {
        const char *what;
        std::vector<bool> presses; // true: a click, false: the space bar
    } cases[] = {
        {"three clicks", {true, true, true}},
        {"five clicks", {true, true, true, true, true}},
        {"the space bar twice", {false, false}},
        {"the space bar three times", {false, false, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int actions = 0;
        next.Action = [&] {
            ++actions;
            next.SetCaption(next.Caption() == "Next" ? "End" : "Next"); // what lies under the pointer
        };
        {
            const DoubleClickTime longDoubleClicks{60000}; // however slowly the events come
            for (std::size_t i = 0; i < c.presses.size(); ++i) {
                const DoubleClickTime first{i == 0 ? 0 : 60000}; // the first long after any press before
                if (c.presses[i])
                    Click(next.Widget(), QPoint{10, 10});
                else
                    SpaceBar(next.Widget());
            }
            EXPECT_EQ(actions, 1);
        }
        {
            const DoubleClickTime past{0};
            SpaceBar(next.Widget());
            Click(next.Widget(), QPoint{10, 10});
            EXPECT_EQ(actions, 3) << "presses after a pause act";
        }
        const DoubleClickTime longDoubleClicks{60000};
        QKeyEvent tab{QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t")};
        QApplication::sendEvent(w.Widget(), &tab);
        Click(next.Widget(), QPoint{10, 10});
        EXPECT_EQ(actions, 4) << "a click after a key typed acts";
        QMouseEvent elsewhere{QEvent::MouseButtonPress, QPointF{5, 5},  w.Widget()->mapToGlobal(QPointF{5, 5}),
                              Qt::LeftButton,           Qt::LeftButton, Qt::NoModifier};
        QApplication::sendEvent(w.Widget(), &elsewhere);
        SpaceBar(next.Widget());
        EXPECT_EQ(actions, 5) << "the space bar after a click elsewhere acts";
    }
}

// A click on the button while it is disabled (the wizard waits for the device's answer) goes on
// the series all the same: once the answer has enabled the button and changed what lies under
// the pointer, the next click of the series does nothing, however long after the first one.
TEST_F(Widgets, AClickOnADisabledButtonGoesOnTheSeries)
{
    fw::Window w{300, 200, "Wizard", true};
    fw::BevelButton next{&w};
    next.SetBounds(200, 160, 60, 22);
    w.Show();
    int actions = 0;
    next.Action = [&] {
        ++actions;
        next.SetEnabled(false); // a request goes out
    };
    using Clock = std::chrono::steady_clock;
    {
        const DoubleClickTime noTime{0}; // long after any press before
        Click(next.Widget(), QPoint{10, 10});
    }
    const Clock::time_point afterFirst = Clock::now();
    ASSERT_EQ(actions, 1);
    std::this_thread::sleep_for(std::chrono::seconds{1});
    const Clock::time_point beforeSecond = Clock::now();
    {
        const DoubleClickTime longDoubleClicks{60000};
        Click(next.Widget(), QPoint{10, 10}); // on the disabled button
    }
    next.SetEnabled(true); // the answer: the next page
    next.SetCaption("End");
    // The third click comes longer than the double-click time after the first click (by half a
    // second and more) and within it after the second (for half a second), however fast the
    // machine: the double-click time is set from the times the clicks took place.
    const auto sinceSecond = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - beforeSecond);
    ASSERT_GE(beforeSecond - afterFirst, std::chrono::seconds{1});
    const DoubleClickTime platform{static_cast<int>(sinceSecond.count()) + 500};
    Click(next.Widget(), QPoint{10, 10});
    EXPECT_EQ(actions, 1) << "the third click of the series landed on the new page";
}

// The space bar pressed again on a button that disabled itself (a request went out) and kept the
// keys goes on the series as a click on it does: once the answer changes what the button does, a
// third press of the series does nothing.
TEST_F(Widgets, TheSpaceBarOnADisabledButtonGoesOnTheSeries)
{
    fw::Window w{300, 200, "Wizard", true};
    fw::BevelButton next{&w};
    next.SetBounds(200, 160, 60, 22);
    w.Show();
    w.Widget()->activateWindow();
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return w.Widget()->isActiveWindow(); }));
    int actions = 0;
    next.Action = [&] {
        ++actions;
        next.SetEnabled(false); // a request goes out
    };
    next.SetFocus();
    {
        const DoubleClickTime noTime{0}; // long after any press before
        testsupport::PressKey(w.Widget(), Qt::Key_Space);
    }
    ASSERT_EQ(actions, 1);
    const DoubleClickTime longDoubleClicks{60000};    // however slowly the keys come
    testsupport::PressKey(w.Widget(), Qt::Key_Space); // on the disabled button
    next.SetEnabled(true);                            // the answer: the next page
    next.SetCaption("End");
    testsupport::PressKey(w.Widget(), Qt::Key_Space);
    EXPECT_EQ(actions, 1) << "the third press of the series acted on the new page";
}

// A button that disables itself when pressed from the keyboard (the wizard's Next while it waits
// for the device's answer) keeps the keys: the space bar pressed again reaches no other button
// (the next one would be Exit), Tab moves on from it as usual, and once it is enabled again the
// space bar presses it. A button hidden while it has the keys passes them on.
TEST_F(Widgets, AButtonDisabledWhileItHasTheKeysKeepsThem)
{
    fw::Window w{300, 200, "Wizard", true};
    fw::BevelButton next{&w};
    next.SetBounds(120, 160, 60, 22);
    fw::BevelButton exit{&w};
    exit.SetBounds(200, 160, 60, 22);
    w.Show();
    w.Widget()->activateWindow();
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return w.Widget()->isActiveWindow(); }));
    int nextActions = 0;
    int exitActions = 0;
    next.Action = [&] {
        ++nextActions;
        next.SetEnabled(false); // a request goes out
    };
    exit.Action = [&] { ++exitActions; };
    const DoubleClickTime noTime{0}; // each press by itself: no series
    QWidget *window = w.Widget();
    next.SetFocus();
    ASSERT_EQ(window->focusWidget(), next.Widget());

    testsupport::PressKey(window, Qt::Key_Space);
    ASSERT_EQ(nextActions, 1);
    EXPECT_EQ(window->focusWidget(), next.Widget()) << "the keys went on to another button";
    testsupport::PressKey(window, Qt::Key_Space);
    EXPECT_EQ(exitActions, 0) << "the space bar again pressed the next button";
    EXPECT_EQ(nextActions, 1);

    next.SetEnabled(true); // the answer: the step may be taken again
    testsupport::PressKey(window, Qt::Key_Space);
    EXPECT_EQ(nextActions, 2) << "the button has the keys again once enabled";

    testsupport::PressKey(window, Qt::Key_Tab);
    EXPECT_EQ(window->focusWidget(), exit.Widget()) << "Tab moves on from the disabled button";

    next.SetEnabled(true);
    next.SetFocus();
    next.SetEnabled(false);
    next.SetVisible(false);
    EXPECT_NE(window->focusWidget(), next.Widget()) << "a hidden button kept the keys";
}

// One mouse event of a click, as the platform delivers it.
void MouseEvent(QWidget *target, QEvent::Type type, QPoint at)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e{type, QPointF{at}, target->mapToGlobal(QPointF{at}), Qt::LeftButton, held, Qt::NoModifier};
    QApplication::sendEvent(target, &e);
}

// A press whose release never reaches the button (the button hidden or disabled, or a box in
// front of its window, before the release): the button is drawn up again and the next click,
// however much later, acts. Also where the press was taken for the second of a double-click on
// what changed under the pointer. A plain press that nothing interrupts is still held: it stays
// drawn down and its release acts. Each row has a window and button of its own.
TEST_F(Widgets, APressWhoseReleaseNeverComesLeavesTheButtonUpAndTheNextClickActs)
{
    struct Scene
    {
        fw::Window w{300, 200, "Wizard", true};
        fw::BevelButton next{&w};
        fw::Window box{200, 100, "Box", false};
    };
    const struct
    {
        const char *what;
        std::function<void(Scene &)> beforeTheRelease;
    } meanwhile[] = {
        {"nothing more reaches the button", [](Scene &) {}},
        {"the button is hidden and shown again",
         [](Scene &s) {
             s.next.SetVisible(false);
             s.next.SetVisible(true);
         }},
        {"the button is disabled and enabled again",
         [](Scene &s) {
             s.next.SetEnabled(false);
             s.next.SetEnabled(true);
         }},
        {"a box comes in front of the window and goes",
         [](Scene &s) {
             s.box.Show();
             s.box.Widget()->activateWindow();
             ASSERT_TRUE(testsupport::WaitInLoop([&] { return !s.w.Widget()->isActiveWindow(); }));
             s.box.Hide();
             s.w.Widget()->activateWindow();
             ASSERT_TRUE(testsupport::WaitInLoop([&] { return s.w.Widget()->isActiveWindow(); }));
         }},
    };
    const QPoint at{10, 10};
    for (const bool ignored : {true, false}) {
        for (const auto &m : meanwhile) {
            SCOPED_TRACE(std::string{ignored ? "the second press of a double-click, " : "a press, "} + m.what);
            Scene scene;
            fw::BevelButton &next = scene.next;
            next.SetBounds(200, 160, 60, 22);
            scene.w.Show();
            scene.w.Widget()->activateWindow();
            ASSERT_TRUE(testsupport::WaitInLoop([&] { return scene.w.Widget()->isActiveWindow(); }));
            auto *button = static_cast<QAbstractButton *>(next.Widget());
            int actions = 0;
            bool turnsThePage = false;
            next.Action = [&] {
                ++actions;
                if (turnsThePage) // what lies under the pointer changes
                    next.SetCaption(next.Caption() == "Next" ? "End" : "Next");
            };
            {
                const DoubleClickTime noTime{0}; // long after any change
                MouseEvent(next.Widget(), QEvent::MouseButtonPress, at);
                MouseEvent(next.Widget(), QEvent::MouseButtonRelease, at);
            }
            ASSERT_EQ(actions, 1);
            if (ignored) {
                const DoubleClickTime longDoubleClicks{60000};
                turnsThePage = true;
                MouseEvent(next.Widget(), QEvent::MouseButtonPress, at);
                MouseEvent(next.Widget(), QEvent::MouseButtonRelease, at);
                turnsThePage = false;
                MouseEvent(next.Widget(), QEvent::MouseButtonDblClick, at); // on the new caption: no click
                ASSERT_EQ(actions, 2);
            } else {
                MouseEvent(next.Widget(), QEvent::MouseButtonPress, at);
                ASSERT_TRUE(button->isDown());
            }
            m.beforeTheRelease(scene);
            const int clicked = actions;
            const DoubleClickTime past{0};
            if (!ignored && std::string{m.what} == "nothing more reaches the button") {
                // The press is still held: nothing may lift it, and its own release acts.
                EXPECT_TRUE(button->isDown()) << "a press still held is drawn down";
                MouseEvent(next.Widget(), QEvent::MouseButtonRelease, at);
                EXPECT_EQ(actions, clicked + 1) << "its release acts";
                EXPECT_FALSE(button->isDown()) << "and leaves the button up";
                continue;
            }
            EXPECT_FALSE(button->isDown()) << "the button is drawn down with no press under way";
            MouseEvent(next.Widget(), QEvent::MouseButtonPress, at);
            MouseEvent(next.Widget(), QEvent::MouseButtonRelease, at);
            EXPECT_EQ(actions, clicked + 1) << "the next click acts";
            EXPECT_FALSE(button->isDown()) << "and leaves the button up";
        }
    }
}

// ---------------------------------------------------------------- accessor and lifetime

int g_built = 0;
int g_destroyed = 0;
bool g_openSawSelf = false;
bool g_closeInOpen = false;

class Probe : public fw::Window
{
  public:
    Probe() : fw::Window{200, 100, "Probe", false}, label{this}
    {
        ++g_built;
        label.Name = "label";
    }
    ~Probe() override { ++g_destroyed; }
    fw::StaticText label;

  protected:
    void Open() override
    {
        g_openSawSelf = fw::WindowAccessor<Probe>::Peek() == this;
        if (g_closeInOpen)
            Close();
    }
};

using ProbeAccess = fw::WindowAccessor<Probe>;

TEST_F(Widgets, AccessorCreatesOnceAndForgetsTheWindowWhenItCloses)
{
    g_built = g_destroyed = 0;
    g_closeInOpen = false;
    Probe &first = ProbeAccess::Get();
    EXPECT_TRUE(g_openSawSelf) << "the instance is registered before Open runs";
    EXPECT_EQ(&ProbeAccess::Get(), &first) << "the second Get returns the same window";
    EXPECT_EQ(g_built, 1);
    EXPECT_FALSE(first.Visible()) << "created hidden as designed";

    first.label.SetText("written");
    first.Close();
    EXPECT_FALSE(ProbeAccess::Exists()) << "a closed window is forgotten at once";
    EXPECT_EQ(first.label.Text(), "written") << "the closed object stays usable until the loop deletes it";
    EXPECT_TRUE(testsupport::WaitInLoop([] { return g_destroyed == 1; }))
        << "the closed window is deleted on the event loop";

    Probe &second = ProbeAccess::Get();
    EXPECT_EQ(g_built, 2) << "the next Get builds a fresh window";
    EXPECT_EQ(second.label.Text(), "") << "from its design state";
    second.Close();
    EXPECT_TRUE(testsupport::WaitInLoop([] { return g_destroyed == 2; }));
}

TEST_F(Widgets, AWindowClosingItselfInOpenIsStillReturnedSafely)
{
    g_built = g_destroyed = 0;
    g_closeInOpen = true;
    Probe &p = ProbeAccess::Get();
    g_closeInOpen = false;
    EXPECT_TRUE(p.Closed());
    EXPECT_FALSE(ProbeAccess::Exists());
    p.ShowModal(); // returns at once for a closed window
    EXPECT_FALSE(p.Visible()) << "a window closed in Open is never shown";
    EXPECT_TRUE(testsupport::WaitInLoop([] { return g_destroyed == 1; }));
}

TEST_F(Widgets, AWindowIsNotDeletedWhileItsOwnHandlerRuns)
{
    g_built = g_destroyed = 0;
    Probe &p = ProbeAccess::Get();
    auto *ok = new fw::PushButton{&p}; // the window owns it
    int destroyedInHandler = -1;
    ok->Action = [&] {
        p.Close();
        fw::DoEvents(); // the loop runs, but this handler is still on the stack
        fw::DoEvents();
        destroyedInHandler = g_destroyed;
        p.label.SetText("after close"); // still a live object
    };
    ok->Push();
    EXPECT_EQ(destroyedInHandler, 0) << "deleted while its own handler ran";
    EXPECT_TRUE(testsupport::WaitInLoop([] { return g_destroyed == 1; }));
}

TEST_F(Widgets, ClosingAWindowKillsItsThreadsAndStopsItsTimers)
{
    auto *w = new fw::Window{200, 100, "Owner", false};
    fw::Thread worker;
    int turns = 0;
    worker.RunEvent = [&] {
        for (;;) {
            ++turns;
            worker.Sleep(5);
        }
    };
    fw::Timer tick;
    int ticks = 0;
    tick.Action = [&] { ++ticks; };
    tick.SetPeriod(5);
    tick.SetMode(fw::Timer::ModeMultiple);
    w->Own(&worker);
    w->Own(&tick);
    worker.Run();
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return turns > 2 && ticks > 2; }))
        << "thread and timer run before the close";

    QPointer<QWidget> top{w->Widget()};
    w->Close();
    EXPECT_EQ(worker.State(), fw::Thread::NotRunning) << "the window's thread was killed";
    EXPECT_EQ(tick.Mode(), fw::Timer::ModeOff) << "the window's timer was stopped";
    const int turnsAtClose = turns, ticksAtClose = ticks;
    fw::Timer later;
    bool waited = false;
    later.Action = [&] { waited = true; };
    later.SetPeriod(50);
    later.SetMode(fw::Timer::ModeSingle);
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return waited; }));
    EXPECT_EQ(turns, turnsAtClose) << "the killed thread ran on";
    EXPECT_EQ(ticks, ticksAtClose) << "the stopped timer fired on";
    EXPECT_TRUE(Deleted(top)) << "the closed window was never deleted";
}

TEST_F(Widgets, AThreadClosingItsOwnWindowEndsAfterTheCloseIsDone)
{
    auto *w = new fw::Window{200, 100, "Self", false};
    fw::Thread worker;
    bool closeEventRan = false, ranOnAfterClose = false;
    w->CloseEvent = [&] { closeEventRan = true; };
    worker.RunEvent = [&] {
        worker.Sleep(5);
        w->Close();
        ranOnAfterClose = true;
    };
    w->Own(&worker);
    QPointer<QWidget> top{w->Widget()};
    worker.Run();
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return worker.State() == fw::Thread::NotRunning; }))
        << "the thread did not end";
    EXPECT_TRUE(closeEventRan) << "the close was cut short by the thread's end";
    EXPECT_FALSE(ranOnAfterClose) << "the window's own thread ran on after closing its window";
    EXPECT_TRUE(Deleted(top));
}

TEST_F(Widgets, ShowModalReturnsWhenTheWindowIsClosedAndThreadsRunMeanwhile)
{
    auto *dialog = new fw::Window{200, 100, "Modal", false};
    fw::Thread busy;
    int turns = 0;
    busy.RunEvent = [&] {
        for (int i = 0; i < 1000; ++i) {
            ++turns;
            busy.Sleep(2);
        }
    };
    fw::Timer closer;
    closer.SetPeriod(100);
    bool visibleWhileModal = false;
    closer.Action = [&] {
        visibleWhileModal = dialog->Visible() && dialog->Widget()->isVisible();
        dialog->Close();
    };
    closer.SetMode(fw::Timer::ModeSingle);
    busy.Run();
    QPointer<QWidget> top{dialog->Widget()};
    dialog->ShowModal();
    ASSERT_FALSE(top.isNull()) << "deleted while ShowModal was still waiting on it";
    EXPECT_TRUE(dialog->Closed());
    EXPECT_TRUE(visibleWhileModal) << "the window was shown while the modal wait ran";
    EXPECT_GT(turns, 3) << "cooperative threads kept running during the modal wait";
    busy.Kill();
    EXPECT_TRUE(Deleted(top));
}

TEST_F(Widgets, ClosingTheLastWindowQuitsWhenAutoQuitIsOn)
{
    fw::Application app;
    app.SetAutoQuit(true);
    auto *hidden = new fw::Window{100, 100, "Prepared", false}; // created hidden: keeps nothing alive
    auto *main = new fw::Window{200, 100, "Main", true};
    main->RunOpen();
    hidden->RunOpen();
    ASSERT_TRUE(main->Visible());
    fw::Timer closer;
    closer.SetPeriod(30);
    closer.Action = [&] {
        hidden->Close(); // a hidden window going first does not quit
        main->Close();
    };
    QPointer<QWidget> hiddenTop{hidden->Widget()}, mainTop{main->Widget()};
    closer.SetMode(fw::Timer::ModeSingle);
    fw::Timer failsafe;
    failsafe.SetPeriod(10000);
    failsafe.Action = [&] { app.Quit(7); };
    failsafe.SetMode(fw::Timer::ModeSingle);
    const int code = app.Run();
    EXPECT_EQ(code, 0) << "the program did not quit when its last shown window closed";
    EXPECT_TRUE(hiddenTop.isNull() && mainTop.isNull()) << "the closed windows were not deleted before the loop ended";
}

// Closing the last window ends the program only through AutoQuit, which the window layer applies
// to the program's windows; Qt's own rule (which also counts message boxes) must stay off.
TEST_F(Widgets, ClosingAPlainQtWindowDoesNotEndTheLoop)
{
    fw::Application app;
    EXPECT_FALSE(app.AutoQuit()) << "AutoQuit is off by default";
    app.SetAutoQuit(true);
    EXPECT_TRUE(app.AutoQuit());
    app.SetAutoQuit(false);
    QWidget window;
    bool closedAndWaited = false;
    app.Open = [&] {
        window.show();
        QTimer::singleShot(10, &window, [&] { window.close(); });
        QTimer::singleShot(100, &window, [&] {
            closedAndWaited = true;
            fw::App()->Quit(9);
        });
    };
    EXPECT_EQ(app.Run(), 9);
    EXPECT_TRUE(closedAndWaited) << "the loop must survive the last window closing";
}

TEST_F(Widgets, PicturesByResourceNumberWithWhiteMadeTransparent)
{
    fw::RegisterPictureResource(172, [] {
        fw::Picture p{18, 19};
        QPainter g{&p.Image()};
        g.setBrush(Qt::red);
        g.setPen(Qt::NoPen);
        g.drawEllipse(QRect{2, 2, 14, 14});
        return p;
    });
    fw::Picture ball = fw::PictureFromResource(172);
    ASSERT_FALSE(ball.IsNull());
    EXPECT_EQ(ball.Width(), 18);
    EXPECT_TRUE(fw::PictureFromResource(999).IsNull()) << "an unknown number gives a null picture";
    ball.SetTransparentWhite();
    EXPECT_EQ(qAlpha(ball.Image().pixel(0, 0)), 0) << "white became see-through";
    EXPECT_EQ(ball.Image().pixelColor(9, 9), QColor(Qt::red)) << "other colours stay";
}

TEST_F(Widgets, MenuBarStandardEditItemsActOnTheFocusedField)
{
    fw::Window w{300, 120, "Menus", true};
    fw::EditField name{&w};
    name.SetBounds(10, 10, 200, 22);
    fw::MenuBar bar;
    auto file = bar.AddMenu("File");
    bool opened = false;
    file->Add("Open...", "O")->Action = [&] {
        opened = true;
        return true;
    };
    bar.AddStandardItems();
    bar.InstallInto(w);
    w.Show();
    QApplication::setActiveWindow(w.Widget());
    name.SetText("backup");
    name.SetFocus();
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return QApplication::focusWidget() == name.Widget(); }))
        << "the field never got the focus";

    auto *menuBar = w.Widget()->findChild<QMenuBar *>();
    ASSERT_NE(menuBar, nullptr) << "the window carries no menu bar";
    EXPECT_EQ(InContent(w, name), QPoint(10, 10)) << "the bar must not shift the controls";
    EXPECT_EQ(w.ContentWidget()->y(), menuBar->height()) << "the content area sits below the bar";
    QStringList titles;
    for (QAction *a : menuBar->actions())
        titles << a->text();
    EXPECT_EQ(titles, (QStringList{"File", "Edit"}));

    auto find = [&](const QString &text) -> QAction * {
        for (QMenu *m : menuBar->findChildren<QMenu *>())
            for (QAction *a : m->actions())
                if (a->text() == text)
                    return a;
        return nullptr;
    };
    ASSERT_NE(find("Select All"), nullptr);
    find("Select All")->trigger();
    EXPECT_EQ(static_cast<QLineEdit *>(name.Widget())->selectedText(), QString("backup"));
    find("Clear")->trigger();
    EXPECT_EQ(name.Text(), "") << "Clear deletes the selection of the focused field";
    find("Undo")->trigger();
    EXPECT_EQ(name.Text(), "backup");
    find("Open...")->trigger();
    EXPECT_TRUE(opened);
    EXPECT_EQ(find("Open...")->shortcut(), QKeySequence("Ctrl+O")) << "a one-letter shortcut is a command key";
}

using testsupport::TextWhole;

TEST_F(Widgets, FittedTextsShrinkToTheirControlsAndGrowBack)
{
    fw::Window plain{300, 200, "Plain", false};
    fw::Window fitted{300, 200, "Fitted", false};
    fitted.SetFitTexts(true);
    EXPECT_TRUE(fitted.FitTexts());
    EXPECT_FALSE(plain.FitTexts()) << "texts are fitted only where a window asks for it";

    auto label = [](fw::Window &w) {
        auto *t = new fw::StaticText{&w}; // owned by the window
        t->SetBounds(18, 99, 100, 20);
        t->SetText("New Password:");
        t->SetBold(true);
        t->SetTextSize(15);
        return t;
    };
    fw::StaticText *cut = label(plain);
    fw::StaticText *whole = label(fitted);
    EXPECT_FALSE(TextWhole(cut->Widget())) << "the fault this is for: a bold label wraps and loses its second line";
    EXPECT_EQ(cut->Widget()->font().pixelSize(), 15);
    EXPECT_TRUE(TextWhole(whole->Widget()));
    EXPECT_LT(whole->Widget()->font().pixelSize(), 15);
    EXPECT_TRUE(whole->Widget()->font().bold());
    EXPECT_EQ(whole->Width(), 100) << "the geometry stays as designed";
    EXPECT_EQ(whole->Height(), 20);

    whole->SetText("New");
    EXPECT_EQ(whole->Widget()->font().pixelSize(), 15) << "a short text gets the designed size back";
    whole->SetBounds(18, 99, 40, 20);
    whole->SetText("Confirm Again:");
    EXPECT_TRUE(TextWhole(whole->Widget())) << "fitted again after a text and a size change";

    // Buttons, check boxes and radio buttons; a caption set later, and a window that turns
    // fitting on after its controls exist.
    fw::BevelButton back{&plain};
    back.SetBounds(309, 392, 60, 22);
    back.SetTextSize(15);
    back.SetBold(true);
    back.SetCaption("Restart");
    fw::CheckBox ftp{&plain};
    ftp.SetBounds(85, 69, 80, 20);
    ftp.SetTextSize(15);
    ftp.SetCaption("FTP Server");
    fw::RadioGroup radios{&plain};
    fw::RadioButton &init = radios.Add(nullptr, "Initialize new system");
    init.SetBounds(37, 39, 120, 27);
    init.SetTextSize(15);
    EXPECT_FALSE(TextWhole(back.Widget()) && TextWhole(ftp.Widget()) && TextWhole(init.Widget()));
    plain.SetFitTexts(true);
    EXPECT_TRUE(TextWhole(back.Widget())) << back.Widget()->font().pixelSize() << " px";
    EXPECT_TRUE(TextWhole(ftp.Widget())) << ftp.Widget()->font().pixelSize() << " px";
    EXPECT_TRUE(TextWhole(init.Widget())) << init.Widget()->font().pixelSize() << " px";
    EXPECT_TRUE(TextWhole(cut->Widget()));
    back.SetCaption("Back");
    EXPECT_EQ(back.Widget()->font().pixelSize(), 15);
}

// The size a text gets, found the slow way: from the designed size down, one pixel at a time,
// to the first in which it is whole.
int LargestWholeSize(QWidget *w, QFont f)
{
    int px = QFontInfo{f}.pixelSize();
    while (px > 8 && !fw::detail::TextFits(w, f))
        f.setPixelSize(--px);
    return px;
}

using testsupport::FontChanges;
using testsupport::Paints;

TEST_F(Widgets, AFittedTextGetsTheLargestWholeSize)
{
    fw::Window window{600, 400, "Fitted", false};
    window.SetFitTexts(true);
    struct Case
    {
        const char *kind;
        const char *text;
        int width, height, size;
        bool bold;
    };
    const Case cases[] = {
        {"label", "New Password:", 100, 20, 15, true},
        {"label", "Task: Bob's Photos", 90, 18, 0, true},
        {"label", "/home/user/Pictures/2026/holiday/IMG_20260814_101532.jpg", 160, 16, 0, false},
        {"label", "Copying file 12,345 of 20,000: a rather long name.txt", 120, 60, 13, false},
        {"label", "Line one\nLine two is longer\nthree", 70, 40, 15, false},
        {"label", "Fits", 200, 20, 15, true},
        {"label", "/data/photos/2026/IMG_0001.jpg", 230, 20, 15, false},
        {"label", "/data/photos/2026/IMG_0001.jpg", 236, 20, 15, false},
        {"label", "/data/photos/2026/IMG_0001.jpg", 244, 20, 15, false},
        {"label", "Fichier \u00e9t\u00e9 caf\u00e9.txt", 90, 20, 15, false},
        {"label", "Backup Utility", 415, 30, 28, true}, // lower than a line of its font, wide enough
        {"label", "Fits", 200, 16, 15, false},
        {"label", "W", 4, 4, 24, true},
        {"button", "Restart", 60, 22, 15, true},
        {"button", "Configure system", 70, 22, 24, false},
        {"check", "FTP Server", 80, 20, 15, false},
        {"radio", "Initialize new system", 120, 27, 15, false},
    };
    fw::RadioGroup radios{&window};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " \"" + c.text + "\" in " + std::to_string(c.width));
        fw::Control *control = nullptr;
        std::function<void(const std::string &)> setText;
        const std::string kind = c.kind;
        if (kind == "label") {
            auto *t = new fw::StaticText{&window};
            setText = [t](const std::string &s) { t->SetText(s); };
            control = t;
        } else if (kind == "button") {
            auto *b = new fw::PushButton{&window};
            setText = [b](const std::string &s) { b->SetCaption(s); };
            control = b;
        } else if (kind == "check") {
            auto *b = new fw::CheckBox{&window};
            setText = [b](const std::string &s) { b->SetCaption(s); };
            control = b;
        } else {
            fw::RadioButton *r = &radios.Add(nullptr, "");
            setText = [r](const std::string &s) { r->SetCaption(s); };
            control = r;
        }
        setText(c.text);
        control->SetBounds(10, 10, c.width, c.height);
        control->SetTextSize(c.size);
        control->SetBold(c.bold);
        QWidget *w = control->Widget();
        const int expected = LargestWholeSize(w, fw::detail::ControlFont(c.size, c.bold, false));
        EXPECT_EQ(QFontInfo{w->font()}.pixelSize(), expected);
        if (expected > 8) { // not the smallest size, which is taken also when nothing fits
            EXPECT_TRUE(TextWhole(w)) << expected << " px";
        }
        EXPECT_EQ(w->font().bold(), c.bold);
        // A control whose text keeps changing is fitted the quick way: the same sizes.
        for (int i = 0; i < 3; ++i) {
            setText("x");
            setText(c.text);
        }
        EXPECT_EQ(QFontInfo{w->font()}.pixelSize(), expected) << "after the text changed again";
    }
}

TEST_F(Widgets, AFittedTextIsLaidOutAgainOnlyWhenItsSizeChanges)
{
    // A running copy names every file in a label that fits its text: a text as wide as the last
    // one, or the same text again, must not cost a font change (a layout) each time.
    fw::Window window{300, 200, "Fitted", false};
    window.SetFitTexts(true);
    fw::StaticText name{&window};
    name.SetBounds(10, 10, 120, 20);
    name.SetTextSize(15);
    name.SetText("/data/photos/IMG_0000.jpg");
    const int fitted = name.Widget()->font().pixelSize();
    ASSERT_LT(fitted, 15) << "the name must be too long for the designed size";
    FontChanges changes{name.Widget()};
    for (int i = 1; i <= 20; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "/data/photos/IMG_%04d.jpg", i % 10 * 1111);
        name.SetText(text);
        name.SetText(text);
    }
    EXPECT_EQ(name.Widget()->font().pixelSize(), fitted);
    EXPECT_EQ(changes.count, 0) << "names of the same width keep their font";

    name.SetText("short");
    EXPECT_EQ(name.Widget()->font().pixelSize(), 15) << "a text that fits gets the designed size back";
    EXPECT_EQ(changes.count, 1);
    name.SetText("short");
    name.SetText("other");
    EXPECT_EQ(changes.count, 1) << "a text that fits as it is costs no change";
    name.SetBounds(10, 10, 30, 20);
    EXPECT_LT(name.Widget()->font().pixelSize(), 15) << "a narrower control fits the text again";
}

// The width of a line as a widget draws it.
qreal DrawnWidth(QWidget *w, const std::string &line)
{
    return QFontMetricsF{w->font(), w}.horizontalAdvance(QString::fromStdString(line));
}

TEST_F(Widgets, ALabelThatShortensItsTextKeepsItsStartTheNameAndTheEndOnOneLine)
{
    fw::Window window{700, 200, "Shortened", false};
    window.SetFitTexts(true); // a shortening label is not made smaller, even where texts are fitted
    fw::StaticText label{&window};
    label.SetBounds(41, 69, 606, 20);
    label.SetShortenInMiddle(true);
    const int designed = QFontInfo{fw::detail::ControlFont(0, false, false)}.pixelSize();
    const std::string date = "    last modified:2026-12-13 21:58:07";
    const std::string deep = "/home/alice/Documents/Projets clients 2026/R\u00e9visions trimestrielles/Dossier de "
                             "r\u00e9vision 03/Sous-dossier des ann\u00e9es pass\u00e9es/Archives/2019/Correspondance/"
                             "Fournisseurs et partenaires/Contrats sign\u00e9s/notes de r\u00e9union 0123.docx";
    ASSERT_GT(deep.size(), 200u);
    std::string decomposed; // each letter with its accent after it, as some file systems store names
    for (int i = 0; i < 150; ++i)
        decomposed += "e\u0301";
    decomposed += ".docx";
    struct Case
    {
        const char *what;
        std::string text;
        std::string start; // what the line starts with
        std::string end;   // what it ends with (the whole name and date where they fit)
        bool shortened;
    };
    const Case cases[] = {
        {"a path that fits", "/data/photos/IMG_0001.jpg" + date, "/data/photos/IMG_0001.jpg", date, false},
        {"a deep path with accents", deep + date, "/home/alice/", "/notes de r\u00e9union 0123.docx" + date, true},
        {"decomposed accents (as some file systems store names)",
         "/home/alice/" + std::string(30, 'x') + "/Dossier de re\u0301vision/" + std::string(60, 'y') +
             "/notes de re\u0301union 0123.docx" + date,
         "/home/alice/", "/notes de re\u0301union 0123.docx" + date, true},
        {"a name too long for the label", "/home/alice/" + std::string(200, 'n') + ".docx" + date, "/home/",
         "nnn.docx" + date, true},
        {"a name of decomposed letters too long for the label, cut from its start", "/home/alice/" + decomposed + date,
         "/home/", "e\u0301e\u0301.docx" + date, true},
        {"no folder at all", std::string(150, 'a') + "-" + std::string(150, 'b'), "aaa", "bbb", true},
        {"empty", "", "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        label.SetText(c.text);
        EXPECT_EQ(label.Text(), c.text) << "the label's text is the whole text";
        const std::string shown = label.ShownText();
        EXPECT_EQ(shown.rfind(c.start, 0), 0u) << shown;
        EXPECT_TRUE(shown.size() >= c.end.size() &&
                    shown.compare(shown.size() - c.end.size(), c.end.size(), c.end) == 0)
            << shown;
        EXPECT_EQ(shown.find('\n'), std::string::npos);
        EXPECT_LE(DrawnWidth(label.Widget(), shown), label.Widget()->contentsRect().width()) << shown;
        EXPECT_EQ(shown.find("\u2026") != std::string::npos, c.shortened) << shown;
        // A cut never leaves an accent without its letter.
        EXPECT_TRUE(testsupport::CutBetweenCharacters(QString::fromStdString(c.text), QString::fromStdString(shown)))
            << shown;
        EXPECT_EQ(QFontInfo{label.Widget()->font()}.pixelSize(), designed) << "drawn at the designed size";
    }

    // What is painted is that one line: its ink stays within one line's height, in the label.
    window.Show();
    label.SetText(deep + date);
    const int inkHeight = testsupport::InkHeight(label.Widget());
    EXPECT_GT(inkHeight, 0) << "nothing drawn";
    EXPECT_LE(inkHeight, QFontMetrics(label.Widget()->font(), label.Widget()).height()) << "one line";
}

// Repeats a text until it has at least `count` characters.
std::string Repeated(const std::string &text, int count)
{
    std::string all;
    while (QString::fromStdString(all).size() < count)
        all += text;
    return all;
}

TEST_F(Widgets, ALabelThatShortensItsTextAtItsEndKeepsAsMuchOfItsStartAsFitsOnOneLine)
{
    fw::Window window{700, 200, "Shortened at the end", false};
    window.SetFitTexts(true); // a shortening label is not made smaller, even where texts are fitted
    fw::StaticText label{&window};
    label.SetShortenAtEnd(true);
    EXPECT_TRUE(label.ShortenAtEnd());
    EXPECT_FALSE(label.ShortenInMiddle());
    QWidget *w = label.Widget();
    const int designed = QFontInfo{fw::detail::ControlFont(0, false, false)}.pixelSize();
    const QString dots{QChar(0x2026)};
    struct Case
    {
        const char *what;
        std::string text;
        bool shortened;
    };
    const Case cases[] = {
        {"a name that fits", "Task: Photos", false},
        {"a long name", "Task: " + Repeated("Weekly backup of the shared family documents ", 120), true},
        {"precomposed accents",
         "Task: " + Repeated("Sauvegarde compl\u00e8te des dossiers partag\u00e9s de l'\u00e9quipe ", 120), true},
        {"decomposed accents (each letter, then its accent)", "Task: " + Repeated("e\u0301", 240), true},
        {"letters in enclosing circles (a mark as wide as a letter)", "Task: " + Repeated("a\u20dd", 240), true},
        {"Korean in its conjoining letters (three to a syllable)",
         "Task: " + Repeated("\u1112\u1161\u11ab\u1100\u1173\u11af ", 240), true},
        {"Hebrew", "Task: " + Repeated("\u05d2\u05d9\u05d1\u05d5\u05d9 \u05de\u05e1\u05de\u05db\u05d9\u05dd ", 120),
         true},
        {"Hebrew with vowel points", "Task: " + Repeated("\u05e9\u05c1\u05b8\u05dc\u05d5\u05b9\u05dd ", 120), true},
        {"Chinese", "Task: " + Repeated("\u5bb6\u5ead\u7167\u7247\u5907\u4efd", 60), true},
        {"blanks where it is cut", "Task: " + Repeated("a ", 240), true},
        {"a line break", "Task: a\rb", false},
        {"empty", "", false},
    };
    std::vector<std::string> shownLines; // the line of each case, in the last width
    for (const int width : {234, 100}) { // as wide as the running task's name, and as its log's
        label.SetBounds(38, 38, width, 20);
        const int room = w->contentsRect().width();
        shownLines.clear();
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string{c.what} + " in " + std::to_string(width));
            label.SetText(c.text);
            EXPECT_EQ(label.Text(), c.text) << "the label's text is the whole text";
            const QString whole = fw::detail::ToQtLines(c.text);
            const std::string line = label.ShownText();
            shownLines.push_back(line);
            const QString shown = testsupport::WithoutDirectionMark(QString::fromStdString(line));
            EXPECT_FALSE(shown.contains(QChar('\n'))) << line;
            EXPECT_LE(DrawnWidth(w, line), room) << line;
            EXPECT_EQ(QFontInfo{w->font()}.pixelSize(), designed) << "drawn at the designed size";
            EXPECT_EQ(shown.endsWith(dots), c.shortened) << line;
            EXPECT_TRUE(testsupport::CutBetweenCharacters(whole, shown)) << line;
            if (!c.shortened)
                continue;
            EXPECT_FALSE(shown.left(shown.size() - 1).back().isSpace()) << "no blank before the ellipsis: " << line;
            // As much of the start as fits: one character more, and the line would be too wide.
            QString more = whole;
            more.replace(QChar('\n'), QChar(' '));
            qsizetype next = shown.size() - 1;
            while (next < more.size() && more.at(next).isSpace())
                ++next;
            QTextBoundaryFinder characters{QTextBoundaryFinder::Grapheme, more};
            characters.setPosition(next);
            next = characters.toNextBoundary();
            ASSERT_GT(next, 0) << line;
            const QString longer = more.left(next) + dots;
            EXPECT_GT(DrawnWidth(w, longer.toStdString()), room - 1) << "\"" << longer.toStdString() << "\" fits too";
        }
    }

    // What is painted is that one line; setting a text measures nothing, and the line of the last
    // text set is made once, however often it is asked for.
    window.Show();
    label.SetText(cases[1].text);
    const int inkHeight = testsupport::InkHeight(w);
    EXPECT_GT(inkHeight, 0) << "nothing drawn";
    EXPECT_LE(inkHeight, QFontMetrics(w->font(), w).height()) << "one line";
    ASSERT_NE(shownLines[2], shownLines[1]);
    const long long before = fw::detail::TextLayouts();
    for (const Case &c : cases)
        label.SetText(c.text);
    label.SetText(cases[2].text);
    EXPECT_EQ(fw::detail::TextLayouts() - before, 0) << "setting a text measures nothing";
    EXPECT_EQ(label.ShownText(), shownLines[2]) << "not the line of the text set last";
    EXPECT_EQ(label.ShownText(), shownLines[2]) << "not the same line when asked again";
    EXPECT_EQ(fw::detail::TextLayouts() - before, 1) << "the line is made once for the text it has";

    label.SetShortenInMiddle(true);
    EXPECT_FALSE(label.ShortenAtEnd()) << "a label shortens its text one way at a time";
}

// Where one character of a line (from `from` to `to`, a letter with its marks) stands as a label
// draws the line, in the label's font on its screen, and whether it is read right to left. The
// label's painter lays a line out in the direction of its first letter, as QTextLayout does here.
struct Placed
{
    qreal left = 0;
    qreal right = 0;
    bool rightToLeft = false;
};
Placed PlacedIn(const QTextLayout &layout, qsizetype from, qsizetype to)
{
    Placed p{1e9, -1e9, false};
    for (const QGlyphRun &run : layout.glyphRuns(int(from), int(to - from))) {
        p.left = std::min(p.left, run.boundingRect().left());
        p.right = std::max(p.right, run.boundingRect().right());
        p.rightToLeft = run.isRightToLeft();
    }
    return p;
}

// A line cut where it is written right to left (a Hebrew or Arabic task name after "Task: ", a
// path through Hebrew folders, a list cell's name of Latin and Hebrew words) has its ellipsis
// where it was cut: beside the last character kept, on the side its reading goes on (left of a
// Hebrew letter, right of a Latin one), as for Latin texts. The lines are laid out as the label
// draws them, and the ink the label draws where the layout puts the ellipsis is its dots.
TEST_F(Widgets, AShortenedLineHasItsEllipsisWhereItWasCutInEitherDirection)
{
    fw::Window window{700, 200, "Cut in either direction", false};
    fw::StaticText label{&window};
    QWidget *w = label.Widget();
    window.Show();
    const QString dots{QChar(0x2026)};
    const std::string hebrew = "\u05d2\u05d9\u05d1\u05d5\u05d9 \u05de\u05e1\u05de\u05db\u05d9\u05dd ";
    const std::string pointed = "\u05e9\u05c1\u05b8\u05dc\u05d5\u05b9\u05dd ";
    const std::string arabic = "\u0646\u0633\u062e \u0627\u062d\u062a\u064a\u0627\u0637\u064a \u0644\u0644\u0635\u0648"
                               "\u0631 \u0627\u0644\u0639\u0627\u0626\u0644\u064a\u0629 ";
    const std::string date = "    last modified:2026-12-13 21:58:07";
    enum class Cut { End, Middle, Cell }; // a label's two ways, and a list cell's text cut at its end
    struct Case
    {
        const char *what;
        Cut cut;
        std::string text;
    };
    const Case cases[] = {
        {"a Latin name", Cut::End, "Task: " + Repeated("Weekly backup of the shared family documents ", 120)},
        {"a Hebrew name", Cut::End, "Task: " + Repeated(hebrew, 120)},
        {"a Hebrew name with vowel points", Cut::End, "Task: " + Repeated(pointed, 120)},
        {"an Arabic name", Cut::End, "Task: " + Repeated(arabic, 120)},
        {"a Hebrew name with Latin words", Cut::End, "Task: " + Repeated(hebrew + "Photos 2026 ", 120)},
        {"a Hebrew line ending in Latin words (read right to left)", Cut::End,
         hebrew + ": " + Repeated("Weekly backup of the shared family documents ", 120)},
        {"a path through Latin folders", Cut::Middle,
         "/home/alice/" + Repeated("Documents/", 60) + "report.docx" + date},
        {"a path through Hebrew folders", Cut::Middle,
         "/home/alice/" + Repeated("\u05de\u05e1\u05de\u05db\u05d9\u05dd/", 120) + "report.docx" + date},
        {"a path through Arabic folders", Cut::Middle,
         "/home/alice/" + Repeated("\u0627\u0644\u0635\u0648\u0631/", 120) + "report.docx" + date},
        {"a Hebrew file name too long for the label", Cut::Middle,
         "/home/alice/" + Repeated(hebrew, 200) + ".docx" + date},
        {"Hebrew without folders", Cut::Middle, Repeated(hebrew, 200)},
        {"a Latin name in a list cell", Cut::Cell, Repeated("Weekly backup of the shared family documents ", 120)},
        {"a Hebrew name in a list cell", Cut::Cell, Repeated(hebrew, 120)},
        {"a name of a Latin word and Hebrew ones in a list cell", Cut::Cell, "NAS " + Repeated(hebrew, 120)},
        {"a name of a Latin word and Arabic ones in a list cell", Cut::Cell, "NAS " + Repeated(arabic, 120)},
    };
    for (const Case &c : cases) {
        if (c.cut == Cut::End)
            label.SetShortenAtEnd(true);
        else if (c.cut == Cut::Middle)
            label.SetShortenInMiddle(true);
        for (const int width : c.cut == Cut::Middle ? std::vector{606, 400} : std::vector{234, 100}) {
            SCOPED_TRACE(std::string{c.what} + " in " + std::to_string(width));
            label.SetBounds(10, 10, width, 20);
            if (c.cut != Cut::Cell)
                label.SetText(c.text);
            const QString shown = c.cut == Cut::Cell ? fw::detail::ElideAtEnd(QString::fromStdString(c.text),
                                                                              QFontMetrics{w->font(), w}, width)
                                                     : QString::fromStdString(label.ShownText());
            const qsizetype ellipsis = shown.indexOf(dots);
            ASSERT_GT(ellipsis, 0) << "not cut: " << shown.toStdString();
            QTextBoundaryFinder characters{QTextBoundaryFinder::Grapheme, shown};
            characters.setPosition(ellipsis);
            const qsizetype lastKept = characters.toPreviousBoundary();
            ASSERT_GE(lastKept, 0);

            QTextLayout layout{shown, w->font(), w};
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            const Placed kept = PlacedIn(layout, lastKept, ellipsis);
            const Placed cut = PlacedIn(layout, ellipsis, ellipsis + 1);
            const std::string where = "\"" + shown.toStdString() + "\": the ellipsis at " + std::to_string(cut.left) +
                                      " to " + std::to_string(cut.right) + ", the last character kept at " +
                                      std::to_string(kept.left) + " to " + std::to_string(kept.right);
            if (kept.rightToLeft) {
                EXPECT_NEAR(cut.right, kept.left, 0.5) << "not left of the last character kept: " << where;
            } else {
                EXPECT_NEAR(cut.left, kept.right, 0.5) << "not right of the last character kept: " << where;
            }
            if (c.cut == Cut::Cell)
                continue; // the list draws the line as the label does

            // The label draws the line from the left of its contents: there, the ink inside the
            // ellipsis's place is a row of dots, as low as a dot, not the ink of a letter.
            qreal lineLeft = 1e9;
            for (const QGlyphRun &run : layout.glyphRuns())
                lineLeft = std::min(lineLeft, run.boundingRect().left());
            QImage ink{w->size(), QImage::Format_ARGB32};
            ink.fill(Qt::transparent);
            w->render(&ink, QPoint{}, QRegion{}, QWidget::RenderFlags{});
            const int x0 = w->contentsRect().left() + int(std::ceil(cut.left - lineLeft)) + 2;
            const int x1 = w->contentsRect().left() + int(std::floor(cut.right - lineLeft)) - 2;
            int top = ink.height();
            int bottom = -1;
            for (int y = 0; y < ink.height(); ++y)
                for (int x = x0; x <= x1; ++x)
                    if (qAlpha(ink.pixel(x, y)) > 0) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            EXPECT_GE(bottom, top) << "nothing drawn where the ellipsis stands: " << where;
            EXPECT_LE(bottom - top + 1, QFontMetrics(w->font(), w).height() / 4)
                << "a letter drawn where the ellipsis stands: " << where;
        }
    }
}

// The refresh that lists, shortened labels and progress bars wait for: any number of requests up
// to the refresh of the screen end in one call, and a refresh asked for a widget that goes before
// it comes never comes (what it would lay out or draw went with the widget).
TEST_F(Widgets, ARefreshComesOnceAndNeverForAWidgetThatWent)
{
    auto *goes = new QWidget;
    QWidget stays;
    fw::detail::RefreshOnce forGone;
    fw::detail::RefreshOnce forStaying;
    int goneRefreshes = 0;
    int refreshes = 0;
    forGone.Request(goes, [&] { ++goneRefreshes; });
    delete goes;
    for (int i = 0; i < 10; ++i) // asked after the other one: that one's time comes first
        forStaying.Request(&stays, [&] { ++refreshes; });
    EXPECT_TRUE(forStaying.Pending());
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return refreshes > 0; })) << "no refresh came";
    EXPECT_EQ(goneRefreshes, 0) << "a refresh came for a widget that went";
    EXPECT_EQ(refreshes, 1) << "a refresh for every request";
    EXPECT_FALSE(forStaying.Pending());
}

// A label that names one file after another is laid out once per paint, for the text it has then,
// however often its text changes in between; a progress bar that follows a copy block by block is
// painted once per refresh of the screen, with its last value.
TEST_F(Widgets, ManyChangesBetweenTwoPaintsCostOneLayoutAndOnePaint)
{
    fw::Window window{700, 200, "Running", false};
    window.SetFitTexts(true);
    fw::StaticText label{&window};
    label.SetBounds(41, 69, 606, 20);
    label.SetShortenInMiddle(true);
    fw::ProgressBar bar{&window};
    bar.SetBounds(43, 94, 613, 20);
    window.Show();
    Paints labelPaints{label.Widget()};
    Paints barPaints{bar.Widget()};
    ASSERT_TRUE(testsupport::WaitInLoop([&] { return labelPaints.count > 0 && barPaints.count > 0; }));
    labelPaints.count = 0;
    barPaints.count = 0;
    FontChanges fonts{label.Widget()};

    const long long before = fw::detail::TextLayouts();
    std::string last;
    for (int i = 0; i < 500; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/notes de r\u00e9union %04d.docx", i);
        last = "/home/alice/Documents/Projets clients 2026/R\u00e9visions trimestrielles/Dossier de r\u00e9vision " +
               std::to_string(i % 50) + name + "    last modified:2026-12-13 21:58:07";
        label.SetText(last);
        for (int v = 0; v <= 100; v += 25)
            bar.SetValue(v);
    }
    bar.SetValue(37);
    EXPECT_EQ(fw::detail::TextLayouts() - before, 0) << "setting a text measures nothing";
    EXPECT_EQ(fonts.count, 0);
    EXPECT_EQ(barPaints.count, 0) << "values set are not painted one by one";
    EXPECT_EQ(label.Text(), last);
    EXPECT_EQ(bar.Value(), 37);

    ASSERT_TRUE(testsupport::WaitInLoop([&] { return labelPaints.count > 0 && barPaints.count > 0; }));
    EXPECT_EQ(labelPaints.count, 1);
    EXPECT_EQ(barPaints.count, 1);
    EXPECT_EQ(fw::detail::TextLayouts() - before, 1) << "one layout, for the last text";
    EXPECT_NE(label.ShownText().find("0499.docx    last modified:"), std::string::npos) << label.ShownText();
    EXPECT_EQ(fw::detail::TextLayouts() - before, 1) << "the line painted is the one asked for";
    EXPECT_EQ(static_cast<QProgressBar *>(bar.Widget())->value(), 37) << "the bar shows the last value";
}

TEST_F(Widgets, AWindowPlacedOverAnotherOpensCentredWhereThatOneStands)
{
    fw::Window parent{597, 450, "Parent", false};
    fw::Window child{249, 250, "Child", false};
    child.PlaceOver([&parent]() -> fw::Window * { return &parent; });
    parent.Show();
    parent.SetLeft(parent.Left() + 33);
    parent.SetTop(parent.Top() + 17);
    child.Show();
    const QRect over = parent.Widget()->frameGeometry();
    const QRect shown = child.Widget()->frameGeometry();
    EXPECT_LE(std::abs(shown.center().x() - over.center().x()), 1) << shown.x() << " over " << over.x();
    EXPECT_LE(std::abs(shown.center().y() - over.center().y()), 1) << shown.y() << " over " << over.y();

    // A window placed by code stays where it was put; without a shown parent it goes to the
    // middle of the screen as any window.
    fw::Window placed{100, 100, "Placed", false};
    placed.PlaceOver([&parent]() -> fw::Window * { return &parent; });
    placed.SetLeft(5);
    placed.SetTop(6);
    placed.Show();
    EXPECT_EQ(placed.Left(), 5);
    EXPECT_EQ(placed.Top(), 6);
    parent.Hide();
    fw::Window orphan{100, 100, "Orphan", false};
    orphan.PlaceOver([&parent]() -> fw::Window * { return &parent; });
    orphan.Show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(orphan.Left(), area.x() + (area.width() - orphan.Widget()->width()) / 2);
}

// Renders a window with most kinds of control into a PNG, for a look by eye
// (FW_WIDGETS_SNAPSHOT names the file), and checks that the drawing happened.
TEST_F(Widgets, RendersAWindowWithItsControls)
{
    fw::Window w{420, 300, "Snapshot", true};
    w.SetBackColor(0xFFFFFF);
    fw::StaticText title{&w};
    title.SetBounds(10, 8, 400, 22);
    title.SetText("Network Configuration");
    title.SetTextSize(16);
    title.SetBold(true);
    title.SetTextAlign(fw::StaticText::AlignCenter);
    fw::Canvas page{&w};
    page.SetBounds(10, 36, 250, 200);
    page.Paint = [&](QPainter &g) {
        g.setPen(QPen{QColor{0xB3, 0xB3, 0xB3}, 2});
        g.drawRoundedRect(g.window().adjusted(1, 1, -1, -1), 7, 7);
    };
    fw::StaticText ipLabel{&w, &page};
    ipLabel.SetBounds(10, 12, 80, 20);
    ipLabel.SetText("IP address:");
    ipLabel.SetTextAlign(fw::StaticText::AlignRight);
    fw::EditField ip{&w, &page};
    ip.SetBounds(96, 10, 140, 22);
    ip.SetText("192.168.1.20");
    fw::GroupBox box{&w, &page};
    box.SetBounds(10, 40, 226, 60);
    box.SetCaption("IP Type");
    fw::RadioGroup type{&w};
    type.Add(&box, "FixedIP").SetBounds(20, 64, 90, 20);
    type.Add(&box, "DHCP").SetBounds(120, 64, 90, 20);
    type(0).SetValue(true);
    fw::CheckBox ftp{&w, &page};
    ftp.SetBounds(20, 110, 120, 20);
    ftp.SetCaption("FTP Server");
    ftp.SetValue(true);
    fw::StaticText warn{&w, &page};
    warn.SetBounds(20, 136, 200, 34);
    warn.SetText("All data on HDD\rwill be erased!");
    warn.SetTextColor(0xFF0000);
    fw::ProgressBar bar{&w};
    bar.SetBounds(10, 250, 250, 16);
    bar.SetValue(60);
    fw::ProgressWheel wheel{&w};
    wheel.SetBounds(280, 240, 32, 32);
    fw::BevelButton next{&w};
    next.SetBounds(330, 270, 70, 22);
    next.SetCaption("Next");
    next.SetBold(true);
    fw::ListBox list{&w};
    list.SetBounds(270, 36, 140, 190);
    list.SetColumnCount(2);
    list.SetHasHeading(true);
    list.SetInitialValue("#\tModel");
    list.SetColumnWidths("30,*");
    list.SetGridLinesHorizontal(fw::ListBox::BorderThinDotted);
    list.SetGridLinesVertical(fw::ListBox::BorderThinSolid);
    list.AddRow(std::vector<std::string>{"1", "NAS-4"});
    list.AddRow(std::vector<std::string>{"2", "NAS-1"});
    list.SetCellType(0, 0, fw::ListBox::TypeCheckbox);
    list.SetCellCheck(0, 0, true);
    list.SetListIndex(1);
    w.Show();

    const QImage shot = w.Widget()->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(420, 300));
    const QString out = qEnvironmentVariableIsSet("FW_WIDGETS_SNAPSHOT")
                            ? qEnvironmentVariable("FW_WIDGETS_SNAPSHOT")
                            : QDir::temp().filePath("fw_widgets_snapshot.png");
    EXPECT_TRUE(shot.save(out)) << "cannot write " << out.toStdString();
    bool red = false;
    const QPoint warnAt = InContent(w, warn);
    for (int y = warnAt.y(); y < warnAt.y() + 34 && !red; ++y)
        for (int x = warnAt.x(); x < warnAt.x() + 200 && !red; ++x)
            red = shot.pixelColor(x, y).red() > 200 && shot.pixelColor(x, y).green() < 80;
    EXPECT_TRUE(red) << "the red warning text was not drawn where the label is";
}

} // namespace
