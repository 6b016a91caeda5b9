#pragma once
#include "fw/core.h"
#include <memory>

namespace fw {

// A timer whose Action runs on the main thread.
class Timer
{
  public:
    enum Mode { ModeOff = 0, ModeSingle = 1, ModeMultiple = 2 };

    Timer();
    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    int Mode() const;
    // Setting a mode other than off (re)starts the countdown.
    void SetMode(int mode);
    // Period in ms (on the framework clock: scaled in tests).
    int Period() const;
    void SetPeriod(int ms);
    // Enabled False pauses the timer without changing its mode.
    bool Enabled() const;
    void SetEnabled(bool on);
    // Restarts the countdown; a timer whose mode is off stays off.
    void Reset();

    std::function<void()> Action;

  private:
    friend struct TimerRegistry;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace fw
