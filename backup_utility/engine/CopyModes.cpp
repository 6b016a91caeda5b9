#include "CopyModes.h"

namespace backup {

CopyModes::FileStep CopyModes::ForUnchangedFile(mode_t copy, bool narrowingFailed) const
{
    if (!TooOpen(copy))
        return FileStep::Keep;
    // A copy that stays more readable than its source is worse than one copied once more.
    return narrowingFailed ? FileStep::Replace : FileStep::Narrow;
}

CopyModes::FolderModes CopyModes::ForFolder(mode_t copy, bool made, bool ours) const
{
    const mode_t final = made ? copy & kPermissionBits : Narrowed(copy);
    const bool fill = (final & 0700) != 0700 && (made || (New() & 0700) != 0700) && ours;
    return {fill ? final | 0700 : final, final};
}

} // namespace backup
