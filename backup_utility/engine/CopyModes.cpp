#include "CopyModes.h"

namespace backup {

CopyModes::FolderModes CopyModes::ForFolder(mode_t copy, bool made, bool ours) const
{
    const mode_t final = made ? copy & kPermissionBits : Narrowed(copy);
    const bool fill = (final & 0700) != 0700 && (made || (New() & 0700) != 0700) && ours;
    return {fill ? final | 0700 : final, final};
}

} // namespace backup
