#include "Tavrin1.h"

#include "App.h"
#include "Main.h"
#include "Pictures.h"

#include "fw/design.h"

#include <QWidget>

namespace wizard {

Tavrin1::Controls::Controls(fw::Window *w) : BTN_Next{w} {}

Tavrin1::Tavrin1() : fw::Window{499, 150, "Welcome", true}, ui{this}, Timer1{std::make_unique<fw::Timer>()}
{
    // Rounded splash frame: no close, minimise or zoom button; it goes away only through START
    // or the timer.
    if (QWidget *w = Widget()) {
        w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        w->setFixedSize(499, 150);
        w->setToolTip(QStringLiteral("Starting...."));
    }
    SetBackdrop(bgwelcome());
    SetFitTexts(true);

    fw::ApplyDesign({
        {ui.BTN_Next, "BTN_Next", 439, 128, 60, 22},
    });
    ui.BTN_Next.SetCaption("START");
    ui.BTN_Next.SetTextSize(12);
    ui.BTN_Next.Action = [this] { BTN_Next_Action(); };

    Timer1->SetPeriod(1000);
    Timer1->SetMode(fw::Timer::ModeSingle);
    Timer1->SetEnabled(false);
    Timer1->Action = [this] { Timer1_Action(); };
    Own(Timer1.get());
    // START or the timer end this window; a close request from the window manager is refused.
    CancelClose = [] { return true; };
}

Tavrin1::~Tavrin1() = default;

Tavrin1 &Tavrin1::Get()
{
    return fw::WindowAccessor<Tavrin1>::Get();
}
bool Tavrin1::Exists()
{
    return fw::WindowAccessor<Tavrin1>::Exists();
}

void Tavrin1::Open()
{
    SetBackdrop(bgwelcome());
    if (auto *app = fw::App())
        app->SetAutoQuit(true);
    Timer1->SetPeriod(2000);
    Timer1->SetEnabled(true);
    Timer1->Reset();
}

void Tavrin1::BTN_Next_Action()
{
    Timer1->SetEnabled(false);
    Tavrin1::Get().Hide();
    // The wizard window opens before this one closes, so the application keeps running.
    Main::Get().Show();
    Close();
}

void Tavrin1::Timer1_Action()
{
    Timer1->SetEnabled(false);
    Timer1->SetMode(fw::Timer::ModeOff);
    Main::Get().Show();
    Tavrin1::Get().Close();
}

} // namespace wizard
