#pragma once
// Progress window of the settings apply thread: one row per settings section.
#include "fw/controls.h"
#include "fw/window.h"

#include <memory>
#include <vector>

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

    fw::StaticText *StaticText1{}; // "Network settings:"
    fw::StaticText *Net_check{};
    fw::StaticText *StaticText2{}; // "Service settings:"
    fw::StaticText *Svc_check{};
    fw::StaticText *StaticText3{}; // "RAID settings:"
    fw::StaticText *RAID_check{};
    fw::StaticText *StaticText4{}; // "Password settings:"
    fw::StaticText *PW_check{};
    fw::ProgressWheel *Set_PGW{};
    fw::BevelButton *Progress_OK{};
    fw::ListBox *LB1{}; // log rows; placed below the window's lower edge, never seen

    void Progress_OK_Action();

  private:
    std::vector<std::unique_ptr<fw::Control>> controls_;
};

} // namespace wizard
