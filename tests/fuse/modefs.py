#!/usr/bin/python3
# Usage: /usr/bin/python3 tests/fuse/modefs.py [options] BACKING MOUNTPOINT
"""A FUSE file system over a folder that shows other modes and owners than the folder has.

Every operation passes through to BACKING; what the options change is what the mount shows and
how it answers chmod and symlink, as a network share mounted by a desktop does:

  --modes owner-only  every entry shown with read, write and execute for its owner only (0700,
                      links as usual); default: the modes of the backing entries
  --uid N, --gid N    the owner and group shown for every entry; default: the backing ones
  --chmod ERR         what chmod answers: pass (default), ignore (succeeds and changes nothing)
                      or an errno name (ENOTSUP, EOPNOTSUPP, ENOSYS, EPERM)
  --symlink ERR       what symlink answers: pass (default) or an errno name (EOPNOTSUPP, EPERM,
                      ENOSYS)
  --squash-root UID   root is mapped to the user UID, as an NFS share maps it by default (root_squash):
                      the entries root makes belong to UID, and root may not change the mode or
                      owner of another user's entry (EPERM); modes are kept as given
  --names mac         names as a share of a Mac keeps them: upper and lower case are one name
                      (an entry keeps the case it was made or last renamed with) and names are kept
                      with their accents decomposed (NFD); default: as given
  --fail-lookups FILE while FILE exists, a look-up of an entry by its path answers the errno named
                      in FILE (EIO, ESTALE, ...), as a network share does while it cannot be reached
                      for a moment; an entry that is open is still answered (from what the client
                      holds of it), and what goes through open descriptors goes on

It runs in the foreground until it is unmounted (fusermount -u MOUNTPOINT, or umount as root).
Mounted by root it lets every user in (allow_other) and the kernel checks the modes shown
(default_permissions); new entries then belong to the user who made them, as on a local disk.
Inode numbers are the backing folder's, so they stay the same when it is mounted again; times are
passed in nanoseconds. Nothing is cached by the kernel, so changes made in BACKING show at once. An
entry removed or replaced while a program has it open stays as .fuse_hidden* until it is closed (as
libfuse 2 does; NFS keeps .nfs* files the same way).
Needs Debian's python3-fusepy, so run it with /usr/bin/python3.
"""
import argparse
import collections
import errno
import os
import stat
import sys
import threading
import time
import unicodedata

try:
    import fusepy as fuse  # Debian's name for the module
except ImportError:
    import fuse

UTIME_NOW = (1 << 30) - 1
UTIME_OMIT = (1 << 30) - 2


def answer(name):
    """'pass', 'ignore' or an errno number, from the command line's word."""
    if name in ("pass", "ignore"):
        return name
    number = getattr(errno, name, None)
    if not name.startswith("E") or not isinstance(number, int):
        raise argparse.ArgumentTypeError("pass, ignore or an errno name such as ENOSYS: " + name)
    return number


class ModeFs(fuse.Operations):
    use_ns = True  # times in nanoseconds, as the backing folder keeps them

    def __init__(self, backing, args):
        self.backing = os.path.realpath(backing)
        self.args = args
        self.opened = collections.Counter()  # paths of the entries open, how many times each
        self.opened_lock = threading.Lock()

    def failing(self, path):
        """The errno a look-up of path answers now (--fail-lookups), or None."""
        if self.args.fail_lookups is None or path == "/":
            return None
        with self.opened_lock:
            if self.opened[path] > 0:
                return None
        try:
            with open(self.args.fail_lookups) as f:
                name = f.read().strip()
        except FileNotFoundError:
            return None
        return getattr(errno, name, errno.EIO)

    def full(self, path):
        if self.args.names != "mac":
            return os.path.join(self.backing, path.lstrip("/"))
        at = self.backing
        for name in [part for part in path.split("/") if part]:
            at = os.path.join(at, self.entry(at, name))
        return at

    @staticmethod
    def entry(folder, name):
        """The entry of folder that `name` reaches when case and accents are folded; a new one is
        spelt decomposed."""
        key = unicodedata.normalize("NFD", name).casefold()
        try:
            for listed in os.listdir(folder):
                if unicodedata.normalize("NFD", listed).casefold() == key:
                    return listed
        except OSError:
            pass
        return unicodedata.normalize("NFD", name)

    def made(self, path):
        # The FUSE process runs as root: a new entry is given to whoever made it (root's to the
        # user it is mapped to).
        if os.geteuid() == 0:
            uid, gid, _ = fuse.fuse_get_context()
            if uid == 0 and self.args.squash_root is not None:
                uid = gid = self.args.squash_root
            os.lchown(self.full(path), uid, gid)

    def squashed(self, path):
        """Refuses root a change of another user's entry where root is mapped to a user."""
        if self.args.squash_root is None or fuse.fuse_get_context()[0] != 0:
            return
        if os.lstat(self.full(path)).st_uid != self.args.squash_root:
            raise fuse.FuseOSError(errno.EPERM)

    # What the mount shows.

    def getattr(self, path, fh=None):
        failure = None if fh else self.failing(path)
        if failure is not None:
            raise fuse.FuseOSError(failure)
        st = os.fstat(fh.fh) if fh else os.lstat(self.full(path))
        mode = st.st_mode
        if self.args.modes == "owner-only" and not stat.S_ISLNK(mode):
            mode = stat.S_IFMT(mode) | 0o700
        return {
            "st_mode": mode,
            "st_ino": st.st_ino,
            "st_nlink": st.st_nlink,
            "st_uid": st.st_uid if self.args.uid is None else self.args.uid,
            "st_gid": st.st_gid if self.args.gid is None else self.args.gid,
            "st_size": st.st_size,
            "st_blocks": st.st_blocks,
            "st_atime": st.st_atime_ns,
            "st_mtime": st.st_mtime_ns,
            "st_ctime": st.st_ctime_ns,
        }

    def access(self, path, amode):
        # The kernel checks the shown modes itself (default_permissions); this only finds the entry.
        os.lstat(self.full(path))
        return 0

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.full(path))

    def readlink(self, path):
        return os.readlink(self.full(path))

    def statfs(self, path):
        sv = os.statvfs(self.full(path))
        keys = ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree", "f_favail",
                "f_flag", "f_namemax")
        return {key: getattr(sv, key) for key in keys}

    # Changes of entries.

    def mkdir(self, path, mode):
        os.mkdir(self.full(path), mode)
        self.made(path)

    def rmdir(self, path):
        os.rmdir(self.full(path))

    def unlink(self, path):
        os.unlink(self.full(path))

    def rename(self, old, new):
        source, there = self.full(old), self.full(new)
        if self.args.names == "mac":
            # The entry takes the new spelling, also over an entry that only differs in case.
            folder, name = os.path.split(new)
            spelt = os.path.join(self.full(folder), unicodedata.normalize("NFD", name))
            if there not in (source, spelt) and os.path.lexists(there):
                os.rename(source, there)
                source = there
            there = spelt
        os.rename(source, there)
        with self.opened_lock:
            if self.opened[old] > 0:
                self.opened[new] += self.opened.pop(old)

    def link(self, target, source):
        os.link(self.full(source), self.full(target))

    def symlink(self, target, source):
        if self.args.symlink != "pass":
            raise fuse.FuseOSError(self.args.symlink)
        os.symlink(source, self.full(target))
        self.made(target)

    def chmod(self, path, mode):
        self.squashed(path)
        if self.args.chmod == "ignore":
            return
        if self.args.chmod != "pass":
            raise fuse.FuseOSError(self.args.chmod)
        os.chmod(self.full(path), stat.S_IMODE(mode))

    def chown(self, path, uid, gid):
        self.squashed(path)
        os.lchown(self.full(path), uid, gid)

    def utimens(self, path, times=None):
        now = time.time_ns()
        if times is None:
            times = (now, now)
        st = os.lstat(self.full(path))
        kept = (st.st_atime_ns, st.st_mtime_ns)
        ns = tuple(now if t == UTIME_NOW else kept[i] if t == UTIME_OMIT else t for i, t in enumerate(times))
        os.utime(self.full(path), ns=ns, follow_symlinks=False)

    # Files. raw_fi: the open flags (O_EXCL among them) reach the backing folder as they were given.

    def create(self, path, mode, fi):
        fi.fh = os.open(self.full(path), fi.flags | os.O_CREAT, mode)
        self.made(path)
        with self.opened_lock:
            self.opened[path] += 1
        return 0

    def open(self, path, fi):
        fi.fh = os.open(self.full(path), fi.flags)
        with self.opened_lock:
            self.opened[path] += 1
        return 0

    def read(self, path, size, offset, fh):
        return os.pread(fh.fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh.fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh:
            os.ftruncate(fh.fh, length)
        else:
            os.truncate(self.full(path), length)

    def flush(self, path, fh):
        # close() of one of several descriptors of the file: what the backing file system says then.
        os.close(os.dup(fh.fh))

    def release(self, path, fh):
        os.close(fh.fh)
        with self.opened_lock:
            self.opened[path] -= 1
            if self.opened[path] <= 0:
                del self.opened[path]

    def fsync(self, path, datasync, fh):
        if datasync:
            os.fdatasync(fh.fh)
        else:
            os.fsync(fh.fh)

    def fsyncdir(self, path, datasync, fh):
        fd = os.open(self.full(path), os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def main():
    p = argparse.ArgumentParser(description="A FUSE file system that shows other modes and owners.")
    p.add_argument("--modes", choices=("backing", "owner-only"), default="backing")
    p.add_argument("--uid", type=int)
    p.add_argument("--gid", type=int)
    p.add_argument("--chmod", type=answer, default="pass")
    p.add_argument("--symlink", type=answer, default="pass")
    p.add_argument("--names", choices=("given", "mac"), default="given")
    p.add_argument("--squash-root", type=int)
    p.add_argument("--fail-lookups")
    p.add_argument("backing")
    p.add_argument("mountpoint")
    args = p.parse_args()
    if args.symlink == "ignore":
        p.error("--symlink: pass or an errno name")
    if not os.path.isdir(args.backing):
        p.error("no such folder: " + args.backing)
    # Modes of new entries are the caller's, with the caller's umask already applied by the kernel.
    os.umask(0)
    options = {"fsname": "modefs", "subtype": "modefs", "default_permissions": True, "use_ino": True,
               "nonempty": True, "attr_timeout": 0, "entry_timeout": 0, "negative_timeout": 0}
    if os.geteuid() == 0:
        options["allow_other"] = True
    fuse.FUSE(ModeFs(args.backing, args), args.mountpoint, raw_fi=True, foreground=True, **options)
    return 0


if __name__ == "__main__":
    sys.exit(main())
