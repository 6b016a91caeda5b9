#pragma once
// The permission bits of copies, in one place: a copy is never more open than its source. Each
// copy is made with its source's read, write and search bits (never set-id or sticky bits) under
// the umask, as cp makes one without -p. A copy is more open than its source when it lets in
// someone the source keeps out, its group or others; the owner's own bits never make it so (a
// share or drive that keeps no permissions shows every entry as its owner's alone, rwx). An
// existing copy that is more open than its source is narrowed in place, also when it is skipped as
// unchanged; a file copy that cannot be narrowed (it belongs to another user) is replaced by a new
// copy through a temporary file and a rename.
#include <sys/types.h>

namespace backup {

// Read, write and search for owner, group and others.
inline constexpr mode_t kPermissionBits = 0777;
// The bits that open an entry to others than its owner.
inline constexpr mode_t kGroupAndOtherBits = 0077;

struct CopyModes
{
    mode_t source; // the source's mode; only its permission bits count

    // The bits a new copy is made with; the umask applies on top.
    mode_t New() const { return source & kPermissionBits; }
    // True when a copy with the mode `copy` lets its group or others do what the source does not.
    bool TooOpen(mode_t copy) const { return (copy & kGroupAndOtherBits & ~source) != 0; }
    // The bits such a copy is narrowed to: its own, without the group's and others' bits that its
    // source lacks.
    mode_t Narrowed(mode_t copy) const { return copy & kPermissionBits & (source | ~kGroupAndOtherBits); }

    // The bits a new file copy has while its data is written, given the bits it was made with:
    // the owner's read and write on top, since the stream opens the file again by its name.
    static mode_t WhileWritten(mode_t made) { return (made & kPermissionBits) | 0600; }

    // What becomes of the existing copy (a regular file) of a source file that is unchanged since
    // the cut-off. A changed source always gets a new copy, made with the right bits.
    enum class FileStep {
        Keep,    // not more open than its source: skipped as it is
        Narrow,  // more open: narrowed in place and skipped
        Replace, // more open and it cannot be narrowed: a new copy takes its place
    };
    // narrowingFailed: the copy was to be narrowed and could not be (it belongs to another user).
    FileStep ForUnchangedFile(mode_t copy, bool narrowingFailed) const;

    // The modes of a copy's folder while its content is copied and when the walk leaves it.
    struct FolderModes
    {
        mode_t during;
        mode_t final;
    };
    // copy: the folder's mode as found or as made; made: this run made it; ours: it belongs to this
    // user. A folder made now keeps the bits it was made with; one found there loses the bits its
    // source lacks. While its content is copied it has the owner's rights, as cp -r gives them,
    // when this run made it or when its source lacks them too (the copy of a read-only folder made
    // by an earlier run); an existing copy made read-only otherwise is the user's choice and stays.
    FolderModes ForFolder(mode_t copy, bool made, bool ours) const;
};

} // namespace backup
