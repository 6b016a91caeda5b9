#include "WizardServices.h"

namespace PacketProcess {
namespace {

// Stands in while no wizard window is there: nothing is shown or sent, every reply is dropped
// (no address of this computer is known), and the erase dialog counts as cancelled: the
// interface's defaults.
class NoWindowServices final : public WizardServices
{
};

NoWindowServices gNoWindow;
WizardServices *gServices{nullptr};

} // namespace

void SetWizardServices(WizardServices *services)
{
    gServices = services;
}

WizardServices &Services()
{
    return gServices != nullptr ? *gServices : gNoWindow;
}

} // namespace PacketProcess
