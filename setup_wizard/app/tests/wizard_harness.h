#pragma once
// Runs the wizard in a forked copy of the test, inside the "computer" side of a namespace pair,
// so that its broadcasts and its reply port never touch the host's network. The child builds
// the real windows through the wizard library; its GoogleTest assertions count in the child, and
// the child's exit code and output come back to the parent test.
#include "files.h"
#include "fw_wait.h"
#include "netns.h"
#include "process.h"

#include "fw/controls.h"
#include "fw/dialogs.h"
#include "fw/thread.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wizardtest {

struct ChildResult
{
    int code{-1};
    std::string output;
};

// Forks, enters the computer namespace, prepares the program (framework, protocol defaults,
// plug-in table, pictures, window services, application object, scripted dialogs) with the
// given clock scale and runs body. The child's code is 0 when no assertion failed.
ChildResult RunWizardChild(const testsupport::NetnsPair &ns, double clockScale, const std::function<void()> &body,
                           int timeoutMs = 120000);

// Bounded waits with the event loop and the cooperative threads running: testsupport's.
using testsupport::RunLoopFor;
using testsupport::WaitInLoop;
// Waits until a worker thread has ended (its Run handler returned or it was killed).
bool WaitThreadEnd(fw::Thread &t, int realMs = 30000);

// Everything the scripted dialog hook has recorded, of one kind.
std::vector<fw::ShownDialog> Shown(fw::ShownDialog::Kind kind);
bool BoxShown(const std::string &text);
// Texts of every message box shown, for failure messages.
std::string ShownSummary();

// A simulated device of tests/device_sim (its JSON object) and the running simulator.
class DeviceSim
{
  public:
    // Starts device_sim.py inside the device namespace with these device objects (JSON texts).
    static std::unique_ptr<DeviceSim> Start(const testsupport::NetnsPair &ns, const std::vector<std::string> &devices,
                                            std::string *why);
    ~DeviceSim();
    // Every event the simulator logged so far (JSON lines).
    std::string Log() const;
    // Replaces the configuration (picked up at the next request).
    void Reconfigure(const std::vector<std::string> &devices);
    const std::string &Dir() const { return dir_; }

  private:
    testsupport::TempDir tmp_{"wizard-sim"};
    std::string dir_{tmp_.path()};
    std::unique_ptr<testsupport::Process> process_;
};

// A device object for the simulator: name, MAC, model and extra JSON members ("\"k\": v, ...").
std::string DeviceJson(const std::string &name, const std::string &mac, const std::string &model,
                       const std::string &extra = "");

} // namespace wizardtest
