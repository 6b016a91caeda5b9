// ItemMeta: FolderItemInfo (a file's five catalog dates and its Unix permissions),
// UnixPermissions (nine permission flags), and twelve global functions for the Finder comment,
// label, flags, icon location, document kind and Unix permissions of a file or folder.
#include "pluginos/pluginkit.h"
#include "pluginos/pluginos.h"

#include <algorithm>
#include <string>

using namespace fw::plugin;
using pluginkit::Routine;
using pluginos::OSErr;

namespace {

Resolver gResolver = nullptr;
Resolver gResolverPPC = nullptr; // kept, never used: every look-up goes through gResolver
// Service entry points. PluginEntry resolves several of them up front, and the rest are looked up
// on first use through Lazy, so any of them may be null and each use checks first.
SvcBuildString gBuildString = nullptr;
SvcNewInstance gNewInstance = nullptr;
SvcUnlockObject gUnlockObject = nullptr;
SvcLockObject gLockObject = nullptr;
SvcDateTotalSecondsSetter gDateTotalSecondsSetter = nullptr;
SvcRegisterClass gRegisterClass = nullptr;
SvcRegisterMethod gRegisterMethod = nullptr;
SvcFSSpecFromFolderItem gFSSpecFromFolderItem = nullptr;
SvcFSRefFromFolderItem gFSRefFromFolderItem = nullptr;
SvcSetStringEncoding gSetStringEncoding = nullptr;
SvcGetStringCFString gGetStringCFString = nullptr;
SvcUnlockString gUnlockString = nullptr;
// The framework object header size this library assumes (where a Point's coordinates are).
std::intptr_t gClassOffset = 24;

// Declared early because PermissionFlags and Info read these classes' dataOffset before the
// definitions below.
extern ClassDefinition gUnixPermissionsClass;
extern ClassDefinition gFolderItemInfoClass;

// ---- services ----

Object *NewInstance(const char *name)
{
    // Uses only the pointer that PluginEntry resolved; before that, or if resolution failed, every
    // call yields null.
    return gNewInstance ? gNewInstance(name) : nullptr;
}

String *NewString(const void *bytes, Integer length)
{
    auto build = pluginkit::Lazy(gBuildString, gResolver, "BuildString");
    return build ? build(bytes, length) : nullptr;
}

// The path of an existing item (its file reference); "" when there is none.
std::string RefPath(Object *f)
{
    // Any failure, a null item or a missing service gives an empty string, which every caller
    // treats as meaning there is no item.
    auto refOf = pluginkit::Lazy(gFSRefFromFolderItem, gResolver, "FSRefFromFolderItem");
    if (!f || !refOf)
        return {};
    FileRef ref{};
    // The path is copied into a std::string before Dispose is called, and Dispose runs on success
    // and failure alike.
    const OSErr err = refOf(f, &ref, nullptr);
    std::string path = (err == pluginos::noErr && ref.path) ? ref.path : "";
    pluginos::Dispose(ref);
    return path;
}

// The path an item names (it may not exist yet), from its FileSpec; "" when there is none.
std::string SpecPath(Object *f)
{
    // The service's argument order is the spec first, then the item, which is the reverse of
    // FSRefFromFolderItem.
    auto specOf = pluginkit::Lazy(gFSSpecFromFolderItem, gResolver, "FSSpecFromFolderItem");
    if (!f || !specOf)
        return {};
    FileSpec itemSpec{};
    const OSErr err = specOf(&itemSpec, f);
    std::string path = (err == pluginos::noErr && itemSpec.path) ? itemSpec.path : "";
    pluginos::Dispose(itemSpec);
    return path;
}

// ---- permissions ----

std::uint8_t *PermissionFlags(Object *p)
{
    // Nine bytes, one per flag, each 0 or 1, in the order of gPermissionProperties.
    return reinterpret_cast<std::uint8_t *>(p) + gUnixPermissionsClass.dataOffset;
}

// Flag i is bit (8 - i) of the mode: OwnerRead 0400 down to OtherExecute 01.
Object *NewPermissions(std::uint16_t mode)
{
    // For mode 0755 the nine flags come out 1,1,1,1,0,1,1,0,1; if instance creation fails, the
    // function returns null and sets nothing.
    Object *p = NewInstance("UnixPermissions");
    if (p) {
        std::uint8_t *flags = PermissionFlags(p);
        for (int i = 0; i < 9; ++i)
            flags[i] = static_cast<std::uint8_t>((mode >> (8 - i)) & 1);
    }
    return p;
}

// Clears the nine permission bits and the sticky bit (01777), then sets the flags given;
// setuid, setgid and the file type stay.
void WritePermissions(const std::string &path, Object *permissions)
{
    // Reads the current mode first so that bits outside 01777 survive. An empty path, a failed
    // read, or a read that leaves the permissions group unfilled means nothing is written.
    pluginos::CatalogInfo info{};
    std::uint32_t filled = 0;
    if (path.empty() ||
        pluginos::GetCatalogInfo(path, pluginos::kCatInfoPermissions, &info, &filled) != pluginos::noErr ||
        !(filled & pluginos::kCatInfoPermissions))
        return;
    // For a regular file with mode 0100644 and flags for 0755, this line keeps 0100000 and the
    // loop makes 0100755; any nonzero flag byte counts as set.
    std::uint16_t m = info.mode & static_cast<std::uint16_t>(~0x3FFu);
    const std::uint8_t *flags = PermissionFlags(permissions);
    for (int i = 0; i < 9; ++i)
        if (flags[i])
            m = static_cast<std::uint16_t>(m | (1u << (8 - i)));
    info.mode = m;
    pluginos::SetCatalogInfo(path, pluginos::kCatInfoPermissions, info);
}

// ---- FolderItemInfo ----

struct InfoData
{
    // Catalog groups already asked for; a set bit means catalog holds whatever the last attempt
    // left, so no new fetch is made for that group.
    std::uint32_t fetchedBits;
    char *path; // the item's file reference, or null
    // Filled group by group as Fetch runs, each time with only the bits that were asked for.
    pluginos::CatalogInfo catalog;
    std::uint32_t failedBits; // groups whose last fetch failed: they have no value to give
};
// Ties InfoData to the 228 bytes that gFolderItemInfoClass registers.
static_assert(sizeof(InfoData) <= 228, "instance data must fit the registered size");

InfoData *Info(Object *o)
{
    return reinterpret_cast<InfoData *>(reinterpret_cast<std::uint8_t *>(o) + gFolderItemInfoClass.dataOffset);
}

void Fetch(InfoData *d, std::uint32_t bits)
{
    // With no path, every requested bit is marked failed without asking the catalog. For example,
    // a failed creation-date fetch sets that bit in both masks, so CreationDate then returns nil
    // without asking again.
    const bool ok = d->path && pluginos::GetCatalogInfo(d->path, bits, &d->catalog) == pluginos::noErr;
    if (ok)
        d->failedBits &= ~bits;
    else
        d->failedBits |= bits;
    d->fetchedBits |= bits; // counts as fetched even when the fetch failed
}

// Instance setup is left to InfoConstructor; this class-level constructor does nothing.
void InfoClassConstructor(Object *) {}

// The object holds its file reference as text; it goes with the object.
void InfoClassDestructor(Object *self)
{
    InfoData *d = Info(self);
    std::free(d->path);
    // The pointer is reset after the free so that InfoConstructor or a later destructor call does
    // not free it again.
    d->path = nullptr;
}

void InfoConstructor(Object *self, Object *f, Integer whichInfoHint)
{
    InfoData *d = Info(self);
    // Frees any path the object already holds, so running the constructor again replaces the path
    // instead of keeping the old one.
    std::free(d->path);
    d->path = nullptr;
    // The hint is recorded as fetched before Fetch runs, so hinted groups are fetched now and
    // every other group waits for its first accessor; a hint of 0 defers everything.
    d->fetchedBits = static_cast<std::uint32_t>(whichInfoHint);
    d->failedBits = 0;
    const std::string path = RefPath(f);
    if (!path.empty()) {
        // Copies the path with its terminator; if malloc fails, path stays null and every date
        // reads as nil.
        d->path = static_cast<char *>(std::malloc(path.size() + 1));
        if (d->path)
            std::copy(path.c_str(), path.c_str() + path.size() + 1, d->path);
    }
    Fetch(d, static_cast<std::uint32_t>(whichInfoHint));
}

// A catalog date (UTC, full 64-bit seconds) as a framework Date in local time.
Object *UTCToLocalDate(const pluginos::CatalogDate &date)
{
    Object *result = NewInstance("Date");
    // Without the total-seconds setter, the new Date is returned unset rather than null.
    if (result && gDateTotalSecondsSetter)
        gDateTotalSecondsSetter(result, 0, static_cast<double>(pluginos::UTCToLocalSeconds(date.seconds)));
    return result;
}

// The pointer to member lets the five date accessors share one lazy fetch, each naming its own bit
// and field.
Object *DateOf(Object *self, std::uint32_t bit, pluginos::CatalogDate pluginos::CatalogInfo::*field)
{
    InfoData *d = Info(self);
    if (!(d->fetchedBits & bit))
        Fetch(d, bit);
    // A date that could not be fetched is no date (nil), not 1904-01-01: a caller comparing
    // dates would take a file that is gone for one that never changed.
    if ((d->failedBits & bit) || !d->path)
        return nullptr;
    return UTCToLocalDate(d->catalog.*field);
}

Object *ContentModificationDate(Object *self)
{
    return DateOf(self, pluginos::kCatInfoContentMod, &pluginos::CatalogInfo::contentModDate);
}
Object *CreationDate(Object *self)
{
    return DateOf(self, pluginos::kCatInfoCreateDate, &pluginos::CatalogInfo::createDate);
}
Object *AccessDate(Object *self)
{
    return DateOf(self, pluginos::kCatInfoAccessDate, &pluginos::CatalogInfo::accessDate);
}
Object *BackupDate(Object *self)
{
    return DateOf(self, pluginos::kCatInfoBackupDate, &pluginos::CatalogInfo::backupDate);
}
Object *AttributeModificationDate(Object *self)
{
    return DateOf(self, pluginos::kCatInfoAttrMod, &pluginos::CatalogInfo::attributeModDate);
}

Object *Permissions(Object *self)
{
    InfoData *d = Info(self);
    // Unlike DateOf, this ignores failedBits and path: after a failed fetch, the flags are built
    // from whatever mode the catalog field holds.
    if (!(d->fetchedBits & pluginos::kCatInfoPermissions))
        Fetch(d, pluginos::kCatInfoPermissions);
    return NewPermissions(d->catalog.mode);
}

// ---- the twelve global functions ----

String *GetDesktopComment(Object *f)
{
    // An item without a path, a failed read and an empty comment all return nil rather than an
    // empty String.
    const std::string path = RefPath(f);
    std::string text;
    if (path.empty() || pluginos::GetComment(path, &text) != pluginos::noErr || text.empty())
        return nullptr;
    // UTF-8 -> UTF-16 in host order; malformed bytes become U+FFFD.
    std::u16string units;
    // For example, C3 A9 decodes to U+00E9: c>>5 is 6, so the sequence is two bytes, giving 0x03
    // and then (0x03<<6)|0x29. A four-byte U+1F600 becomes the pair D83D DE00 below.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6 || (c >> 4) == 0xE || (c >> 3) == 0x1E) {
            len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
            cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
            bool ok = i + len <= text.size();
            for (std::size_t k = 1; ok && k < len; ++k) {
                const auto cc = static_cast<unsigned char>(text[i + k]);
                ok = (cc >> 6) == 0x2;
                cp = (cp << 6) | (cc & 0x3F);
            }
            // A bad lead or continuation byte, a truncated tail, a value above U+10FFFF or a
            // surrogate yields U+FFFD and advances one byte, so the bytes that follow are decoded
            // again on their own.
            if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
                cp = 0xFFFD;
                len = 1;
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (cp >> 10));
            units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
        i += len;
    }
    // n is capped at 0x3FFFFFFE units, so the allocation of 2n+2 bytes is at most 0x7FFFFFFE.
    const auto n = static_cast<Integer>(std::min<std::size_t>(units.size(), 0x3FFFFFFE));
    String *s = NewString(nullptr, 2 * n + 2);
    if (!s)
        return nullptr;
    // Units are copied in host byte order from byte 1 on; byte 0 gets only the low byte of the
    // byte count, while length is set to the full 2n.
    std::copy(reinterpret_cast<const unsigned char *>(units.data()),
              reinterpret_cast<const unsigned char *>(units.data()) + 2 * n, s->bytes + 1);
    s->length = 2 * n;
    s->bytes[0] = static_cast<unsigned char>((2 * n) & 0xFF);
    if (auto enc = pluginkit::Lazy(gSetStringEncoding, gResolver, "SetStringEncoding"))
        enc(s, kEncodingUTF16);
    return s;
}

void SetDesktopComment(Object *f, String *value)
{
    // Without a path nothing is written; a nil or empty value writes an empty comment.
    const std::string path = RefPath(f);
    if (path.empty())
        return;
    std::string text;
    if (value && value->length > 0) {
        auto toText = pluginkit::Lazy(gGetStringCFString, gResolver, "GetStringCFString");
        String *utf8 = toText ? toText(value, 0) : nullptr;
        // If the conversion service is missing or fails, the comment is left as it was.
        if (!utf8)
            return;
        text.assign(reinterpret_cast<const char *>(utf8->bytes + 1),
                    static_cast<std::size_t>(std::clamp(utf8->length, 0, utf8->capacity)));
        if (auto unlock = pluginkit::Lazy(gUnlockString, gResolver, "UnlockString"))
            unlock(utf8);
    }
    pluginos::SetComment(path, text);
}

String *GetMacOSClassicDesktopComment(Object *f)
{
    // Uses the spec path and returns at most 255 bytes; with no comment it returns an empty
    // String, not nil.
    unsigned char buffer[256] = {};
    Integer count = 0;
    const std::string path = SpecPath(f);
    std::string text;
    if (!path.empty() && pluginos::GetComment(path, &text) == pluginos::noErr) {
        count = static_cast<Integer>(std::min<std::size_t>(text.size(), sizeof buffer - 1));
        std::copy(text.begin(), text.begin() + count, buffer);
    }
    return NewString(buffer, count);
}

// Finder flags of the item at that path; false when they cannot be read.
bool ReadFlags(const std::string &path, pluginos::CatalogInfo *info)
{
    std::uint32_t filled = 0;
    // Success needs both noErr and the FinderInfo bit in the filled mask.
    return !path.empty() &&
           pluginos::GetCatalogInfo(path, pluginos::kCatInfoFinderInfo, info, &filled) == pluginos::noErr &&
           (filled & pluginos::kCatInfoFinderInfo);
}

Integer GetFolderItemFlags(Object *f)
{
    pluginos::CatalogInfo info{};
    // Returns 0 when the flags cannot be read, which looks the same as an item with no flags set.
    return ReadFlags(SpecPath(f), &info) ? info.finderInfo.flags : 0;
}

Integer GetDesktopLabelNumber(Object *f)
{
    // The label is bits 1 to 3 of the flags: flags 0x000C give (0x000C>>1)&7 = 6.
    return (GetFolderItemFlags(f) >> 1) & 7;
}

void SetDesktopLabelNumber(Object *f, Integer value)
{
    // Out-of-range labels are clamped, 9 to 7 and -1 to 0; label 5 on flags 0x0100 gives 0x010A.
    const Integer label = std::clamp<Integer>(value, 0, 7);
    const std::string path = SpecPath(f);
    pluginos::FinderInfo fi{};
    // This goes through the FinderInfo calls, not the catalog, and unlike SetFolderItemFlags it
    // leaves the parent folder's date alone.
    if (path.empty() || pluginos::GetFileFinderInfo(path, &fi) != pluginos::noErr)
        return;
    fi.flags = static_cast<std::uint16_t>((fi.flags & 0xFFF1) | (label << 1));
    pluginos::SetFileFinderInfo(path, fi);
}

String *GetDocumentType(Object *f)
{
    const std::string path = SpecPath(f);
    pluginos::FinderInfo fi{};
    // The FinderInfo read only gates the call: fi is not used afterwards, but a failed read
    // returns nil before DocumentKind is asked.
    if (path.empty() || pluginos::GetFileFinderInfo(path, &fi) != pluginos::noErr)
        return nullptr;
    const std::string kind = pluginos::DocumentKind(path);
    if (kind.empty())
        return nullptr;
    return NewString(kind.data(), static_cast<Integer>(kind.size()));
}

// Moves a folder's modification date on so that programs watching it notice a change inside;
// within the same second it moves one second further.
void BumpDate(const std::string &folder)
{
    pluginos::CatalogInfo info{};
    std::uint32_t filled = 0;
    // Nothing happens if the folder's date cannot be read; the new date has a zero fraction.
    if (pluginos::GetCatalogInfo(folder, pluginos::kCatInfoContentMod, &info, &filled) != pluginos::noErr ||
        !(filled & pluginos::kCatInfoContentMod))
        return;
    std::int64_t now = pluginos::NowSeconds1904();
    if (now == info.contentModDate.seconds)
        now += 1;
    info.contentModDate = pluginos::CatalogDate{now, 0};
    pluginos::SetCatalogInfo(folder, pluginos::kCatInfoContentMod, info);
}

void SetFolderItemFlags(Object *f, Integer value)
{
    const std::string path = SpecPath(f);
    pluginos::CatalogInfo info{};
    // Reading first stops at items without readable FinderInfo and keeps the rest of finderInfo as
    // it was when the catalog is written back.
    if (!ReadFlags(path, &info))
        return;
    // Only the low 16 bits are kept: 0x12345 is stored as 0x2345.
    info.finderInfo.flags = static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
    if (pluginos::SetCatalogInfo(path, pluginos::kCatInfoFinderInfo, info) != pluginos::noErr)
        return;
    // A volume root has no parent folder to bump, so only other items touch their parent's date,
    // and only after the write succeeded.
    if (!pluginos::IsVolumeRoot(path))
        BumpDate(pluginos::ParentPath(path));
}

// The icon location is packed as the Point keeps it: vertical, then horizontal.
Object *GetDesktopLocation(Object *f)
{
    pluginos::CatalogInfo info{};
    if (!ReadFlags(SpecPath(f), &info))
        return nullptr;
    Object *point = NewInstance("Point");
    if (point) {
        // Writes at gClassOffset, which must equal the Point class's data offset; GeomCore's
        // PointData keeps v then h in the same two slots.
        auto *coords = reinterpret_cast<std::int16_t *>(reinterpret_cast<std::uint8_t *>(point) + gClassOffset);
        coords[0] = info.finderInfo.v;
        coords[1] = info.finderInfo.h;
    }
    return point;
}

void SetDesktopLocation(Object *f, Object *value)
{
    const std::string path = SpecPath(f);
    pluginos::CatalogInfo info{};
    // A nil Point or unreadable FinderInfo means nothing is written; fields other than v and h are
    // written back as they were read.
    if (!value || !ReadFlags(path, &info))
        return;
    const auto *coords = reinterpret_cast<const std::int16_t *>(reinterpret_cast<std::uint8_t *>(value) + gClassOffset);
    info.finderInfo.v = coords[0];
    info.finderInfo.h = coords[1];
    pluginos::SetCatalogInfo(path, pluginos::kCatInfoFinderInfo, info);
}

void SetUnixPermissions(Object *f, Object *permissions)
{
    if (!f || !permissions)
        return;
    // An empty path from RefPath makes WritePermissions return without writing.
    WritePermissions(RefPath(f), permissions);
}

Object *GetUnixPermissions(Object *f)
{
    if (!f)
        return nullptr;
    const std::string path = RefPath(f);
    pluginos::CatalogInfo info{};
    std::uint32_t filled = 0;
    if (path.empty() ||
        pluginos::GetCatalogInfo(path, pluginos::kCatInfoPermissions, &info, &filled) != pluginos::noErr ||
        !(filled & pluginos::kCatInfoPermissions))
        info.mode = 0;
    // Any read failure yields mode 0, so every flag reads false; the result is nil only when f is
    // nil or no instance can be made.
    return NewPermissions(info.mode);
}

// ---- registration records ----

void *const kDirect = pluginkit::DirectStorage();

// Each flag uses kDirect for both getter and setter; the trailing 0 to 8 line up with the flag
// index i in NewPermissions and WritePermissions.
PropertyDefinition gPermissionProperties[] = {
    {0, "OwnerRead", "Boolean", 0, kDirect, kDirect, 0, {}},
    {0, "OwnerWrite", "Boolean", 0, kDirect, kDirect, 1, {}},
    {0, "OwnerExecute", "Boolean", 0, kDirect, kDirect, 2, {}},
    {0, "GroupRead", "Boolean", 0, kDirect, kDirect, 3, {}},
    {0, "GroupWrite", "Boolean", 0, kDirect, kDirect, 4, {}},
    {0, "GroupExecute", "Boolean", 0, kDirect, kDirect, 5, {}},
    {0, "OtherRead", "Boolean", 0, kDirect, kDirect, 6, {}},
    {0, "OtherWrite", "Boolean", 0, kDirect, kDirect, 7, {}},
    {0, "OtherExecute", "Boolean", 0, kDirect, kDirect, 8, {}},
};

// Nine bytes of instance data, one per flag.
ClassDefinition gUnixPermissionsClass = {kInterfaceVersion,
                                         "UnixPermissions",
                                         nullptr,
                                         9,
                                         0,
                                         nullptr,
                                         nullptr,
                                         gPermissionProperties,
                                         std::size(gPermissionProperties),
                                         nullptr,
                                         0,
                                         {},
                                         nullptr,
                                         {}};

// PluginEntry registers each entry on its own, and the text is the signature passed with it.
MethodDefinition pluginMethodArray[] = {
    {Routine(&GetDesktopComment), 0, "GetDesktopComment(f as FolderItem) as String"},
    {Routine(&SetDesktopComment), 0, "SetDesktopComment(f as FolderItem,Value as String)"},
    {Routine(&GetMacOSClassicDesktopComment), 0, "GetMacOSClassicDesktopComment(f as FolderItem) as String"},
    {Routine(&GetDesktopLabelNumber), 0, "GetDesktopLabelNumber(f as FolderItem) as Integer"},
    {Routine(&SetDesktopLabelNumber), 0, "SetDesktopLabelNumber(f as FolderItem, Value as Integer)"},
    {Routine(&GetDocumentType), 0, "GetDocumentType(f as FolderItem) as String"},
    {Routine(&GetFolderItemFlags), 0, "GetFolderItemFlags(f as FolderItem) as Integer"},
    {Routine(&SetFolderItemFlags), 0, "SetFolderItemFlags(f as FolderItem,Value as Integer)"},
    {Routine(&GetDesktopLocation), 0, "GetDesktopLocation(f as FolderItem) as Point"},
    {Routine(&SetDesktopLocation), 0, "SetDesktopLocation(f as FolderItem, Value as Point)"},
    {Routine(&SetUnixPermissions), 0, "SetUnixPermissions(f as FolderItem,permissions as UnixPermissions)"},
    {Routine(&GetUnixPermissions), 0, "GetUnixPermissions(f as FolderItem) as UnixPermissions"},
};

// The constructor plus six accessors; FolderItemInfo declares no properties.
MethodDefinition gInfoMethods[] = {
    {Routine(&InfoConstructor), 0, "FolderItemInfo(f as FolderItem,whichInfoHint as Integer)"},
    {Routine(&ContentModificationDate), 0, "ContentModificationDate() as Date"},
    {Routine(&CreationDate), 0, "CreationDate() as Date"},
    {Routine(&AccessDate), 0, "AccessDate() as Date"},
    {Routine(&BackupDate), 0, "BackupDate() as Date"},
    {Routine(&AttributeModificationDate), 0, "AttributeModificationDate() as Date"},
    {Routine(&Permissions), 0, "Permissions() as UnixPermissions"},
};

// The class-level constructor and destructor routines sit after the 228-byte size; the destructor
// frees the copied path.
ClassDefinition gFolderItemInfoClass = {kInterfaceVersion,
                                        "FolderItemInfo",
                                        nullptr,
                                        228,
                                        0,
                                        Routine(&InfoClassConstructor),
                                        Routine(&InfoClassDestructor),
                                        nullptr,
                                        0,
                                        gInfoMethods,
                                        std::size(gInfoMethods),
                                        {},
                                        nullptr,
                                        {}};

void PluginEntry()
{
    auto version = pluginkit::Resolve<SvcGetFrameworkVersion>(gResolver, "GetFrameworkVersion");
    const double v = version ? version() : 0.0;
    // Here 5.0 itself counts: 5.0 and 5.4 give 28, 5.5 gives 24, and a missing version service
    // reads as 0.0 and gives 24.
    gClassOffset = (v >= 5.0 && v < 5.5) ? 28 : 24;
    gBuildString = pluginkit::Resolve<SvcBuildString>(gResolver, "BuildString");
    gNewInstance = pluginkit::Resolve<SvcNewInstance>(gResolver, "PluginNewInstance");
    gUnlockObject = pluginkit::Resolve<SvcUnlockObject>(gResolver, "UnlockObject");
    gLockObject = pluginkit::Resolve<SvcLockObject>(gResolver, "LockObject");
    gDateTotalSecondsSetter = pluginkit::Resolve<SvcDateTotalSecondsSetter>(gResolver, "dateTotalSecondsSetter");
    // Before 4.0, including when no version is known, services are resolved but nothing is
    // registered.
    if (v < 4.0)
        return;
    // UnixPermissions is registered before the functions and before FolderItemInfo, whose
    // signatures name it; each registration is skipped if its service is missing.
    auto registerClass = pluginkit::Lazy(gRegisterClass, gResolver, "PluginRegisterClass");
    if (registerClass)
        registerClass(&gUnixPermissionsClass);
    for (auto &m : pluginMethodArray)
        if (auto registerMethod = pluginkit::Lazy(gRegisterMethod, gResolver, "PluginRegisterMethod"))
            registerMethod(&m);
    if ((registerClass = pluginkit::Lazy(gRegisterClass, gResolver, "PluginRegisterClass")))
        registerClass(&gFolderItemInfoClass);
}

} // namespace

NAS_PLUGIN_EXPORT void NasPluginMain(Resolver resolver)
{
    // Announces through the host resolver, which is the one every look-up here uses.
    pluginkit::Start(resolver, gResolver, gResolverPPC, pluginkit::AnnounceThrough::Host, &PluginEntry);
}
