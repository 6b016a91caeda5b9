#include "Set_Window.h"

#include "Main.h"
#include "ProgressDesign.h"

#include "PacketProcess.h"

namespace wizard {

using namespace progress;

Set_Window::Set_Window() : fw::Window{249, 250, "Progress...", false}
{
    StyleWindow(*this);
    StaticText1 = Caption(*this, controls_, "StaticText1", "Network settings:", 20, 38);
    Net_check = Status(*this, controls_, "Net_check", 149, 38);
    StaticText2 = Caption(*this, controls_, "StaticText2", "Service settings:", 20, 70);
    Svc_check = Status(*this, controls_, "Svc_check", 149, 70);
    StaticText3 = Caption(*this, controls_, "StaticText3", "RAID settings:", 20, 102);
    RAID_check = Status(*this, controls_, "RAID_check", 149, 102);
    StaticText4 = Caption(*this, controls_, "StaticText4", "Password settings:", 20, 134);
    PW_check = Status(*this, controls_, "PW_check", 149, 134);
    Set_PGW = Add<fw::ProgressWheel>(*this, controls_, "Set_PGW", 103, 157, 34, 31);
    Set_PGW->SetVisible(false);
    Progress_OK = Add<fw::BevelButton>(*this, controls_, "Progress_OK", 90, 200, 60, 22);
    Progress_OK->SetCaption("OK");
    Progress_OK->Action = [this] { Progress_OK_Action(); };
    // No close button: the window goes away through its OK button only. A close request
    // from the window manager (Alt+F4, the taskbar) is refused.
    CancelClose = [] { return true; };
    LB1 = Add<fw::ListBox>(*this, controls_, "LB1", 13, 266, 224, 134);
}

Set_Window::~Set_Window() = default;

Set_Window &Set_Window::Get()
{
    return fw::WindowAccessor<Set_Window>::Get();
}
bool Set_Window::Exists()
{
    return fw::WindowAccessor<Set_Window>::Exists();
}
Set_Window *Set_Window::Peek()
{
    return fw::WindowAccessor<Set_Window>::Peek();
}

void Set_Window::Progress_OK_Action()
{
    PacketProcess::current_target.step_done = true;
    Main::Get().move_to_phase(6);
    // A five-bay layout hid these rows; the next run starts from a fresh window anyway.
    StaticText2->SetVisible(true);
    Svc_check->SetVisible(true);
    StaticText3->SetVisible(true);
    RAID_check->SetVisible(true);
    Close();
}

} // namespace wizard
