#include "CopySteps.h"

#include <algorithm>

namespace backup::detail {

bool Walk::avoided(const struct stat &st) const
{
    return std::find(avoid.begin(), avoid.end(), idOf(st)) != avoid.end();
}

const OpenDatabase *Walk::openDatabase(const struct stat &st) const
{
    for (const OpenDatabase &db : databases) {
        if (db.id == idOf(st))
            return &db;
    }
    return nullptr;
}

bool Walk::foundKeepingNoModes(dev_t device) const
{
    return std::find(keepModes.begin(), keepModes.end(), std::pair{device, false}) != keepModes.end();
}

} // namespace backup::detail
