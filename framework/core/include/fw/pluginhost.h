#pragma once
// Plug-in host: loads the plug-in libraries (ItemMeta, BigFileIO, GeomCore, ...), answers their
// service look-ups, keeps the classes and global functions they register, and lets a program
// bind their routines by name.
//
// The header has two halves:
//   1. The binary interface shared with the plug-in libraries (records, object and string
//      layouts, service signatures). It needs nothing but the C++ standard library; a plug-in
//      includes this header with NAS_PLUGIN_ABI_ONLY defined and never links the framework.
//   2. The host and the program-side API (only without NAS_PLUGIN_ABI_ONLY).
//
// Quick start for a program (what backup_utility's start-up does):
//
//     fw::plugin::RuntimeInitExternalClasses();              // loads the plug-ins once
//     void** table = fw::plugin::RuntimeAllocatePluginEntrypointsTable(77);
//     for (int i = 0; i < 77; ++i) table[i] = fw::plugin::RuntimeLookupPluginEntrypoint(kNames[i]);
//
//     // Calling through a slot: cast to the routine's exact signature (see "Routine
//     // signatures" below), or use fw::plugin::Bind<Sig>(name) which does both steps.
//     using namespace fw::plugin;
//     ObjectRef block = NewMemoryBlock(1048576);
//     ObjectRef src = NewFolderItem(fw::FolderItem{"/tmp/a"});
//     ObjectRef reader = NewObject("BigFileIO");               // runs "BigFileIO.__init"
//     auto ctor = Bind<void(Object*, Object*, Boolean, Object*)>(
//         "BigFileIO.BigFileIO(f as FolderItem,write as Boolean,buffer as MemoryBlock)");
//     ctor(reader.get(), src.get(), 0, block.get());
//     auto lastError = Bind<Integer(Object*)>("BigFileIO.LastError() as Integer");
//     if (lastError(reader.get()) != 0) { ... }
//     // reader goes out of scope: its last reference runs "BigFileIO.__exit" and frees it.
//
// Where the plug-ins come from: RuntimeInitExternalClasses loads every "*.so" of the program's
// folder (fw::ProgramFolder(), <build>/bin for programs and tests) and of its "plugins"
// sub-folder that exports kEntryPointName. A target whose tests need the plug-ins at run time
// should depend on them: add_dependencies(<target> BigFileIO ItemMeta GeomCore).
//
// Ownership: every Object* or String* that a routine or a service returns carries one reference
// that belongs to the caller (wrap it with ObjectRef::Adopt / StringRef::Adopt). Objects and
// strings passed as arguments are borrowed: the callee retains what it keeps.
// Never call a class's "__init"/"__exit" routine on an object made by the host yourself:
// NewObject runs the class constructor, and the release of the last reference runs the class
// destructor. (The names are bound so that a program's table is complete.)
//
// Threads: the host keeps no locks. Load and bind on the main thread before other threads
// start; afterwards the registry is only read. Reference counts are not atomic: an object is
// used by one thread at a time (the framework's threads are cooperative).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace fw::plugin {

// ---------------------------------------------------------------------------------------------
// 1. Binary interface
// ---------------------------------------------------------------------------------------------

// Values across the boundary.
using Integer = std::int32_t; // "Integer": signed 32 bits
using Boolean = int;          // "Boolean": passed as an int, 0 or 1 (direct storage: one byte)
using Double = double;        // "Double"

// A Double that carries a 64-bit whole number (seconds, file positions and lengths) as that
// number: truncated toward zero, saturating at the ends, NaN as 0.
inline std::int64_t DoubleToInt64(Double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Name of the one routine each plug-in library exports: void NasPluginMain(Resolver).
inline constexpr char kEntryPointName[] = "NasPluginMain";

// The plug-in interface version the libraries announce through "RegisterPluginVersion".
inline constexpr Integer kInterfaceVersion = 6;

// The framework version the host reports through GetFrameworkVersion. With it, the libraries'
// assumed object header size (gClassOffset) is 24, which is the host's real header size.
inline constexpr double kHostFrameworkVersion = 5.5;

// A framework object. The header is 24 bytes on this host; the instance data of a class follows
// it (object address + ClassDefinition::dataOffset, which the host sets to kObjectHeaderSize).
// Plug-ins treat the header as opaque.
struct Object
{
    void *classInfo;       // host-private class record
    std::int32_t refCount; // references; the object is destroyed when it drops to 0
    std::uint32_t tag;     // host-private marker
    void *reserved;        // host-private
};
inline constexpr std::size_t kObjectHeaderSize = 24;
static_assert(sizeof(Object) == kObjectHeaderSize, "object header must be 24 bytes");

// A framework string: reference counted, byte length, text encoding, and a byte buffer whose
// first byte is a length byte (low 8 bits of `length`), followed by `length` bytes and a NUL.
// A plug-in may write the bytes after the length byte of a string it made, and may shorten
// `length` (updating bytes[0]); it must never grow it.
struct String
{
    std::int32_t refCount;
    std::uint32_t encoding; // one of the kEncoding* values
    std::int32_t length;    // bytes of text
    std::int32_t capacity;  // bytes available after the length byte (>= length)
    unsigned char *bytes;   // bytes[0] = length byte, text at bytes + 1
};
inline constexpr std::uint32_t kEncodingUTF8 = 0x08000100;
inline constexpr std::uint32_t kEncodingUTF16 = 0x100;    // UTF-16 in host byte order
inline constexpr std::uint32_t kEncodingUnknown = 0xFFFF; // "no encoding set"

// Registration records: static, writable, handed to the host by address. Every word has the
// host's pointer width; the field order is fixed.
struct PropertyDefinition
{
    std::uintptr_t zero0;
    const char *propertyName;
    const char *typeName; // "Integer", "Double", "Boolean", "MemoryBlock", "Object", "String"
    std::uintptr_t zero3;
    void *getter; // R (*)(Object*, std::intptr_t param)
    void *setter; // void (*)(Object*, std::intptr_t param, V value), or null
    std::intptr_t param;
    std::uintptr_t zero7[3];
};
static_assert(sizeof(PropertyDefinition) == 10 * sizeof(void *));

// getter == setter == kDirectStorage: the value lives at byte `param` of the instance data, in
// the width of its type (Boolean: one byte 0/1; Integer 4; Double 8; references a pointer).
inline void *const kDirectStorage = reinterpret_cast<void *>(~std::uintptr_t{0});

struct MethodDefinition
{
    void *routine; // class method: R (*)(Object* self, params...); global: R (*)(params...)
    std::uintptr_t zero1;
    const char *declaration; // exactly as registered, e.g. "ReadLong as Integer"
};
static_assert(sizeof(MethodDefinition) == 3 * sizeof(void *));

struct ClassDefinition
{
    std::uintptr_t interfaceVersion; // 6
    const char *className;
    const char *superclassName; // null
    std::uintptr_t instanceDataSize;
    std::uintptr_t dataOffset; // written by the host at registration
    void *classConstructor;    // void (*)(Object*), or null
    void *classDestructor;     // void (*)(Object*), or null
    PropertyDefinition *properties;
    std::uintptr_t propertyCount;
    MethodDefinition *methods;
    std::uintptr_t methodCount;
    std::uintptr_t zero11[4];
    const char *interfaceNames; // "IA,IB" or null
    std::uintptr_t zero16[4];
};
static_assert(sizeof(ClassDefinition) == 20 * sizeof(void *));

// The resolver: service name -> routine address, or null when the host has no such service.
using Resolver = void *(*)(const char *serviceName);
using EntryPoint = void (*)(Resolver);

// File-system references of this platform (what FSSpecFromFolderItem and FSRefFromFolderItem
// fill). Each holds heap text (malloc) that the receiver frees with std::free.
struct FileSpec
{
    char *path; // absolute path of the item, which may not exist yet
};
struct FileRef
{
    char *path; // absolute path of an existing item
};
struct LeafName
{
    char *bytes; // a leaf name (file names are byte strings here)
};

// Result codes of the host's file services (the file-system codes of this platform).
inline constexpr Integer kNoErr = 0;
inline constexpr Integer kParamErr = -50;
inline constexpr Integer kFnfErr = -43;
inline constexpr Integer kDirNFErr = -120;

// Services, by the name the resolver answers, with their signatures:
//   "ResolverPPC"             the resolver's result is itself a second Resolver
//   "RegisterPluginVersion"   void (Integer version)
//   "PluginRegisterClass"     void (ClassDefinition*)
//   "PluginRegisterMethod"    void (MethodDefinition*)                         (global function)
//   "PluginNewInstance"       Object* (const char* className)                  new ref, or null
//   "GetInterfaceRoutine"     void* (Object*, const char* iface, const char* method)
//   "newMemoryBlock"          Object* (Integer size)                          new ref, or null
//   "memoryBlockGetPtr"       void* (Object* block)
//   "memoryBlockGetSize"      Integer (Object* block)
//   "dateTotalSecondsSetter"  void (Object* date, std::intptr_t zero, double seconds)
//   "BuildString"             String* (const void* bytesOrNull, Integer length) new ref
//   "LockObject"              void (Object* orNull)
//   "UnlockObject"            void (Object* orNull)
//   "UnlockString"            void (String* orNull)
//   "FSSpecFromFolderItem"    Integer (FileSpec* out, Object* folderItem)          0 or an error
//   "FSRefFromFolderItem"     Integer (Object* folderItem, FileRef* out, LeafName* nameOrNull)
//                             existing item: its path; missing item with nameOrNull given: the
//                             parent folder's path and the leaf name; else an error
//   "GetFrameworkVersion"     double ()
//   "SetStringEncoding"       void (String*, std::uint32_t encoding)
//   "GetStringCFString"       String* (String*, Integer zero): new ref holding the text as UTF-8
//   Memory handles (this platform's stand-in for relocatable blocks; handles are small
//   non-zero integers, entries of the host's table):
//   "NewHandle"               Integer (Integer size)                           0 on failure
//   "DisposeHandle"           void (Integer handle)
//   "GetHandleSize"           Integer (Integer handle)                         -1 for no handle
//   "HLock" / "HUnlock"       void (Integer handle)
//   "HandleData"              void* (Integer handle)                           null for no handle
using SvcRegisterPluginVersion = void (*)(Integer);
using SvcRegisterClass = void (*)(ClassDefinition *);
using SvcRegisterMethod = void (*)(MethodDefinition *);
using SvcNewInstance = Object *(*)(const char *);
using SvcGetInterfaceRoutine = void *(*)(Object *, const char *, const char *);
using SvcNewMemoryBlock = Object *(*)(Integer);
using SvcMemoryBlockGetPtr = void *(*)(Object *);
using SvcMemoryBlockGetSize = Integer (*)(Object *);
using SvcDateTotalSecondsSetter = void (*)(Object *, std::intptr_t, double);
using SvcBuildString = String *(*)(const void *, Integer);
using SvcLockObject = void (*)(Object *);
using SvcUnlockObject = void (*)(Object *);
using SvcUnlockString = void (*)(String *);
using SvcFSSpecFromFolderItem = Integer (*)(FileSpec *, Object *);
using SvcFSRefFromFolderItem = Integer (*)(Object *, FileRef *, LeafName *);
using SvcGetFrameworkVersion = double (*)();
using SvcSetStringEncoding = void (*)(String *, std::uint32_t);
using SvcGetStringCFString = String *(*)(String *, Integer);
using SvcNewHandle = Integer (*)(Integer);
using SvcHandleOp = void (*)(Integer);
using SvcGetHandleSize = Integer (*)(Integer);
using SvcHandleData = void *(*)(Integer);

} // namespace fw::plugin

#ifndef NAS_PLUGIN_ABI_ONLY

#include "fw/date.h"
#include "fw/folderitem.h"
#include "fw/memoryblock.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fw::plugin {

// ---------------------------------------------------------------------------------------------
// 2. Host
// ---------------------------------------------------------------------------------------------
//
// Routine signatures (cast a bound routine to exactly these; Bind<Sig> does the cast):
//   class constructor / destructor ("C.__init", "C.__exit")      void (Object*)
//   method "C.Name(a as T1,b as T2) as R"                          R (Object* self, T1, T2)
//   constructor method "C.C(...)"                                  void (Object* self, ...)
//   property getter "C.P.Get"                                      R (Object* self, std::intptr_t param)
//   property setter "C.P.Set"                                      void (Object* self, std::intptr_t param, V)
//   global function "Name(a as T1) as R"                           R (T1)
// Types: Integer -> Integer (int32), Boolean -> Boolean (int 0/1), Double -> double,
// String -> String*, every object type (FolderItem, MemoryBlock, Date, classes, interfaces)
// -> Object*. Pass `param` as the property's registered param (PropertyInfo::param; 0 for every
// accessor of BigFileIO). Returned String*/Object* are owned by the caller.
//
// Examples of backup_utility's bindings:
//   "FolderItemInfo.FolderItemInfo(f as FolderItem,whichInfoHint as Integer)"
//                                                       void (Object*, Object* f, Integer hint)
//   "FolderItemInfo.ContentModificationDate() as Date"  Object* (Object*)            new Date
//   "BigFileIO.BigFileIO(f as FolderItem,write as Boolean,buffer as MemoryBlock)"
//                                                       void (Object*, Object* f, Boolean, Object* mb)
//   "BigFileIO.ReadBlock() as Integer"                  Integer (Object*)
//   "BigFileIO.WriteBlock(count as Integer)"            void (Object*, Integer)
//   "BigFileIO.EOF() as Boolean"                        Boolean (Object*)
//   "BigFileIO.Length.Get"                              double (Object*, std::intptr_t)
//   "BigFileIO.Length.Set"                              void (Object*, std::intptr_t, double)
//   "BigFileIO.Read(Count as Integer) as String"        String* (Object*, Integer)

// Reference-counted handle to a framework object (retains on copy, releases on destruction).
class ObjectRef
{
  public:
    ObjectRef() = default;
    // Takes over a reference the caller already owns (a routine's or service's result).
    static ObjectRef Adopt(Object *o);
    // Adds a reference of its own.
    static ObjectRef Retain(Object *o);
    ObjectRef(const ObjectRef &other);
    ObjectRef(ObjectRef &&other) noexcept;
    ObjectRef &operator=(ObjectRef other) noexcept;
    ~ObjectRef();

    Object *get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    Object *release(); // gives up ownership without releasing
    void reset();

  private:
    explicit ObjectRef(Object *o) : obj_{o} {}
    Object *obj_ = nullptr;
};

// Reference-counted handle to a framework string.
class StringRef
{
  public:
    StringRef() = default;
    static StringRef Adopt(String *s);
    static StringRef Retain(String *s);
    StringRef(const StringRef &other);
    StringRef(StringRef &&other) noexcept;
    StringRef &operator=(StringRef other) noexcept;
    ~StringRef();

    String *get() const { return str_; }
    explicit operator bool() const { return str_ != nullptr; }
    String *release();
    void reset();
    // The bytes of the string ("" for nil).
    std::string bytes() const;
    std::uint32_t encoding() const;

  private:
    explicit StringRef(String *s) : str_{s} {}
    String *str_ = nullptr;
};

// What a property binding holds.
struct PropertyInfo
{
    std::string className;
    std::string name;
    std::string typeName;
    void *getter = nullptr; // null, a routine, or kDirectStorage
    void *setter = nullptr;
    std::intptr_t param = 0;
    bool direct() const { return getter == kDirectStorage && setter == kDirectStorage; }
};

// One loaded plug-in library.
struct LoadedLibrary
{
    std::string path;
    void *handle = nullptr;             // dlopen handle
    Integer announcedVersion = 0;       // what it passed to "RegisterPluginVersion" (0: nothing)
    std::vector<std::string> classes;   // class names it registered, in order
    std::vector<std::string> functions; // global function declarations it registered, in order
};

// The registry of one host. A process has one default host (Default()); tests make their own
// hosts to drive a library through another framework version or without some services.
// Services always act on the active host (the last one made active; the default host unless a
// test changes it), because plug-ins cache service addresses for the life of the process.
class PluginHost
{
  public:
    PluginHost();
    ~PluginHost(); // makes the default host active again if this one was active
    PluginHost(const PluginHost &) = delete;
    PluginHost &operator=(const PluginHost &) = delete;

    static PluginHost &Default();
    static PluginHost &Active();
    void MakeActive();

    // The version GetFrameworkVersion reports (kHostFrameworkVersion by default).
    void SetFrameworkVersion(double v);
    double FrameworkVersion() const;
    // Makes the resolver answer null for a service name (tests: "GetFrameworkVersion" missing).
    void HideService(const std::string &serviceName);

    // The resolver handed to entry points (answers for the active host).
    static Resolver GetResolver();

    // Loads one library and runs its entry point with the resolver (making this host active
    // first). False, with a message in *error, when it cannot be loaded or has no entry point.
    // Each call dlopens the file given; to get a fresh copy of a library's state, load a copy of
    // the file under another path.
    bool LoadLibrary(const std::string &path, std::string *error = nullptr);
    // Runs an entry point that is already in the process (a plug-in linked statically, or a test's
    // stand-in), recorded under `label` as if it were a library.
    void LoadEntryPoint(EntryPoint entry, const std::string &label);
    // Loads every "*.so" file of a folder that exports the entry point, in name order. Returns
    // how many were loaded. Files without the entry point are closed again and skipped.
    int LoadLibrariesFrom(const std::string &folder);
    // Loads from the program's folder and its "plugins" sub-folder, once per host.
    void LoadProgramPlugins();
    const std::vector<LoadedLibrary> &Libraries() const;

    // Registration (what the services "PluginRegisterClass"/"PluginRegisterMethod" do). A class
    // or declaration name that is already registered keeps its first registration.
    void RegisterClass(ClassDefinition *def);
    void RegisterGlobal(MethodDefinition *def);

    // Binding by exact name (blanks and letter case count); null when nothing has that name.
    void *Lookup(std::string_view name) const;
    // Property binding by "Class.Property" (without ".Get"/".Set"); false when unknown.
    bool LookupProperty(std::string_view className, std::string_view property, PropertyInfo *out) const;
    // Every bindable name, sorted (for diagnostics and tests).
    std::vector<std::string> Names() const;
    bool HasClass(std::string_view className) const;
    const ClassDefinition *ClassRecord(std::string_view className) const; // null for built-ins / unknown

    // A new object of a class (built-in "FolderItem", "Date", "MemoryBlock", or registered), with
    // its class constructor run; null for an unknown class. One reference, owned by the caller.
    Object *NewInstance(std::string_view className);
    // What "GetInterfaceRoutine" answers: the routine of the object's class that implements
    // `method` of `iface`, when the class lists the interface; else null.
    void *InterfaceRoutine(Object *obj, std::string_view iface, std::string_view method) const;

    struct Impl;
    Impl *impl() const { return d.get(); } // host-private state
  private:
    void RunEntry(EntryPoint entry);
    std::unique_ptr<Impl> d;
};

// ---- Program-side lookup (on the default host) ----

// Loads the plug-ins of the program's folder (once) and readies their classes.
void RuntimeInitExternalClasses();
// A table of `count` routine slots, all null, that lives until the process ends.
void **RuntimeAllocatePluginEntrypointsTable(int count);
// The routine registered under `name` (exact spelling), or null. Loads the plug-ins first if
// RuntimeInitExternalClasses has not run.
void *RuntimeLookupPluginEntrypoint(const char *name);

// Typed binding: Bind<double(Object*, std::intptr_t)>("BigFileIO.Position.Get"); null when the
// name is unknown. The signature must match the routine exactly (see above).
template <class Sig> Sig *Bind(const std::string &name)
{
    return reinterpret_cast<Sig *>(RuntimeLookupPluginEntrypoint(name.c_str()));
}

// ---- Objects and values (on the active host) ----

// A new object of a class by name, class constructor run; empty when the class is unknown.
ObjectRef NewObject(const std::string &className);
bool IsA(Object *obj, std::string_view className);
std::string ClassNameOf(Object *obj); // "" for nil
// The start of an object's instance data (object + header size); null for nil.
std::uint8_t *InstanceData(Object *obj);

// Direct-storage and routine properties by name (false / 0 when unknown or nil).
bool GetBooleanProperty(Object *obj, const std::string &property);
bool SetBooleanProperty(Object *obj, const std::string &property, bool value);
Integer GetIntegerProperty(Object *obj, const std::string &property);
bool SetIntegerProperty(Object *obj, const std::string &property, Integer value);
double GetDoubleProperty(Object *obj, const std::string &property);
bool SetDoubleProperty(Object *obj, const std::string &property, double value);
ObjectRef GetObjectProperty(Object *obj, const std::string &property); // also "MemoryBlock"
bool SetObjectProperty(Object *obj, const std::string &property, Object *value);
StringRef GetStringProperty(Object *obj, const std::string &property);

// FolderItem objects.
ObjectRef NewFolderItem(const fw::FolderItem &item); // empty for an invalid item
fw::FolderItem ToFolderItem(Object *obj);            // invalid item for nil / non-FolderItem

// Date objects: seconds since 1904-01-01 00:00 local time, as fw::Date counts them.
ObjectRef NewDate(const fw::Date &date);
fw::Date ToDate(Object *obj); // Date(0) for nil / non-Date
std::int64_t DateTotalSeconds(Object *obj);

// MemoryBlock objects: a fixed-size byte buffer that can be shared by several plug-in objects.
ObjectRef NewMemoryBlock(std::size_t size);
ObjectRef NewMemoryBlock(const fw::MemoryBlock &copyFrom);
fw::MemoryBlock ToMemoryBlock(Object *obj); // a copy of the bytes
std::uint8_t *MemoryBlockPtr(Object *obj);  // null for nil
std::size_t MemoryBlockSize(Object *obj);   // 0 for nil

// Strings.
StringRef NewString(std::string_view bytes, std::uint32_t encoding = kEncodingUTF8);
std::string ToStdString(const String *s); // the bytes; "" for nil

// Memory handles (the table behind "NewHandle" and friends).
Integer NewHandle(std::string_view bytes);
void DisposeHandle(Integer handle);

} // namespace fw::plugin

#endif // NAS_PLUGIN_ABI_ONLY
