/*
 * Shows the progress of the firmware run as six caption and status rows, with a progress wheel and
 * an OK button below them. Controls creates the fifteen controls, one design table places them,
 * and the Style helpers give each caption its text and each status its look. Get, Exists and Peek
 * reach a single instance through the framework's window accessor. Pressing OK tells the wizard
 * window that the firmware run has ended, then closes this window.
 */
#include "FW_Window.h"

#include "Main.h"
#include "ProgressDesign.h"

#include "PacketProcess.h"

#include "fw/design.h"

namespace wizard {

using namespace progress;

// Each control is created with this window as its parent, in member declaration order.
FW_Window::Controls::Controls(fw::Window *w)
    : StaticText1{w}, Net_check{w}, StaticText4{w}, PW_check{w}, CHK_IP_TEXT{w}, Seg_chk{w}, StaticText7{w}, UP_chk{w},
      StaticText9{w}, Install_chk{w}, StaticText10{w}, Restart_chk{w}, Set_PGW{w}, Progress_OK{w}, LB1{w}
{
}

// ui is constructed after the fw::Window base, so each control gets a window that is already
// built.
FW_Window::FW_Window() : fw::Window{249, 279, "Progress...", false}, ui{this}
{
    StyleWindow(*this);
    // The rows are 32 pixels apart from top 14, with captions at x 16 and statuses at x 145. The
    // sixth row, for example, sits at 14 + 5 × 32 = 174.
    fw::ApplyDesign({
        {ui.StaticText1, "StaticText1", 16, 14, kCaptionWidth, kRowHeight},
        {ui.Net_check, "Net_check", 145, 14, kStatusWidth, kRowHeight},
        {ui.StaticText4, "StaticText4", 16, 46, kCaptionWidth, kRowHeight},
        {ui.PW_check, "PW_check", 145, 46, kStatusWidth, kRowHeight},
        {ui.CHK_IP_TEXT, "CHK_IP_TEXT", 16, 78, kCaptionWidth, kRowHeight},
        {ui.Seg_chk, "Seg_chk", 145, 78, kStatusWidth, kRowHeight},
        {ui.StaticText7, "StaticText7", 16, 110, kCaptionWidth, kRowHeight},
        {ui.UP_chk, "UP_chk", 145, 110, kStatusWidth, kRowHeight},
        {ui.StaticText9, "StaticText9", 16, 142, kCaptionWidth, kRowHeight},
        {ui.Install_chk, "Install_chk", 145, 142, kStatusWidth, kRowHeight},
        {ui.StaticText10, "StaticText10", 16, 174, kCaptionWidth, kRowHeight},
        {ui.Restart_chk, "Restart_chk", 145, 174, kStatusWidth, kRowHeight},
        {ui.Set_PGW, "Set_PGW", 103, 203, 34, 31},
        {ui.Progress_OK, "Progress_OK", 90, 246, 60, 22},
        {ui.LB1, "LB1", 8, 289, 224, 134},
    });
    StyleCaption(ui.StaticText1, "Network settings:");
    StyleStatus(ui.Net_check);
    StyleCaption(ui.StaticText4, "Password settings:");
    StyleStatus(ui.PW_check);
    StyleCaption(ui.CHK_IP_TEXT, "Check IP segment:");
    StyleStatus(ui.Seg_chk);
    StyleCaption(ui.StaticText7, "Uploading F/W:");
    StyleStatus(ui.UP_chk);
    StyleCaption(ui.StaticText9, "Installing F/W:");
    StyleStatus(ui.Install_chk);
    StyleCaption(ui.StaticText10, "Final restart:");
    StyleStatus(ui.Restart_chk);
    // The footer wires the OK button's press to Progress_OK_Action.
    StyleFooter(*this, ui.Set_PGW, ui.Progress_OK, [this] { Progress_OK_Action(); });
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
    // Main is told before Close, so its handler runs while this window still exists.
    Main::Get().AfterFirmwareRun();
    Close();
}

} // namespace wizard
