// BigFileIO: a binary stream over a file's data with 64-bit position and length carried as
// Double, big-endian scalars, Pascal strings, and block transfer through a MemoryBlock that a
// reading and a writing stream can share.
#include "pluginos/pluginkit.h"
#include "pluginos/pluginos.h"

#include <algorithm>
#include <string>

using namespace fw::plugin;
using pluginkit::Routine;
using pluginos::OSErr;

namespace {

// Both resolvers are filled through pluginkit::Start in NasPluginMain; every service below is
// looked up by name through gResolverPPC, either once in PluginEntry or on first use through
// pluginkit::Lazy.
Resolver gResolver = nullptr;
Resolver gResolverPPC = nullptr;
// These host services start null, and the code that calls them tests for null first, so a host
// without one leaves that feature off.
SvcBuildString gBuildString = nullptr;
SvcUnlockString gUnlockString = nullptr;
SvcUnlockObject gUnlockObject = nullptr;
SvcLockObject gLockObject = nullptr;
SvcNewMemoryBlock gNewMemoryBlock = nullptr;
SvcMemoryBlockGetPtr gMemoryBlockGetPtr = nullptr;
SvcMemoryBlockGetSize gMemoryBlockGetSize = nullptr;
SvcFSRefFromFolderItem gFSRefFromFolderItem = nullptr;
SvcFSSpecFromFolderItem gFSSpecFromFolderItem = nullptr;
SvcGetInterfaceRoutine gGetInterfaceRoutine = nullptr;
SvcRegisterClass gRegisterClass = nullptr;

// LastError reports this until a constructor runs, which tells a stream that was never constructed
// apart from one whose open succeeded with 0.
constexpr Integer kNeverOpened = -1;
// Size in bytes of the MemoryBlock that SetBuffer makes when no buffer is given.
constexpr Integer kDefaultBufferSize = 4096;

using WriterProc = void (*)(Object *, Integer);

// Instance data (the class registers 56 bytes).
struct Stream
{
    std::int32_t lastError;
    // Meaningful only while isOpen is set; GetFileRefNum still returns it after Close.
    std::int16_t forkRef;
    std::uint8_t isOpen;
    std::uint8_t isWrite;
    // Set to 1 in ClassConstructor; it picks the parent-folder path in CreateMissing.
    std::uint8_t longFiles;
    std::uint8_t readFailed;  // a read failed (not at the end): EOF reports True from then on
    std::uint8_t readToEnd;   // the last read stopped at the end and the mark has not moved since
    std::int16_t writeDenied; // opened for writing but only readable: the code every write reports
    // Zero whenever bufferPtr is null, so ReadBlock and WriteBlock move no bytes without a usable
    // buffer.
    std::int32_t bufferSize;
    // Held locked by this stream; it is released only when it is replaced in SetBuffer or in
    // ClassDestructor.
    Object *bufferBlock;
    std::uint8_t *bufferPtr;
    Object *boundWriter;
    // Never null: ClassConstructor, ClassDestructor and Bind each set it to DefaultWriterProc or
    // to a routine that was found.
    WriterProc boundRoutine;
};
static_assert(sizeof(Stream) <= 56, "instance data must fit the registered size");

extern ClassDefinition gClass;

// Instance data sits at the registered class's dataOffset inside each object.
Stream *S(Object *o)
{
    return reinterpret_cast<Stream *>(reinterpret_cast<std::uint8_t *>(o) + gClass.dataOffset);
}

// A no-op target, so ProcessBoundBlock can call boundRoutine without testing for a bound writer.
void DefaultWriterProc(Object *, Integer) {}

// Both accept a null object or a missing service and then do nothing.
void Lock(Object *o)
{
    if (o && gLockObject)
        gLockObject(o);
}
void Unlock(Object *o)
{
    if (o && gUnlockObject)
        gUnlockObject(o);
}

// Returns null when BuildString cannot be found; Read and ReadPString pass that null on.
String *NewString(const void *bytes, Integer length)
{
    auto build = pluginkit::Lazy(gBuildString, gResolverPPC, "BuildString");
    return build ? build(bytes, length) : nullptr;
}

// Reads at the mark into `buffer`; a failure other than reaching the end is recorded, and the
// stream then reports EOF so that a copy loop ends instead of spinning on the same position.
std::int64_t ReadInto(Stream *s, void *buffer, std::int64_t count)
{
    // An early return leaves readToEnd and readFailed as they were.
    if (!s->isOpen || count <= 0 || !buffer)
        return 0;
    std::int64_t actual = 0;
    const OSErr err = pluginos::ReadFork(s->forkRef, buffer, count, &actual);
    // Set afresh on each read, so a full read after a short one clears the end flag again.
    s->readToEnd = err == pluginos::eofErr ? 1 : 0;
    if (err != pluginos::noErr && err != pluginos::eofErr) {
        s->lastError = err;
        s->readFailed = 1;
    }
    return actual;
}

OSErr WriteFrom(Stream *s, const void *bytes, std::int64_t count)
{
    // Any write moves the mark, so the end-of-data shortcut in EndOfFile must not survive it.
    s->readToEnd = 0;
    // A file opened read-only after a permission error fails every write with the stored code and
    // never reaches the fork.
    if (s->isOpen && s->writeDenied != pluginos::noErr)
        return s->writeDenied;
    return pluginos::WriteFork(s->isOpen ? s->forkRef : 0, bytes, count, nullptr);
}

void SetBuffer(Stream *s, Object *block)
{
    Object *keep = block;
    if (keep) {
        Lock(keep); // before letting the old one go: it may be the same block
    } else if (gNewMemoryBlock) {
        keep = gNewMemoryBlock(kDefaultBufferSize);
    }
    // The old block is released before the new fields are set; the pointer and size are then
    // cleared, so a missing service or a null pointer leaves the stream with no buffer.
    Unlock(s->bufferBlock);
    s->bufferBlock = keep;
    s->bufferPtr = nullptr;
    s->bufferSize = 0;
    if (keep && gMemoryBlockGetPtr && gMemoryBlockGetSize) {
        s->bufferPtr = static_cast<std::uint8_t *>(gMemoryBlockGetPtr(keep));
        // A negative size reported by the host becomes 0.
        s->bufferSize = s->bufferPtr ? std::max<Integer>(gMemoryBlockGetSize(keep), 0) : 0;
    }
}

void CloseStream(Stream *s)
{
    if (!s->isOpen)
        return;
    // A flush error takes priority over the close error: if the flush fails and the close
    // succeeds, lastError keeps the flush code.
    OSErr err = s->isWrite ? pluginos::FlushFork(s->forkRef) : pluginos::noErr;
    const OSErr closeErr = pluginos::CloseFork(s->forkRef);
    if (err == pluginos::noErr)
        err = closeErr;
    s->lastError = err;
    // The stream is marked closed even when closing fails, so a second Close does nothing.
    s->isOpen = 0;
}

// ---- class constructor / destructor ----

void ClassConstructor(Object *self)
{
    Stream *s = S(self);
    *s = Stream{};
    s->lastError = kNeverOpened;
    s->longFiles = 1;
    s->boundRoutine = &DefaultWriterProc;
}

void ClassDestructor(Object *self)
{
    Stream *s = S(self);
    // The file is closed before the locks are released, so a write-mode stream is flushed while
    // its state is still whole.
    CloseStream(s);
    Unlock(s->bufferBlock);
    s->bufferBlock = nullptr;
    s->bufferPtr = nullptr;
    s->bufferSize = 0;
    Unlock(s->boundWriter);
    s->boundWriter = nullptr;
    s->boundRoutine = &DefaultWriterProc;
}

// ---- constructor methods ----

// Creates the missing file at `specPath`: by the parent folder's reference and the leaf name
// where the host offers file references, else by its name with unknown type and creator.
OSErr CreateMissing(Stream *s, Object *f, const std::string &specPath)
{
    if (s->longFiles && gFSRefFromFolderItem) {
        FileRef parent{};
        LeafName leaf{};
        OSErr err = gFSRefFromFolderItem(f, &parent, &leaf);
        // A service that succeeds but returns no parent path or leaf name becomes paramErr; parent
        // and leaf are disposed on every path out of this branch.
        if (err == pluginos::noErr && parent.path && leaf.bytes)
            err = pluginos::CreateFile(std::string{parent.path} + "/" + leaf.bytes);
        else if (err == pluginos::noErr)
            err = pluginos::paramErr;
        pluginos::Dispose(parent);
        pluginos::Dispose(leaf);
        return err;
    }
    const OSErr err = pluginos::CreateFile(specPath);
    if (err == pluginos::noErr) {
        pluginos::FinderInfo info{};
        info.fileType = 0x3F3F3F3F;
        info.creator = 0x3F3F3F3F;
        pluginos::SetFileFinderInfo(specPath, info); // best effort: not every volume keeps it
    }
    return err;
}

void Construct3(Object *self, Object *f, Boolean write, Object *buffer)
{
    Stream *s = S(self);
    // A null item leaves the stream as it was, with any earlier file still open.
    if (!f)
        return;
    CloseStream(s); // constructing again must not leak the open file
    s->lastError = 0;
    s->readFailed = 0;
    s->readToEnd = 0;
    s->writeDenied = pluginos::noErr;
    s->isWrite = write ? 1 : 0;
    // The buffer is installed before the open, so it is there even if the open fails.
    SetBuffer(s, buffer);

    FileSpec itemSpec{};
    auto specOf = pluginkit::Lazy(gFSSpecFromFolderItem, gResolverPPC, "FSSpecFromFolderItem");
    OSErr err = specOf ? specOf(&itemSpec, f) : pluginos::paramErr;
    if (err == pluginos::noErr && !itemSpec.path)
        err = pluginos::paramErr;
    // The path is copied into a std::string before itemSpec is disposed, so it outlives the spec.
    std::string path = itemSpec.path ? itemSpec.path : "";
    pluginos::Dispose(itemSpec);
    // Only write mode creates a missing file; in read mode a missing file fails in OpenFork and
    // that code becomes lastError.
    if (err == pluginos::noErr && s->isWrite) {
        err = pluginos::CheckFile(path);
        if (err == pluginos::fnfErr)
            err = CreateMissing(s, f, path);
    }
    if (err == pluginos::noErr) {
        err = pluginos::OpenFork(path, s->isWrite != 0, &s->forkRef);
        // Opened for writing with as much access as the file allows: a file that may only be
        // read is opened for reading, and each write then fails with the reason.
        if (s->isWrite && (err == pluginos::permErr || err == pluginos::wPrErr) &&
            pluginos::OpenFork(path, false, &s->forkRef) == pluginos::noErr) {
            // Keeps the first open's code (permErr or wPrErr) for WriteFrom to return; if the
            // read-only retry also fails, err stays that code and the stream stays closed.
            s->writeDenied = static_cast<std::int16_t>(err);
            err = pluginos::noErr;
        }
    }
    s->lastError = err;
    s->isOpen = err == pluginos::noErr ? 1 : 0;
}

void Construct2(Object *self, Object *f, Boolean write)
{
    // A null buffer makes SetBuffer allocate a default block of kDefaultBufferSize bytes.
    Construct3(self, f, write, nullptr);
}

// ---- methods ----

void Close(Object *self)
{
    CloseStream(S(self));
}

void WriteBytes(Object *self, String *data, Integer length)
{
    if (!data)
        return;
    Stream *s = S(self);
    if (length < 0) {
        s->lastError = pluginos::paramErr;
        return;
    }
    // The count is clipped to the string's bytes: length 10 on a 4-byte string writes 4. The text
    // starts one byte past `bytes`, as in every string access here.
    const Integer n = std::min(length, std::clamp(data->length, 0, data->capacity));
    s->lastError = WriteFrom(s, data->bytes + 1, n);
}

void Write(Object *self, String *data)
{
    if (!data)
        return;
    WriteFrom(S(self), data->bytes + 1, std::clamp(data->length, 0, data->capacity));
}

void WriteBlock(Object *self, Integer count)
{
    Stream *s = S(self);
    if (count < 0) {
        s->lastError = pluginos::paramErr;
        return;
    }
    // A count above the buffer is clipped, so 5000 with a 4096-byte buffer writes 4096; with no
    // buffer, zero bytes are written.
    const Integer n = s->bufferPtr ? std::min(count, s->bufferSize) : 0;
    s->lastError = WriteFrom(s, s->bufferPtr, n);
}

Integer ReadBlock(Object *self)
{
    Stream *s = S(self);
    // Asks for the whole buffer and returns how many bytes arrived, which is 0 when the stream is
    // closed or has no buffer; that count fits Integer because it never exceeds bufferSize.
    return static_cast<Integer>(ReadInto(s, s->bufferPtr, s->bufferPtr ? s->bufferSize : 0));
}

String *Read(Object *self, Integer count)
{
    Stream *s = S(self);
    // A negative count asks for an empty string; the read is clipped to the string's capacity.
    String *str = NewString(nullptr, std::max<Integer>(count, 0));
    if (str && count > 0)
        ReadInto(s, str->bytes + 1, std::min(count, str->capacity));
    return str;
}

// Scalars are big-endian in the file whatever the host's order.
void WriteScalar(Object *self, std::uint32_t value, int bytes)
{
    std::uint8_t b[4];
    // The most significant byte goes first: 0x01020304 with 4 bytes is written 01 02 03 04, and
    // 0x1234 with 2 bytes is written 12 34.
    for (int i = 0; i < bytes; ++i)
        b[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
    WriteFrom(S(self), b, bytes);
}

std::uint32_t ReadScalar(Object *self, int bytes)
{
    // Zeroed so that a short read still gives a defined value: if only the byte 0xAB arrives for a
    // 2-byte read, the result is 0xAB00.
    std::uint8_t b[4] = {0, 0, 0, 0};
    ReadInto(S(self), b, bytes);
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | b[i];
    return v;
}

void WriteLong(Object *self, Integer v)
{
    // The unsigned cast keeps the bit pattern, so -1 is written FF FF FF FF.
    WriteScalar(self, static_cast<std::uint32_t>(v), 4);
}
void WriteShort(Object *self, Integer v)
{
    // Only the low 16 bits are kept: 70000 (0x11170) is written 11 70.
    WriteScalar(self, static_cast<std::uint32_t>(v) & 0xFFFFu, 2);
}
void WriteByte(Object *self, Integer v)
{
    WriteScalar(self, static_cast<std::uint32_t>(v) & 0xFFu, 1);
}
Integer ReadLong(Object *self)
{
    return static_cast<Integer>(ReadScalar(self, 4));
}
Integer ReadShort(Object *self)
{
    // Sign-extended, so FF FE reads as -2, while ReadByte is not, so FF reads as 255.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(ReadScalar(self, 2)));
}
Integer ReadByte(Object *self)
{
    return static_cast<Integer>(ReadScalar(self, 1));
}

// A Pascal string holds at most 255 bytes: a longer text is written cut to 255, so that the
// length byte always tells the bytes that follow it.
void WritePString(Object *self, String *data)
{
    if (!data)
        return;
    Stream *s = S(self);
    // For example, a 300-byte text writes the length byte 255 and then 255 bytes, 256 in all; buf
    // holds the largest case.
    const Integer n = std::min(std::clamp(data->length, 0, data->capacity), 255);
    std::uint8_t buf[256];
    buf[0] = static_cast<std::uint8_t>(n);
    std::copy(data->bytes + 1, data->bytes + 1 + n, buf + 1);
    s->lastError = WriteFrom(s, buf, n + 1);
}

String *ReadPString(Object *self)
{
    std::uint8_t n = 0;
    Stream *s = S(self);
    // A failed or short length read yields an empty string rather than a length taken from stale
    // data.
    if (ReadInto(s, &n, 1) != 1)
        n = 0;
    String *str = NewString(nullptr, n);
    if (str && n > 0)
        ReadInto(s, str->bytes + 1, n);
    return str;
}

Integer LastError(Object *self)
{
    return S(self)->lastError;
}

Boolean EndOfFile(Object *self)
{
    Stream *s = S(self);
    // A closed stream or a recorded read failure reports the end, so a copy loop stops.
    if (!s->isOpen || s->readFailed)
        return 1;
    if (s->readToEnd) // a copy loop's last block: no need to ask the kernel for size and mark
        return 1;
    std::int64_t size = 0;
    std::int64_t pos = 0;
    // If the fork cannot report its size or mark, the end is reported rather than letting a loop
    // continue blindly.
    if (pluginos::GetForkSize(s->forkRef, &size) != pluginos::noErr ||
        pluginos::GetForkPosition(s->forkRef, &pos) != pluginos::noErr)
        return 1;
    return pos >= size ? 1 : 0;
}

void Bind(Object *self, Object *writer)
{
    Stream *s = S(self);
    // The new writer is locked before the old one is released, so binding the same writer again
    // keeps it alive.
    Lock(writer);
    Unlock(s->boundWriter);
    s->boundWriter = writer;
    // Reset first, so a writer without a WriteBlock routine is bound to the no-op.
    s->boundRoutine = &DefaultWriterProc;
    if (writer) {
        auto lookup = pluginkit::Lazy(gGetInterfaceRoutine, gResolverPPC, "GetInterfaceRoutine");
        if (void *r = lookup ? lookup(writer, "IBlockWriter", "WriteBlock") : nullptr)
            s->boundRoutine = reinterpret_cast<WriterProc>(r);
    }
}

void ProcessBoundBlock(Object *self)
{
    Stream *s = S(self);
    // Reads one buffer's worth and passes the byte count to the writer's WriteBlock; with a shared
    // MemoryBlock, the writer writes exactly those bytes.
    const Integer n = ReadBlock(self);
    s->boundRoutine(s->boundWriter, n);
}

// ---- properties ----

Integer GetFileRefNum(Object *self, std::intptr_t)
{
    return S(self)->forkRef;
}

double GetPosition(Object *self, std::intptr_t)
{
    Stream *s = S(self);
    std::int64_t pos = 0;
    // A closed stream queries reference 0, and lastError takes that call's result.
    s->lastError = pluginos::GetForkPosition(s->isOpen ? s->forkRef : 0, &pos);
    return static_cast<double>(pos);
}

void SetPosition(Object *self, std::intptr_t, double value)
{
    Stream *s = S(self);
    s->readToEnd = 0;
    // After a successful move, a failed read is cleared, so EndOfFile asks the fork again.
    s->lastError = pluginos::SetForkPosition(s->isOpen ? s->forkRef : 0, DoubleToInt64(value));
    if (s->lastError == pluginos::noErr)
        s->readFailed = 0;
}

double GetLength(Object *self, std::intptr_t)
{
    Stream *s = S(self);
    // Starts at 0, which is the result if the size query leaves it unset; this getter records no
    // error.
    std::int64_t size = 0;
    pluginos::GetForkSize(s->isOpen ? s->forkRef : 0, &size);
    return static_cast<double>(size);
}

void SetLength(Object *self, std::intptr_t, double value)
{
    Stream *s = S(self);
    const std::int64_t n = DoubleToInt64(value);
    const pluginos::ForkRef ref = s->isOpen ? s->forkRef : 0;
    s->readToEnd = 0;
    // The mark moves to the new end: setting Length to 100 leaves Position at 100, and lastError
    // reports that move.
    pluginos::SetForkSize(ref, n);
    s->lastError = pluginos::SetForkPosition(ref, n);
    if (s->lastError == pluginos::noErr)
        s->readFailed = 0; // positioned anew, as Position.Set does
}

Boolean GetSupportsLongFiles(Object *self, std::intptr_t)
{
    return S(self)->longFiles ? 1 : 0;
}

Object *GetBuffer(Object *self, std::intptr_t)
{
    Stream *s = S(self);
    // Locked for the reference handed to the caller, in addition to the stream's own lock.
    Lock(s->bufferBlock);
    return s->bufferBlock;
}

void SetBufferProperty(Object *self, std::intptr_t, Object *value)
{
    SetBuffer(S(self), value);
}

// ---- registration record ----

PropertyDefinition gProperties[] = {
    {0, "FileRefNum", "Integer", 0, Routine(&GetFileRefNum), nullptr, 0, {}},
    {0, "Position", "Double", 0, Routine(&GetPosition), Routine(&SetPosition), 0, {}},
    {0, "Length", "Double", 0, Routine(&GetLength), Routine(&SetLength), 0, {}},
    {0, "SupportsLongFiles", "Boolean", 0, Routine(&GetSupportsLongFiles), nullptr, 0, {}},
    {0, "Buffer", "MemoryBlock", 0, Routine(&GetBuffer), Routine(&SetBufferProperty), 0, {}},
};

// Each entry pairs a routine with the signature it is registered under; the two BigFileIO entries
// are the constructor overloads.
MethodDefinition gMethods[] = {
    {Routine(&Construct2), 0, "BigFileIO(f as FolderItem,write as Boolean)"},
    {Routine(&Construct3), 0, "BigFileIO(f as FolderItem,write as Boolean,buffer as MemoryBlock)"},
    {Routine(&Close), 0, "Close()"},
    {Routine(&WriteBytes), 0, "WriteBytes(Data as String, length as integer)"},
    {Routine(&Write), 0, "Write(Data as String)"},
    {Routine(&WriteBlock), 0, "WriteBlock(count as Integer)"},
    {Routine(&WriteLong), 0, "WriteLong(Value as Integer)"},
    {Routine(&Read), 0, "Read(Count as Integer) as String"},
    {Routine(&ReadBlock), 0, "ReadBlock() as Integer"},
    {Routine(&ReadLong), 0, "ReadLong as Integer"},
    {Routine(&WriteShort), 0, "WriteShort(Value as Integer)"},
    {Routine(&ReadShort), 0, "ReadShort() as Integer"},
    {Routine(&WriteByte), 0, "WriteByte(Value as Integer)"},
    {Routine(&ReadByte), 0, "ReadByte as Integer"},
    {Routine(&WritePString), 0, "WritePString(Data as String)"},
    {Routine(&ReadPString), 0, "ReadPString as String"},
    {Routine(&LastError), 0, "LastError() as Integer"},
    {Routine(&EndOfFile), 0, "EOF() as Boolean"},
    {Routine(&Bind), 0, "Bind(writer as IBlockWriter)"},
    {Routine(&ProcessBoundBlock), 0, "ProcessBoundBlock()"},
};

// The 56 here is the instance size that the static_assert on Stream checks against.
ClassDefinition gClass = {kInterfaceVersion,
                          "BigFileIO",
                          nullptr,
                          56,
                          0,
                          Routine(&ClassConstructor),
                          Routine(&ClassDestructor),
                          gProperties,
                          std::size(gProperties),
                          gMethods,
                          std::size(gMethods),
                          {},
                          "IBinaryStreamReader,IBinaryStreamWriter,IBlockReader,IBlockWriter",
                          {}};

void PluginEntry()
{
    // With no version service, the version is 0.0, so the FSRef service stays null and
    // CreateMissing uses the path.
    auto version = pluginkit::Resolve<SvcGetFrameworkVersion>(gResolverPPC, "GetFrameworkVersion");
    const double v = version ? version() : 0.0;
    gBuildString = pluginkit::Resolve<SvcBuildString>(gResolverPPC, "BuildString");
    gUnlockString = pluginkit::Resolve<SvcUnlockString>(gResolverPPC, "UnlockString");
    gUnlockObject = pluginkit::Resolve<SvcUnlockObject>(gResolverPPC, "UnlockObject");
    gLockObject = pluginkit::Resolve<SvcLockObject>(gResolverPPC, "LockObject");
    gNewMemoryBlock = pluginkit::Resolve<SvcNewMemoryBlock>(gResolverPPC, "newMemoryBlock");
    gMemoryBlockGetPtr = pluginkit::Resolve<SvcMemoryBlockGetPtr>(gResolverPPC, "memoryBlockGetPtr");
    gMemoryBlockGetSize = pluginkit::Resolve<SvcMemoryBlockGetSize>(gResolverPPC, "memoryBlockGetSize");
    gFSRefFromFolderItem =
        v >= 4.5 ? pluginkit::Resolve<SvcFSRefFromFolderItem>(gResolverPPC, "FSRefFromFolderItem") : nullptr;
    // The class is registered last, after the services its methods use have been resolved.
    if (auto reg = pluginkit::Lazy(gRegisterClass, gResolverPPC, "PluginRegisterClass"))
        reg(&gClass);
}

} // namespace

NAS_PLUGIN_EXPORT void NasPluginMain(Resolver resolver)
{
    // The host's resolver is handed to pluginkit::Start, and PluginEntry runs through it.
    pluginkit::Start(resolver, gResolver, gResolverPPC, pluginkit::AnnounceThrough::PPC, &PluginEntry);
}
