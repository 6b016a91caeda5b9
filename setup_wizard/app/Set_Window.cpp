/*
 * Builds the settings progress window: four rows, each a right-aligned caption beside a hidden
 * status label, then the busy wheel, the OK button and a log list. All of these are laid out by
 * fw::ApplyDesign and styled by the shared progress helpers. Get, Exists and Peek reach the single
 * instance through fw::WindowAccessor. The OK button's handler moves the wizard to the Complete
 * phase and closes the window.
 */
#include "Set_Window.h"

#include "Main.h"
#include "ProgressDesign.h"

#include "PacketProcess.h"

#include "fw/design.h"

namespace wizard {

using namespace progress;

Set_Window::Controls::Controls(fw::Window *w)
    : StaticText1{w}, Net_check{w}, StaticText2{w}, Svc_check{w}, StaticText3{w}, RAID_check{w},
      StaticText4{w}, PW_check{w}, Set_PGW{w}, Progress_OK{w}, LB1{w}
{
}

Set_Window::Set_Window() : fw::Window{249, 250, "Progress...", false}, ui{this}
{
    StyleWindow(*this);
    // The rows are 32 pixels apart from y 38; each caption spans x 20 to 137, and its status label
    // starts at x 149.
    fw::ApplyDesign({
        {ui.StaticText1, "StaticText1", 20, 38, kCaptionWidth, kRowHeight},
        {ui.Net_check, "Net_check", 149, 38, kStatusWidth, kRowHeight},
        {ui.StaticText2, "StaticText2", 20, 70, kCaptionWidth, kRowHeight},
        {ui.Svc_check, "Svc_check", 149, 70, kStatusWidth, kRowHeight},
        {ui.StaticText3, "StaticText3", 20, 102, kCaptionWidth, kRowHeight},
        {ui.RAID_check, "RAID_check", 149, 102, kStatusWidth, kRowHeight},
        {ui.StaticText4, "StaticText4", 20, 134, kCaptionWidth, kRowHeight},
        {ui.PW_check, "PW_check", 149, 134, kStatusWidth, kRowHeight},
        {ui.Set_PGW, "Set_PGW", 103, 157, 34, 31},
        {ui.Progress_OK, "Progress_OK", 90, 200, 60, 22},
        {ui.LB1, "LB1", 13, 266, 224, 134},
    });
    StyleCaption(ui.StaticText1, "Network settings:");
    StyleStatus(ui.Net_check);
    StyleCaption(ui.StaticText2, "Service settings:");
    StyleStatus(ui.Svc_check);
    StyleCaption(ui.StaticText3, "RAID settings:");
    StyleStatus(ui.RAID_check);
    StyleCaption(ui.StaticText4, "Password settings:");
    StyleStatus(ui.PW_check);
    StyleFooter(*this, ui.Set_PGW, ui.Progress_OK, [this] { Progress_OK_Action(); });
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
    Main::Get().move_to_phase(Page::Complete);
    // A five-bay layout hid these rows; the next run starts from a fresh window anyway.
    StaticText2->SetVisible(true);
    Svc_check->SetVisible(true);
    StaticText3->SetVisible(true);
    RAID_check->SetVisible(true);
    Close();
}

} // namespace wizard
