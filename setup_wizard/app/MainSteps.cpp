// The wizard window's worker threads and the firmware steps they run: the settings apply
// thread, the initialise thread, the web server check, the firmware upload with its client's
// events, the install wait and the restart wait.
#include "Main.h"

#include "FW_Window.h"
#include "Set_Window.h"

#include "PacketProcess.h"

#include "fw/core.h"
#include "fw/dialogs.h"
#include "fw/folderitem.h"
#include "fw/net.h"
#include "fw/text.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <arpa/inet.h>
#include <sys/stat.h>

namespace wizard {
namespace pp = PacketProcess;

namespace {

// The progress windows' status colours, shared with the protocol module's rows.
constexpr fw::Color kOK = pp::kColorOK;
constexpr fw::Color kFailed = pp::kColorFailed;
constexpr fw::Color kSkipped = pp::kColorSkipped;
constexpr fw::Color kNoReply = pp::kColorNoReply;
constexpr fw::Color kUnconfirmed = pp::kColorUnconfirmed;
// A step that did not run: "-" in the labels' own black.
constexpr fw::Color kNotRun = 0x000000;

// Shows a status row with its text and colour.
void SetStatus(fw::StaticText &label, const std::string &text, fw::Color color)
{
    label.SetTextColor(color);
    label.SetText(text);
    label.SetVisible(true);
}

void ShowSection(fw::StaticText &label, Main::SectionResult result)
{
    switch (result) {
    case Main::SectionResult::Skipped:
        SetStatus(label, "Skipped", kSkipped);
        break;
    case Main::SectionResult::Applied:
        SetStatus(label, "OK", kOK);
        break;
    case Main::SectionResult::NotSent:
    case Main::SectionResult::Refused:
        SetStatus(label, "Failed", kFailed);
        break;
    case Main::SectionResult::NoReply:
        SetStatus(label, "No reply", kNoReply);
        break;
    case Main::SectionResult::Unconfirmed:
        SetStatus(label, "Unconfirmed", kUnconfirmed);
        break;
    }
}

// Steps of the waits after a section is sent: short beside the wait itself, so that an answer
// ends the wait for it, and an earlier section's late answer shows in its row, soon after it came.
constexpr double kLateReplyStepMs = 100;

// The chosen device's MAC as the device list shows it.
std::string MacText()
{
    return pp::mac_text(pp::current_target.byte_mac.data());
}

// An IPv4 address in dotted text as a number; false for any other text.
bool AddressNumber(const std::string &dotted, std::uint32_t &out)
{
    in_addr a{};
    if (::inet_pton(AF_INET, dotted.c_str(), &a) != 1)
        return false;
    out = ntohl(a.s_addr);
    return true;
}

// What became of a section sent in this run, as its row tells it.
Main::SectionResult SentSectionResult(const std::string &name)
{
    const pp::ConfSection *s = pp::conf_section(name);
    if (s == nullptr)
        return Main::SectionResult::NoReply;
    if (s->answered)
        return s->applied ? Main::SectionResult::Applied : Main::SectionResult::Refused;
    return s->doubted ? Main::SectionResult::Unconfirmed : Main::SectionResult::NoReply;
}

std::string SecondsText(int n)
{
    return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

// Start of a run: the wheel turns, OK waits for the end and the log list is emptied.
template <class W> void StartRun(W &w)
{
    w.Set_PGW->SetVisible(true);
    w.Progress_OK->SetEnabled(false);
    w.LB1->DeleteAllRows();
}

// End of a run: the wheel goes away below the lower edge and OK can be pressed.
template <class W> void FinishRun(W &w)
{
    w.Set_PGW->Refresh();
    w.Set_PGW->SetTop(500);
    w.Set_PGW->SetVisible(false);
    w.Progress_OK->SetEnabled(true);
}

// A status label of a progress window, looked up anew on every call: the window may have been
// closed and made again while the thread slept, and no control outlives a sleep.
template <class W> std::function<fw::StaticText &()> RowOf(fw::StaticText W::Controls::*label)
{
    return [label]() -> fw::StaticText & { return W::Get().ui.*label; };
}

} // namespace

void Main::ShowLateAnswers(SectionRun &run)
{
    for (SectionRun::Row &row : run.rows) {
        const SectionResult now = SentSectionResult(row.name);
        if (now != row.shown) {
            row.shown = now;
            ShowSection(row.label(), now);
        }
    }
}

void Main::WaitForAnswers(SectionRun &run, int ms, const std::function<bool()> &done)
{
    const double until = fw::Milliseconds() + ms;
    while (!done() && fw::Milliseconds() < until) {
        run.thread.Sleep(static_cast<int>(std::ceil(std::min(until - fw::Milliseconds(), kLateReplyStepMs))));
        ShowLateAnswers(run);
    }
}

// One configuration section: sent when changed, then marked after its fixed wait. "OK" only
// for what the device confirmed: a section that got no reply may never have reached it. Each
// answer tells its section by the key it is scrambled with, so an answer that comes later still
// counts for its own section, and its row shows it while the run goes on.
Main::SectionResult Main::RunSection(SectionRun &run, const char *name, bool changed,
                                     const std::function<fw::StaticText &()> &label, int waitMs)
{
    SectionResult result = SectionResult::Skipped;
    if (!changed) {
        ShowSection(label(), result);
        return result;
    }
    const std::string request = pp::conf_request(name);
    if (request.empty()) {
        // Settings that cannot be sent as they were typed (the network page refuses them
        // already): nothing goes out, and the row says so.
        result = SectionResult::NotSent;
        ShowSection(label(), result);
        return result;
    }
    pp::waitfor = pp::kConfReply;
    SendRequest(request);
    WaitForAnswers(run, waitMs, [] { return false; });

    const std::string section{name};
    const auto answered = [section] {
        const pp::ConfSection *s = pp::conf_section(section);
        return s == nullptr || s->answered;
    };
    run.rows.push_back({section, label, SectionResult::NoReply});
    if (!answered()) {
        // A slow device may still answer. Its answer is waited for as long again before the next
        // section goes out. Meanwhile the row says that nothing came yet.
        ShowSection(label(), SectionResult::NoReply);
        WaitForAnswers(run, waitMs, answered);
    }
    result = SentSectionResult(section);
    run.rows.back().shown = result;
    ShowSection(label(), result);
    return result;
}

void Main::Exec_Thread_Run()
{
    StartRun(Set_Window::Get());

    auto &t = pp::current_target;
    pp::begin_conf_run();
    SectionRun run{*Exec_Thread};
    RunSection(run, "IP", t.ip_changed, RowOf<Set_Window>(&Set_Window::Controls::Net_check), 15000);
    if (HasServiceAndRaid(t.bay_count)) {
        RunSection(run, "SERVER", t.server_changed, RowOf<Set_Window>(&Set_Window::Controls::Svc_check), 3000);
        RunSection(run, "RAID", t.raid_changed, RowOf<Set_Window>(&Set_Window::Controls::RAID_check), 3000);
    }
    RunSection(run, "SECURITY", t.security_changed, RowOf<Set_Window>(&Set_Window::Controls::PW_check), 3000);
    ShowLateAnswers(run);
    FinishRun(Set_Window::Get());
}

// The initialise path once the disks are erased: the settings sections, then the firmware steps
// to the address the device has. Until the firmware is installed the device waits without it.
void Main::CFG_Thread_Run()
{
    StartRun(FW_Window::Get());
    SendOrShowSections();
    const FirmwareRun run = RunFirmwareSteps(FirmwareAddress());
    firmwareRetry_ = false;
    // An install that began and then went silent may be under way, or done and restarting: the
    // device is not asked for it again.
    installUnanswered_ = run.end == FirmwareEnd::InstallUnanswered;
    switch (run.end) {
    case FirmwareEnd::Installed:
    case FirmwareEnd::InstallUnanswered:
        MarkFirmwareAwaited(false);
        break;
    case FirmwareEnd::InstallFailed:
        MarkInstallFailed(run.answer);
        break;
    case FirmwareEnd::NotInstalled:
        MarkFirmwareAwaited(true);
        break;
    }
    FinishRun(FW_Window::Get());
}

// The network and password sections go out on the first run; a run again from the choice page
// shows what became of them, answers that came after their waits included.
void Main::SendOrShowSections()
{
    auto &t = pp::current_target;
    const auto netRow = RowOf<FW_Window>(&FW_Window::Controls::Net_check);
    const auto pwRow = RowOf<FW_Window>(&FW_Window::Controls::PW_check);
    if (firmwareRetry_) {
        ShowSection(netRow(), FinalResult("IP", netResult_));
        ShowSection(pwRow(), FinalResult("SECURITY", pwResult_));
    } else {
        pp::begin_conf_run();
        SectionRun run{*CFG_Thread};
        netResult_ = RunSection(run, "IP", t.ip_changed, netRow, 15000);
        pwResult_ = RunSection(run, "SECURITY", t.security_changed, pwRow, 3000);
    }
    TakeUpConfirmedPassword();
}

// The install request carries the new password once the device has confirmed it: at the end of
// the sections' waits, and again just before the install, for an answer that came after its wait.
void Main::TakeUpConfirmedPassword()
{
    if (FinalResult("SECURITY", pwResult_) == SectionResult::Applied)
        pp::current_PW = pp::current_target.str_PW_change_to.str();
}

std::string Main::FirmwareAddress()
{
    auto &t = pp::current_target;
    // On every run again from the choice page the device is asked for by its MAC: it may have
    // been switched off and on, or moved, since.
    std::string address = firmwareRetry_ ? std::string{} : KnownAddress();
    if (address.empty()) {
        SetStatus(*FW_Window::Get().Seg_chk, "Searching...", kOK);
        address = FindDevice(kFindSeconds);
    }
    if (!address.empty()) {
        t.set_IP = address; // the address under which the device is reached from now on
        t.reached_IP = address;
    }
    const std::string tip = address.empty() ? "No answer from " + MacText() : address;
    FW_Window::Get().CHK_IP_TEXT->SetHelpTag(tip);
    FW_Window::Get().Seg_chk->SetHelpTag(tip);
    return address;
}

// The web server check, the upload, the install and the restart, each run only when the one
// before succeeded; the rows of the steps that did not run read "-".
Main::FirmwareRun Main::RunFirmwareSteps(const std::string &address)
{
    const auto notRun = [](fw::StaticText &row) { SetStatus(row, "-", kNotRun); };
    const int port = pp::current_target.http_port;
    if (address.empty()) {
        // No address to send the firmware to but a guess: nothing is sent.
        SetStatus(*FW_Window::Get().Seg_chk, "Not found", kFailed);
        notRun(*FW_Window::Get().UP_chk);
        notRun(*FW_Window::Get().Install_chk);
        fw::MsgBox("The device did not answer on the network (MAC " + MacText() +
                   "), so the firmware was not sent. Make sure it is switched on and connected.");
        return {FirmwareEnd::NotInstalled};
    }
    if (!Check_segment(address, port)) {
        SetStatus(*FW_Window::Get().Seg_chk, "Failed", kFailed);
        notRun(*FW_Window::Get().UP_chk);
        notRun(*FW_Window::Get().Install_chk);
        fw::MsgBox(WebCheckFailedText(address, port));
        return {FirmwareEnd::NotInstalled};
    }
    SetStatus(*FW_Window::Get().Seg_chk, "OK", kOK);

    if (!FTP_Upload(address, Old_PW, "upgrade.rom")) {
        SetStatus(*FW_Window::Get().UP_chk, "Failed", kFailed);
        notRun(*FW_Window::Get().Install_chk);
        return {FirmwareEnd::NotInstalled};
    }
    SetStatus(*FW_Window::Get().UP_chk, "OK", kOK);

    TakeUpConfirmedPassword();
    if (const InstallOutcome install = Do_upgrade(); install != InstallOutcome::Done)
        return InstallEnded(install);
    SetStatus(*FW_Window::Get().Install_chk, "OK", kOK);

    // "OK" only once the device has been heard from again after its restart.
    if (Final_restart())
        SetStatus(*FW_Window::Get().Restart_chk, "OK", kOK);
    else
        SetStatus(*FW_Window::Get().Restart_chk, "No reply", kNoReply);
    return {FirmwareEnd::Installed};
}

// The install ended short of done: the run ends here, and no later answer or time-out of the
// install counts any more. The device had the firmware and said no: its answer is told (a refusal
// has had its box already). No answer at all leaves the upload to be tried again.
Main::FirmwareRun Main::InstallEnded(InstallOutcome outcome)
{
    Timer1->SetEnabled(false);
    Timer1->SetMode(fw::Timer::ModeOff);
    pp::waitfor = pp::kNothingAwaited;
    fw::StaticText &row = *FW_Window::Get().Install_chk;
    if (outcome == InstallOutcome::Unanswered) {
        SetStatus(row, "No reply", kNoReply);
        return {FirmwareEnd::InstallUnanswered};
    }
    SetStatus(row, "Failed", kFailed);
    const pp::InstallAnswer answer = pp::install_answer;
    if (answer.answered && answer.result != 1)
        return {FirmwareEnd::InstallFailed, "refused"};
    if (answer.answered && answer.status != 0 && answer.status != 1) {
        fw::MsgBox(InstallFailedText(answer.status));
        return {FirmwareEnd::InstallFailed, "status " + std::to_string(answer.status)};
    }
    return {FirmwareEnd::NotInstalled};
}

Main::SectionResult Main::FinalResult(const char *name, SectionResult inRun)
{
    switch (inRun) {
    case SectionResult::Skipped:
    case SectionResult::NotSent:
        return inRun; // nothing went out: no answer can come
    default:
        return pp::conf_section(name) != nullptr ? SentSectionResult(name) : inRun;
    }
}

std::string Main::KnownAddress() const
{
    switch (FinalResult("IP", netResult_)) {
    case SectionResult::Applied:
        return pp::conf_section("IP")->address; // "" when the answer named none
    case SectionResult::Skipped:
    case SectionResult::NotSent:
    case SectionResult::Refused:
        return pp::current_target.str_IP.str();
    case SectionResult::NoReply:
    case SectionResult::Unconfirmed:
        break;
    }
    return {};
}

// The firmware steps once more, for a device whose disks the run before erased and which waits
// without firmware: no reboot, no erase question, no format, and the settings are not sent again.
void Main::RetryFirmware()
{
    firmwareRetry_ = true;
    CFG_Thread->Run();
    FW_Window::Get().Show();
    control_buttons(0, 0, 1);
}

// The progress window's OK: the Complete page once the firmware is installed, or once the
// install began and went silent (the page then says what to do); otherwise the choice page again,
// which says what became of the firmware and what leads on: Next uploads it again where it never
// reached the device or its install was not answered; after an install the device refused, the
// way on is Back and a new login, which starts over with the erase.
void Main::AfterFirmwareRun()
{
    if (firmwareLeft_ == FirmwareLeft::Nothing) {
        move_to_phase(Page::Complete);
        return;
    }
    move_to_phase(Page::Choice);
    (*Upgrade_radio_btn)(0).SetValue(true);
    ShowFirmwareLeft(); // the note names the buttons as the page shows them
    control_buttons(1, FirmwareAwaited() ? 1 : 0, 1);
}

void Main::MarkFirmwareAwaited(bool awaited)
{
    firmwareLeft_ = awaited ? FirmwareLeft::Awaited : FirmwareLeft::Nothing;
    installAnswer_.clear();
    ShowFirmwareLeft();
}

void Main::MarkInstallFailed(const std::string &answer)
{
    firmwareLeft_ = FirmwareLeft::InstallFailed;
    installAnswer_ = answer;
    ShowFirmwareLeft();
}

void Main::ShowFirmwareLeft()
{
    const bool left = firmwareLeft_ != FirmwareLeft::Nothing;
    // Until the firmware is installed the device is set up through this path only.
    (*Upgrade_radio_btn)(1).SetEnabled(!left);
    ConfigureNote->SetVisible(left);
    fw::StaticText &note = *StaticText10;
    switch (firmwareLeft_) {
    case FirmwareLeft::Nothing:
        note.SetBounds(55, 67, 169, 34);
        note.SetText(kEraseWarning);
        break;
    case FirmwareLeft::Awaited:
        note.SetBounds(37, 67, 200, 54);
        note.SetText(FirmwareAwaitedNote(NextBTN->Caption()));
        break;
    case FirmwareLeft::InstallFailed:
        note.SetBounds(37, 67, 200, 54);
        note.SetText(InstallFailedNote(installAnswer_));
        break;
    }
}

std::string Main::FirmwareAwaitedNote(const std::string &nextCaption)
{
    return "Firmware not installed. " + nextCaption + " uploads it again; the HDD is not erased again.";
}

std::string Main::InstallFailedNote(const std::string &answer)
{
    return "The device did not install the firmware (" + answer +
           "). Back and a new login start over, erasing the HDD again.";
}

std::string Main::InstallFailedText(int status)
{
    return "The device did not install the firmware: it answered the install request with status " +
           std::to_string(status) + ".";
}

// ------------------------------------------------------------------------------ firmware steps

std::string Main::SegmentURL(const std::string &ip, int port)
{
    return "http://" + ip + (port == 80 ? std::string{} : ":" + std::to_string(port)) + "/";
}

bool Main::Check_segment(const std::string &ip, int port)
{
    fw::HTTPSocket http; // its Get lets the other threads run while it waits
    http.Get(SegmentURL(ip, port), 5);
    return http.HTTPStatusCode() == 200;
}

std::string Main::FirmwareFileProblem()
{
    const fw::FolderItem rom = fw::GetFolderItemFromProgramFolder("upgrade.rom");
    const char *const unreadable =
        "ROM file cannot be read: upgrade.rom beside the program is not a file this program may read.";
    struct stat st
    {
    };
    if (!rom.IsValid())
        return "ROM file not found";
    if (::stat(rom.AbsolutePath().c_str(), &st) != 0)
        return errno == EACCES ? unreadable : "ROM file not found";
    if (!S_ISREG(st.st_mode) || !fw::BinaryStream::Open(rom))
        return unreadable;
    if (st.st_size == 0)
        return "ROM file is empty: upgrade.rom beside the program holds no firmware.";
    return {};
}

bool Main::FTP_Upload(const std::string &address, const std::string &password, const std::string & /*name*/)
{
    // Looked at again here: the file may have gone or changed since the choice page.
    if (const std::string problem = FirmwareFileProblem(); !problem.empty()) {
        fw::MsgBox(problem);
        return false;
    }
    fw::FolderItem rom = fw::GetFolderItemFromProgramFolder("upgrade.rom");
    FTP1->Address = address;
    FTP1->Username = "admin";
    FTP1->Password = password;
    FTP1->Directory = "/mnt/tmp";
    FTP1->Port = FTPControlPort;
    FTP1->ClearFiles();
    FTP1->Files.push_back(rom);
    FTP_DONE = false;
    FTP_Success = true;
    FTP1->Start();
    // No bound of its own: the client's inactivity time-out ends every stalled upload.
    while (!FTP_DONE) {
        CFG_Thread->Sleep(300);
        fw::YieldToNext();
    }
    FTP1->Stop();
    return FTP_Success;
}

void Main::NoteInstallStarted()
{
    installStarted_ = true;
}

Main::InstallOutcome Main::Do_upgrade()
{
    INSTALL_DONE = 1;
    installStarted_ = false;
    SendAndAwait(pp::upgrade_request(2), pp::kUpgradeReply, 60000);

    int count = 0;
    int sinceStarted = 0;
    for (;;) {
        if (INSTALL_DONE == 0)
            return InstallOutcome::Done;
        // A failed or refused answer, or the time-out.
        if (!pp::current_target.step_done)
            return InstallOutcome::Failed;
        // Once the device has reported the install as started no time-out runs any more;
        // a device that never reports again must not keep the wizard counting for ever.
        if (sinceStarted >= kInstallBoundSeconds)
            return InstallOutcome::Unanswered;
        CFG_Thread->Sleep(1000);
        ++count;
        if (installStarted_)
            ++sinceStarted;
        fw::StaticText *row = FW_Window::Get().Install_chk;
        row->SetText(SecondsText(count));
        row->SetTextColor(kOK);
        row->SetVisible(true);
        fw::YieldToNext();
    }
}

bool Main::AskForDevice(int seconds, const std::function<bool()> &heard, const std::function<void(int)> &tick)
{
    // Its reply comes from its MAC, whatever address it has now.
    const std::string probe = pp::discovery_request();
    deviceHeard_ = false;
    deviceAddress_.clear();
    deviceWatch_ = true;
    for (int waited = 0; waited < seconds && !heard(); ++waited) {
        if (waited % kRestartProbeSeconds == 0)
            SendProbe(probe);
        CFG_Thread->Sleep(1000);
        if (!heard() && tick)
            tick(waited + 1);
        fw::YieldToNext();
    }
    deviceWatch_ = false;
    return heard();
}

std::string Main::FindDevice(int seconds)
{
    // An answer without an address (or with 0.0.0.0, a device still waiting for one) names no
    // place to send the firmware to: the device is asked again until it names one.
    AskForDevice(seconds, [this] { return !deviceAddress_.empty(); }, {});
    return deviceAddress_;
}

bool Main::Final_restart()
{
    const auto show = [](int count) {
        fw::StaticText *row = FW_Window::Get().Restart_chk;
        row->SetText(SecondsText(count));
        row->SetTextColor(kOK);
        row->SetVisible(true);
    };
    for (int count = 1; count <= kRestartSeconds; ++count) {
        CFG_Thread->Sleep(1000);
        show(count);
        fw::YieldToNext();
    }
    // The count is how long a restart takes, not a sign that it happened: the device must answer
    // again. The count goes on while it is asked for.
    return AskForDevice(
        kRestartAnswerSeconds, [this] { return deviceHeard_; },
        [&show](int waited) { show(kRestartSeconds + waited); });
}

std::string Main::WebCheckFailedText(const std::string &address, int port)
{
    std::string text =
        "The device's web page at " + SegmentURL(address, port) + " did not load, so the firmware was not sent to it.";
    // A device given an address outside this computer's networks is reached, if at all, only
    // through a router: that is worth knowing before trying again.
    std::uint32_t device = 0;
    if (!AddressNumber(address, device))
        return text;
    std::string networks;
    for (const fw::NetworkInterface &i : fw::IPv4Interfaces()) {
        std::uint32_t own = 0;
        std::uint32_t mask = 0;
        if (i.Loopback || !AddressNumber(i.Address, own) || !AddressNumber(i.Netmask, mask))
            continue;
        if ((own & mask) == (device & mask))
            return text;
        networks += (networks.empty() ? "" : ", ") + i.Address + "/" + std::to_string(std::popcount(mask));
    }
    if (networks.empty())
        return text;
    return text + " " + address + " is on none of this computer's networks (" + networks +
           "): this computer reaches it only through a router, if at all.";
}

// ------------------------------------------------------------------------ FTP client events

std::string Main::FtpErrorText(const std::string &message)
{
    std::string text = message;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    // "FTP error: 530 Login incorrect.", not "FTP error: Error: 530 ...".
    if (text.rfind("Error: ", 0) == 0)
        text.erase(0, 7);
    return "FTP error: " + text;
}

void Main::FTP1_Error(const std::string &msg)
{
    // Recorded before the box: the waiting upload step reads it as soon as it runs again.
    FTP_Success = false;
    ftpErrorBoxes_.push_back(FtpErrorText(msg));
    ShowFtpErrorBoxes();
}

// The FTP error boxes waiting, one after the other. None opens over a box or dialog the user has
// in front of them (the Exit question, when the upload's own time-out ends it meanwhile): they
// wait until it is closed, as the reply time-out does.
void Main::ShowFtpErrorBoxes()
{
    if (showingFtpError_)
        return; // the box open now shows the next one when it closes
    if (shutDown_) {
        ftpErrorBoxes_.clear();
        return;
    }
    if (fw::DialogsOpen() > 0) {
        if (!ftpErrorRecheck_) {
            ftpErrorRecheck_ = std::make_unique<fw::Timer>();
            ftpErrorRecheck_->Action = [this] { ShowFtpErrorBoxes(); };
        }
        ftpErrorRecheck_->SetPeriod(kTimeoutRecheckMs);
        ftpErrorRecheck_->SetMode(fw::Timer::ModeSingle);
        return;
    }
    showingFtpError_ = true;
    while (!ftpErrorBoxes_.empty() && !shutDown_) {
        const std::string text = ftpErrorBoxes_.front();
        ftpErrorBoxes_.pop_front();
        fw::MsgBox(text);
    }
    showingFtpError_ = false;
}

void Main::FTP1_StatusChange(const std::string &) {}

void Main::FTP1_Progress(int percent)
{
    if (percent < 0 || percent > 100)
        return;
    fw::StaticText *row = FW_Window::Get().UP_chk;
    if (percent > 0 && row->TextColor() != kOK) {
        row->SetTextColor(kOK);
        row->SetVisible(true);
    }
    row->SetText(std::to_string(percent) + " %");
}

void Main::FTP1_Done()
{
    FTP_DONE = true;
}

} // namespace wizard
