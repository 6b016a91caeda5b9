#include "CopyEngine.h"

#include "BackupHost.h"
#include "Log_Module.h"
#include "PluginRoutines.h"
#include "TaskDatabase.h"

#include "fw/text.h"
#include "fw/thread.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace backup {
namespace {

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> fileId(const std::string &path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// Folders that a walk never enters: the destination folder and the copy it makes there, so a
// destination inside the source is not copied into itself.
struct Walk
{
    BackupHost &host;
    int t_id;
    const std::optional<fw::Date> &since;
    std::vector<FileId> avoid;

    bool avoided(const std::string &path) const
    {
        auto id = fileId(path);
        if (!id)
            return false;
        for (const auto &a : avoid) {
            if (a == *id)
                return true;
        }
        return false;
    }
};

void pause(int ms, bool wakeEarly)
{
    PauseTotals &totals = Pauses();
    totals.requestedMs += ms * fw::ClockScale();
    (wakeEarly ? totals.filePauses : totals.blockPauses) += 1;
    fw::Thread *worker = fw::CurrentThread();
    if (worker == nullptr)
        return; // called outside a thread (tools and tests): nothing to give way to
    const auto start = std::chrono::steady_clock::now();
    worker->Sleep(ms, wakeEarly);
    totals.sleptMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void count(double r)
{
    if (r >= 0)
        Log_Module::add_count(true, r, false);
    else if (r == kCopyFailed)
        Log_Module::add_count(false, 0, false);
    else
        Log_Module::add_count(false, 0, true);
}

void skipSpecial(const Walk &w, const std::string &path)
{
    Log_Module::add_log("Source file[" + path + "] is not a regular file, skipped", 0, w.t_id);
    Log_Module::add_count(false, 0, true);
}

void copyFolder(Walk &w, const fw::FolderItem &src, const fw::FolderItem &dst, bool top)
{
    const fw::FolderItem d = dst.Child(src.Name());
    d.CreateAsFolder(); // an existing folder of that name is used as it is
    if (top) {
        if (auto id = fileId(dst.ShellPath()))
            w.avoid.push_back(*id);
        if (auto id = fileId(d.ShellPath()))
            w.avoid.push_back(*id);
    }
    if (!d.Directory() || !d.IsWriteable()) {
        Log_Module::add_count(false, 0, false);
        Log_Module::add_log("Output folder[" + d.ShellPath() + "] write permission error", -1, w.t_id);
        return;
    }
    // One listing per folder: asking the file system again before every item costs a read of
    // the whole folder per file.
    for (const fw::FolderItem &item : src.Children()) {
        const std::string path = item.ShellPath();
        struct stat st
        {
        };
        if (::lstat(path.c_str(), &st) != 0)
            continue; // gone since the folder was listed
        if (S_ISDIR(st.st_mode)) {
            if (w.avoided(path))
                Log_Module::add_log("Source folder[" + path + "] is the backup destination, skipped", 0, w.t_id);
            else
                copyFolder(w, item, d, false);
        } else if (S_ISREG(st.st_mode)) {
            count(copy_large(w.host, item, d, w.t_id, w.since));
            pause(kFilePauseMs, true);
        } else {
            skipSpecial(w, path);
        }
        fw::YieldToNext();
    }
}

// Removes the file written under its temporary name unless it was renamed into place; runs
// also when the worker is killed during the copy.
class TempFile
{
  public:
    explicit TempFile(std::string path) : path_{std::move(path)} {}
    ~TempFile()
    {
        if (!kept_)
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }
    void keep() { kept_ = true; }

  private:
    std::string path_;
    bool kept_ = false;
};

// The block the two streams of a file share. One block serves every file of every run: making
// and zero-filling 1 MiB for each small file cost more than copying the file itself. The worker
// copies one file at a time, and a reader fills the block before its writer takes from it.
const SharedBlock &blockForFiles()
{
    static const SharedBlock *block = new SharedBlock{kBlockSize}; // kept until the process ends
    return *block;
}

double writeFailed(const fw::FolderItem &out, int code, int t_id)
{
    Log_Module::add_log("Output file[" + out.ShellPath() + "] write error, error code=" + std::to_string(code), -1,
                        t_id);
    return kCopyFailed;
}

double readFailed(const fw::FolderItem &src, int code, int t_id)
{
    Log_Module::add_log("Source file[" + src.ShellPath() + "] read error, error code=" + std::to_string(code), -1,
                        t_id);
    return kCopyFailed;
}

} // namespace

PauseTotals &Pauses()
{
    static PauseTotals totals;
    return totals;
}

std::string TempNameFor(const std::string &name)
{
    // Short and fixed for a name, so it fits any file-name length limit and a copy left by a
    // killed run is replaced by the next one.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(name));
    return std::string{".~backup-"} + hex + ".part";
}

std::string get_ext(const std::string &name)
{
    const int n = fw::CountFields(name, ".");
    if (n < 2)
        return "";
    return "*." + fw::NthField(name, ".", n);
}

bool is_in_ext_list(const BackupHost &host, const std::string &ext)
{
    if (ext.empty())
        return false;
    const std::string list = fw::ReplaceAll(host.Excludes(), "\n", " ");
    const int lines = fw::CountFields(list, "\r");
    for (int i = 1; i <= lines; ++i) {
        if (fw::StrComp(ext, fw::Trim(fw::NthField(list, "\r", i)), 1) == 0)
            return true;
        fw::YieldToNext();
    }
    return false;
}

void CopyFileorFolder(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                      const std::optional<fw::Date> &since)
{
    Walk w{host, t_id, since, {}};
    if (src.Directory()) {
        copyFolder(w, src, dst, true);
        return;
    }
    struct stat st
    {
    };
    if (::stat(src.ShellPath().c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        skipSpecial(w, src.ShellPath());
        return;
    }
    count(copy_large(host, src, dst, t_id, since));
    pause(kFilePauseMs, true);
}

double copy_large(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                  const std::optional<fw::Date> &since)
{
    if (is_in_ext_list(host, get_ext(src.Name()))) {
        Log_Module::add_log("Source file[" + src.ShellPath() + "] in excluded extensions list, skipped", 0, t_id);
        return kCopySkipped;
    }
    bool unchanged = false;
    if (since) {
        FolderItemInfo info{src, kAllDatesHint};
        unchanged = info.ContentModificationDate() < *since;
    }
    const fw::FolderItem out = dst.Child(src.Name());
    if (!out.IsValid()) {
        Log_Module::add_log("Output file of [" + src.ShellPath() + "] create error, error code=-1", -1, 0);
        return kCopyFailed;
    }
    const bool outExists = out.Exists();
    if (outExists && unchanged) {
        Log_Module::add_log("Source file[" + src.ShellPath() + "] no change, skipped", 0, t_id);
        return kCopySkipped;
    }
    if (outExists ? !out.IsWriteable() : !dst.IsWriteable()) {
        Log_Module::add_log("Output file[" + out.ShellPath() + "] permission error", -1, t_id);
        return kCopyFailed;
    }

    // The new copy is written beside the old one and takes its name only when it is whole.
    TempFile temp{dst.Child(TempNameFor(src.Name())).ShellPath()};
    const SharedBlock &block = blockForFiles();
    BigFileIO writer{fw::FolderItem{temp.path()}, true, block};
    if (writer.LastError() != 0)
        return writeFailed(out, writer.LastError(), t_id);
    BigFileIO reader{src, false, block};
    if (reader.LastError() != 0) {
        const int code = reader.LastError();
        writer.Close();
        return readFailed(src, code, t_id);
    }

    host.SetCurrentFile(src.ShellPath() + "    last modified:" + DateTimeText(src.ModificationDate()));
    host.SetFileProgress(0, 100);

    double total = 0;
    while (!reader.EOF()) {
        const int n = reader.ReadBlock();
        if (n <= 0 || reader.LastError() != 0)
            return readFailed(src, reader.LastError() != 0 ? reader.LastError() : -1, t_id);
        total += n;
        writer.WriteBlock(n);
        if (writer.LastError() != 0)
            return writeFailed(out, writer.LastError(), t_id);
        const double length = reader.Length();
        host.SetFileProgress(length > 0 ? static_cast<int>(total * 100 / length) : 100, 100);
        pause(kBlockPauseMs, false);
        fw::YieldToNext();
    }
    // A temporary file left by a killed run is opened as it is: what lies beyond the new end
    // goes, and a copy that came out shorter than what was read is a failed write.
    const double written = writer.Length();
    if (written > total) {
        writer.SetLength(total);
        if (writer.LastError() != 0)
            return writeFailed(out, writer.LastError(), t_id);
    } else if (written < total)
        return writeFailed(out, writer.LastError() != 0 ? writer.LastError() : -1, t_id);
    reader.Close();
    writer.Close();
    if (writer.LastError() != 0)
        return writeFailed(out, writer.LastError(), t_id);
    if (::rename(temp.path().c_str(), out.ShellPath().c_str()) != 0)
        return writeFailed(out, -errno, t_id);
    temp.keep();
    host.SetFileProgress(100, 100);
    return total;
}

} // namespace backup
