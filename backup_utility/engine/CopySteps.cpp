#include "CopySteps.h"

#include <algorithm>

namespace backup::detail {

bool Walk::avoided(const struct stat &st) const
{
    return std::find(avoid.begin(), avoid.end(), idOf(st)) != avoid.end();
}

bool Walk::foundKeepingNoModes(dev_t device) const
{
    return std::find(keepModes.begin(), keepModes.end(), std::pair{device, false}) != keepModes.end();
}

} // namespace backup::detail
