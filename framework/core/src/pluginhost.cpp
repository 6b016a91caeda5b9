// The plug-in host: registry of plug-in classes and global functions, the framework services
// that the plug-ins resolve by name, object and string lifetimes, and library loading.
#include "fw/pluginhost.h"

#include "data_utf8.h"
#include "fw/application.h"
#include "fw/descriptorpath.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unordered_map>

namespace fw::plugin {

namespace {

// Allocate stamps this value into every object it makes; ClassOf, Retain and Release ignore any
// object whose tag differs, and Release zeroes the tag before freeing the memory.
constexpr std::uint32_t kObjectTag = 0x4E41534Fu; // marks objects made by this host
// Room past every object's instance data: a plug-in that assumes a 28-byte header (framework
// versions 5.0 to 5.5) writes 4 bytes further than the class asked for.
constexpr std::size_t kInstanceSlack = 16;

} // namespace

// A class as the host keeps it: registered by a plug-in or built in.
struct HostClass
{
    std::string name;
    // Stays null for the built-in classes, so ClassRecord returns null for them.
    ClassDefinition *def = nullptr;
    // Bytes of instance data that follow the object header; Allocate adds the slack on top of
    // this.
    std::size_t dataSize = 0;
    // Both routines take the object itself; built-in classes have no constructor, and only
    // FolderItem and MemoryBlock have a destructor.
    void (*ctor)(Object *) = nullptr;
    void (*dtor)(Object *) = nullptr;
    std::vector<std::string> interfaces;
    // InterfaceRoutine scans this list in definition order and returns the first routine whose
    // name matches.
    std::vector<std::pair<std::string, void *>> methods; // routine name (before "(" or " "), routine
    // The transparent comparator lets FindProperty and LookupProperty search with a string_view
    // without building a std::string.
    std::map<std::string, PropertyInfo, std::less<>> properties;
};

struct PluginHost::Impl
{
    // Plug-ins read this through the GetFrameworkVersion service; SetFrameworkVersion changes it
    // per host.
    double version = kHostFrameworkVersion;
    // Service names that ResolveService answers with null while this host is the active one.
    std::set<std::string, std::less<>> hidden;
    // Keyed by class name; RegisterClass ignores a second class of the same name, so the first
    // registration wins.
    std::map<std::string, std::unique_ptr<HostClass>, std::less<>> classes;
    // One flat table of routine addresses: global declarations as given, plus "Class.declaration",
    // "Class.__init", "Class.__exit", "Class.Property.Get" and "Class.Property.Set"; emplace keeps
    // the first address for a key.
    std::unordered_map<std::string, void *> names;
    std::vector<LoadedLibrary> libraries;
    // Points at the last entry of libraries only while RunEntry runs an entry point, so
    // registrations made during that call are recorded on that library.
    LoadedLibrary *loading = nullptr;
    bool programPluginsLoaded = false;
};

namespace {

// Null means Active falls back to the Default host.
PluginHost *g_active = nullptr;

// Returns null both for a null pointer and for memory this host did not allocate, so callers need
// no separate check.
HostClass *ClassOf(const Object *o)
{
    if (!o || o->tag != kObjectTag)
        return nullptr;
    return static_cast<HostClass *>(o->classInfo);
}

// Compares by class name; names are unique in the registry, so this identifies the class.
bool IsClass(const Object *o, std::string_view name)
{
    const HostClass *c = ClassOf(o);
    return c && c->name == name;
}

// Instance data starts right after the fixed header; RegisterClass writes the same offset into
// each plug-in's dataOffset, so host and plug-in agree on where it begins.
std::uint8_t *Data(Object *o)
{
    return reinterpret_cast<std::uint8_t *>(o) + kObjectHeaderSize;
}

// ---- built-in classes ----

struct FolderItemData
{
    // Owned heap string, deleted by FolderItemDestroy; it stays null until NewFolderItem sets it.
    std::string *path;
};
struct DateData
{
    std::int64_t seconds;
};
struct MemoryBlockData
{
    std::uint8_t *bytes;
    // Byte count as given to NewMemoryBlock, even though a zero-size block still holds one
    // allocated byte.
    std::int64_t size;
};

// Release calls this when the count reaches zero; nulling the pointer leaves no dangling value in
// the instance data.
void FolderItemDestroy(Object *o)
{
    auto *d = reinterpret_cast<FolderItemData *>(Data(o));
    delete d->path;
    d->path = nullptr;
}

// The buffer came from calloc in NewMemoryBlock, so it is released with free.
void MemoryBlockDestroy(Object *o)
{
    auto *d = reinterpret_cast<MemoryBlockData *>(Data(o));
    std::free(d->bytes);
    d->bytes = nullptr;
    d->size = 0;
}

// Built-ins get no constructor, definition, interfaces or properties; their instance data starts
// zeroed because Allocate uses calloc.
void AddBuiltin(PluginHost::Impl &impl, const char *name, std::size_t size, void (*dtor)(Object *))
{
    auto c = std::make_unique<HostClass>();
    c->name = name;
    c->dataSize = size;
    c->dtor = dtor;
    impl.classes.emplace(name, std::move(c));
}

// Example: with dataSize 8, the block holds kObjectHeaderSize + 8 + 16 bytes, all zero. The caller
// owns the single reference, and the constructor runs only after classInfo and tag are set, so it
// may use ClassOf and Data.
Object *Allocate(HostClass *c)
{
    void *mem = std::calloc(1, kObjectHeaderSize + c->dataSize + kInstanceSlack);
    if (!mem)
        return nullptr;
    auto *o = static_cast<Object *>(mem);
    o->classInfo = c;
    o->refCount = 1;
    o->tag = kObjectTag;
    // Built-in classes have no constructor and rely on the zero fill alone.
    if (c->ctor)
        c->ctor(o);
    return o;
}

void Retain(Object *o)
{
    // Untagged pointers, including null, are ignored rather than counted.
    if (o && o->tag == kObjectTag)
        ++o->refCount;
}

void Release(Object *o)
{
    if (!o || o->tag != kObjectTag)
        return;
    // Objects still referenced elsewhere keep living; only the last Release runs the destructor.
    if (--o->refCount > 0)
        return;
    HostClass *c = ClassOf(o);
    if (c && c->dtor)
        c->dtor(o);
    o->tag = 0;
    std::free(o);
}

// ---- strings ----

String *MakeString(const void *src, Integer length, std::uint32_t encoding)
{
    // A negative length is treated as an empty string instead of failing.
    if (length < 0)
        length = 0;
    const std::size_t cap = static_cast<std::size_t>(length);
    // One block holds the header, a leading length byte, the text and a trailing zero. Example:
    // length 5 gives sizeof(String) + 7 bytes, with bytes[0] = 5, the text in bytes[1] to bytes[5]
    // and bytes[6] = 0 from calloc.
    auto *s = static_cast<String *>(std::calloc(1, sizeof(String) + cap + 2));
    if (!s)
        return nullptr;
    s->refCount = 1;
    s->encoding = encoding;
    s->length = length;
    s->capacity = length;
    // The text lives in the same allocation right after the header, so ReleaseString frees both
    // with one call.
    s->bytes = reinterpret_cast<unsigned char *>(s + 1);
    // Only the low 8 bits fit in this byte: length 300 stores 44 here, while s->length keeps the
    // full value that every reader of this file uses.
    s->bytes[0] = static_cast<unsigned char>(length & 0xFF);
    if (src && length > 0)
        std::memcpy(s->bytes + 1, src, cap);
    return s;
}

void ReleaseString(String *s)
{
    // Unlike Release there is no tag check: any non-null pointer is taken to be a String made by
    // MakeString.
    if (s && --s->refCount <= 0)
        std::free(s);
}

// Reads 16-bit units in native byte order through memcpy, so the input may have any alignment; an
// odd trailing byte is ignored.
std::string Utf16ToUtf8(const unsigned char *p, std::size_t bytes)
{
    std::string out;
    const std::size_t units = bytes / 2;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint16_t u;
        std::memcpy(&u, p + 2 * i, 2);
        std::uint32_t cp = u;
        // A high surrogate followed by a low one makes one code point. Example: D83D then DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both units are consumed.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            std::uint16_t lo;
            std::memcpy(&lo, p + 2 * (i + 1), 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                cp = 0x10000 + ((u - 0xD800u) << 10) + (lo - 0xDC00u);
                ++i;
            } else {
                // The unpaired high surrogate becomes U+FFFD, and the next unit is then handled on
                // its own in the following pass.
                cp = 0xFFFD;
            }
        } else if (u >= 0xD800 && u < 0xE000) {
            // A lone low surrogate, or a high surrogate in the last unit, also becomes U+FFFD.
            cp = 0xFFFD;
        }
        utf8::Append(out, static_cast<char32_t>(cp));
    }
    return out;
}

// ---- memory handles ----

struct HandleTable
{
    // Each handle owns its bytes in a vector; no service resizes a block, so the data address
    // stays put until DisposeHandle.
    std::map<Integer, std::vector<std::uint8_t>> blocks;
    // Starts at 1 and only grows, so 0 is never a live handle and SvcNewHandleImpl can use it for
    // failure; ids are never reused.
    Integer next = 1;
};

HandleTable &Handles()
{
    // One table for the whole process, shared by every host.
    static HandleTable table;
    return table;
}

// ---- services ----

PluginHost::Impl &ActiveImpl()
{
    return *PluginHost::Active().impl();
}

// Recorded on the library whose entry point is running; a call at any other time is dropped.
void SvcRegisterPluginVersionImpl(Integer v)
{
    auto &impl = ActiveImpl();
    if (impl.loading)
        impl.loading->announcedVersion = v;
}

// Registrations always go to the active host, which RunEntry sets before calling an entry point.
void SvcRegisterClassImpl(ClassDefinition *def)
{
    PluginHost::Active().RegisterClass(def);
}
void SvcRegisterMethodImpl(MethodDefinition *def)
{
    PluginHost::Active().RegisterGlobal(def);
}

Object *SvcNewInstanceImpl(const char *name)
{
    if (!name)
        return nullptr;
    return PluginHost::Active().NewInstance(name);
}

void *SvcGetInterfaceRoutineImpl(Object *o, const char *iface, const char *method)
{
    if (!o || !iface || !method)
        return nullptr;
    return PluginHost::Active().InterfaceRoutine(o, iface, method);
}

// The new object's single reference is handed to the plug-in through release.
Object *SvcNewMemoryBlockImpl(Integer size)
{
    if (size < 0)
        return nullptr;
    return NewMemoryBlock(static_cast<std::size_t>(size)).release();
}

void *SvcMemoryBlockGetPtrImpl(Object *o)
{
    return MemoryBlockPtr(o);
}

Integer SvcMemoryBlockGetSizeImpl(Object *o)
{
    // Clamps so a block larger than Integer can hold reports the largest Integer rather than a
    // wrapped value.
    return static_cast<Integer>(std::min<std::size_t>(MemoryBlockSize(o), std::numeric_limits<Integer>::max()));
}

// The property parameter is unused; objects other than Date are left untouched.
void SvcDateTotalSecondsSetterImpl(Object *o, std::intptr_t, double seconds)
{
    if (IsClass(o, "Date"))
        reinterpret_cast<DateData *>(Data(o))->seconds = DoubleToInt64(seconds);
}

// The encoding stays unknown until the plug-in calls SetStringEncoding.
String *SvcBuildStringImpl(const void *src, Integer length)
{
    return MakeString(src, length, kEncodingUnknown);
}
void SvcLockObjectImpl(Object *o)
{
    Retain(o);
}
void SvcUnlockObjectImpl(Object *o)
{
    Release(o);
}
void SvcUnlockStringImpl(String *s)
{
    ReleaseString(s);
}

// Null both for other classes and for a FolderItem whose path was never set.
const std::string *PathOf(Object *o)
{
    if (!IsClass(o, "FolderItem"))
        return nullptr;
    return reinterpret_cast<FolderItemData *>(Data(o))->path;
}

// A NUL-terminated copy from malloc, owned by the receiver; null when allocation fails.
char *Dup(const std::string &s)
{
    auto *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Only the stored path is copied; unlike FSRefFromFolderItem, nothing checks that the file exists.
Integer SvcFSSpecFromFolderItemImpl(FileSpec *out, Object *item)
{
    const std::string *path = PathOf(item);
    if (!out || !path || path->empty())
        return kParamErr;
    out->path = Dup(*path);
    return out->path ? kNoErr : kParamErr;
}

// An existing item gives its full path; a missing one whose parent directory exists gives that
// parent in out and the leaf in name, when name is supplied.
Integer SvcFSRefFromFolderItemImpl(Object *item, FileRef *out, LeafName *name)
{
    const std::string *path = PathOf(item);
    if (!out || !path || path->empty())
        return kParamErr;
    struct stat st
    {
    };
    // A descriptor's own path names an open file: it exists as long as the descriptor is open.
    const auto held = ParseDescriptorPath(*path);
    // With no remaining part, fcntl only checks that the descriptor is open; otherwise fstatat
    // looks up the rest relative to it without following a final symlink.
    int rc = -1;
    if (held)
        rc = held->rest.empty() ? ::fcntl(held->fd, F_GETFD)
                                : ::fstatat(held->fd, held->rest.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    // Ordinary paths, and descriptor paths whose descriptor is closed, fall back to lstat, so a
    // dangling symlink still counts as existing.
    if (!held || (rc == -1 && errno == EBADF))
        rc = ::lstat(path->c_str(), &st);
    if (rc != -1) {
        out->path = Dup(*path);
        return out->path ? kNoErr : kParamErr;
    }
    // Without a leaf-name output there is no way to describe an item that does not exist yet.
    if (!name)
        return kFnfErr;
    // Example: "/tmp/a/new.txt" with /tmp/a a directory gives out->path "/tmp/a" and name
    // "new.txt".
    std::filesystem::path p{*path};
    std::string parent = p.parent_path().string();
    std::string leaf = p.filename().string();
    // A path ending in a separator has an empty filename, and a bare leaf has no parent; both
    // count as not found.
    if (parent.empty() || leaf.empty())
        return kFnfErr;
    // stat follows symlinks, so a symlink to a directory is accepted as the parent.
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return kDirNFErr;
    out->path = Dup(parent);
    name->bytes = Dup(leaf);
    return (out->path && name->bytes) ? kNoErr : kParamErr;
}

double SvcGetFrameworkVersionImpl()
{
    return ActiveImpl().version;
}

void SvcSetStringEncodingImpl(String *s, std::uint32_t encoding)
{
    if (s)
        s->encoding = encoding;
}

// Returns a new UTF-8 string with a single reference owned by the caller; the second argument is
// ignored, and non-UTF-16 text is copied byte for byte.
String *SvcGetStringCFStringImpl(String *s, Integer)
{
    if (!s)
        return nullptr;
    // Keeps the read inside the allocated text even if length is negative or exceeds capacity.
    const Integer len = std::clamp(s->length, 0, s->capacity);
    std::string text = s->encoding == kEncodingUTF16
                           ? Utf16ToUtf8(s->bytes + 1, static_cast<std::size_t>(len))
                           : std::string(reinterpret_cast<char *>(s->bytes + 1), static_cast<std::size_t>(len));
    return MakeString(text.data(), static_cast<Integer>(text.size()), kEncodingUTF8);
}

// The new block is zero-filled; a negative size yields 0, which is never a valid handle.
Integer SvcNewHandleImpl(Integer size)
{
    if (size < 0)
        return 0;
    auto &t = Handles();
    const Integer id = t.next++;
    t.blocks[id].assign(static_cast<std::size_t>(size), 0);
    return id;
}

// Disposing an unknown or already disposed handle does nothing.
void SvcDisposeHandleImpl(Integer h)
{
    Handles().blocks.erase(h);
}
// Bound to HLock and HUnlock: blocks never move, so there is nothing to pin.
void SvcHandleNoOpImpl(Integer) {}

Integer SvcGetHandleSizeImpl(Integer h)
{
    auto &b = Handles().blocks;
    auto it = b.find(h);
    // -1 tells an unknown handle apart from a live block of size zero.
    return it == b.end() ? -1 : static_cast<Integer>(it->second.size());
}

void *SvcHandleDataImpl(Integer h)
{
    auto &b = Handles().blocks;
    auto it = b.find(h);
    if (it == b.end())
        return nullptr;
    // A zero-size block still has an address.
    static std::uint8_t empty = 0;
    // Returns the same static byte for every empty block, so callers get a non-null pointer they
    // must not write past.
    return it->second.empty() ? &empty : it->second.data();
}

// Declared ahead because ServiceTable lists the resolver among its own services.
void *ResolveService(const char *name);

// Converts a function pointer to void *, the form in which every service and routine address is
// stored.
template <class F> void *Addr(F f)
{
    return reinterpret_cast<void *>(f);
}

const std::unordered_map<std::string_view, void *> &ServiceTable()
{
    // Built once on first use; the keys are views of string literals, so they stay valid for the
    // life of the map. "ResolverPPC" hands a plug-in the resolver itself.
    static const std::unordered_map<std::string_view, void *> table{
        {"ResolverPPC", Addr(&ResolveService)},
        {"RegisterPluginVersion", Addr(&SvcRegisterPluginVersionImpl)},
        {"PluginRegisterClass", Addr(&SvcRegisterClassImpl)},
        {"PluginRegisterMethod", Addr(&SvcRegisterMethodImpl)},
        {"PluginNewInstance", Addr(&SvcNewInstanceImpl)},
        {"GetInterfaceRoutine", Addr(&SvcGetInterfaceRoutineImpl)},
        {"newMemoryBlock", Addr(&SvcNewMemoryBlockImpl)},
        {"memoryBlockGetPtr", Addr(&SvcMemoryBlockGetPtrImpl)},
        {"memoryBlockGetSize", Addr(&SvcMemoryBlockGetSizeImpl)},
        {"dateTotalSecondsSetter", Addr(&SvcDateTotalSecondsSetterImpl)},
        {"BuildString", Addr(&SvcBuildStringImpl)},
        {"LockObject", Addr(&SvcLockObjectImpl)},
        {"UnlockObject", Addr(&SvcUnlockObjectImpl)},
        {"UnlockString", Addr(&SvcUnlockStringImpl)},
        {"FSSpecFromFolderItem", Addr(&SvcFSSpecFromFolderItemImpl)},
        {"FSRefFromFolderItem", Addr(&SvcFSRefFromFolderItemImpl)},
        {"GetFrameworkVersion", Addr(&SvcGetFrameworkVersionImpl)},
        {"SetStringEncoding", Addr(&SvcSetStringEncodingImpl)},
        {"GetStringCFString", Addr(&SvcGetStringCFStringImpl)},
        {"NewHandle", Addr(&SvcNewHandleImpl)},
        {"DisposeHandle", Addr(&SvcDisposeHandleImpl)},
        {"GetHandleSize", Addr(&SvcGetHandleSizeImpl)},
        {"HLock", Addr(&SvcHandleNoOpImpl)},
        {"HUnlock", Addr(&SvcHandleNoOpImpl)},
        {"HandleData", Addr(&SvcHandleDataImpl)},
    };
    return table;
}

void *ResolveService(const char *name)
{
    if (!name)
        return nullptr;
    const std::string_view n{name};
    // Hiding is checked against whichever host is active at lookup time, not the one that built
    // the table.
    if (ActiveImpl().hidden.count(n))
        return nullptr;
    const auto &t = ServiceTable();
    auto it = t.find(n);
    return it == t.end() ? nullptr : it->second;
}

// ---- direct-storage accessors, bound for direct-storage property names ----

Boolean DirectBooleanGet(Object *o, std::intptr_t param)
{
    // param is a byte offset into the instance data; any non-zero byte reads as true.
    return o && Data(o)[param] ? 1 : 0;
}
void DirectBooleanSet(Object *o, std::intptr_t param, Boolean v)
{
    if (o)
        Data(o)[param] = v ? 1 : 0;
}
Integer DirectIntegerGet(Object *o, std::intptr_t param)
{
    Integer v = 0;
    // memcpy lets the field sit at any offset, aligned or not.
    if (o)
        std::memcpy(&v, Data(o) + param, sizeof v);
    return v;
}
void DirectIntegerSet(Object *o, std::intptr_t param, Integer v)
{
    if (o)
        std::memcpy(Data(o) + param, &v, sizeof v);
}
double DirectDoubleGet(Object *o, std::intptr_t param)
{
    double v = 0;
    if (o)
        std::memcpy(&v, Data(o) + param, sizeof v);
    return v;
}
void DirectDoubleSet(Object *o, std::intptr_t param, double v)
{
    if (o)
        std::memcpy(Data(o) + param, &v, sizeof v);
}

// Example: "Area(w As Double) As Double" gives "Area", "Count As Integer" gives "Count", and a
// declaration with neither "(" nor a space is kept whole.
std::string RoutineName(const std::string &declaration)
{
    const auto cut = declaration.find_first_of("( ");
    return cut == std::string::npos ? declaration : declaration.substr(0, cut);
}

// Empty items are dropped but spaces are kept: "A,,B," gives A and B, while "A, B" gives "A" and "
// B", which would not match "B" in InterfaceRoutine.
std::vector<std::string> SplitInterfaces(const char *list)
{
    std::vector<std::string> out;
    if (!list)
        return out;
    std::string cur;
    for (const char *p = list; *p; ++p) {
        if (*p == ',') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// Copies the PropertyInfo out, so callers hold no reference into the registry.
bool FindProperty(Object *obj, std::string_view property, PropertyInfo *out)
{
    const HostClass *c = ClassOf(obj);
    if (!c)
        return false;
    auto it = c->properties.find(property);
    if (it == c->properties.end())
        return false;
    *out = it->second;
    return true;
}

// Searches the file for the entry point name followed by its terminating NUL, the form a symbol
// name takes in the file's string tables.
bool MentionsEntryPoint(const std::string &path)
{
    std::ifstream in{path, std::ios::binary};
    if (!in)
        return false;
    const std::string needle = std::string{kEntryPointName} + '\0';
    std::string window;
    char buf[65536];
    // The second condition handles the last, partial read, where read fails but gcount still
    // reports bytes.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        window.append(buf, static_cast<std::size_t>(in.gcount()));
        if (window.find(needle) != std::string::npos)
            return true;
        // Keeps only the last needle.size() bytes, so a match split across two reads is still
        // found. Example: a 10-byte needle after a full 65536-byte read erases 65526 bytes.
        window.erase(0, window.size() > needle.size() ? window.size() - needle.size() : 0);
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ObjectRef / StringRef
// ---------------------------------------------------------------------------------------------

ObjectRef ObjectRef::Adopt(Object *o)
{
    // Takes over a reference the caller already owns without adding one.
    return ObjectRef{o};
}
ObjectRef ObjectRef::Retain(Object *o)
{
    fw::plugin::Retain(o);
    return ObjectRef{o};
}
ObjectRef::ObjectRef(const ObjectRef &other) : obj_{other.obj_}
{
    fw::plugin::Retain(obj_);
}
ObjectRef::ObjectRef(ObjectRef &&other) noexcept : obj_{other.obj_}
{
    other.obj_ = nullptr;
}
// By-value parameter and swap: the old object is released when the parameter is destroyed, which
// also covers self-assignment.
ObjectRef &ObjectRef::operator=(ObjectRef other) noexcept
{
    std::swap(obj_, other.obj_);
    return *this;
}
ObjectRef::~ObjectRef()
{
    Release(obj_);
}
// Hands the reference out without releasing it; the caller then owns it.
Object *ObjectRef::release()
{
    Object *o = obj_;
    obj_ = nullptr;
    return o;
}
void ObjectRef::reset()
{
    Release(obj_);
    obj_ = nullptr;
}

StringRef StringRef::Adopt(String *s)
{
    return StringRef{s};
}
// No tag check here: any non-null pointer is treated as a String.
StringRef StringRef::Retain(String *s)
{
    if (s)
        ++s->refCount;
    return StringRef{s};
}
StringRef::StringRef(const StringRef &other) : str_{other.str_}
{
    if (str_)
        ++str_->refCount;
}
StringRef::StringRef(StringRef &&other) noexcept : str_{other.str_}
{
    other.str_ = nullptr;
}
StringRef &StringRef::operator=(StringRef other) noexcept
{
    std::swap(str_, other.str_);
    return *this;
}
StringRef::~StringRef()
{
    ReleaseString(str_);
}
String *StringRef::release()
{
    String *s = str_;
    str_ = nullptr;
    return s;
}
void StringRef::reset()
{
    ReleaseString(str_);
    str_ = nullptr;
}
// Raw bytes with no encoding conversion; see GetStringCFString for UTF-16 input.
std::string StringRef::bytes() const
{
    return ToStdString(str_);
}
std::uint32_t StringRef::encoding() const
{
    return str_ ? str_->encoding : kEncodingUnknown;
}

// ---------------------------------------------------------------------------------------------
// PluginHost
// ---------------------------------------------------------------------------------------------

PluginHost::PluginHost() : d{std::make_unique<Impl>()}
{
    // Registered before any plug-in can load, so a plug-in class reusing one of these names is
    // ignored by RegisterClass.
    AddBuiltin(*d, "FolderItem", sizeof(FolderItemData), &FolderItemDestroy);
    AddBuiltin(*d, "Date", sizeof(DateData), nullptr);
    AddBuiltin(*d, "MemoryBlock", sizeof(MemoryBlockData), &MemoryBlockDestroy);
}

PluginHost::~PluginHost()
{
    // Leaves Active falling back to Default instead of pointing at a destroyed host.
    if (g_active == this)
        g_active = nullptr;
    // Libraries stay loaded: objects and cached addresses may still point into them.
}

PluginHost &PluginHost::Default()
{
    // Created on first use; RuntimeInitExternalClasses and RuntimeLookupPluginEntrypoint always
    // use this host, whichever is active.
    static PluginHost host;
    return host;
}

PluginHost &PluginHost::Active()
{
    return g_active ? *g_active : Default();
}
void PluginHost::MakeActive()
{
    g_active = this;
}
void PluginHost::SetFrameworkVersion(double v)
{
    d->version = v;
}
double PluginHost::FrameworkVersion() const
{
    return d->version;
}
// Takes effect for every later resolver call made while this host is the active one.
void PluginHost::HideService(const std::string &serviceName)
{
    d->hidden.insert(serviceName);
}
Resolver PluginHost::GetResolver()
{
    return &ResolveService;
}
const std::vector<LoadedLibrary> &PluginHost::Libraries() const
{
    return d->libraries;
}

bool PluginHost::LoadLibrary(const std::string &path, std::string *error)
{
    // RTLD_NOW makes unresolved symbols fail here rather than on first call, and RTLD_LOCAL keeps
    // one plug-in's symbols from binding to another's.
    void *h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (error)
            *error = ::dlerror();
        return false;
    }
    auto entry = reinterpret_cast<EntryPoint>(::dlsym(h, kEntryPointName));
    if (!entry) {
        if (error)
            *error = path + ": no entry point " + kEntryPointName;
        ::dlclose(h);
        return false;
    }
    // The record is added before the entry point runs, so the classes and functions it registers
    // are attached to it; no check is made for a path already loaded.
    d->libraries.push_back(LoadedLibrary{path, h, 0, {}, {}});
    RunEntry(entry);
    return true;
}

// For entry points linked into the program: the record has a label instead of a path and no
// library handle.
void PluginHost::LoadEntryPoint(EntryPoint entry, const std::string &label)
{
    if (!entry)
        return;
    d->libraries.push_back(LoadedLibrary{label, nullptr, 0, {}, {}});
    RunEntry(entry);
}

// Leaves this host active afterwards; loading is cleared so later registrations are attributed to
// no library.
void PluginHost::RunEntry(EntryPoint entry)
{
    MakeActive();
    // Nothing may add to libraries while the entry point runs, since that could move the record
    // this pointer addresses.
    d->loading = &d->libraries.back();
    entry(&ResolveService);
    d->loading = nullptr;
}

int PluginHost::LoadLibrariesFrom(const std::string &folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> files;
    // An error while listing the folder simply ends the scan; a missing folder loads nothing.
    for (fs::directory_iterator it{folder, ec}, end; !ec && it != end; it.increment(ec)) {
        const fs::path &p = it->path();
        if (p.extension() == ".so" && it->is_regular_file(ec))
            files.push_back(p.string());
    }
    // Sorted by path so the load order is fixed; with first-wins registration, that order decides
    // which of two same-named classes or functions is kept.
    std::sort(files.begin(), files.end());
    int loaded = 0;
    for (const auto &f : files) {
        const bool already =
            std::any_of(d->libraries.begin(), d->libraries.end(), [&](const LoadedLibrary &l) { return l.path == f; });
        // Only files that name the entry point are opened, so that other shared libraries of the
        // folder never run their start-up code in this process.
        if (already || !MentionsEntryPoint(f))
            continue;
        std::string error;
        if (LoadLibrary(f, &error))
            ++loaded;
        else
            std::fprintf(stderr, "plug-in library not loaded: %s\n", error.c_str());
    }
    return loaded;
}

void PluginHost::LoadProgramPlugins()
{
    // The flag is set before loading, so a call made while the plug-ins are loading returns at
    // once.
    if (d->programPluginsLoaded)
        return;
    d->programPluginsLoaded = true;
    const std::string folder = fw::ProgramFolder();
    LoadLibrariesFrom(folder);
    // The program folder is scanned first, so its libraries win name clashes with those in the
    // plugins subfolder.
    LoadLibrariesFrom((std::filesystem::path{folder} / "plugins").string());
}

void PluginHost::RegisterClass(ClassDefinition *def)
{
    // A class whose name is already registered is skipped entirely, including its methods and
    // properties.
    if (!def || !def->className || d->classes.count(std::string_view{def->className}))
        return;
    // Written back into the plug-in's own definition so its code finds instance data at the offset
    // Data uses.
    def->dataOffset = kObjectHeaderSize;
    auto c = std::make_unique<HostClass>();
    c->name = def->className;
    c->def = def;
    c->dataSize = def->instanceDataSize;
    c->ctor = reinterpret_cast<void (*)(Object *)>(def->classConstructor);
    c->dtor = reinterpret_cast<void (*)(Object *)>(def->classDestructor);
    c->interfaces = SplitInterfaces(def->interfaceNames);
    // Example: class "Shape" with method "Area(w As Double)" adds the name "Shape.Area(w As
    // Double)", while methods keeps just "Area".
    const std::string prefix = c->name + ".";
    if (c->ctor)
        d->names.emplace(prefix + "__init", def->classConstructor);
    if (c->dtor)
        d->names.emplace(prefix + "__exit", def->classDestructor);
    for (std::uintptr_t i = 0; def->methods && i < def->methodCount; ++i) {
        const MethodDefinition &m = def->methods[i];
        if (!m.declaration)
            continue;
        const std::string decl{m.declaration};
        // Kept even without a routine, so InterfaceRoutine can match the name and return null.
        c->methods.emplace_back(RoutineName(decl), m.routine);
        if (m.routine)
            d->names.emplace(prefix + decl, m.routine);
    }
    for (std::uintptr_t i = 0; def->properties && i < def->propertyCount; ++i) {
        const PropertyDefinition &p = def->properties[i];
        if (!p.propertyName)
            continue;
        PropertyInfo info;
        info.className = c->name;
        info.name = p.propertyName;
        info.typeName = p.typeName ? p.typeName : "";
        info.getter = p.getter;
        info.setter = p.setter;
        info.param = p.param;
        void *get = p.getter;
        void *set = p.setter;
        // For a direct property the plug-in's own getter and setter are replaced in the name table
        // by the host's accessors for Boolean, Integer and Double; other types get no Get or Set
        // entry at all.
        if (info.direct()) {
            get = set = nullptr;
            if (info.typeName == "Boolean") {
                get = Addr(&DirectBooleanGet);
                set = Addr(&DirectBooleanSet);
            } else if (info.typeName == "Integer") {
                get = Addr(&DirectIntegerGet);
                set = Addr(&DirectIntegerSet);
            } else if (info.typeName == "Double") {
                get = Addr(&DirectDoubleGet);
                set = Addr(&DirectDoubleSet);
            }
        }
        if (get)
            d->names.emplace(prefix + info.name + ".Get", get);
        if (set)
            d->names.emplace(prefix + info.name + ".Set", set);
        // emplace keeps the first property of a given name.
        c->properties.emplace(info.name, info);
    }
    // Registration outside an entry point is still kept, just not attributed to a library.
    if (d->loading)
        d->loading->classes.push_back(c->name);
    d->classes.emplace(c->name, std::move(c));
}

void PluginHost::RegisterGlobal(MethodDefinition *def)
{
    if (!def || !def->declaration || !def->routine)
        return;
    const std::string decl{def->declaration};
    // The whole declaration is the key; a duplicate keeps the first routine and is not recorded on
    // the loading library.
    if (!d->names.emplace(decl, def->routine).second)
        return;
    if (d->loading)
        d->loading->functions.push_back(decl);
}

void *PluginHost::Lookup(std::string_view name) const
{
    // The unordered_map has no heterogeneous lookup, so the view is copied into a string first.
    auto it = d->names.find(std::string{name});
    return it == d->names.end() ? nullptr : it->second;
}

bool PluginHost::LookupProperty(std::string_view className, std::string_view property, PropertyInfo *out) const
{
    auto it = d->classes.find(className);
    if (it == d->classes.end())
        return false;
    auto p = it->second->properties.find(property);
    if (p == it->second->properties.end())
        return false;
    if (out)
        *out = p->second;
    return true;
}

std::vector<std::string> PluginHost::Names() const
{
    std::vector<std::string> out;
    out.reserve(d->names.size());
    for (const auto &[k, v] : d->names)
        out.push_back(k);
    // Sorted because iteration order of the unordered_map is unspecified.
    std::sort(out.begin(), out.end());
    return out;
}

bool PluginHost::HasClass(std::string_view className) const
{
    return d->classes.count(className) != 0;
}

const ClassDefinition *PluginHost::ClassRecord(std::string_view className) const
{
    auto it = d->classes.find(className);
    return it == d->classes.end() ? nullptr : it->second->def;
}

Object *PluginHost::NewInstance(std::string_view className)
{
    auto it = d->classes.find(className);
    if (it == d->classes.end())
        return nullptr;
    // Null for an unknown class; otherwise the caller owns the single reference.
    return Allocate(it->second.get());
}

void *PluginHost::InterfaceRoutine(Object *obj, std::string_view iface, std::string_view method) const
{
    const HostClass *c = ClassOf(obj);
    // The class must list the interface, otherwise no method is returned even if the name exists.
    if (!c || std::find(c->interfaces.begin(), c->interfaces.end(), iface) == c->interfaces.end())
        return nullptr;
    for (const auto &[name, routine] : c->methods)
        if (name == method)
            return routine;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Program-side lookup
// ---------------------------------------------------------------------------------------------

void RuntimeInitExternalClasses()
{
    PluginHost::Default().LoadProgramPlugins();
}

void **RuntimeAllocatePluginEntrypointsTable(int count)
{
    if (count < 0)
        count = 0;
    // Lives until the process ends, as the program's table must.
    static std::vector<std::unique_ptr<void *[]>> tables;
    // make_unique of an array value-initializes, so all count + 1 slots start null. Example: count
    // 3 gives 4 slots. Tables are kept until the process ends.
    tables.push_back(std::make_unique<void *[]>(static_cast<std::size_t>(count) + 1));
    return tables.back().get();
}

void *RuntimeLookupPluginEntrypoint(const char *name)
{
    if (!name)
        return nullptr;
    PluginHost &host = PluginHost::Default();
    // Loads the program's plug-ins on the first lookup, so the program need not call
    // RuntimeInitExternalClasses first.
    host.LoadProgramPlugins();
    return host.Lookup(name);
}

// ---------------------------------------------------------------------------------------------
// Objects and values
// ---------------------------------------------------------------------------------------------

ObjectRef NewObject(const std::string &className)
{
    // An unknown class gives an empty reference.
    return ObjectRef::Adopt(PluginHost::Active().NewInstance(className));
}

bool IsA(Object *obj, std::string_view className)
{
    return IsClass(obj, className);
}

std::string ClassNameOf(Object *obj)
{
    const HostClass *c = ClassOf(obj);
    return c ? c->name : std::string{};
}

std::uint8_t *InstanceData(Object *obj)
{
    return obj ? Data(obj) : nullptr;
}

bool GetBooleanProperty(Object *obj, const std::string &property)
{
    PropertyInfo p;
    // false is returned both for a missing property and for a false value; a direct property still
    // needs a non-null getter field to be read here.
    if (!FindProperty(obj, property, &p) || !p.getter)
        return false;
    // Direct storage is read in place without calling any routine.
    if (p.direct())
        return Data(obj)[p.param] != 0;
    return reinterpret_cast<Boolean (*)(Object *, std::intptr_t)>(p.getter)(obj, p.param) != 0;
}

bool SetBooleanProperty(Object *obj, const std::string &property, bool value)
{
    PropertyInfo p;
    if (!FindProperty(obj, property, &p) || !p.setter)
        return false;
    if (p.direct())
        Data(obj)[p.param] = value ? 1 : 0;
    else
        reinterpret_cast<void (*)(Object *, std::intptr_t, Boolean)>(p.setter)(obj, p.param, value ? 1 : 0);
    return true;
}

Integer GetIntegerProperty(Object *obj, const std::string &property)
{
    PropertyInfo p;
    if (!FindProperty(obj, property, &p) || !p.getter)
        return 0;
    if (p.direct())
        return DirectIntegerGet(obj, p.param);
    return reinterpret_cast<Integer (*)(Object *, std::intptr_t)>(p.getter)(obj, p.param);
}

bool SetIntegerProperty(Object *obj, const std::string &property, Integer value)
{
    PropertyInfo p;
    if (!FindProperty(obj, property, &p) || !p.setter)
        return false;
    if (p.direct())
        DirectIntegerSet(obj, p.param, value);
    else
        reinterpret_cast<void (*)(Object *, std::intptr_t, Integer)>(p.setter)(obj, p.param, value);
    return true;
}

double GetDoubleProperty(Object *obj, const std::string &property)
{
    PropertyInfo p;
    if (!FindProperty(obj, property, &p) || !p.getter)
        return 0.0;
    if (p.direct())
        return DirectDoubleGet(obj, p.param);
    return reinterpret_cast<double (*)(Object *, std::intptr_t)>(p.getter)(obj, p.param);
}

bool SetDoubleProperty(Object *obj, const std::string &property, double value)
{
    PropertyInfo p;
    if (!FindProperty(obj, property, &p) || !p.setter)
        return false;
    if (p.direct())
        DirectDoubleSet(obj, p.param, value);
    else
        reinterpret_cast<void (*)(Object *, std::intptr_t, double)>(p.setter)(obj, p.param, value);
    return true;
}

ObjectRef GetObjectProperty(Object *obj, const std::string &property)
{
    PropertyInfo p;
    if (!FindProperty(obj, property, &p) || !p.getter)
        return {};
    if (p.direct()) {
        Object *v = nullptr;
        std::memcpy(&v, Data(obj) + p.param, sizeof v); // NOLINT(bugprone-sizeof-expression): the pointer itself
        // A pointer held in instance data is borrowed, so it is retained; a getter's result is
        // adopted as already owned.
        return ObjectRef::Retain(v);
    }
    return ObjectRef::Adopt(reinterpret_cast<Object *(*)(Object *, std::intptr_t)>(p.getter)(obj, p.param));
}

bool SetObjectProperty(Object *obj, const std::string &property, Object *value)
{
    PropertyInfo p;
    // Object and string properties in direct storage are not supported by these helpers: the set
    // and get report failure.
    if (!FindProperty(obj, property, &p) || !p.setter || p.direct())
        return false;
    reinterpret_cast<void (*)(Object *, std::intptr_t, Object *)>(p.setter)(obj, p.param, value);
    return true;
}

StringRef GetStringProperty(Object *obj, const std::string &property)
{
    PropertyInfo p;
    if (!FindProperty(obj, property, &p) || !p.getter || p.direct())
        return {};
    return StringRef::Adopt(reinterpret_cast<String *(*)(Object *, std::intptr_t)>(p.getter)(obj, p.param));
}

ObjectRef NewFolderItem(const fw::FolderItem &item)
{
    if (!item.IsValid())
        return {};
    ObjectRef o = NewObject("FolderItem");
    if (o)
        reinterpret_cast<FolderItemData *>(Data(o.get()))->path = new std::string{item.AbsolutePath()};
    return o;
}

fw::FolderItem ToFolderItem(Object *obj)
{
    const std::string *path = PathOf(obj);
    return path ? fw::FolderItem{*path} : fw::FolderItem{};
}

ObjectRef NewDate(const fw::Date &date)
{
    ObjectRef o = NewObject("Date");
    if (o)
        reinterpret_cast<DateData *>(Data(o.get()))->seconds = date.TotalSeconds();
    return o;
}

std::int64_t DateTotalSeconds(Object *obj)
{
    // Any other object, or null, reads as zero seconds.
    return IsClass(obj, "Date") ? reinterpret_cast<DateData *>(Data(obj))->seconds : 0;
}

fw::Date ToDate(Object *obj)
{
    return fw::Date{DateTotalSeconds(obj)};
}

ObjectRef NewMemoryBlock(std::size_t size)
{
    ObjectRef o = NewObject("MemoryBlock");
    if (!o)
        return o;
    auto *d = reinterpret_cast<MemoryBlockData *>(Data(o.get()));
    // At least one byte is allocated, so even a zero-size block has a non-null pointer.
    d->bytes = static_cast<std::uint8_t *>(std::calloc(size ? size : 1, 1));
    // Returning an empty reference drops o, which releases the object through MemoryBlockDestroy.
    if (!d->bytes)
        return {};
    d->size = static_cast<std::int64_t>(size);
    return o;
}

ObjectRef NewMemoryBlock(const fw::MemoryBlock &copyFrom)
{
    ObjectRef o = NewMemoryBlock(copyFrom.Size());
    if (o && copyFrom.Size())
        std::memcpy(MemoryBlockPtr(o.get()), copyFrom.Ptr(), copyFrom.Size());
    return o;
}

fw::MemoryBlock ToMemoryBlock(Object *obj)
{
    const std::size_t n = MemoryBlockSize(obj);
    // Copies the bytes, so later changes to either block do not affect the other; a
    // non-MemoryBlock gives an empty block.
    fw::MemoryBlock mb{n};
    if (n)
        std::memcpy(mb.Ptr(), MemoryBlockPtr(obj), n);
    return mb;
}

std::uint8_t *MemoryBlockPtr(Object *obj)
{
    return IsClass(obj, "MemoryBlock") ? reinterpret_cast<MemoryBlockData *>(Data(obj))->bytes : nullptr;
}

std::size_t MemoryBlockSize(Object *obj)
{
    return IsClass(obj, "MemoryBlock") ? static_cast<std::size_t>(reinterpret_cast<MemoryBlockData *>(Data(obj))->size)
                                       : 0;
}

StringRef NewString(std::string_view bytes, std::uint32_t encoding)
{
    // Longer input is cut to the largest Integer rather than wrapping to a negative length.
    const auto n = static_cast<Integer>(std::min<std::size_t>(bytes.size(), std::numeric_limits<Integer>::max()));
    return StringRef::Adopt(MakeString(bytes.data(), n, encoding));
}

std::string ToStdString(const String *s)
{
    if (!s || !s->bytes)
        return {};
    // Returns the raw bytes, clamped to [0, capacity], without any encoding conversion.
    const Integer len = std::clamp(s->length, 0, s->capacity);
    return std::string(reinterpret_cast<const char *>(s->bytes + 1), static_cast<std::size_t>(len));
}

Integer NewHandle(std::string_view bytes)
{
    // The size cannot be negative here, so this always returns a live handle whose block is then
    // filled.
    const Integer h = SvcNewHandleImpl(static_cast<Integer>(bytes.size()));
    if (h && !bytes.empty())
        std::memcpy(Handles().blocks[h].data(), bytes.data(), bytes.size());
    return h;
}

void DisposeHandle(Integer handle)
{
    SvcDisposeHandleImpl(handle);
}

} // namespace fw::plugin
