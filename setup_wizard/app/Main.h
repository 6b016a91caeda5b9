#pragma once
// The wizard window: side bar of phase rows, one page per phase, the wizard buttons, the UDP
// sockets of the device protocol, the FTP client of the firmware upload, the reply time-out and
// the three cooperative threads (discovery animation, settings apply, initialise path).
#include "FTPUploadSocket.h"

#include "fw/controls.h"
#include "fw/net.h"
#include "fw/thread.h"
#include "fw/timer.h"
#include "fw/window.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace wizard {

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

    // ---- Window-level controls ---------------------------------------------------------------
    fw::StaticText *Title_Text{};
    fw::StaticText *VersionText{};
    fw::Canvas *Canvas1{};
    fw::BevelButton *start_browser_1{};
    fw::BevelButton *ReloadBTN{};
    fw::BevelButton *NextBTN{};
    fw::BevelButton *EndBTN{};
    fw::ProgressBar *PgBar{};
    fw::StaticText *PG2_Text{};
    fw::ProgressBar *PG2{};
    std::array<fw::Canvas *, 10> PH_Ball{};     // PH_Ball[1] .. PH_Ball[9] = PH1_Ball .. PH9_Ball
    std::array<fw::StaticText *, 10> PH_Text{}; // PH_Text[1] .. PH_Text[9] = PH1_Text .. PH9_Text
    std::array<fw::Canvas *, 10> PH_Canvas{};   // PH_Canvas[2] .. PH_Canvas[9] = PH2_Canvas .. PH9_Canvas
    fw::ListBox *ListBox1{};

    // ---- Page controls --------------------------------------------------------------------------
    fw::EditField *ID_Field{};
    fw::EditField *Pass_Field{};
    fw::EditField *Host_Field{};
    fw::GroupBox *IP_T_GBox{};
    fw::GroupBox *IP_S_GBox{};
    fw::EditField *IP_Field{};
    fw::EditField *MASK_field{};
    fw::EditField *GW_Field{};
    fw::EditField *DNS_Field{};
    fw::CheckBox *FTP_SVC_Check{};
    fw::GroupBox *HDD_I_GBox{};
    fw::ListBox *HDD_List{};
    fw::GroupBox *RAID_F_GBox{};
    fw::StaticText *Size_text{};
    fw::StaticText *Status_text{};
    fw::EditField *new_pass_field{};
    fw::EditField *cfm_pass_field1{};
    fw::BevelButton *Setup_other_BTN{};
    fw::BevelButton *Browser_BTN{};
    fw::StaticText *StaticText10{};

    std::unique_ptr<fw::RadioGroup> DHCP_BTN;          // 0 "FixedIP", 1 "DHCP"
    std::unique_ptr<fw::RadioGroup> raid_mode_btn;     // 0 "JBOD", 1 "RAID-0", 2 "RAID-1", 3 "RAID-5"
    std::unique_ptr<fw::RadioGroup> Upgrade_radio_btn; // 0 "Initialize new system", 1 "Configure system"

    // ---- Non-visual controls ------------------------------------------------------------------
    std::unique_ptr<FTPUploadSocket> FTP1;
    std::unique_ptr<fw::UDPSocket> UDPS;
    std::unique_ptr<fw::UDPSocket> UDPR;
    std::unique_ptr<fw::Timer> Timer1;
    std::unique_ptr<fw::Timer> upg_timer;
    std::unique_ptr<fw::Thread> pg_thread;
    std::unique_ptr<fw::Thread> Exec_Thread;
    std::unique_ptr<fw::Thread> CFG_Thread;

    // ---- Page redraw and buttons ----------------------------------------------------------------
    void move_to_phase(int phase);
    void control_buttons(int reload, int next, int end);
    void clear_raid_btn();

    // ---- Firmware steps (run on CFG_Thread) ------------------------------------------------------
    bool Check_segment(const std::string &ip, int port);
    bool FTP_Upload(const std::string &address, const std::string &password, const std::string &name);
    bool Do_upgrade();
    bool Final_restart();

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
    bool FTP_SVC_Check_MouseDown(int x, int y);
    void FTP_SVC_Check_MouseUp(int x, int y);
    void FTP_SVC_Check_Action();
    void raid_mode_btn_Action(int index);
    void PH_Canvas_Paint(fw::Canvas &canvas, QPainter &g); // PH2_Canvas_Paint .. PH7_Canvas_Paint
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

    // Longest install wait after the device reported the install as started, in seconds.
    static constexpr int kInstallBoundSeconds = 600;

    // The URL that Browser_BTN opens for the current device.
    static std::string BrowserURL();
    // The URL that Check_segment fetches.
    static std::string SegmentURL(const std::string &ip, int port);

  protected:
    void Open() override;

  private:
    void buildDesign();
    fw::Control *byName(const std::string &name) const;
    void sendDiscovery(int periodMs);
    void section(const char *name, bool changed, const std::function<fw::StaticText &()> &label, int waitMs,
                 fw::Thread &thread);
    void shutDown();
    void markNetworkChanged();
    void markServiceChanged();

    std::vector<std::unique_ptr<fw::Control>> controls_;
    std::map<std::string, fw::Control *> names_;
    bool installStarted_{false};
    bool shutDown_{false};
    bool receiving_{false};
};

} // namespace wizard
