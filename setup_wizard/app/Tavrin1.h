#pragma once
// The welcome window: a small splash that gives way to the wizard window after two seconds or
// when START is pressed, whichever comes first.
#include "fw/controls.h"
#include "fw/timer.h"
#include "fw/window.h"

#include <memory>

namespace wizard {

class Tavrin1 : public fw::Window
{
  public:
    Tavrin1();
    ~Tavrin1() override;

    // The one welcome window, created (and shown) on first use.
    static Tavrin1 &Get();
    static bool Exists();

    // The controls.
    struct Controls
    {
        explicit Controls(fw::Window *w);
        fw::BevelButton BTN_Next;
    };
    Controls ui;

    // View of the button under its design name, for the handlers and the tests.
    fw::BevelButton *const BTN_Next{&ui.BTN_Next};
    const std::unique_ptr<fw::Timer> Timer1;

    void BTN_Next_Action();
    void Timer1_Action();

  protected:
    void Open() override;
};

} // namespace wizard
