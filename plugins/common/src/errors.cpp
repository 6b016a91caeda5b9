/*
 * Translates errno values into the result codes of pluginos.h, with several errno values sharing
 * one code and any value not listed becoming ioErr.
 */
#include "pluginos/pluginos.h"

#include <cerrno>

namespace pluginos {

OSErr ErrFromErrno(int e)
{
    switch (e) {
    case 0:
        return noErr;
    case ENOENT:
        return fnfErr;
    case ENOTDIR:
        return dirNFErr;
    case EISDIR:
        return notAFileErr;
    case EEXIST:
        return dupFNErr;
    case EACCES:
    case EPERM:
        return permErr;
    case EROFS:
        return wPrErr;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return dskFulErr;
    case EMFILE:
    case ENFILE:
        return tmfoErr;
    case ENOMEM:
        return memFullErr;
    case EINVAL:
        return paramErr;
    case EBADF:
        return rfNumErr;
    case EBUSY:
    case ETXTBSY:
        return fBsyErr;
    case ENAMETOOLONG:
        return bdNamErr;
    // ENOTSUP maps to attrNotSupErr whichever call raised it, not only the attribute calls.
    case ENOTSUP:
        return attrNotSupErr;
    default:
        return ioErr;
    }
}

} // namespace pluginos
