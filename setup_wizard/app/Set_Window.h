#pragma once
// Progress window of the settings apply thread: one row per settings section.
#include "fw/controls.h"
#include "fw/window.h"

namespace wizard {

class Set_Window : public fw::Window
{
  public:
    Set_Window();
    ~Set_Window() override;

    // The one instance, created hidden when none exists (also after it was closed).
    static Set_Window &Get();
    static bool Exists();
    static Set_Window *Peek();

    // The controls, in creation order.
    struct Controls
    {
        explicit Controls(fw::Window *w);
        fw::StaticText StaticText1; // "Network settings:"
        fw::StaticText Net_check;
        fw::StaticText StaticText2; // "Service settings:"
        fw::StaticText Svc_check;
        fw::StaticText StaticText3; // "RAID settings:"
        fw::StaticText RAID_check;
        fw::StaticText StaticText4; // "Password settings:"
        fw::StaticText PW_check;
        fw::ProgressWheel Set_PGW;
        fw::BevelButton Progress_OK;
        fw::ListBox LB1; // log rows; placed below the window's lower edge, never seen
    };
    Controls ui;

    // Views of the controls under their design names, for the handlers and the tests.
    fw::StaticText *const StaticText1{&ui.StaticText1};
    fw::StaticText *const Net_check{&ui.Net_check};
    fw::StaticText *const StaticText2{&ui.StaticText2};
    fw::StaticText *const Svc_check{&ui.Svc_check};
    fw::StaticText *const StaticText3{&ui.StaticText3};
    fw::StaticText *const RAID_check{&ui.RAID_check};
    fw::StaticText *const StaticText4{&ui.StaticText4};
    fw::StaticText *const PW_check{&ui.PW_check};
    fw::ProgressWheel *const Set_PGW{&ui.Set_PGW};
    fw::BevelButton *const Progress_OK{&ui.Progress_OK};
    fw::ListBox *const LB1{&ui.LB1};

    void Progress_OK_Action();
};

} // namespace wizard
