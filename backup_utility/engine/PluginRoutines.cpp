/*
 * Gives the program a table of 77 plug-in routine pointers and wraps the BigFileIO and
 * FolderItemInfo plug-in objects around it. BindPluginRoutines fills the shared g_table by looking
 * up each slot's name in the runtime, and reports which of the copy engine's slots stayed empty.
 * Each wrapper method finds its routine through slot() and calls it on its own object. Before
 * binding, or when a routine is missing, nothing is called and a fixed value is returned instead:
 * -1, true for EOF, 0.0, or no date.
 */
#include "PluginRoutines.h"

#include <cstdio>

namespace backup {
namespace {

using fw::plugin::Boolean;
using fw::plugin::Integer;
using fw::plugin::Object;
using fw::plugin::ObjectRef;

// Slots the copy engine calls.
constexpr int kInfoCtor = 40;
constexpr int kInfoContentModified = 41;
constexpr int kInfoAttributeModified = 45;
constexpr int kStreamCtorWithBuffer = 50;
constexpr int kStreamClose = 51;
constexpr int kStreamWriteBlock = 54;
constexpr int kStreamReadBlock = 57;
constexpr int kStreamLastError = 65;
constexpr int kStreamEOF = 66;
// Each number is the position of its routine's name in PluginRoutineNames: 72 and 73 are
// BigFileIO.Length.Get and Length.Set, counting from BigFileIO.__init at 47.
constexpr int kStreamLengthGet = 72;
constexpr int kStreamLengthSet = 73;

// Both the missing-routine report and CopyRoutinesBound check only these slots. A new slot that
// the engine calls must be added here and the size raised, or its absence goes unreported and its
// wrapper quietly falls back.
constexpr std::array<int, 11> kCalledSlots{
    kInfoCtor,    kInfoContentModified, kInfoAttributeModified, kStreamCtorWithBuffer,
    kStreamClose, kStreamWriteBlock,    kStreamReadBlock,       kStreamLastError,
    kStreamEOF,   kStreamLengthGet,     kStreamLengthSet};

// Null until the first BindPluginRoutines. It is allocated by the runtime and never released here.
void **g_table = nullptr;

// There is no range check: callers pass only the constants above, all below kPluginSlots. A null
// result covers both "not bound yet" and "no plug-in supplied it", so the wrappers test a single
// pointer.
template <class Sig> Sig *slot(int i)
{
    return g_table == nullptr ? nullptr : reinterpret_cast<Sig *>(g_table[i]);
}

} // namespace

const std::array<const char *, kPluginSlots> &PluginRoutineNames()
{
    // The order here fixes every slot number. Inserting or removing a name shifts all later slots
    // and makes the constants above call the wrong routines.
    static const std::array<const char *, kPluginSlots> names{
        "_",
        // 1-22: the framework's bevel button.
        "BevelButton.AddRow(Text as String)",
        "BevelButton.AddSeparator()",
        "BevelButton.DeleteAllRows()",
        "BevelButton.InsertRow(Index as Integer,Text as String)",
        "BevelButton.List(Index as Integer) as String",
        "BevelButton.ListCount.Get",
        "BevelButton.RemoveRow(Index as Integer)",
        "BevelButton.AcceptActionNotification(Enable as Boolean)",
        "BevelButton.Caption.Get",
        "BevelButton.Caption.Set",
        "BevelButton.CaptionAlign.Set",
        "BevelButton.CaptionPlacement.Set",
        "BevelButton.CaptionDelta.Set",
        "BevelButton.Icon.Set",
        "BevelButton.IconAlign.Set",
        "BevelButton.IconDX.Set",
        "BevelButton.IconDY.Set",
        "BevelButton.Value.Get",
        "BevelButton.Value.Set",
        "BevelButton.MenuValue.Get",
        "BevelButton.MenuValue.Set",
        "BevelButton.TextFont.Set",
        // 23-25: placard, disclosure triangle, image well.
        "Placard.Value.Set",
        "DisclosureTriangle.Value.Set",
        "ImageWell.Image.Set",
        // 26-37: the framework's single-file SQL database class.
        "SQLDatabase.__init",
        "SQLDatabase.__exit",
        "SQLDatabase.Connect() as Boolean",
        "SQLDatabase.CreateDatabaseFile() as Boolean",
        "SQLDatabase.LastRowID() as Integer",
        "SQLDatabase.AttachDatabase(file as FolderItem,databaseName as String) as Boolean",
        "SQLDatabase.DetachDatabase(databaseName as String)",
        "SQLDatabase.Version.Get",
        "SQLDatabase.DatabaseFile.Get",
        "SQLDatabase.DatabaseFile.Set",
        "SQLDatabase.ShortColumnNames.Get",
        "SQLDatabase.ShortColumnNames.Set",
        // 38-46: FolderItemInfo of ItemMeta.
        "FolderItemInfo.__init",
        "FolderItemInfo.__exit",
        "FolderItemInfo.FolderItemInfo(f as FolderItem,whichInfoHint as Integer)",
        "FolderItemInfo.ContentModificationDate() as Date",
        "FolderItemInfo.CreationDate() as Date",
        "FolderItemInfo.AccessDate() as Date",
        "FolderItemInfo.BackupDate() as Date",
        "FolderItemInfo.AttributeModificationDate() as Date",
        "FolderItemInfo.Permissions() as UnixPermissions",
        // 47-76: BigFileIO.
        "BigFileIO.__init",
        "BigFileIO.__exit",
        "BigFileIO.BigFileIO(f as FolderItem,write as Boolean)",
        "BigFileIO.BigFileIO(f as FolderItem,write as Boolean,buffer as MemoryBlock)",
        "BigFileIO.Close()",
        "BigFileIO.WriteBytes(Data as String, length as integer)",
        "BigFileIO.Write(Data as String)",
        "BigFileIO.WriteBlock(count as Integer)",
        "BigFileIO.WriteLong(Value as Integer)",
        "BigFileIO.Read(Count as Integer) as String",
        "BigFileIO.ReadBlock() as Integer",
        "BigFileIO.ReadLong as Integer",
        "BigFileIO.WriteShort(Value as Integer)",
        "BigFileIO.ReadShort() as Integer",
        "BigFileIO.WriteByte(Value as Integer)",
        "BigFileIO.ReadByte as Integer",
        "BigFileIO.WritePString(Data as String)",
        "BigFileIO.ReadPString as String",
        "BigFileIO.LastError() as Integer",
        "BigFileIO.EOF() as Boolean",
        "BigFileIO.Bind(writer as IBlockWriter)",
        "BigFileIO.ProcessBoundBlock()",
        "BigFileIO.FileRefNum.Get",
        "BigFileIO.Position.Get",
        "BigFileIO.Position.Set",
        "BigFileIO.Length.Get",
        "BigFileIO.Length.Set",
        "BigFileIO.SupportsLongFiles.Get",
        "BigFileIO.Buffer.Get",
        "BigFileIO.Buffer.Set",
    };
    return names;
}

std::vector<std::string> BindPluginRoutines()
{
    fw::plugin::RuntimeInitExternalClasses();
    // The table is allocated only on the first call; a later call overwrites every entry, so a
    // routine no longer found goes back to null.
    if (g_table == nullptr)
        g_table = fw::plugin::RuntimeAllocatePluginEntrypointsTable(kPluginSlots);
    const auto &names = PluginRoutineNames();
    for (int i = 0; i < kPluginSlots; ++i)
        g_table[i] = fw::plugin::RuntimeLookupPluginEntrypoint(names[i]);

    // Slots 0-37 name routines of controls and of the database class, which the framework does
    // itself and no plug-in of ours registers: they stay unbound. Only the routines the program
    // calls are reported when missing.
    std::vector<std::string> report;
    for (int i : kCalledSlots) {
        // Each missing routine gives one report line, also written to stderr with the program's
        // prefix.
        if (g_table[i] == nullptr) {
            report.push_back(std::string{"plug-in routine not found: "} + names[i]);
            std::fprintf(stderr, "backup_utility: %s\n", report.back().c_str());
        }
    }
    return report;
}

bool PluginSlotBound(int i)
{
    // False for an index out of range or before any binding, so it can be asked about any number.
    return i >= 0 && i < kPluginSlots && g_table != nullptr && g_table[i] != nullptr;
}

void *PluginSlot(int i)
{
    return PluginSlotBound(i) ? g_table[i] : nullptr;
}

bool CopyRoutinesBound()
{
    // Stops at the first unbound routine; before binding this fails at once because the table is
    // null.
    for (int i : kCalledSlots) {
        if (!PluginSlotBound(i))
            return false;
    }
    return true;
}

void ClearPluginSlotForTesting(int i)
{
    // Empties just that entry; the next BindPluginRoutines looks it up again.
    if (g_table != nullptr && i >= 0 && i < kPluginSlots)
        g_table[i] = nullptr;
}

SharedBlock::SharedBlock(std::size_t size) : block_{fw::plugin::NewMemoryBlock(size)} {}

BigFileIO::BigFileIO(const fw::FolderItem &f, bool write, const SharedBlock &buffer)
    : obj_{fw::plugin::NewObject("BigFileIO")}
{
    // The routine takes the new object, the file, the write flag as a plug-in Boolean, and the
    // shared buffer, so a reader and a writer can work on the same block.
    auto *ctor = slot<void(Object *, Object *, Boolean, Object *)>(kStreamCtorWithBuffer);
    if (!obj_ || ctor == nullptr)
        return;
    ObjectRef file = fw::plugin::NewFolderItem(f);
    ctor(obj_.get(), file.get(), write ? 1 : 0, buffer.get());
}

int BigFileIO::LastError() const
{
    auto *fn = slot<Integer(Object *)>(kStreamLastError);
    // -1 marks a missing stream or routine, so callers see an error instead of success.
    return obj_ && fn != nullptr ? fn(obj_.get()) : -1;
}

bool BigFileIO::EOF() const
{
    auto *fn = slot<Boolean(Object *)>(kStreamEOF);
    // A missing stream or routine counts as end of file, so a loop that reads until EOF stops
    // instead of spinning.
    return !obj_ || fn == nullptr || fn(obj_.get()) != 0;
}

int BigFileIO::ReadBlock()
{
    auto *fn = slot<Integer(Object *)>(kStreamReadBlock);
    return obj_ && fn != nullptr ? fn(obj_.get()) : -1;
}

void BigFileIO::WriteBlock(int count)
{
    auto *fn = slot<void(Object *, Integer)>(kStreamWriteBlock);
    if (obj_ && fn != nullptr)
        fn(obj_.get(), count);
}

double BigFileIO::Length() const
{
    // The length is a double, so file sizes beyond the int range fit. The property routine takes a
    // second argument, passed as 0 here.
    auto *fn = slot<double(Object *, std::intptr_t)>(kStreamLengthGet);
    return obj_ && fn != nullptr ? fn(obj_.get(), 0) : 0.0;
}

void BigFileIO::SetLength(double length)
{
    auto *fn = slot<void(Object *, std::intptr_t, double)>(kStreamLengthSet);
    if (obj_ && fn != nullptr)
        fn(obj_.get(), 0, length);
}

void BigFileIO::Close()
{
    auto *fn = slot<void(Object *)>(kStreamClose);
    if (obj_ && fn != nullptr)
        fn(obj_.get());
}

FolderItemInfo::FolderItemInfo(const fw::FolderItem &f, int whichInfoHint)
    : obj_{fw::plugin::NewObject("FolderItemInfo")}
{
    auto *ctor = slot<void(Object *, Object *, Integer)>(kInfoCtor);
    if (!obj_ || ctor == nullptr)
        return;
    ObjectRef file = fw::plugin::NewFolderItem(f);
    // whichInfoHint selects which groups of dates are fetched in this call, such as kAllDatesHint
    // for all five.
    ctor(obj_.get(), file.get(), whichInfoHint);
}

std::optional<fw::Date> FolderItemInfo::ContentModificationDate() const
{
    return date(kInfoContentModified);
}

std::optional<fw::Date> FolderItemInfo::AttributeModificationDate() const
{
    return date(kInfoAttributeModified);
}

std::optional<fw::Date> FolderItemInfo::date(int routine) const
{
    // `routine` must be a date slot that takes the info object and returns a date object.
    auto *fn = slot<Object *(Object *)>(routine);
    if (!obj_ || fn == nullptr)
        return std::nullopt;
    // A null object means the date could not be fetched and gives none, rather than a zero date
    // read as 1904.
    ObjectRef date = ObjectRef::Adopt(fn(obj_.get()));
    if (!date)
        return std::nullopt;
    return fw::plugin::ToDate(date.get());
}

} // namespace backup
