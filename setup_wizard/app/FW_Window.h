#pragma once
// Progress window of the initialise thread: settings rows, web server check, firmware upload,
// installation and the final restart wait.
#include "fw/controls.h"
#include "fw/window.h"

#include <memory>
#include <vector>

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

    fw::StaticText *StaticText1{}; // "Network settings:"
    fw::StaticText *Net_check{};
    fw::StaticText *StaticText4{}; // "Password settings:"
    fw::StaticText *PW_check{};
    fw::StaticText *CHK_IP_TEXT{}; // "Check IP segment:"
    fw::StaticText *Seg_chk{};
    fw::StaticText *StaticText7{}; // "Uploading F/W:"
    fw::StaticText *UP_chk{};
    fw::StaticText *StaticText9{}; // "Installing F/W:"
    fw::StaticText *Install_chk{};
    fw::StaticText *StaticText10{}; // "Final restart:"
    fw::StaticText *Restart_chk{};
    fw::ProgressWheel *Set_PGW{};
    fw::BevelButton *Progress_OK{};
    fw::ListBox *LB1{}; // cleared by the initialise thread; nothing writes rows into it

    void Progress_OK_Action();

  private:
    std::vector<std::unique_ptr<fw::Control>> controls_;
};

} // namespace wizard
