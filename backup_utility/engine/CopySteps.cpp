/*
 * Lookups on the run's walk. Each is a linear scan of a short list, matching a file by its
 * identity or a file system by its device.
 */
#include "CopySteps.h"

#include <algorithm>

namespace backup::detail {

bool Walk::avoided(const struct stat &st) const
{
    return std::find(avoid.begin(), avoid.end(), idOf(st)) != avoid.end();
}

const fw::OpenedDatabaseFile *Walk::openDatabase(const struct stat &st) const
{
    for (const fw::OpenedDatabaseFile &db : databases) {
        if (db.device == static_cast<std::uint64_t>(st.st_dev) && db.inode == static_cast<std::uint64_t>(st.st_ino))
            return &db;
    }
    return nullptr;
}

bool Walk::foundKeepingNoModes(dev_t device) const
{
    // Only an entry recorded as false counts; a device not yet found either way gives false.
    return std::find(keepModes.begin(), keepModes.end(), std::pair{device, false}) != keepModes.end();
}

} // namespace backup::detail
