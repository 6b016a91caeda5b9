#include "ErrorWords.h"

#include <cerrno>
#include <initializer_list>

namespace backup {

namespace {

// The stream's codes with the errno values that the plug-in gives each (its first the usual one),
// as the plug-in's own table (pluginos::ErrFromErrno, in the library it is loaded from) has them:
// the engine's tests hold the two to each other. A code that comes from no errno has words of its
// own.
struct StreamCodeWords
{
    int code;
    std::initializer_list<int> errnos;
    const char *ownWords;
};

const StreamCodeWords kStreamCodes[] = {
    {-1, {}, "the file was never opened"},
    {-34, {ENOSPC, EDQUOT, EFBIG}, nullptr},
    {-36, {EIO}, nullptr}, // and every errno without a code of its own
    {-37, {ENAMETOOLONG}, nullptr},
    {-39, {}, "the file ended before the bytes asked for"},
    {-40, {}, "a position before the start of the file"},
    {-42, {EMFILE, ENFILE}, nullptr},
    {-43, {ENOENT}, nullptr},
    {-44, {EROFS}, nullptr},
    {-47, {EBUSY, ETXTBSY}, nullptr},
    {-48, {EEXIST}, nullptr},
    {-50, {EINVAL}, nullptr},
    {-51, {EBADF}, nullptr},
    {-54, {EACCES, EPERM}, nullptr},
    {-108, {ENOMEM}, nullptr},
    {-120, {ENOTDIR}, nullptr},
    {-1302, {EISDIR}, nullptr},
    {-1437, {ENOTSUP}, nullptr},
};

const StreamCodeWords *find(int code)
{
    for (const StreamCodeWords &c : kStreamCodes)
        if (c.code == code)
            return &c;
    return nullptr;
}

// The code the plug-in gives for an errno value.
int streamCodeOf(int err)
{
    for (const StreamCodeWords &c : kStreamCodes)
        for (const int e : c.errnos)
            if (e == err)
                return c.code;
    return -36;
}

} // namespace

std::string CodeWithWords(int code, const std::string &words)
{
    return std::to_string(code) + " (" + words + ")";
}

std::string ErrnoCode(int negatedErrno)
{
    return CodeWithWords(negatedErrno, SystemWords(-negatedErrno));
}

std::string StreamCode(int code, int seen)
{
    const StreamCodeWords *known = find(code);
    if (known == nullptr)
        return CodeWithWords(code, "unknown error");
    if (known->ownWords != nullptr)
        return CodeWithWords(code, known->ownWords);
    if (seen > 0 && streamCodeOf(seen) == code)
        return CodeWithWords(code, SystemWords(seen));
    return CodeWithWords(code, SystemWords(*known->errnos.begin()));
}

} // namespace backup
