#pragma once
// Progress window of the initialise thread: settings rows, web server check, firmware upload,
// installation and the final restart wait.
#include "fw/controls.h"
#include "fw/window.h"

namespace wizard {

class FW_Window : public fw::Window
{
  public:
    FW_Window();
    ~FW_Window() override;

    // The one instance, created hidden when none exists (also after it was closed).
    static FW_Window &Get();
    static bool Exists();
    static FW_Window *Peek();

    // The controls, in creation order.
    struct Controls
    {
        explicit Controls(fw::Window *w);
        fw::StaticText StaticText1; // "Network settings:"
        fw::StaticText Net_check;
        fw::StaticText StaticText4; // "Password settings:"
        fw::StaticText PW_check;
        fw::StaticText CHK_IP_TEXT; // "Check IP segment:"
        fw::StaticText Seg_chk;
        fw::StaticText StaticText7; // "Uploading F/W:"
        fw::StaticText UP_chk;
        fw::StaticText StaticText9; // "Installing F/W:"
        fw::StaticText Install_chk;
        fw::StaticText StaticText10; // "Final restart:"
        fw::StaticText Restart_chk;
        fw::ProgressWheel Set_PGW;
        fw::BevelButton Progress_OK;
        fw::ListBox LB1; // cleared by the initialise thread; nothing writes rows into it
    };
    Controls ui;

    // Views of the controls under their design names, for the handlers and the tests.
    fw::StaticText *const StaticText1{&ui.StaticText1};
    fw::StaticText *const Net_check{&ui.Net_check};
    fw::StaticText *const StaticText4{&ui.StaticText4};
    fw::StaticText *const PW_check{&ui.PW_check};
    fw::StaticText *const CHK_IP_TEXT{&ui.CHK_IP_TEXT};
    fw::StaticText *const Seg_chk{&ui.Seg_chk};
    fw::StaticText *const StaticText7{&ui.StaticText7};
    fw::StaticText *const UP_chk{&ui.UP_chk};
    fw::StaticText *const StaticText9{&ui.StaticText9};
    fw::StaticText *const Install_chk{&ui.Install_chk};
    fw::StaticText *const StaticText10{&ui.StaticText10};
    fw::StaticText *const Restart_chk{&ui.Restart_chk};
    fw::ProgressWheel *const Set_PGW{&ui.Set_PGW};
    fw::BevelButton *const Progress_OK{&ui.Progress_OK};
    fw::ListBox *const LB1{&ui.LB1};

    void Progress_OK_Action();
};

} // namespace wizard
