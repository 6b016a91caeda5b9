#pragma once
// The program's table of plug-in routines (77 slots, bound by name once at start-up) and the
// two plug-in classes the copy engine uses, called only through their slots. This file and its
// .cpp are the only place that knows how the routines are reached.
#include "fw/date.h"
#include "fw/folderitem.h"
#include "fw/pluginhost.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace backup {

inline constexpr int kPluginSlots = 77;

// Lookup name of every slot, in slot order; slot 0 is the placeholder "_".
const std::array<const char *, kPluginSlots> &PluginRoutineNames();

// Readies the plug-in classes and binds the 77 slots in index order. Returns one report line for
// every slot the program calls that no plug-in supplies (those slots stay empty and are never
// called). Binding again replaces the table's contents.
std::vector<std::string> BindPluginRoutines();
bool PluginSlotBound(int slot);
void *PluginSlot(int slot);
// True when every routine of the copy engine is bound.
bool CopyRoutinesBound();
// For tests: empty one slot, as if no plug-in supplied its routine.
void ClearPluginSlotForTesting(int slot);

// A 1 MiB (or any size) block that a reading and a writing stream share.
class SharedBlock
{
  public:
    explicit SharedBlock(std::size_t size);
    fw::plugin::Object *get() const { return block_.get(); }
    bool valid() const { return static_cast<bool>(block_); }

  private:
    fw::plugin::ObjectRef block_;
};

// A BigFileIO stream: opened by the constructor, closed by Close or when destroyed.
class BigFileIO
{
  public:
    BigFileIO(const fw::FolderItem &f, bool write, const SharedBlock &buffer);
    BigFileIO(const BigFileIO &) = delete;
    BigFileIO &operator=(const BigFileIO &) = delete;

    int LastError() const;
    bool EOF() const;
    int ReadBlock();
    void WriteBlock(int count);
    double Length() const;
    void SetLength(double length);
    void Close();

  private:
    fw::plugin::ObjectRef obj_;
};

// A file's catalog dates, fetched at once for the groups named by the hint.
class FolderItemInfo
{
  public:
    FolderItemInfo(const fw::FolderItem &f, int whichInfoHint);
    FolderItemInfo(const FolderItemInfo &) = delete;
    FolderItemInfo &operator=(const FolderItemInfo &) = delete;

    // None when the date could not be fetched (the file is gone or cannot be reached): that is
    // no date at all, not a file unchanged since 1904.
    std::optional<fw::Date> ContentModificationDate() const;
    // The date of the last change of the file's status: its content, name, links or permissions.
    std::optional<fw::Date> AttributeModificationDate() const;

  private:
    std::optional<fw::Date> date(int routine) const;

    fw::plugin::ObjectRef obj_;
};

// The hint that fetches the five catalog dates in one call.
inline constexpr int kAllDatesHint = 992;

} // namespace backup
