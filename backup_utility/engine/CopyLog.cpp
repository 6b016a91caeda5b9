/*
 * Writes the copy's shared log lines through Log_Module::add_log and returns the step's result.
 * Failure lines pass -1 and return kCopyFailed; skip lines pass 0 and return kCopySkipped. The int
 * overloads turn the code into text with ErrnoCode and forward to the text overloads.
 */
#include "CopyLog.h"

#include "CopySteps.h"
#include "ErrorWords.h"
#include "Log_Module.h"

#include <cerrno>
#include <sys/stat.h>

namespace backup::detail {

const char *kindOf(mode_t mode)
{
    // Checks folder, file and link in turn; anything else (a device, fifo or socket) is named a
    // special file.
    if (S_ISDIR(mode))
        return "folder";
    if (S_ISREG(mode))
        return "file";
    if (S_ISLNK(mode))
        return "link";
    return "special file";
}

double writeFailed(const std::string &out, const std::string &code, int t_id)
{
    Log_Module::add_log("Output file[" + out + "] write error, error code=" + code, -1, t_id);
    return kCopyFailed;
}

double writeFailed(const std::string &out, int code, int t_id)
{
    // The int goes to ErrnoCode as given, never negated, so both overloads print one line of the
    // same form.
    return writeFailed(out, ErrnoCode(code), t_id);
}

double readFailed(const std::string &src, const std::string &code, int t_id)
{
    Log_Module::add_log("Source file[" + src + "] read error, error code=" + code, -1, t_id);
    return kCopyFailed;
}

double readFailed(const std::string &src, int code, int t_id)
{
    return readFailed(src, ErrnoCode(code), t_id);
}

double sourceItself(const std::string &out, int t_id)
{
    Log_Module::add_log("Output file[" + out + "] is the source file itself, not copied", -1, t_id);
    return kCopyFailed;
}

double vanished(const char *kind, const std::string &path, int t_id)
{
    // Logged with 0 like a skip, not -1 like a failure, since a vanished entry does not fail the
    // run.
    Log_Module::add_log(std::string{"Source "} + kind + "[" + path + "] no longer exists, nothing copied", 0, t_id);
    return kCopySkipped;
}

double sourceFailed(const std::string &path, int code, int t_id)
{
    // Only -ENOENT means gone: -ENOENT is logged by vanished and gives kCopySkipped, while -EACCES
    // goes to readFailed and gives kCopyFailed.
    return code == -ENOENT ? vanished("file", path, t_id) : readFailed(path, code, t_id);
}

double specialSkipped(const std::string &path, int t_id)
{
    Log_Module::add_log("Source file[" + path + "] is not a regular file, skipped", 0, t_id);
    return kCopySkipped;
}

double inTheWay(const std::string &outPath, mode_t have, const char *sourceKind, int t_id)
{
    // kindOf names what stands there from its mode: a regular file where a folder's copy goes
    // prints "is a file, the source is a folder".
    Log_Module::add_log("Output item[" + outPath + "] is a " + kindOf(have) + ", the source is a " + sourceKind +
                            ": not replaced",
                        -1, t_id);
    return kCopyFailed;
}

double folderFailed(const std::string &path, int code, int t_id)
{
    Log_Module::add_log("Source folder[" + path + "] read error, error code=" + ErrnoCode(code), -1, t_id);
    return kCopyFailed;
}

double createFailed(const std::string &path, int code, int t_id)
{
    Log_Module::add_log("Output folder[" + path + "] create error, error code=" + ErrnoCode(code), -1, t_id);
    return kCopyFailed;
}

double folderRefused(const std::string &path, int t_id)
{
    Log_Module::add_log("Output folder[" + path + "] write permission error", -1, t_id);
    return kCopyFailed;
}

double narrowFailed(const char *kind, const std::string &path, int code, int t_id)
{
    Log_Module::add_log(std::string{"Output "} + kind + "[" + path +
                            "] is more open than its source and cannot be narrowed, error code=" + ErrnoCode(code),
                        -1, t_id);
    return kCopyFailed;
}

} // namespace backup::detail
