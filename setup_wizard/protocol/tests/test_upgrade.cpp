// Initialise/upgrade request and reply.
#include "ProtoTestUtil.h"

using namespace PacketProcess;
using namespace prototest;

namespace {

// The fixture has a chosen device and admin/secret12 as the last login pair, which upgrade_request
// puts into its payload.
class UpgradeTest : public ProtoTest
{
  protected:
    void SetUp() override
    {
        ProtoTest::SetUp();
        SelectDevice();
        current_ID = "admin";
        current_PW = "secret12";
    }
    // Ok builds an accepted reply: result 0x0100 = 1, login flag 0x0203 = 1, and one status byte
    // under statusId. statusId names the phase the reply reports: 0x020B reboot, 0x030B format,
    // 0x050B install.
    static std::string Ok(int statusId, int status)
    {
        return AttrByte(0x0100, 1) + AttrByte(0x0203, 1) + AttrByte(statusId, status);
    }
    // Handle passes the plain attributes through ScrambledBlock to m_process_upgrade_resp.
    void Handle(const std::string &plain) { m_process_upgrade_resp(ScrambledBlock(plain)); }
};

TEST_F(UpgradeTest, RequestBytes)
{
    const std::string req = upgrade_request(3);
    // The payload is id 6 + 5, password 6 + 8 and phase attribute 6 + 1, which totals 32 (0x20).
    // That is the 19 fixed bytes plus the id and password.
    EXPECT_EQ(req.size(), 54u) << "32-byte payload";
    EXPECT_EQ(HexOf(req.substr(0, 2)), "05 01");
    EXPECT_EQ(HexOf(req.substr(16, 4)), "20 00 00 00");
    const std::string plain = PlainPayloadOf(req);
    // The phase is the final attribute: id 0x000B, length 1, value 03.
    EXPECT_EQ(HexOf(plain.substr(plain.size() - 7)), "0B 00 01 00 00 00 03");
    EXPECT_EQ(plain.substr(0, 11), Attr(0x0003, "admin"));
    // Building the request records the phase in upg_phase and marks step_done.
    EXPECT_EQ(upg_phase, 3);
    EXPECT_TRUE(current_target.step_done);

    current_PW = "";
    const std::string noPw = PlainPayloadOf(upgrade_request(2));
    // With an empty password, the payload is 11 + 6 + 7 = 24 bytes.
    EXPECT_EQ(HexOf(noPw.substr(11)), "03 01 00 00 00 00 0B 00 01 00 00 00 02") << "empty password: head only";
    current_PW = "ü";
    // "ü" is one character but two UTF-8 bytes, so the request is 48 bytes.
    EXPECT_EQ(upgrade_request(1).size(), 22u + 19u + 5u + 2u) << "password counted in bytes";
    EXPECT_EQ(upg_phase, 1) << "building records the phase even if it is never sent";
    EXPECT_TRUE(ui.calls.empty()) << "the builder shows, logs and sends nothing: " << ui.Calls();
}

// Phase 0 is the reboot request, and init status 0 means the device is rebooting. Each such report
// writes the log row, turns Timer1 off, shows progress 0, starts the upgrade timer and arms Timer1
// with 120000. waitfor and upg_phase stay as they were, so each repeated report restarts the wait.
TEST_F(UpgradeTest, RebootReportStartsTheLongWaitAndEveryReportRestartsIt)
{
    upgrade_request(0);
    waitfor = kUpgradeReply;
    for (int round = 0; round < 2; ++round) {
        ui.calls.clear();
        Handle(Ok(0x020B, 0));
        // The log row shows [Auth OK] for login flag 1, followed by the result value.
        const std::vector<std::string> expected{"AddLogRow([Auth OK][1])", "SetTimer1Off",
                                                "ShowUpgradeProgress(NAS rebooting... :,0)", "StartUpgTimer",
                                                "ArmTimer1(120000)"};
        EXPECT_EQ(ui.calls, expected) << "round " << round;
        EXPECT_FALSE(current_target.step_done);
        EXPECT_EQ(waitfor, kUpgradeReply);
        EXPECT_EQ(upg_phase, 0);
    }
}

// Init status 1 means the device is back from the reboot. Progress reaches 100 and an
// acknowledgement (phase 3) goes out. After the erase question is confirmed, the format request
// (phase 1) follows with Timer1 armed at 600000. upg_phase ends at 1 because the format request is
// built last.
TEST_F(UpgradeTest, BackFromRebootAcknowledgesAndFormatsOnConfirm)
{
    upgrade_request(0);
    waitfor = kUpgradeReply;
    ui.confirmAnswer = true;
    Handle(Ok(0x020B, 1));
    const std::vector<std::string> expected{"AddLogRow([Auth OK][1])",
                                            "SetTimer1Off",
                                            "ShowUpgradeProgress(NAS reboot OK,100)",
                                            "StopUpgTimer",
                                            "SendRequest",
                                            "SetTimer1Off",
                                            "Beep",
                                            "Beep",
                                            "ConfirmDialog(This operation will erase all data on your HDD in NAS.)",
                                            "ShowUpgradeProgress(Formatting... :,0)",
                                            "StartUpgTimer",
                                            "ArmTimer1(600000)",
                                            "SendRequest"};
    EXPECT_EQ(ui.calls, expected);
    ASSERT_EQ(ui.sent.size(), 2u);
    // The last plain byte of each request is its phase: 3 acknowledges, 1 formats.
    EXPECT_EQ(PlainPayloadOf(ui.sent[0]).back(), '\x03') << "first the acknowledgement";
    EXPECT_EQ(PlainPayloadOf(ui.sent[1]).back(), '\x01') << "then the format request";
    EXPECT_EQ(upg_phase, 1);
    EXPECT_EQ(waitfor, kUpgradeReply);
    EXPECT_FALSE(current_target.step_done);
}

// When the erase question is declined, only the acknowledgement is sent, so upg_phase stays 3. The
// choice page is redrawn with both radio buttons enabled, Timer1 stops and nothing is awaited.
TEST_F(UpgradeTest, CancelledEraseReturnsToTheChoice)
{
    upgrade_request(0);
    waitfor = 0x0205;
    ui.confirmAnswer = false;
    Handle(Ok(0x020B, 1));
    ASSERT_EQ(ui.sent.size(), 1u) << "only the acknowledgement";
    EXPECT_EQ(upg_phase, 3);
    EXPECT_TRUE(ui.Called("SetUpgradeRadioEnabled(1,1)"));
    EXPECT_LT(ui.IndexOf("MoveToPhase(7)"), ui.IndexOf("ControlButtons(1,1,1)"))
        << "Back and Next open on the redrawn page: " << ui.Calls();
    EXPECT_FALSE(ui.timer1On);
    EXPECT_FALSE(current_target.step_done);
    EXPECT_TRUE(current_target.needs_init) << "the device waits in its initialisation mode: Next formats";
    EXPECT_EQ(waitfor, kNothingAwaited);

    ui.calls.clear();
    // A reboot report counts for no phase while upg_phase is 3.
    Handle(Ok(0x020B, 1));
    EXPECT_TRUE(ui.calls.empty()) << "after a cancelled erase nothing is asked, so a further report answers nothing: "
                                  << ui.Calls();
    EXPECT_FALSE(current_target.step_done);
}

// A device that answers the reboot request with init status 2 already waits in its initialisation
// mode: the user is asked about the erase and the format request follows, with no acknowledgement
// of a reboot that did not happen.
TEST_F(UpgradeTest, ADeviceAlreadyWaitingIsAskedAboutTheEraseAndFormatted)
{
    upgrade_request(0);
    waitfor = kUpgradeReply;
    ui.confirmAnswer = true;
    Handle(Ok(0x020B, 2));
    // Only the format request goes out, so upg_phase is 1, the phase built last.
    ASSERT_EQ(ui.sent.size(), 1u) << ui.Calls();
    EXPECT_EQ(PlainPayloadOf(ui.sent[0]).back(), '\x01') << "the format request, no acknowledgement";
    EXPECT_EQ(upg_phase, 1);
    EXPECT_TRUE(ui.timer1On) << "the format's time-out runs";
    // needs_init is set because the device reports that it is in its initialisation mode.
    EXPECT_TRUE(current_target.needs_init);
    EXPECT_FALSE(ui.Called("ShowMessage(Init status=2, should not happend)")) << ui.Calls();
}

// A refused reboot or format request ends its exchange at once: no time-out follows the box, later
// replies are not awaited, and the choice page lets the user try again or go back.
TEST_F(UpgradeTest, ARefusedRebootOrFormatEndsItsWaitAndOpensTheWayBack)
{
    // Result 0 while rebooting (0) or formatting (1) stops both timers and shows the refusal. It
    // then reopens the choice page with both radio buttons and sets waitfor to kNothingAwaited.
    // The log row still reads [Auth OK] because the login flag is 1; the refusal comes from the
    // result.
    for (const int phase : {0, 1}) {
        SCOPED_TRACE(phase);
        upgrade_request(phase);
        waitfor = kUpgradeReply;
        ui.timer1On = true;
        ui.calls.clear();
        Handle(AttrByte(0x0100, 0) + AttrByte(0x0203, 1));
        const std::vector<std::string> expected{"AddLogRow([Auth OK][0])",
                                                "StopUpgTimer",
                                                "SetTimer1Off",
                                                "ShowMessage(Authentication failed)",
                                                "SetUpgradeRadioEnabled(1,1)",
                                                "MoveToPhase(7)",
                                                "ControlButtons(1,1,1)"};
        EXPECT_EQ(ui.calls, expected);
        EXPECT_FALSE(ui.timer1On);
        EXPECT_EQ(waitfor, kNothingAwaited);
        EXPECT_FALSE(current_target.step_done);
    }
}

// A missing or empty 0x020B counts as status 0. 0x80 is read as the signed byte -128 and shown as
// the 32-bit hex FFFFFF80. A 0x030B of 0 completes the format and moves to page 2, while 3 reports
// a failure and returns to page 7. In the install phase, 1 means done, 0 or a missing status means
// started, and other values mean failed.
TEST_F(UpgradeTest, StatusTable)
{
    const std::string formatFailedBox = "ShowMessage(HDD format failed (status 3). Press Next to format again, or "
                                        "Back to log in again or choose another device.)";
    const struct
    {
        const char *name;
        int phase;
        std::string reply;
        // after holds the calls from index 2 onward; stepDone is the expected step_done once the
        // reply is handled.
        std::vector<std::string> after; // calls after the log row and SetTimer1Off
        bool stepDone;
    } cases[] = {
        {"init 0",
         0,
         Ok(0x020B, 0),
         {"ShowUpgradeProgress(NAS rebooting... :,0)", "StartUpgTimer", "ArmTimer1(120000)"},
         false},
        {"no status counts as init 0",
         0,
         AttrByte(0x0100, 1),
         {"ShowUpgradeProgress(NAS rebooting... :,0)", "StartUpgTimer", "ArmTimer1(120000)"},
         false},
        {"empty init status counts as 0",
         0,
         AttrByte(0x0100, 1) + AttrByte(0x0203, 1) + Attr(0x020B, ""),
         {"ShowUpgradeProgress(NAS rebooting... :,0)", "StartUpgTimer", "ArmTimer1(120000)"},
         false},
        {"init 2: already waiting, so the erase question and the format",
         0,
         Ok(0x020B, 2),
         {"StopUpgTimer", "Beep", "Beep", "ConfirmDialog(This operation will erase all data on your HDD in NAS.)",
          "ShowUpgradeProgress(Formatting... :,0)", "StartUpgTimer", "ArmTimer1(600000)", "SendRequest"},
         false},
        {"init 5",
         0,
         Ok(0x020B, 5),
         {"StopUpgTimer", "SetTimer1Off", "ShowMessage(Init status response error, value=5)",
          "SetUpgradeRadioEnabled(1,1)", "MoveToPhase(7)", "ControlButtons(1,1,1)"},
         false},
        {"init 0x80 is negative",
         0,
         Ok(0x020B, 0x80),
         {"StopUpgTimer", "SetTimer1Off", "ShowMessage(Init status response error, value=FFFFFF80)",
          "SetUpgradeRadioEnabled(1,1)", "MoveToPhase(7)", "ControlButtons(1,1,1)"},
         false},
        {"format done",
         1,
         Ok(0x030B, 0),
         {"ShowUpgradeProgress(HDD format OK,100)", "StopUpgTimer", "SetTimer1Off", "ControlButtons(0,1,1)",
          "ShowMessage(Please make sure the IP address of NAS will be reachable from your MAC)", "MoveToPhase(2)"},
         false},
        {"format failed",
         1,
         Ok(0x030B, 3),
         {"ShowUpgradeProgress(HDD format failed,0)", "StopUpgTimer", "SetTimer1Off", formatFailedBox,
          "SetUpgradeRadioEnabled(1,1)", "MoveToPhase(7)", "ControlButtons(1,1,1)"},
         false},
        {"install done", 2, Ok(0x050B, 1), {"SetInstallDone(0)"}, true},
        {"install started", 2, Ok(0x050B, 0), {"SetInstallRow(Starting...)"}, true},
        {"no status counts as install started", 2, AttrByte(0x0100, 1), {"SetInstallRow(Starting...)"}, true},
        {"install failed", 2, Ok(0x050B, 9), {"SetInstallRow(Failed)"}, false},
    };
    for (const auto &c : cases) {
        // upgrade_request sets step_done to true, so an expected false means the reply cleared it.
        // The build also sets upg_phase, which selects which status counts.
        upgrade_request(c.phase);
        ui.calls.clear();
        Handle(c.reply);
        ASSERT_GE(ui.calls.size(), 2u) << c.name;
        EXPECT_EQ(ui.calls[1], "SetTimer1Off") << c.name;
        const std::vector<std::string> after(ui.calls.begin() + 2, ui.calls.end());
        EXPECT_EQ(after, c.after) << c.name;
        EXPECT_EQ(current_target.step_done, c.stepDone) << c.name;
    }
    // The install row turns the OK colour on start and the failed colour on status 2.
    // install_answer keeps the last reply that counted for the install: answered, result 1, status
    // 2.
    upgrade_request(2);
    Handle(Ok(0x050B, 0));
    EXPECT_EQ(ui.installColor, kColorOK);
    EXPECT_TRUE(ui.installVisible);
    Handle(Ok(0x050B, 2));
    EXPECT_EQ(ui.installColor, kColorFailed);
    // The wizard tells the device's own answer: the last one that counted for the install.
    EXPECT_TRUE(install_answer.answered);
    EXPECT_EQ(install_answer.result, 1u);
    EXPECT_EQ(install_answer.status, 2);
    // The failure is the install's end: a late or repeated report of its start changes nothing.
    Handle(Ok(0x050B, 0));
    EXPECT_EQ(install_answer.status, 2) << "a late start report took the failure back";
    EXPECT_EQ(ui.installColor, kColorFailed);
    EXPECT_FALSE(current_target.step_done);
    // install_answer is reset so the next check sees only what the refusal records, which is
    // result 0.
    install_answer = {};
    Handle(AttrByte(0x0100, 0) + AttrByte(0x0203, 1));
    EXPECT_TRUE(install_answer.answered) << "a refusal answers the install too";
    EXPECT_EQ(install_answer.result, 0u);
    install_answer = {};
    // A format reply in phase 1 leaves install_answer unanswered.
    upgrade_request(1);
    Handle(Ok(0x030B, 0));
    EXPECT_FALSE(install_answer.answered) << "a format report is no install answer";
}

// A reply counts only for the request it answers: one that reports another phase's status
// changes nothing at all (no row, no box, no time-out stopped). An accepted reply without a
// status is the device's progress report while it reboots or installs, never a format report.
TEST_F(UpgradeTest, RepliesCountOnlyForThePhaseTheyReport)
{
    // Replies that count, by upg_phase: in phase 0, 0x020B or no status; in phase 1, 0x030B with a
    // value, or a refusal that reports no other phase's status; in phase 2, 0x050B or no status;
    // in phase 3, none. A reply that does not count makes no UI call and leaves Timer1, step_done
    // and upg_phase as they were.
    const struct
    {
        const char *what;
        int phase;
        std::string reply;
        bool counts;
    } cases[] = {
        {"reboot report while rebooting", 0, Ok(0x020B, 0), true},
        {"format report while rebooting", 0, Ok(0x030B, 0), false},
        {"no status while rebooting", 0, AttrByte(0x0100, 1), true},
        {"empty reboot status", 0, AttrByte(0x0100, 1) + Attr(0x020B, ""), true},
        {"format report while formatting", 1, Ok(0x030B, 0), true},
        {"format failure while formatting", 1, Ok(0x030B, 4), true},
        {"repeated back-from-reboot report while formatting", 1, Ok(0x020B, 1), false},
        {"rebooting report while formatting", 1, Ok(0x020B, 0), false},
        {"no status while formatting", 1, AttrByte(0x0100, 1) + AttrByte(0x0203, 1), false},
        {"empty format status while formatting", 1, AttrByte(0x0100, 1) + Attr(0x030B, ""), false},
        {"install report while formatting", 1, Ok(0x050B, 1), false},
        {"refusal while formatting", 1, AttrByte(0x0100, 0) + AttrByte(0x0203, 1), true},
        {"refusal that reports the reboot, while formatting", 1, AttrByte(0x0100, 0) + AttrByte(0x020B, 1), false},
        {"install started", 2, Ok(0x050B, 0), true},
        {"install done", 2, Ok(0x050B, 1), true},
        {"format report while installing", 2, Ok(0x030B, 0), false},
        {"no status while installing", 2, AttrByte(0x0100, 1), true},
        {"reboot report while installing", 2, Ok(0x020B, 0), false},
        {"report after the acknowledgement", 3, Ok(0x020B, 1), false},
        {"refusal after the acknowledgement", 3, AttrByte(0x0100, 0), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        upgrade_request(c.phase);
        // step_done is cleared after the build so a reply that does not count can be seen to leave
        // it false.
        current_target.step_done = false;
        // Timer1 is switched on first so a reply that does not count can be seen to leave it
        // running.
        ui.timer1On = true;
        ui.calls.clear();
        Handle(c.reply);
        if (c.counts) {
            EXPECT_FALSE(ui.calls.empty());
            continue;
        }
        EXPECT_TRUE(ui.calls.empty()) << ui.Calls();
        EXPECT_TRUE(ui.timer1On) << "the wait for the real report goes on";
        EXPECT_FALSE(current_target.step_done);
        EXPECT_EQ(upg_phase, c.phase);
    }
}

// During the install phase, a refusal writes only the log row and the message, and Timer1 keeps
// running. The row reads [Auth OK] when 0x0203 is 1 and [Auth Fail] otherwise, followed by the
// result, which is 0 when absent. A result of 0, a missing result and 2 are all refusals here.
TEST_F(UpgradeTest, RefusedRepliesAndTheLogRow)
{
    const struct
    {
        const char *name;
        std::string reply;
        const char *row;
    } cases[] = {
        {"no result, no login", Attr(0x050B, B({0})), "[Auth Fail][0]"},
        {"no result, login 1", AttrByte(0x0203, 1), "[Auth OK][0]"},
        {"result 0", AttrByte(0x0100, 0) + AttrByte(0x0203, 1), "[Auth OK][0]"},
        {"result 2", AttrByte(0x0100, 2), "[Auth Fail][2]"},
    };
    for (const auto &c : cases) {
        upgrade_request(2);
        ui.calls.clear();
        ui.timer1On = true;
        Handle(c.reply);
        const std::vector<std::string> expected{std::string("AddLogRow(") + c.row + ")",
                                                "ShowMessage(Authentication failed)"};
        EXPECT_EQ(ui.calls, expected) << c.name;
        EXPECT_FALSE(current_target.step_done) << c.name;
        EXPECT_TRUE(ui.timer1On) << c.name << ": Timer1 keeps running";
    }
}

// A reply with a damaged trailer, or a one-byte block, is dropped with no UI call.
TEST_F(UpgradeTest, IgnoredReplies)
{
    upgrade_request(2);
    std::string bad = ScrambledBlock(Ok(0x050B, 1)).ToString();
    // This flips a bit in the second-to-last byte, which lies inside the 2-byte trailer.
    bad[bad.size() - 2] = static_cast<char>(bad[bad.size() - 2] ^ 0x40);
    for (const fw::MemoryBlock &block : {fw::MemoryBlock::FromString(bad), fw::MemoryBlock::FromString("1")}) {
        ui.calls.clear();
        m_process_upgrade_resp(block);
        EXPECT_TRUE(ui.calls.empty()) << block.Size() << " bytes: " << ui.Calls();
    }
    ui.calls.clear();
    // The install status 0 that comes before the attribute of length 0xFFFFFFFF is still acted on;
    // the walk ends at the bad length.
    Handle(AttrByte(0x0100, 1) + AttrByte(0x050B, 0) + AttrLen(0x050B, 0xFFFFFFFF, B({9})));
    EXPECT_TRUE(ui.Called("SetInstallRow(Starting...)")) << "the walk stops before the bad attribute: " << ui.Calls();
}

} // namespace
