/*
 * Binds a fixed table of 47 plug-in slots to routines found by name, and calls the few bound slots
 * the program uses. BindPluginRoutines walks PluginSlotNames in order and asks Lookup, which first
 * refuses names hidden for tests and then searches FrameworkExports, a map from export name to a
 * local wrapper over the fw caption, regex and digest code. The table is a function-local static
 * that starts all null, so until the first bind every caller takes its fallback. SetBevelCaption,
 * RegExFinds and MD5Digest read their slots through Slot and cast them back to the signatures
 * declared at the top.
 */
#include "PluginTable.h"

#include "fw/controls.h"
#include "fw/text.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>

namespace wizard {
namespace {

// Signatures of the routines the program calls.
using SetCaptionFn = void (*)(fw::PushButton &, const std::string &);
using GetCaptionFn = std::string (*)(fw::PushButton &);
using RegExNewFn = void *(*)();
using RegExFreeFn = void (*)(void *);
using RegExSearchFn = bool (*)(void *, const std::string &);
using RegExPatternFn = void (*)(void *, const std::string &);
using MD5Fn = std::string (*)(const std::string &);
using Base64Fn = std::string (*)(const std::string &, int);

// What our framework's plug-ins export, by name.
void CaptionSet(fw::PushButton &b, const std::string &c)
{
    b.SetCaption(c);
}
std::string CaptionGet(fw::PushButton &b)
{
    return b.Caption();
}
void *RegExNew()
{
    return new fw::RegEx{};
}
void RegExFree(void *r)
{
    delete static_cast<fw::RegEx *>(r);
}
void RegExPatternSet(void *r, const std::string &p)
{
    auto *re = static_cast<fw::RegEx *>(r);
    re->SearchPattern = p;
    re->CaseSensitive = true; // the host-name set names both cases explicitly
}
bool RegExSearch(void *r, const std::string &t)
{
    auto m = static_cast<fw::RegEx *>(r)->Search(t);
    return m && m->Found;
}
std::string MD5Digest(const std::string &d)
{
    return fw::MD5(d);
}
std::string Base64Encode(const std::string &d, int wrap)
{
    return fw::EncodeBase64(d, wrap);
}

std::set<std::string> &HiddenRoutines()
{
    // Names in this set resolve to nothing at the next bind, even when FrameworkExports has them;
    // only the two testing functions change it.
    static std::set<std::string> h;
    return h;
}

const std::map<std::string, void *> &FrameworkExports()
{
    static const std::map<std::string, void *> exports{
        {"BevelButton.Caption.Get", reinterpret_cast<void *>(&CaptionGet)},
        {"BevelButton.Caption.Set", reinterpret_cast<void *>(&CaptionSet)},
        {"RegEx.Constructor", reinterpret_cast<void *>(&RegExNew)},
        {"RegEx.Destructor", reinterpret_cast<void *>(&RegExFree)},
        {"RegEx.Search", reinterpret_cast<void *>(&RegExSearch)},
        {"RegEx.SearchPattern.Set", reinterpret_cast<void *>(&RegExPatternSet)},
        {"MD5", reinterpret_cast<void *>(&MD5Digest)},
        {"EncodeBase64", reinterpret_cast<void *>(&Base64Encode)},
    };
    return exports;
}

void *Lookup(const std::string &name)
{
    // The hidden set is checked first, so a test can take away a routine that the exports map does
    // supply.
    if (HiddenRoutines().count(name) != 0)
        return nullptr;
    const auto &ex = FrameworkExports();
    auto it = ex.find(name);
    // A name with no export, such as "BevelButton.AddRow", gives nullptr, and its slot stays
    // empty.
    return it == ex.end() ? nullptr : it->second;
}

std::array<void *, kPluginSlots> &Table()
{
    static std::array<void *, kPluginSlots> t{};
    return t;
}

constexpr int kSlotSetCaption = 11;
constexpr int kSlotRegExNew = 26;
constexpr int kSlotRegExFree = 27;
constexpr int kSlotRegExSearch = 28;
constexpr int kSlotRegExPattern = 34;
constexpr int kSlotMD5 = 45;

// Callers pass only the kSlot constants below, and each names the slot whose export has type F:
// for example, slot 45 is "MD5", bound to MD5Digest of type MD5Fn.
template <class F> F Slot(int i)
{
    return reinterpret_cast<F>(Table()[static_cast<std::size_t>(i)]);
}

} // namespace

const std::array<PluginSlot, kPluginSlots> &PluginSlotNames()
{
    static const std::array<PluginSlot, kPluginSlots> names{{
        {"_", false},
        {"BevelButton.DeleteAllRows", false},
        {"BevelButton.AddRow", false},
        {"BevelButton.AddSeparator", false},
        {"BevelButton.RemoveRow", false},
        {"BevelButton.InsertRow", false},
        {"BevelButton.List.Get", false},
        {"BevelButton.List.Set", false},
        {"BevelButton.AddActionNotificationReceiver", false},
        {"BevelButton.RemoveActionNotificationReceiver", false},
        {"BevelButton.Caption.Get", false},
        {"BevelButton.Caption.Set", true},
        {"BevelButton.CaptionAlign.Set", false},
        {"BevelButton.CaptionPlacement.Set", false},
        {"BevelButton.CaptionDelta.Set", false},
        {"BevelButton.Icon.Set", false},
        {"BevelButton.IconAlign.Set", false},
        {"BevelButton.IconDX.Set", false},
        {"BevelButton.IconDY.Set", false},
        {"BevelButton.Value", false},
        {"BevelButton.MenuValue.Get", false},
        {"BevelButton.MenuValue.Set", false},
        {"BevelButton.TextFont.Set", false},
        {"Placard.Value", false},
        {"DisclosureTriangle.Value", false},
        {"ImageWell.Image", false},
        {"RegEx.Constructor", true},
        {"RegEx.Destructor", true},
        {"RegEx.Search", true},
        {"RegEx.SearchFrom", false},
        {"RegEx.SearchNext", false},
        {"RegEx.Replace", false},
        {"RegEx.ReplaceFrom", false},
        {"RegEx.ReplaceNext", false},
        {"RegEx.SearchPattern.Set", true},
        {"RegEx.Options", false},
        {"RegExOptions.Constructor", false},
        {"RegExOptions.Destructor", false},
        {"RegExOptions.LineEndType", false},
        {"RegExMatch.Constructor", false},
        {"RegExMatch.Destructor", false},
        {"RegExMatch.Replace", false},
        {"RegExMatch.ReplaceWithPattern", false},
        {"RegExMatch.SubExpressionString", false},
        {"RegExMatch.SubExpressionStartB", false},
        {"MD5", true},
        {"EncodeBase64", false},
    }};
    return names;
}

std::vector<std::string> BindPluginRoutines()
{
    std::vector<std::string> report;
    const auto &names = PluginSlotNames();
    for (int i = 0; i < kPluginSlots; ++i) {
        auto &entry = names[static_cast<std::size_t>(i)];
        // Every slot is rewritten on each call, so binding again after hiding or resetting names
        // replaces the earlier result; slot 0, the placeholder, is always left empty.
        Table()[static_cast<std::size_t>(i)] = i == 0 ? nullptr : Lookup(entry.name);
        // Only slots the program calls are reported; an empty slot that is never called, such as
        // 46 "EncodeBase64" when hidden, is passed over silently. Hiding "MD5" gives one line,
        // naming slot 45.
        if (entry.calledByProgram && Table()[static_cast<std::size_t>(i)] == nullptr) {
            report.push_back("setup_wizard: plug-in routine \"" + std::string{entry.name} + "\" (slot " +
                             std::to_string(i) + ") is not available; it will not be called");
            std::fprintf(stderr, "%s\n", report.back().c_str());
        }
    }
    return report;
}

bool PluginSlotBound(int i)
{
    // Negative or too-large slot numbers answer false instead of reading the table.
    return i >= 0 && i < kPluginSlots && Table()[static_cast<std::size_t>(i)] != nullptr;
}

void HidePluginRoutineForTesting(const std::string &name)
{
    HiddenRoutines().insert(name);
}
void ResetPluginRoutinesForTesting()
{
    HiddenRoutines().clear();
}

void SetBevelCaption(fw::PushButton &button, const std::string &caption)
{
    if (auto f = Slot<SetCaptionFn>(kSlotSetCaption))
        f(button, caption);
}

bool RegExFinds(const std::string &pattern, const std::string &text)
{
    auto make = Slot<RegExNewFn>(kSlotRegExNew);
    auto free = Slot<RegExFreeFn>(kSlotRegExFree);
    auto search = Slot<RegExSearchFn>(kSlotRegExSearch);
    auto setPattern = Slot<RegExPatternFn>(kSlotRegExPattern);
    // All four slots must be bound. With any one of them empty, no regex object is made and the
    // answer is false, the same answer as a search that finds nothing.
    if (!make || !free || !search || !setPattern)
        return false;
    // The unique_ptr hands the object to the destructor slot when this function returns, including
    // when setPattern or search throws.
    std::unique_ptr<void, RegExFreeFn> re{make(), free};
    setPattern(re.get(), pattern);
    return search(re.get(), text);
}

bool RegExAvailable()
{
    return PluginSlotBound(kSlotRegExNew) && PluginSlotBound(kSlotRegExFree) && PluginSlotBound(kSlotRegExSearch) &&
           PluginSlotBound(kSlotRegExPattern);
}

std::string MD5Digest(const std::string &data)
{
    if (auto f = Slot<MD5Fn>(kSlotMD5))
        return f(data);
    // An unbound slot gives the empty string, which a caller can tell from a real digest by its
    // length of zero.
    return {};
}

} // namespace wizard
