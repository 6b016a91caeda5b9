/*
 * Keeps a duplicated descriptor of one folder per device the run wrote to. At the end it flushes
 * the destination's file system and every other noted one with syncfs, each on a thread off the
 * main one. A process-wide hook lets tests replace the flush.
 */
#include "CopyDurability.h"

#include "CopyDescriptors.h"
#include "CopyPauses.h"
#include "ErrorWords.h"
#include "Log_Module.h"

#include "fw/errorwords.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace backup {
namespace {

std::function<int(int)> &flushHook()
{
    // Function-local static: empty until SetFlushForTesting sets it, shared by every run.
    static std::function<int(int)> hook;
    return hook;
}

} // namespace

WrittenFileSystems::~WrittenFileSystems()
{
    for (const auto &f : folders_)
        ::close(f.fd);
}

void WrittenFileSystems::Note(int folderFd, dev_t device, const std::string &path)
{
    // One folder per device: the first path noted for it is kept for log lines.
    if (std::any_of(folders_.begin(), folders_.end(), [&](const Folder &f) { return f.device == device; }))
        return;
    // The descriptor is duplicated so the caller may close its own. If duplication fails, that
    // device is silently not noted.
    const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0)
        folders_.push_back({device, copy, path});
}

bool FlushDestination(const fw::FolderItem &dst, int t_id, const WrittenFileSystems &written)
{
    // The destination's own file system first, then every other one the run wrote to.
    std::vector<std::pair<int, std::string>> folders;
    const detail::Fd d = detail::openPathFolder(dst.ShellPath());
    struct stat dSt
    {
    };
    const bool haveDst = d && ::fstat(d.get(), &dSt) == 0;
    // errno is taken at once, from the failed open or fstat, before logging can change it.
    const int dstError = errno;
    if (haveDst)
        folders.emplace_back(d.get(), dst.ShellPath());
    for (const auto &w : written.Folders()) {
        // Folders on the destination's device are skipped so it is flushed once. If the
        // destination could not be opened, every noted folder is still flushed.
        if (!haveDst || w.device != dSt.st_dev)
            folders.emplace_back(w.fd, w.path);
    }
    bool ok = haveDst;
    if (!haveDst)
        Log_Module::add_log("Destination folder[" + dst.ShellPath() +
                                "] flush error, error code=" + fw::ErrnoWithWords(dstError),
                            -1, t_id);
    std::function<int(int)> flush = flushHook();
    if (!flush)
        flush = [](int fd) { return ::syncfs(fd); };
    for (const auto &[fd, path] : folders) {
        const auto [rc, err] = detail::callOffMainThread(fd, flush);
        if (rc != 0) {
            Log_Module::add_log("Destination folder[" + path + "] flush error, error code=" + fw::ErrnoWithWords(err),
                                -1, t_id);
            ok = false;
        }
    }
    // False also when only the destination failed to open, even if every flush succeeded.
    return ok;
}

void SetFlushForTesting(std::function<int(int fd)> flush)
{
    flushHook() = std::move(flush);
}

} // namespace backup
