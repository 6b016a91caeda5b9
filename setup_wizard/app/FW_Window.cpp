#include "FW_Window.h"

#include "Main.h"
#include "ProgressDesign.h"

#include "PacketProcess.h"

namespace wizard {

using namespace progress;

FW_Window::FW_Window() : fw::Window{249, 279, "Progress...", false}
{
    StyleWindow(*this);
    StaticText1 = Caption(*this, controls_, "StaticText1", "Network settings:", 16, 14);
    Net_check = Status(*this, controls_, "Net_check", 145, 14);
    StaticText4 = Caption(*this, controls_, "StaticText4", "Password settings:", 16, 46);
    PW_check = Status(*this, controls_, "PW_check", 145, 46);
    CHK_IP_TEXT = Caption(*this, controls_, "CHK_IP_TEXT", "Check IP segment:", 16, 78);
    Seg_chk = Status(*this, controls_, "Seg_chk", 145, 78);
    StaticText7 = Caption(*this, controls_, "StaticText7", "Uploading F/W:", 16, 110);
    UP_chk = Status(*this, controls_, "UP_chk", 145, 110);
    StaticText9 = Caption(*this, controls_, "StaticText9", "Installing F/W:", 16, 142);
    Install_chk = Status(*this, controls_, "Install_chk", 145, 142);
    StaticText10 = Caption(*this, controls_, "StaticText10", "Final restart:", 16, 174);
    Restart_chk = Status(*this, controls_, "Restart_chk", 145, 174);
    Set_PGW = Add<fw::ProgressWheel>(*this, controls_, "Set_PGW", 103, 203, 34, 31);
    Set_PGW->SetVisible(false);
    Progress_OK = Add<fw::BevelButton>(*this, controls_, "Progress_OK", 90, 246, 60, 22);
    Progress_OK->SetCaption("OK");
    Progress_OK->Action = [this] { Progress_OK_Action(); };
    // No close button: the window goes away through its OK button only. A close request
    // from the window manager (Alt+F4, the taskbar) is refused.
    CancelClose = [] { return true; };
    LB1 = Add<fw::ListBox>(*this, controls_, "LB1", 8, 289, 224, 134);
}

FW_Window::~FW_Window() = default;

FW_Window &FW_Window::Get()
{
    return fw::WindowAccessor<FW_Window>::Get();
}
bool FW_Window::Exists()
{
    return fw::WindowAccessor<FW_Window>::Exists();
}
FW_Window *FW_Window::Peek()
{
    return fw::WindowAccessor<FW_Window>::Peek();
}

void FW_Window::Progress_OK_Action()
{
    PacketProcess::current_target.step_done = true;
    Main::Get().move_to_phase(6);
    Close();
}

} // namespace wizard
