#pragma once
// File systems that people back up to, mounted for real for a test: a USB drive's exFAT or FAT32
// on a loop device, bindfs over a folder (a share whose chmod is refused or ignored), and
// tests/fuse/modefs.py over a folder (a share as a desktop's file manager mounts it). Each one is
// mounted by its constructor and unmounted by its destructor; Unmount and Mount take it away and
// bring it back in between, as a drive is unplugged and plugged in again.
//
// The mounts live in a mount namespace of the test process's own, which no other process copies
// (mounts.cpp says why): a file system unmounted here is gone, and a drive's image has let its loop
// device go before it is mounted again.
//
// Mounting needs root. Without it each helper only says why in Why(), and NAS_REQUIRE_MOUNTED
// skips the test. As root a mount that fails fails the test: CI runs as root with the packages
// installed, and ctest would count a skip as a pass.
#include "files.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

// What the helpers below share: the mount point, which stays when the file system goes (as an
// fstab mount point such as /mnt/nas does), and the file system's own program, when it runs in the
// foreground until it is unmounted. A mount counts as there once the mount point shows another
// device or another mount (a bind mount of a folder of the same disk shows the same device; a
// bounded wait); an unmount waits for the program to end. File systems mounted in turn on one
// mount point are unmounted in the reverse order.
class MountedFolder
{
  public:
    virtual ~MountedFolder() = default;
    MountedFolder(const MountedFolder &) = delete;
    MountedFolder &operator=(const MountedFolder &) = delete;

    bool Mounted() const { return isMounted_; }
    // Why it is not mounted; empty while it is.
    const std::string &Why() const { return why_; }
    // The mount point.
    const std::string &Path() const { return mountPoint_; }
    // Takes the file system away; true when it is gone (or was not there). False, saying why, when
    // it is busy or another file system was mounted over it since.
    bool Unmount();
    // Mounts it again on the same mount point; true when it shows there.
    bool Mount();
    // Stops the file system's program (SIGSTOP), as a share that stops answering: every look at
    // the mount waits until Resume. True once it is stopped; false for a file system that runs no
    // program of this test's (the kernel's own, exfat-fuse).
    bool Pause();
    // Lets a paused program answer again (SIGCONT); safe from any thread, and when not paused.
    void Resume();

  protected:
    // Makes the mount point folder when it is missing.
    explicit MountedFolder(std::string mountPoint);
    // Derived classes mount in Attach (through MountWith or ServeWith) and free what the mount used
    // in Detached, which also runs after an Attach that failed. Their destructors call Release.
    virtual bool Attach() = 0;
    virtual void Detached() {}
    void Release();

    // Runs a command to its end; false, saying why, when it fails.
    bool Run(const std::vector<std::string> &argv);
    // Mounts with a command that returns once the file system is mounted.
    bool MountWith(const std::vector<std::string> &argv);
    // Mounts with a file system program that runs in the foreground until it is unmounted (its
    // output kept for Why); it gets SIGTERM, and unmounts, should the test program die.
    bool ServeWith(const std::vector<std::string> &argv);
    // Whether mounting can work here: root, and each of the programs there (else why, naming the
    // packages that have them).
    bool Available(const std::vector<std::string> &programs, const std::string &packages);
    void SetWhy(const std::string &why) { why_ = why; }

  private:
    bool showsOurs() const;
    bool waitUntilShown();
    void stopServer(bool afterUnmount);

    std::string mountPoint_, why_;
    bool isMounted_ = false;
    // What the mount point shows: its device and the kernel's mount id (0 where it says none).
    struct Shown
    {
        dev_t dev = 0;
        std::uint64_t mount = 0;
        bool operator==(const Shown &) const = default;
    };
    static bool ShownAt(const std::string &path, Shown *shown);

    Shown before_;  // before the mount
    Shown mounted_; // and while it is mounted (dev 0 until it showed)
    pid_t server_ = -1;
    testsupport::TempDir work_{"nas-mount"}; // the server's output
};

// A mounted file system paused for a while: paused by the constructor, answering again after the
// destructor, and at the latest after boundMs, by a thread of its own, so that a test whose code
// waits on the mount fails instead of hanging (the process that waits cannot end the wait).
class PausedMount
{
  public:
    explicit PausedMount(MountedFolder &mount, int boundMs = 30000);
    ~PausedMount();
    PausedMount(const PausedMount &) = delete;
    PausedMount &operator=(const PausedMount &) = delete;

    // Whether the constructor paused it.
    bool Paused() const { return paused_; }
    // Whether it is paused still: not let go by the bound.
    bool StillPaused() const { return paused_ && !letGo_; }

  private:
    MountedFolder &mount_;
    bool paused_ = false;
    std::atomic<bool> letGo_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    bool ending_ = false;
    std::thread bound_;
};

enum class DriveFormat { Exfat, Fat32, Ext4 };

// A drive image of sizeMiB (made and formatted anew at image), exFAT (mounted with exfat-fuse),
// FAT32 (mkfs.vfat -F 32, which wants 33 MiB or more; mounted with fusefat) or ext4 (mounted by the
// kernel with errors=remount-ro: after an error the kernel makes it read-only, also while files
// are open for writing there, as a disk that fails under a running program), on a loop device that is
// attached while it is mounted. Two drives with images of their own can be mounted on one mount
// point in turn (two backup drives used by turns). Any user may reach it (allow_other). Needs
// Debian's exfatprogs and exfat-fuse, or dosfstools and fusefat.
class LoopDrive final : public MountedFolder
{
  public:
    LoopDrive(std::string image, const std::string &mountPoint, DriveFormat format = DriveFormat::Exfat,
              int sizeMiB = 64);
    ~LoopDrive() override { Release(); }
    LoopDrive(const LoopDrive &) = delete;
    LoopDrive &operator=(const LoopDrive &) = delete;

    // The loop device while it is mounted.
    const std::string &Device() const { return device_; }

  private:
    bool Attach() override;
    void Detached() override;

    std::string image_, device_;
    DriveFormat format_;
};

// Backup drives used in turn at one mount point, as people use two drives under one folder: Use
// mounts the one named (an exFAT image in imageFolder, made at its first use), taking the one
// mounted there before away. A drive whose image cannot be made or mounted is the current one.
class DrivesInTurn
{
  public:
    DrivesInTurn(std::string imageFolder, std::string mountPoint, std::string imageSuffix = {});
    // False, saying why in the drive's Why(), when the drive before cannot be taken away or this one
    // does not mount.
    bool Use(char which);
    // Takes the mounted drive away; false, saying why in its Why(), when it is busy.
    bool TakeAway();
    // The drive Use named last.
    const LoopDrive &Current() const { return *drives_.at(current_); }

  private:
    std::string imageFolder_, mountPoint_, imageSuffix_;
    std::map<char, std::unique_ptr<LoopDrive>> drives_;
    char mounted_ = 0, current_ = 0;
};

// bindfs of a real folder onto a mount point with the given options, for example
// {"--chmod-deny", "--chown-ignore", "--perms=a+rwX"}. Any user may reach it (allow_other).
class Bindfs final : public MountedFolder
{
  public:
    Bindfs(std::string folder, const std::string &mountPoint, std::vector<std::string> options = {});
    ~Bindfs() override { Release(); }
    Bindfs(const Bindfs &) = delete;
    Bindfs &operator=(const Bindfs &) = delete;

  private:
    bool Attach() override;

    std::string folder_;
    std::vector<std::string> options_;
};

// The kernel's bind mount of a real folder onto a mount point (`mount --bind`): the same file
// system, so the same device number, through a mount of its own. Needs Debian's mount.
class BindMount final : public MountedFolder
{
  public:
    BindMount(std::string folder, const std::string &mountPoint);
    ~BindMount() override { Release(); }
    BindMount(const BindMount &) = delete;
    BindMount &operator=(const BindMount &) = delete;

  private:
    bool Attach() override;

    std::string folder_;
};

// tests/fuse/modefs.py over a backing folder with the given options, for example
// {"--modes", "owner-only", "--chmod", "ENOSYS"} (see the script for them). Any user may reach it,
// and the kernel checks the modes it shows.
class ModeFs final : public MountedFolder
{
  public:
    ModeFs(std::string backing, const std::string &mountPoint, std::vector<std::string> options = {});
    ~ModeFs() override { Release(); }
    ModeFs(const ModeFs &) = delete;
    ModeFs &operator=(const ModeFs &) = delete;

  private:
    bool Attach() override;

    std::string backing_;
    std::vector<std::string> options_;
};

} // namespace enginetest

// In a test or its SetUp: goes on only when m is mounted. Without root the test is skipped, saying
// why; as root a file system that did not mount fails it.
#define NAS_REQUIRE_MOUNTED(m)                                                                                         \
    do {                                                                                                               \
        if (!(m).Mounted()) {                                                                                          \
            if (::geteuid() != 0)                                                                                      \
                GTEST_SKIP() << (m).Why();                                                                             \
            FAIL() << (m).Path() << " is not mounted: " << (m).Why();                                                  \
        }                                                                                                              \
    } while (false)

// In a test or its SetUp: goes on only when drives.Use(which) mounted that drive, as
// NAS_REQUIRE_MOUNTED does.
#define NAS_USE_DRIVE(drives, which)                                                                                   \
    do {                                                                                                               \
        if (!(drives).Use(which)) {                                                                                    \
            if (::geteuid() != 0)                                                                                      \
                GTEST_SKIP() << (drives).Current().Why();                                                              \
            FAIL() << "drive " << (which) << " at " << (drives).Current().Path() << ": " << (drives).Current().Why();  \
        }                                                                                                              \
    } while (false)
