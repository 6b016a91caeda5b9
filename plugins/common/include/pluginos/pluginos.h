#pragma once
// The operating-system layer the plug-ins are written against: file forks over ordinary files,
// catalog information (dates, permissions, Finder information), the Finder comment, and the
// document kind. Finder information and comments live in extended attributes of our own
// namespace ("user.nas.*") so that other programs' attributes are never touched.
//
// Every call returns a result code: 0 for success, otherwise one of the negative codes below.
#include "fw/pluginhost.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace pluginos {

using OSErr = std::int32_t;

inline constexpr OSErr noErr = 0;
inline constexpr OSErr dskFulErr = -34;       // no space left / file too large
inline constexpr OSErr ioErr = -36;           // input/output error
inline constexpr OSErr bdNamErr = -37;        // bad or too long name
inline constexpr OSErr eofErr = -39;          // fewer bytes than asked for before the end
inline constexpr OSErr posErr = -40;          // negative position
inline constexpr OSErr tmfoErr = -42;         // too many files open
inline constexpr OSErr fnfErr = -43;          // no such file
inline constexpr OSErr wPrErr = -44;          // read-only volume
inline constexpr OSErr fBsyErr = -47;         // busy
inline constexpr OSErr dupFNErr = -48;        // already exists
inline constexpr OSErr paramErr = -50;        // bad argument
inline constexpr OSErr rfNumErr = -51;        // no such open fork
inline constexpr OSErr permErr = -54;         // access not allowed
inline constexpr OSErr memFullErr = -108;     // out of memory
inline constexpr OSErr dirNFErr = -120;       // no such folder
inline constexpr OSErr notAFileErr = -1302;   // a folder where a file was expected
inline constexpr OSErr attrNotSupErr = -1437; // the volume keeps no extended attributes (our own code)

OSErr ErrFromErrno(int e);

// ---- forks: one open file each, with the file position as the fork's mark ----

using ForkRef = std::int16_t;

// noErr for an existing file, fnfErr when nothing has that path, notAFileErr for a folder.
OSErr CheckFile(const std::string &path);
// Creates an empty file; dupFNErr when it exists already.
OSErr CreateFile(const std::string &path);
// Opens a file's data: read-only, or for writing with as much access as the file allows
// (read and write, else write only). Never truncates; the mark starts at 0.
OSErr OpenFork(const std::string &path, bool write, ForkRef *ref);
// Reads/writes at the mark and moves it on. *actual gets the bytes moved. A read that reaches
// the end before `count` bytes returns eofErr with the bytes read so far.
OSErr ReadFork(ForkRef ref, void *buffer, std::int64_t count, std::int64_t *actual);
OSErr WriteFork(ForkRef ref, const void *buffer, std::int64_t count, std::int64_t *actual);
OSErr GetForkPosition(ForkRef ref, std::int64_t *position);
// Positions past the end are allowed (a later write leaves a hole); negative ones give posErr.
OSErr SetForkPosition(ForkRef ref, std::int64_t position);
OSErr GetForkSize(ForkRef ref, std::int64_t *size);
OSErr SetForkSize(ForkRef ref, std::int64_t size);
OSErr FlushFork(ForkRef ref);
OSErr CloseFork(ForkRef ref);

// ---- catalog information ----

inline constexpr std::uint32_t kCatInfoCreateDate = 0x20;
inline constexpr std::uint32_t kCatInfoContentMod = 0x40;
inline constexpr std::uint32_t kCatInfoAttrMod = 0x80;
inline constexpr std::uint32_t kCatInfoAccessDate = 0x100;
inline constexpr std::uint32_t kCatInfoBackupDate = 0x200;
inline constexpr std::uint32_t kCatInfoPermissions = 0x400;
inline constexpr std::uint32_t kCatInfoFinderInfo = 0x800;

// Seconds since 1904-01-01 00:00 UTC, full 64 bits, and 1/65536 s.
struct CatalogDate
{
    std::int64_t seconds;
    std::uint32_t fraction;
};

struct FinderInfo
{
    std::uint32_t fileType;
    std::uint32_t creator;
    std::uint16_t flags;
    std::int16_t v; // icon location, vertical
    std::int16_t h; // icon location, horizontal
};

struct CatalogInfo
{
    CatalogDate createDate;
    CatalogDate contentModDate;
    CatalogDate attributeModDate;
    CatalogDate accessDate;
    CatalogDate backupDate;
    std::uint32_t userID;
    std::uint32_t groupID;
    std::uint16_t mode; // file type and permission bits
    FinderInfo finderInfo;
};

// Fills the groups named by `bits` that the file system can give; *filled (optional) gets the
// groups actually filled. A group it cannot give (the creation date where the file system keeps
// no birth time) is left as it was. fnfErr when the item does not exist.
OSErr GetCatalogInfo(const std::string &path, std::uint32_t bits, CatalogInfo *info, std::uint32_t *filled = nullptr);
// Writes the groups named by `bits`: permissions (the mode's 07777 bits), content modification
// date (whole seconds), Finder information.
OSErr SetCatalogInfo(const std::string &path, std::uint32_t bits, const CatalogInfo &info);

// The Finder information of a file (not a folder: notAFileErr), and its writing.
OSErr GetFileFinderInfo(const std::string &path, FinderInfo *info);
OSErr SetFileFinderInfo(const std::string &path, const FinderInfo &info);

// True for the root of a volume (a mount point or "/").
bool IsVolumeRoot(const std::string &path);
std::string ParentPath(const std::string &path);

// Seconds since 1904 UTC -> seconds since 1904 local time (the offset in force at that moment).
std::int64_t UTCToLocalSeconds(std::int64_t utcSeconds1904);
// Now, in seconds since 1904 UTC.
std::int64_t NowSeconds1904();

// ---- Finder comment (UTF-8) ----

// "" when the item has no comment. fnfErr for a missing item.
OSErr GetComment(const std::string &path, std::string *utf8);
// An empty text removes the comment.
OSErr SetComment(const std::string &path, const std::string &utf8);

// ---- document kind ----

// The readable kind of a document ("PDF document") from the shared MIME database, by its name;
// "" when the database knows no kind for it.
std::string DocumentKind(const std::string &path);

// ---- file references handed out by the host ----

inline void Dispose(fw::plugin::FileSpec &s)
{
    std::free(s.path);
    s.path = nullptr;
}
inline void Dispose(fw::plugin::FileRef &r)
{
    std::free(r.path);
    r.path = nullptr;
}
inline void Dispose(fw::plugin::LeafName &n)
{
    std::free(n.bytes);
    n.bytes = nullptr;
}

} // namespace pluginos
