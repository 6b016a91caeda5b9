#include "mounts.h"

#include "process.h"
#include "wait.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <utility>

namespace enginetest {

namespace {

// Bounds of the waits for a file system to show and for its program to end.
constexpr int kMountMs = 20000;
constexpr int kEndMs = 20000;

// The mounts of a test live in a mount namespace of the test process's own. A process that makes
// a namespace of its own (`ip netns exec`, which the network tests run beside these ones do) takes
// a copy of every mount there is at that moment, and a copy holds its file system: a drive
// unmounted here would live on there, its program neither writing what it keeps nor ending, and
// its loop device would stay attached. The same image mounted again would then lack what the first
// mount still keeps, and be written over by it once the copy goes. Mounts made in a namespace of
// the test's own are copied by no other process, and they go with the test process, whatever ends
// it. Taken before the test program starts a thread, so that every thread of it sees the same
// mounts; what the system's root propagates does not matter then (a shared root would otherwise
// carry these mounts into the other namespaces).
[[maybe_unused]] const bool kOwnMountNamespace = [] {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
        return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

} // namespace

bool MountedFolder::ShownAt(const std::string &path, Shown *shown)
{
    struct statx stx
    {
    };
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &stx) != 0)
        return false;
    shown->dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    shown->mount = (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : 0;
    return true;
}

namespace {

// The end of a program's output, for a message.
std::string Tail(const std::string &text)
{
    constexpr std::size_t kMax = 2000;
    return text.size() <= kMax ? text : "..." + text.substr(text.size() - kMax);
}

} // namespace

MountedFolder::MountedFolder(std::string mountPoint) : mountPoint_{std::move(mountPoint)}
{
    std::error_code ec;
    std::filesystem::create_directories(mountPoint_, ec);
}

bool MountedFolder::Available(const std::vector<std::string> &programs, const std::string &packages)
{
    if (::geteuid() != 0) {
        why_ = "mounting a file system needs root";
        return false;
    }
    for (const auto &program : programs) {
        if (::access(program.c_str(), F_OK) != 0) {
            why_ = "missing " + program + " (Debian " + packages + ")";
            return false;
        }
    }
    return true;
}

bool MountedFolder::Run(const std::vector<std::string> &argv)
{
    const auto r = testsupport::RunCommand(argv);
    if (r.exitCode != 0)
        why_ = argv[0] + " failed: " + Tail(r.output);
    return r.exitCode == 0;
}

bool MountedFolder::showsOurs() const
{
    Shown now;
    // A FUSE mount whose program is gone answers ENOTCONN. Once ours showed, one that another
    // helper mounted over it since is not taken for ours.
    if (!ShownAt(mountPoint_, &now))
        return errno == ENOTCONN;
    return !(now == before_) && (mounted_.dev == 0 || now == mounted_);
}

bool MountedFolder::waitUntilShown()
{
    // A server that ended has failed; one that mounted elsewhere or too late is stopped.
    const auto ended = [this] {
        int status = 0;
        if (server_ < 0 || ::waitpid(server_, &status, WNOHANG) != server_)
            return false;
        server_ = -1;
        return true;
    };
    bool gone = false;
    const bool shown = testsupport::WaitFor([&] { return showsOurs() || (gone = ended()); }, kMountMs) && !gone;
    if (shown) {
        ShownAt(mountPoint_, &mounted_);
        return true;
    }
    why_ = gone ? "the file system program ended" : "nothing showed in time";
    why_ += " at " + mountPoint_ + ": " + Tail(testsupport::ReadFile(work_ / "output"));
    stopServer(false);
    return false;
}

bool MountedFolder::MountWith(const std::vector<std::string> &argv)
{
    return Run(argv) && waitUntilShown();
}

bool MountedFolder::ServeWith(const std::vector<std::string> &argv)
{
    const std::string output = work_ / "output";
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Built before fork: the child must not allocate.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = out < 0 || in < 0 ? -1 : ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // Should this test program die, the server unmounts its file system and ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    for (const int fd : {out, in}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (pid < 0) {
        why_ = "cannot start " + argv[0];
        return false;
    }
    server_ = pid;
    return waitUntilShown();
}

void MountedFolder::stopServer(bool afterUnmount)
{
    if (server_ >= 0) {
        const auto ended = [this] {
            int status = 0;
            return ::waitpid(server_, &status, WNOHANG) == server_;
        };
        // After an unmount the server ends by itself, once it has written what it kept; on SIGTERM
        // it unmounts its file system and ends.
        bool done = afterUnmount && testsupport::WaitFor(ended, kEndMs);
        if (!done) {
            ::kill(server_, SIGTERM);
            done = testsupport::WaitFor(ended, kEndMs);
        }
        if (!done) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
        }
        server_ = -1;
    }
    // A server that died while mounted leaves a mount that answers nothing.
    if (showsOurs())
        testsupport::RunCommand({"umount", "-l", mountPoint_});
}

bool MountedFolder::Mount()
{
    if (isMounted_)
        return true;
    why_.clear();
    mounted_ = {};
    if (::geteuid() != 0) {
        why_ = "mounting a file system needs root";
        return false;
    }
    if (!ShownAt(mountPoint_, &before_)) {
        why_ = "no mount point " + mountPoint_;
        return false;
    }
    isMounted_ = Attach();
    if (!isMounted_)
        Detached();
    return isMounted_;
}

bool MountedFolder::Pause()
{
    if (!isMounted_ || server_ < 0 || ::kill(server_, SIGSTOP) != 0)
        return false;
    // Stopped once every thread of it is: the kernel tells its parent.
    int status = 0;
    if (::waitpid(server_, &status, WUNTRACED) != server_)
        return false;
    if (!WIFSTOPPED(status))
        server_ = -1; // it ended
    return server_ >= 0;
}

void MountedFolder::Resume()
{
    if (server_ >= 0)
        ::kill(server_, SIGCONT);
}

PausedMount::PausedMount(MountedFolder &mount, int boundMs) : mount_{mount}
{
    paused_ = mount_.Pause();
    if (!paused_)
        return;
    bound_ = std::thread{[this, boundMs] {
        std::unique_lock lock{mutex_};
        if (!ended_.wait_for(lock, std::chrono::milliseconds{boundMs}, [this] { return ending_; })) {
            letGo_ = true;
            mount_.Resume();
        }
    }};
}

PausedMount::~PausedMount()
{
    {
        const std::lock_guard lock{mutex_};
        ending_ = true;
    }
    ended_.notify_all();
    if (bound_.joinable())
        bound_.join();
    mount_.Resume();
}

bool MountedFolder::Unmount()
{
    if (!isMounted_)
        return true;
    Resume(); // a paused program would hold up the look at the mount point and the unmount
    if (!showsOurs()) {
        why_ = "another file system is mounted over " + mountPoint_;
        return false;
    }
    if (!Run({"umount", mountPoint_}))
        return false;
    isMounted_ = false;
    stopServer(true);
    Detached();
    why_ = "unmounted";
    return true;
}

void MountedFolder::Release()
{
    if (!isMounted_ || Unmount())
        return;
    isMounted_ = false;
    if (showsOurs()) {
        // Busy: taken out of the folder tree now; its server is not waited for, as the files left
        // open in it may stay open.
        testsupport::RunCommand({"umount", "-l", mountPoint_});
        stopServer(false);
    } else {
        // Its server would unmount the one on top on SIGTERM (by path): SIGKILL leaves ours dead
        // beneath it, to be taken away with the one on top (stopServer).
        ADD_FAILURE() << why_ << ", which must be unmounted first";
        if (server_ >= 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
            server_ = -1;
        }
    }
    Detached();
}

LoopDrive::LoopDrive(std::string image, const std::string &mountPoint, DriveFormat format, int sizeMiB)
    : MountedFolder{mountPoint}, image_{std::move(image)}, format_{format}
{
    const bool available =
        format_ == DriveFormat::Exfat
            ? Available({"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse", "/usr/sbin/losetup"},
                        "packages exfatprogs, exfat-fuse, mount")
        : format_ == DriveFormat::Fat32
            ? Available({"/usr/sbin/mkfs.vfat", "/usr/bin/fusefat", "/usr/sbin/losetup"},
                        "packages dosfstools, fusefat, mount")
            : Available({"/usr/sbin/mkfs.ext4", "/usr/bin/mount", "/usr/sbin/losetup"}, "packages e2fsprogs, mount");
    if (!available)
        return;
    const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool made = fd >= 0 && ::ftruncate(fd, off_t{sizeMiB} * 1024 * 1024) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!made) {
        SetWhy("cannot make the drive image " + image_);
        return;
    }
    const std::vector<std::string> mkfs =
        format_ == DriveFormat::Exfat   ? std::vector<std::string>{"/usr/sbin/mkfs.exfat", image_}
        : format_ == DriveFormat::Fat32 ? std::vector<std::string>{"/usr/sbin/mkfs.vfat", "-F", "32", image_}
                                        : std::vector<std::string>{"/usr/sbin/mkfs.ext4", "-q", "-F", image_};
    if (Run(mkfs))
        Mount();
}

bool LoopDrive::Attach()
{
    const auto loop = testsupport::RunCommand({"/usr/sbin/losetup", "-f", "--show", image_});
    if (loop.exitCode != 0) {
        SetWhy("no loop device: " + loop.output);
        return false;
    }
    device_ = loop.output.substr(0, loop.output.find('\n'));
    // exfat-fuse mounts as a block device's file system: its unmount returns once the drive is
    // written. fusefat ends after its unmount, in the foreground, and is waited for.
    if (format_ == DriveFormat::Exfat)
        return MountWith({"/usr/sbin/mount.exfat-fuse", "-o", "nonempty", device_, Path()});
    if (format_ == DriveFormat::Ext4)
        return MountWith({"/usr/bin/mount", "-o", "errors=remount-ro", device_, Path()});
    return ServeWith({"/usr/bin/fusefat", "-f", "-o", "rw+,allow_other,nonempty", device_, Path()});
}

void LoopDrive::Detached()
{
    if (device_.empty())
        return;
    Run({"/usr/sbin/losetup", "-d", device_});
    // A device still open when it is detached only goes once the last user closes it: the drive's
    // file system is then still at work on the image somewhere, and a mount of the image now would
    // not see what it keeps. The drive is away once the device has let its image go (it may carry
    // another test's image by then).
    const std::string backing = "/sys/block/" + device_.substr(device_.rfind('/') + 1) + "/loop/backing_file";
    std::error_code ec;
    const std::string image = std::filesystem::weakly_canonical(image_, ec).string();
    const auto released = [&] {
        const std::string shown = testsupport::ReadFile(backing);
        return shown.substr(0, shown.find('\n')) != image;
    };
    if (!testsupport::WaitFor(released, kEndMs))
        ADD_FAILURE() << device_ << " still holds " << image_
                      << " after its file system was unmounted: another mount of it lives on elsewhere";
    device_.clear();
}

Bindfs::Bindfs(std::string folder, const std::string &mountPoint, std::vector<std::string> options)
    : MountedFolder{mountPoint}, folder_{std::move(folder)}, options_{std::move(options)}
{
    if (Available({"/usr/bin/bindfs"}, "package bindfs"))
        Mount();
}

bool Bindfs::Attach()
{
    std::vector<std::string> argv{"/usr/bin/bindfs", "-f", "-o", "allow_other,nonempty"};
    argv.insert(argv.end(), options_.begin(), options_.end());
    argv.insert(argv.end(), {folder_, Path()});
    return ServeWith(argv);
}

BindMount::BindMount(std::string folder, const std::string &mountPoint)
    : MountedFolder{mountPoint}, folder_{std::move(folder)}
{
    if (Available({"/usr/bin/mount"}, "package mount"))
        Mount();
}

bool BindMount::Attach()
{
    return MountWith({"/usr/bin/mount", "--bind", folder_, Path()});
}

ModeFs::ModeFs(std::string backing, const std::string &mountPoint, std::vector<std::string> options)
    : MountedFolder{mountPoint}, backing_{std::move(backing)}, options_{std::move(options)}
{
    if (Available({"/usr/bin/python3", "/usr/lib/python3/dist-packages/fusepy.py"}, "package python3-fusepy"))
        Mount();
}

bool ModeFs::Attach()
{
    std::vector<std::string> argv{"/usr/bin/python3", testsupport::RepoPath("tests/fuse/modefs.py")};
    argv.insert(argv.end(), options_.begin(), options_.end());
    argv.insert(argv.end(), {backing_, Path()});
    return ServeWith(argv);
}

DrivesInTurn::DrivesInTurn(std::string imageFolder, std::string mountPoint, std::string imageSuffix)
    : imageFolder_{std::move(imageFolder)}, mountPoint_{std::move(mountPoint)}, imageSuffix_{std::move(imageSuffix)}
{
}

bool DrivesInTurn::Use(char which)
{
    if (mounted_ == which)
        return true;
    if (mounted_ != 0 && !drives_.at(mounted_)->Unmount()) {
        current_ = mounted_;
        return false;
    }
    mounted_ = 0;
    current_ = which;
    auto &drive = drives_[which];
    if (drive) {
        if (!drive->Mount())
            return false;
    } else {
        drive =
            std::make_unique<LoopDrive>(imageFolder_ + "/" + std::string{which} + imageSuffix_ + ".img", mountPoint_);
        if (!drive->Mounted())
            return false;
    }
    mounted_ = which;
    return true;
}

bool DrivesInTurn::TakeAway()
{
    if (mounted_ == 0)
        return true;
    current_ = mounted_;
    if (!drives_.at(mounted_)->Unmount())
        return false;
    mounted_ = 0;
    return true;
}

} // namespace enginetest
