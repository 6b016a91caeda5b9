#pragma once
// The wizard window: side bar of phase rows, one page per phase, the wizard buttons, the UDP
// sockets of the device protocol, the FTP client of the firmware upload, the reply time-out and
// the three cooperative threads (discovery animation, settings apply, initialise path).
#include "FTPUploadSocket.h"
#include "PacketProcess.h"

#include "fw/controls.h"
#include "fw/net.h"
#include "fw/thread.h"
#include "fw/timer.h"
#include "fw/window.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace wizard {

using Page = PacketProcess::Page;

// Whether a model of this many disk bays has the service and RAID set-up phases (five-bay
// models, and those missing from the model table, skip them; so do one-bay models).
constexpr bool HasServiceAndRaid(int bays)
{
    return bays != 5 && bays != 1;
}

class Main : public fw::Window
{
  public:
    Main();
    ~Main() override;

    // The one wizard window; the first call creates it and runs its Open handler.
    static Main &Get();
    static bool Exists();
    static Main *Peek();

    // ---- Properties ------------------------------------------------------------------------
    int current_phase{1};
    int PH6_Y_ORG{0};
    int PH7_Y_ORG{0};
    int PH3_Y_ORG{0};
    bool FTP_DONE{false};
    int INSTALL_DONE{0};
    std::string Wizard_IP;
    std::string Old_PW;
    bool FTP_Success{false};
    int Set_Window_PW_STR_Y_ORG{0};

    // ---- Controls ---------------------------------------------------------------------------
    // The controls themselves, as designed. They are created in declaration order, and that
    // order is the keyboard focus order (the network page's fields are declared in the order
    // the focus walks them). Controls on a page or in a group box follow their container.
    struct Controls
    {
        explicit Controls(Main *w);
        fw::StaticText Title_Text;
        fw::StaticText VersionText;
        fw::Canvas Canvas1;
        fw::ListBox ListBox1;
        fw::ProgressBar PgBar;
        fw::BevelButton start_browser_1;
        fw::BevelButton ReloadBTN;
        fw::BevelButton NextBTN;
        fw::BevelButton EndBTN;
        fw::StaticText PG2_Text;
        fw::ProgressBar PG2;
        fw::Canvas PH1_Ball;
        fw::StaticText PH1_Text;
        fw::Canvas PH2_Ball;
        fw::StaticText PH2_Text;
        fw::Canvas PH3_Ball;
        fw::StaticText PH3_Text;
        fw::Canvas PH4_Ball;
        fw::StaticText PH4_Text;
        fw::Canvas PH5_Ball;
        fw::StaticText PH5_Text;
        fw::Canvas PH6_Ball;
        fw::StaticText PH6_Text;
        fw::Canvas PH7_Ball;
        fw::StaticText PH7_Text;
        fw::Canvas PH8_Ball;
        fw::StaticText PH8_Text;
        fw::Canvas PH9_Ball;
        fw::StaticText PH9_Text;
        fw::Canvas PH2_Canvas;
        fw::Canvas PH3_Canvas;
        fw::Canvas PH4_Canvas;
        fw::Canvas PH5_Canvas;
        fw::Canvas PH6_Canvas;
        fw::Canvas PH7_Canvas;
        fw::Canvas PH8_Canvas;
        fw::Canvas PH9_Canvas;
        fw::StaticText StaticText1;
        fw::EditField ID_Field;
        fw::StaticText StaticText2;
        fw::EditField Pass_Field;
        fw::GroupBox IP_T_GBox;
        fw::GroupBox IP_S_GBox;
        fw::StaticText StaticText3;
        fw::EditField IP_Field;
        fw::StaticText StaticText6;
        fw::EditField DNS_Field;
        fw::StaticText StaticText5;
        fw::EditField GW_Field;
        fw::StaticText StaticText4;
        fw::EditField MASK_field;
        fw::StaticText StaticText7;
        fw::EditField Host_Field;
        fw::CheckBox FTP_SVC_Check;
        fw::GroupBox HDD_I_GBox;
        fw::ListBox HDD_List;
        fw::GroupBox RAID_F_GBox;
        fw::StaticText Size_text;
        fw::StaticText Status_text;
        fw::StaticText StaticText8;
        fw::EditField new_pass_field;
        fw::StaticText StaticText9;
        fw::EditField cfm_pass_field1;
        fw::BevelButton Setup_other_BTN;
        fw::BevelButton Browser_BTN;
        fw::StaticText StaticText10;
        // Beside "Configure system" while the firmware is awaited: why it cannot be chosen.
        fw::StaticText ConfigureNote;
        // Under the Complete page after an install that went silent once it had begun.
        fw::StaticText InstallNote;
    };
    Controls ui;

    // Views of the controls under their design names, for the handlers and the tests.
    fw::StaticText *const Title_Text{&ui.Title_Text};
    fw::StaticText *const VersionText{&ui.VersionText};
    fw::Canvas *const Canvas1{&ui.Canvas1};
    fw::BevelButton *const start_browser_1{&ui.start_browser_1};
    fw::BevelButton *const ReloadBTN{&ui.ReloadBTN};
    fw::BevelButton *const NextBTN{&ui.NextBTN};
    fw::BevelButton *const EndBTN{&ui.EndBTN};
    fw::ProgressBar *const PgBar{&ui.PgBar};
    fw::StaticText *const PG2_Text{&ui.PG2_Text};
    fw::ProgressBar *const PG2{&ui.PG2};
    // PH_Ball[1] .. PH_Ball[9] = PH1_Ball .. PH9_Ball
    const std::array<fw::Canvas *, 10> PH_Ball{nullptr,      &ui.PH1_Ball, &ui.PH2_Ball, &ui.PH3_Ball, &ui.PH4_Ball,
                                               &ui.PH5_Ball, &ui.PH6_Ball, &ui.PH7_Ball, &ui.PH8_Ball, &ui.PH9_Ball};
    // PH_Text[1] .. PH_Text[9] = PH1_Text .. PH9_Text
    const std::array<fw::StaticText *, 10> PH_Text{nullptr,      &ui.PH1_Text, &ui.PH2_Text, &ui.PH3_Text,
                                                   &ui.PH4_Text, &ui.PH5_Text, &ui.PH6_Text, &ui.PH7_Text,
                                                   &ui.PH8_Text, &ui.PH9_Text};
    // PH_Canvas[2] .. PH_Canvas[9] = PH2_Canvas .. PH9_Canvas
    const std::array<fw::Canvas *, 10> PH_Canvas{nullptr,        nullptr,        &ui.PH2_Canvas, &ui.PH3_Canvas,
                                                 &ui.PH4_Canvas, &ui.PH5_Canvas, &ui.PH6_Canvas, &ui.PH7_Canvas,
                                                 &ui.PH8_Canvas, &ui.PH9_Canvas};
    fw::ListBox *const ListBox1{&ui.ListBox1};
    fw::EditField *const ID_Field{&ui.ID_Field};
    fw::EditField *const Pass_Field{&ui.Pass_Field};
    fw::EditField *const Host_Field{&ui.Host_Field};
    fw::GroupBox *const IP_T_GBox{&ui.IP_T_GBox};
    fw::GroupBox *const IP_S_GBox{&ui.IP_S_GBox};
    fw::EditField *const IP_Field{&ui.IP_Field};
    fw::EditField *const MASK_field{&ui.MASK_field};
    fw::EditField *const GW_Field{&ui.GW_Field};
    fw::EditField *const DNS_Field{&ui.DNS_Field};
    fw::CheckBox *const FTP_SVC_Check{&ui.FTP_SVC_Check};
    fw::GroupBox *const HDD_I_GBox{&ui.HDD_I_GBox};
    fw::ListBox *const HDD_List{&ui.HDD_List};
    fw::GroupBox *const RAID_F_GBox{&ui.RAID_F_GBox};
    fw::StaticText *const Size_text{&ui.Size_text};
    fw::StaticText *const Status_text{&ui.Status_text};
    fw::EditField *const new_pass_field{&ui.new_pass_field};
    fw::EditField *const cfm_pass_field1{&ui.cfm_pass_field1};
    fw::BevelButton *const Setup_other_BTN{&ui.Setup_other_BTN};
    fw::BevelButton *const Browser_BTN{&ui.Browser_BTN};
    fw::StaticText *const StaticText10{&ui.StaticText10};
    fw::StaticText *const ConfigureNote{&ui.ConfigureNote};
    fw::StaticText *const InstallNote{&ui.InstallNote};

    // Radio-button arrays; their buttons sit in the controls above and are created after them.
    const std::unique_ptr<fw::RadioGroup> DHCP_BTN;          // 0 "FixedIP", 1 "DHCP"
    const std::unique_ptr<fw::RadioGroup> raid_mode_btn;     // 0 "JBOD", 1 "RAID-0", 2 "RAID-1", 3 "RAID-5"
    const std::unique_ptr<fw::RadioGroup> Upgrade_radio_btn; // 0 "Initialize new system", 1 "Configure system"

    // ---- Non-visual controls ------------------------------------------------------------------
    const std::unique_ptr<FTPUploadSocket> FTP1;
    const std::unique_ptr<fw::UDPSocket> UDPS;
    const std::unique_ptr<fw::UDPSocket> UDPR;
    const std::unique_ptr<fw::Timer> Timer1;
    const std::unique_ptr<fw::Timer> upg_timer;
    const std::unique_ptr<fw::Thread> pg_thread;
    const std::unique_ptr<fw::Thread> Exec_Thread;
    const std::unique_ptr<fw::Thread> CFG_Thread;

    // ---- Page redraw and buttons ----------------------------------------------------------------
    void move_to_phase(int phase);
    void control_buttons(int reload, int next, int end);
    void clear_raid_btn();

    // ---- Requests and reply timers ---------------------------------------------------------------
    // Broadcasts one request to the devices' port, by the interface on which the chosen device
    // answered the discovery.
    void SendRequest(const std::string &data);
    // Broadcasts the discovery probe to the devices' port out of every IPv4 interface that is up
    // and can broadcast, so that a device on any network of this computer hears it.
    void SendProbe(const std::string &data);
    // The interface the reply being handled came in by (0 when unknown); the device list keeps
    // it with each device's row.
    int ReplyInterface() const { return replyInterface_; }
    // Whether a reply's addressee is an IPv4 address of this computer. The addresses are listed
    // once per batch of datagrams that UDPR_DataAvailable reads, when the first reply of the batch
    // that needs them is checked, so a burst of replies costs one listing.
    bool IsOwnAddress(const std::string &dotted);
    // Timer1 armed for one reply: enabled, single-shot, period, count restarted.
    void ArmTimer1(int periodMs);
    // Sends a request and awaits its reply: waitfor set to the reply's code, Timer1 armed for
    // timeoutMs, the request sent. The reply, or the time-out, reports through step_done.
    void SendAndAwait(const std::string &request, std::uint16_t reply, int timeoutMs);
    // upg_timer started: it steps the upgrade progress bar every half second.
    void StartUpgTimer();

    // ---- Configuration sections (run on Exec_Thread and CFG_Thread) ------------------------------
    // What one section of an apply thread came to; its row's text and colour follow from it.
    enum class SectionResult {
        Skipped,     // not changed: nothing sent ("Skipped")
        NotSent,     // changed, but the settings cannot be sent as they stand ("Failed")
        Applied,     // the device answered that it applied the section ("OK")
        Refused,     // the device answered that it did not ("Failed")
        NoReply,     // no answer within the wait or as long again after it ("No reply")
        Unconfirmed, // no answer of its own, but one that may be its own or another's ("Unconfirmed")
    };

    // ---- Firmware steps (run on CFG_Thread) ------------------------------------------------------
    bool Check_segment(const std::string &ip, int port);
    bool FTP_Upload(const std::string &address, const std::string &password, const std::string &name);
    // What became of the install request.
    enum class InstallOutcome {
        Done,       // the device reported the install done
        Failed,     // it answered with a failure or a refusal, or gave no answer before the time-out
        Unanswered, // it reported the install as started, then nothing within kInstallBoundSeconds
    };
    InstallOutcome Do_upgrade();
    // True only when the device answered a discovery probe after the restart count.
    bool Final_restart();

    // What keeps the firmware file "upgrade.rom" beside the program from being uploaded, as the
    // box that says so reads ("ROM file not found", empty, not readable); "" when it can be.
    static std::string FirmwareFileProblem();

    // The address the firmware steps go to is the one the device has: the one it confirmed in
    // its answer to the network section it accepted, or the one it was found at when it refused
    // the network section or was not sent one. When that is not known (the network section went
    // unanswered, an accepted one named no address, or the steps run again from the choice page,
    // the device perhaps switched off and on meanwhile), the device is asked for by its MAC with
    // discovery probes, for up to kFindSeconds; without its answer nothing is uploaded.
    static constexpr int kFindSeconds = 30;
    // What became of a section of the initialise path, as its row tells it once every answer that
    // came is counted: inRun is what its run showed at the end of its wait; an answer that came
    // later counts for it too.
    static SectionResult FinalResult(const char *name, SectionResult inRun);
    // The address the device has, as the network section's answer tells it (whenever it came):
    // an accepted section moves the device where its answer says; one it refused, or none sent,
    // leaves it where it was found. "" where that is not known: no answer, or an accepted one
    // that named no address.
    std::string KnownAddress() const;
    // The address of the device's answer to discovery probes, or "" when it gave none (with an
    // address) within `seconds`. Runs on CFG_Thread.
    std::string FindDevice(int seconds);
    // The box that tells that the device's web page did not load at the address, and when the
    // address lies on none of this computer's networks, that too.
    static std::string WebCheckFailedText(const std::string &address, int port);

    // The disks were erased, and the firmware run that followed ended before the install: the
    // device waits without firmware. The choice page says so, and its Next runs the firmware
    // steps again (RetryFirmware) without another erase: "Configure system" cannot be chosen
    // meanwhile (its settings would go to a device without firmware). A new login forgets it.
    bool FirmwareAwaited() const { return firmwareLeft_ == FirmwareLeft::Awaited; }
    // The firmware was uploaded and the device answered the install request with a failure (an
    // install status other than "started" or "done", or a refusal): the same upload again does
    // not help. The choice page says so and names the way that starts over: Back and a new
    // login, which erases the HDD again. A new login forgets it.
    bool InstallFailed() const { return firmwareLeft_ == FirmwareLeft::InstallFailed; }
    // False: nothing left over (neither of the two above); true: the firmware is awaited.
    void MarkFirmwareAwaited(bool awaited);
    // The device's failed answer, as the choice page tells it ("status 2", "refused").
    void MarkInstallFailed(const std::string &answer);
    void RetryFirmware();
    // The OK button of the firmware progress window: the Complete page, or the choice page when
    // the firmware is still awaited or its install failed.
    void AfterFirmwareRun();
    // The choice page's red note: the erase warning, that the firmware is still awaited (naming
    // the button that uploads it again as it reads), or that the install failed.
    static constexpr const char *kEraseWarning = "All data on HDD  \rwill be erased!";
    static std::string FirmwareAwaitedNote(const std::string &nextCaption);
    static std::string InstallFailedNote(const std::string &answer);
    static constexpr const char *kConfigureLaterNote = "Once the firmware is installed.";
    // The box that tells the device's own answer to the install after a good upload.
    static std::string InstallFailedText(int status);

    // The device reported the install as started and then nothing more within the install
    // wait's bound: it may still be installing, or restarting. Not "firmware awaited": it is not
    // asked again; the Complete page says what to do.
    bool InstallUnanswered() const { return installUnanswered_; }
    static constexpr const char *kInstallUnansweredNote =
        "The device gave no answer after the firmware install began. Wait until it has restarted, then "
        "set it up with \"Setup Other Device\".";

    // The text of the box that tells an FTP error: "FTP error: " and the client's message.
    static std::string FtpErrorText(const std::string &message);

    // ---- Event handlers -----------------------------------------------------------------------
    void UDPR_DataAvailable();
    void Timer1_Action();
    void pg_thread_Run();
    void upg_timer_Action();
    void Exec_Thread_Run();
    void CFG_Thread_Run();
    void FTP1_Error(const std::string &msg);
    void FTP1_StatusChange(const std::string &msg);
    void FTP1_Progress(int percent);
    void FTP1_Done();
    void DHCP_BTN_Action(int index);
    void IP_Field_TextChange();
    void MASK_field_TextChange();
    void GW_Field_TextChange();
    void DNS_Field_TextChange();
    void Host_Field_TextChange();
    bool Pass_Field_KeyDown(int key);
    bool FTP_SVC_Check_MouseDown(int x, int y);
    void FTP_SVC_Check_MouseUp(int x, int y);
    void FTP_SVC_Check_Action();
    void raid_mode_btn_Action(int index);
    void PH_Canvas_Paint(fw::Canvas &canvas, QPainter &g); // PH2_Canvas_Paint .. PH7_Canvas_Paint
    void ListBox1_Change();
    bool ListBox1_CellClick(int row, int column, int x, int y);
    void NextBTN_Action();
    void ReloadBTN_Action();
    void EndBTN_Action();
    void start_browser_1_Action();
    void Browser_BTN_Action();
    void Setup_other_BTN_Action();

    // Written by the install reply through the window services: "Starting..." seen, so the
    // install wait counts towards its bound from now on.
    void NoteInstallStarted();

    // FTP control port of the firmware upload (21; tests point it at their own server).
    static inline int FTPControlPort = 21;

    // Bytes of the texts that the requests carry in fixed-width fields: the login's password
    // (repeated by every settings section), the host name and the new password.
    static constexpr std::size_t kPasswordBytes = decltype(PacketProcess::type_target::str_PW)::width();
    static constexpr std::size_t kHostNameBytes = decltype(PacketProcess::type_target::set_hostname)::width();
    static constexpr std::size_t kNewPasswordBytes = decltype(PacketProcess::type_target::str_PW_change_to)::width();

    // How often a reply time-out that came due while a box was open looks whether the box has
    // gone (Timer1's period meanwhile).
    static constexpr int kTimeoutRecheckMs = 200;

    // Longest install wait after the device reported the install as started, in seconds.
    static constexpr int kInstallBoundSeconds = 600;

    // The restart wait: the count, then at most this long again for the device's answer to a
    // discovery probe, sent this often.
    static constexpr int kRestartSeconds = 120;
    static constexpr int kRestartAnswerSeconds = 120;
    static constexpr int kRestartProbeSeconds = 5;

    // The URL that Browser_BTN opens for the current device.
    static std::string BrowserURL();
    // The URL that Check_segment fetches.
    static std::string SegmentURL(const std::string &ip, int port);

  protected:
    void Open() override;

    // The devices' answers reach the wizard on its reply port: false when it cannot be bound
    // (another copy of the wizard holds it); TellReplyPortProblem then says so and what to do.
    bool BindReplyPort();
    void TellReplyPortProblem();

  private:
    void ApplyDesign();
    void SendDiscovery(int periodMs);
    void FocusFirstField(int phase);
    // The sections of one run of an apply thread.
    struct SectionRun
    {
        fw::Thread &thread; // the apply thread, which sleeps through the waits
        // The sections sent whose rows are shown, with what each row shows: an answer that
        // comes after its section's wait is still shown in its row.
        struct Row
        {
            std::string name;
            std::function<fw::StaticText &()> label;
            SectionResult shown;
        };
        std::vector<Row> rows{};
    };
    SectionResult RunSection(SectionRun &run, const char *name, bool changed,
                             const std::function<fw::StaticText &()> &label, int waitMs);
    // Sleeps up to ms, or less once done() holds, showing meanwhile the answers that come for
    // the sections shown before.
    static void WaitForAnswers(SectionRun &run, int ms, const std::function<bool()> &done);
    static void ShowLateAnswers(SectionRun &run);
    void ShutDown();
    void MarkNetworkChanged();
    // The host name the chosen device reported (its row of the device list).
    std::string OwnHostName() const;
    bool HostNameFits();
    bool AddressesAsTyped();
    // What Next on a page decided.
    enum class NextStep {
        Stay,   // a check (or a cancelled question) ended Next: the page stays
        MoveOn, // the page's settings are taken: the next page is shown
        Await,  // a request went out or a thread started: its reply or its window moves on
    };
    // Next on the page shown, and on each page: the page's checks, then what it hands on.
    NextStep NextOnPage();
    NextStep NextOnDeviceList();
    NextStep NextOnLogin();
    NextStep NextOnNetworkPage();
    NextStep NextOnServicePage();
    NextStep NextOnRaidPage();
    NextStep NextOnPasswordPage();
    NextStep NextOnChoicePage();
    // The page that Next leads to from the one shown, and the one Back leads to (the model's bay
    // count decides).
    int NextPhase() const;
    int PreviousPhase() const;
    void OpenInBrowser(const std::string &url);
    void MarkServiceChanged();

    void ShowFtpErrorBoxes();

    // What the last firmware run left the device as, when it did not install the firmware.
    enum class FirmwareLeft {
        Nothing,       // nothing to tell: no run, or the run installed it (or its install went silent)
        Awaited,       // the firmware did not reach the device, or its install was not answered
        InstallFailed, // the device answered the install with a failure
    };
    FirmwareLeft firmwareLeft_{FirmwareLeft::Nothing};
    std::string installAnswer_; // the failed answer, for the choice page's note
    // The choice page's note, the "Configure system" button and its note, for firmwareLeft_.
    void ShowFirmwareLeft();
    bool firmwareRetry_{false}; // the next run of CFG_Thread is a retry of the firmware steps
    // How the firmware steps of one run of CFG_Thread ended.
    enum class FirmwareEnd {
        Installed,         // the install done (whether the device answered after its restart or not)
        InstallUnanswered, // the install began, then nothing more came
        InstallFailed,     // the device answered the install with a failure: `answer` tells it
        NotInstalled,      // the firmware did not reach the device, or its install was not answered
    };
    struct FirmwareRun
    {
        FirmwareEnd end;
        std::string answer{}; // "status 2", "refused"
    };
    // The parts of a run of CFG_Thread.
    void SendOrShowSections();
    void TakeUpConfirmedPassword();
    // The address the firmware steps go to (see kFindSeconds); "" when the device was not found.
    std::string FirmwareAddress();
    FirmwareRun RunFirmwareSteps(const std::string &address);
    FirmwareRun InstallEnded(InstallOutcome outcome);
    // What the sections of the last initialise run came to, shown again by a retry.
    SectionResult netResult_{SectionResult::Skipped};
    SectionResult pwResult_{SectionResult::Skipped};
    // FTP error boxes not shown yet: one is open, or another box or dialog is.
    std::deque<std::string> ftpErrorBoxes_;
    bool showingFtpError_{false};
    std::unique_ptr<fw::Timer> ftpErrorRecheck_;
    bool installStarted_{false};
    bool installUnanswered_{false};
    // While the device is asked for by its MAC (after the restart count, or to find its address):
    // discovery replies are read only for whether it answers, and where it says it is.
    bool deviceWatch_{false};
    bool deviceHeard_{false};
    std::string deviceAddress_;
    // Probes for the device every kRestartProbeSeconds, sleeping a second at a time, until
    // heard() holds or `seconds` have passed; tick(n) after each second n that ends without it.
    bool AskForDevice(int seconds, const std::function<bool()> &heard, const std::function<void(int)> &tick);
    bool shutDown_{false};
    bool receiving_{false};
    int replyInterface_{0};
    std::optional<std::vector<std::string>> ownAddresses_; // of the batch being read
    int deviceInterface_{0};                               // the chosen device's; 0: the routing table decides
};

} // namespace wizard
