// The plug-in host on its own: the services a plug-in resolves, registration records and the
// names they bind, object and string lifetimes, and the values that cross the boundary. A
// stand-in plug-in lives in this file and registers through the real resolver.
#include "fw/pluginhost.h"

#include "files.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace fw::plugin;

namespace {

// ---- the stand-in plug-in ----

Resolver tResolver = nullptr;
// Counts calls of CounterInit and CounterExit; the fixture zeroes both before each test, so a test
// sees only when the host ran the class constructor and destructor for its own objects.
int tConstructed = 0;
int tDestroyed = 0;
// Points at the registered class so that C can read the dataOffset the host writes into it at
// registration; StandInEntry sets it before registering, and C is only meaningful once it is set.
ClassDefinition *tClassRecord = nullptr;

// Instance data of a Counter: value at offset 0, flag at offset 4, which is the offset the Flag
// property names as its param and the byte the lifetime test reads through InstanceData.
struct Counter
{
    std::int32_t value;
    std::uint8_t flag;
};

// Finds the Counter data inside an object by adding the class's dataOffset to the object's
// address; only valid for objects made from tClass.
Counter *C(Object *o)
{
    return reinterpret_cast<Counter *>(reinterpret_cast<std::uint8_t *>(o) + tClassRecord->dataOffset);
}

// Bound as the class initializer: it runs for every new instance and starts value at 100, which is
// why a fresh Counter reads 100 before anything else is called.
void CounterInit(Object *o)
{
    ++tConstructed;
    C(o)->value = 100;
}
// Bound as the class finalizer; the count shows the object was destroyed only with its last
// release.
void CounterExit(Object *)
{
    ++tDestroyed;
}
void CounterCtor(Object *o, Integer v)
{
    C(o)->value = v;
}
// The second argument is the property's param, 0 for Value, and is not needed here.
Integer CounterGet(Object *o, std::intptr_t)
{
    return C(o)->value;
}
void CounterSet(Object *o, std::intptr_t, Integer v)
{
    C(o)->value = v;
}
// Adds to the stored value, e.g. 100 + 5 = 105 in the lifetime test.
void CounterAdd(Object *o, Integer n)
{
    C(o)->value += n;
}
// Registered as a global method by its full signature string, not as a class member.
Integer Twice(Integer v)
{
    return 2 * v;
}

// Casts any function pointer to void * so it can go into the definition tables and be compared
// with what the host binds.
void *R(auto f)
{
    return reinterpret_cast<void *>(f);
}
// An all-ones pointer given as both getter and setter marks a property stored directly in the
// instance data at its param offset; the host then binds its own accessors, as the registration
// test checks.
void *const kDirect = reinterpret_cast<void *>(~std::uintptr_t{0});

// Value goes through the counter's accessor functions with param 0; Flag is direct storage at
// offset 4, the position of Counter::flag.
PropertyDefinition tProps[] = {
    {0, "Value", "Integer", 0, R(&CounterGet), R(&CounterSet), 0, {}},
    {0, "Flag", "Boolean", 0, kDirect, kDirect, 4, {}},
};
MethodDefinition tMethods[] = {
    {R(&CounterCtor), 0, "Counter(v as Integer)"},
    {R(&CounterAdd), 0, "Add(n as Integer)"},
};
// The class registered first: it gives the Counter data size, leaves dataOffset at 0 for the host
// to fill in, binds init and exit, has two properties and two methods, and lists the IAdder
// interface that GetInterfaceRoutine answers for.
ClassDefinition tClass = {6,        "Counter", nullptr, sizeof(Counter), 0, R(&CounterInit), R(&CounterExit), tProps, 2,
                          tMethods, 2,         {},      "IAdder",        {}};
// Has the same name as tClass and is registered after it; the host keeps the first record, so this
// one's dataOffset stays 0.
ClassDefinition tDuplicate = {6, "Counter", nullptr, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, {}, nullptr, {}};
// Bound under its exact signature string; "Twice" alone must not find it.
MethodDefinition tGlobal = {R(&Twice), 0, "Twice(v as Integer) as Integer"};

// Entry point handed to LoadEntryPoint: it keeps the resolver, gets the registration services
// through ResolverPPC (which returns the resolver itself), announces version 6, then registers the
// class, its duplicate and the global method in that order.
void StandInEntry(Resolver r)
{
    tResolver = r;
    auto ppc = reinterpret_cast<Resolver>(r("ResolverPPC"));
    reinterpret_cast<SvcRegisterPluginVersion>(ppc("RegisterPluginVersion"))(6);
    tClassRecord = &tClass;
    reinterpret_cast<SvcRegisterClass>(ppc("PluginRegisterClass"))(&tClass);
    reinterpret_cast<SvcRegisterClass>(ppc("PluginRegisterClass"))(&tDuplicate);
    reinterpret_cast<SvcRegisterMethod>(ppc("PluginRegisterMethod"))(&tGlobal);
}

// Resolves a service by name through the host's resolver and casts it to the given function type;
// an unknown name gives null, and calling that would crash.
template <class F> F Svc(const char *name)
{
    return reinterpret_cast<F>(PluginHost::GetResolver()(name));
}

class PluginHostTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        tConstructed = tDestroyed = 0;
        host.LoadEntryPoint(&StandInEntry, "stand-in");
    }
    PluginHost host;
};

TEST_F(PluginHostTest, TheResolverAnswersEveryServiceAndNothingElse)
{
    for (const char *name :
         {"ResolverPPC", "RegisterPluginVersion", "PluginRegisterClass", "PluginRegisterMethod", "PluginNewInstance",
          "GetInterfaceRoutine", "newMemoryBlock", "memoryBlockGetPtr", "memoryBlockGetSize", "dateTotalSecondsSetter",
          "BuildString", "LockObject", "UnlockObject", "UnlockString", "FSSpecFromFolderItem", "FSRefFromFolderItem",
          "GetFrameworkVersion", "SetStringEncoding", "GetStringCFString"})
        EXPECT_NE(tResolver(name), nullptr) << "service \"" << name << "\" is missing";
    // Lookup is case-sensitive: only the exact name answers.
    EXPECT_EQ(tResolver("resolverppc"), nullptr) << "service names are exact";
    EXPECT_EQ(tResolver("NoSuchService"), nullptr);
    EXPECT_EQ(tResolver(nullptr), nullptr);
    // ResolverPPC returns the same resolver, which is how StandInEntry gets its registration
    // services.
    EXPECT_EQ(tResolver("ResolverPPC"), reinterpret_cast<void *>(tResolver));
    EXPECT_EQ(Svc<SvcGetFrameworkVersion>("GetFrameworkVersion")(), kHostFrameworkVersion);
    // The version a plug-in reads follows whatever the host sets, not a fixed value.
    host.SetFrameworkVersion(4.2);
    EXPECT_EQ(Svc<SvcGetFrameworkVersion>("GetFrameworkVersion")(), 4.2);
    // A hidden service resolves to null, as an unknown one does.
    host.HideService("GetFrameworkVersion");
    EXPECT_EQ(tResolver("GetFrameworkVersion"), nullptr);
    // The host keeps one record per loaded library: the version it announced and the names it
    // bound, the duplicate class not among them.
    ASSERT_EQ(host.Libraries().size(), 1u);
    EXPECT_EQ(host.Libraries()[0].announcedVersion, 6);
    EXPECT_EQ(host.Libraries()[0].classes, std::vector<std::string>{"Counter"});
    EXPECT_EQ(host.Libraries()[0].functions, std::vector<std::string>{"Twice(v as Integer) as Integer"});
}

TEST_F(PluginHostTest, RegistrationBindsExactNamesAndKeepsTheFirstRecord)
{
    EXPECT_EQ(tClass.dataOffset, kObjectHeaderSize) << "the host writes the instance data's offset";
    EXPECT_EQ(tDuplicate.dataOffset, 0u) << "a second class of the same name is not taken";
    EXPECT_EQ(host.ClassRecord("Counter"), &tClass);
    EXPECT_EQ(host.Lookup("Counter.__init"), R(&CounterInit));
    EXPECT_EQ(host.Lookup("Counter.__exit"), R(&CounterExit));
    EXPECT_EQ(host.Lookup("Counter.Counter(v as Integer)"), R(&CounterCtor));
    EXPECT_EQ(host.Lookup("Counter.Add(n as Integer)"), R(&CounterAdd));
    EXPECT_EQ(host.Lookup("Counter.Value.Get"), R(&CounterGet));
    EXPECT_EQ(host.Lookup("Counter.Value.Set"), R(&CounterSet));
    EXPECT_NE(host.Lookup("Counter.Flag.Get"), nullptr) << "direct storage binds the host's accessors";
    EXPECT_EQ(host.Lookup("Twice(v as Integer) as Integer"), R(&Twice));
    // Each of these differs from a bound name by case, spacing or a missing signature or accessor
    // suffix, so none may bind.
    for (const char *wrong : {"Counter.Add(n as integer)", "Counter.Add(n  as Integer)", "counter.__init",
                              "Counter.Value", "Twice", "Counter.Add"})
        EXPECT_EQ(host.Lookup(wrong), nullptr) << "\"" << wrong << "\" must not bind";
    PropertyInfo flag;
    ASSERT_TRUE(host.LookupProperty("Counter", "Flag", &flag));
    EXPECT_TRUE(flag.direct());
    EXPECT_EQ(flag.param, 4);
}

TEST_F(PluginHostTest, ObjectsLiveUntilTheirLastReferenceGoes)
{
    auto newInstance = Svc<SvcNewInstance>("PluginNewInstance");
    auto lock = Svc<SvcLockObject>("LockObject");
    auto unlock = Svc<SvcUnlockObject>("UnlockObject");
    EXPECT_EQ(newInstance("NoSuchClass"), nullptr);
    Object *o = newInstance("Counter");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(tConstructed, 1) << "the class constructor runs when the object is made";
    EXPECT_EQ(GetIntegerProperty(o, "Value"), 100);
    reinterpret_cast<void (*)(Object *, Integer)>(host.Lookup("Counter.Add(n as Integer)"))(o, 5);
    EXPECT_EQ(GetIntegerProperty(o, "Value"), 105);
    EXPECT_TRUE(SetBooleanProperty(o, "Flag", true));
    // Byte 4 of the instance data is Counter::flag, written by the host's direct setter.
    EXPECT_EQ(InstanceData(o)[4], 1);
    // The host's direct getter reads the byte at the offset passed as its param, here 4.
    EXPECT_EQ(reinterpret_cast<Boolean (*)(Object *, std::intptr_t)>(host.Lookup("Counter.Flag.Get"))(o, 4), 1);
    // A balanced lock and unlock leave the reference from PluginNewInstance, so the object is
    // still alive.
    lock(o);
    unlock(o);
    EXPECT_EQ(tDestroyed, 0);
    lock(nullptr);
    unlock(nullptr);
    {
        // Adopt takes over the reference PluginNewInstance returned; copying into b adds one, so
        // the finalizer runs only when b leaves the scope.
        ObjectRef a = ObjectRef::Adopt(o);
        ObjectRef b = a;
        a.reset();
        EXPECT_EQ(tDestroyed, 0) << "b still holds it";
        EXPECT_EQ(ClassNameOf(b.get()), "Counter");
    }
    EXPECT_EQ(tDestroyed, 1) << "the class destructor runs with the last release";
}

TEST_F(PluginHostTest, InterfaceRoutinesComeFromClassesThatListTheInterface)
{
    ObjectRef o = NewObject("Counter");
    auto routine = Svc<SvcGetInterfaceRoutine>("GetInterfaceRoutine");
    EXPECT_EQ(routine(o.get(), "IAdder", "Add"), R(&CounterAdd));
    // The routine is found only when the interface name and the method name both match what the
    // class lists.
    EXPECT_EQ(routine(o.get(), "IOther", "Add"), nullptr);
    EXPECT_EQ(routine(o.get(), "IAdder", "Subtract"), nullptr);
    // Date does not list IAdder, so no routine is found for it.
    ObjectRef date = NewObject("Date");
    EXPECT_EQ(routine(date.get(), "IAdder", "Add"), nullptr);
    EXPECT_EQ(routine(nullptr, "IAdder", "Add"), nullptr);
}

TEST_F(PluginHostTest, StringsCarryLengthByteEncodingAndText)
{
    auto build = Svc<SvcBuildString>("BuildString");
    auto unlockString = Svc<SvcUnlockString>("UnlockString");
    // A null text with length 300 gives 300 zero bytes; the length byte keeps 300 & 0xFF = 44,
    // while s->length keeps the full 300.
    String *s = build(nullptr, 300);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length, 300);
    EXPECT_EQ(s->bytes[0], 300 & 0xFF) << "the length byte holds the low 8 bits";
    // The text starts one byte past the length byte.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s->bytes + 1), 300), std::string(300, '\0'));
    unlockString(s);
    StringRef t = StringRef::Adopt(build("abc", 3));
    EXPECT_EQ(t.bytes(), "abc");
    EXPECT_EQ(StringRef::Adopt(build("x", -4)).bytes(), "") << "a negative length builds an empty String";
    Svc<SvcSetStringEncoding>("SetStringEncoding")(t.get(), kEncodingUTF16);
    EXPECT_EQ(t.encoding(), kEncodingUTF16);

    // In the expected UTF-8, 'a' takes one byte, the accented letter two, the surrogate pair one
    // four-byte sequence, and the lone surrogate three bytes in its place.
    const char16_t text[] = {u'a', 0x00E9, 0xD83D, 0xDE00, 0xDC00}; // a lone low surrogate at the end
    StringRef u16 = NewString(std::string(reinterpret_cast<const char *>(text), sizeof text), kEncodingUTF16);
    StringRef u8 = StringRef::Adopt(Svc<SvcGetStringCFString>("GetStringCFString")(u16.get(), 0));
    EXPECT_EQ(u8.bytes(), "a\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
    EXPECT_EQ(u8.encoding(), kEncodingUTF8);
    // A String already in UTF-8 passes through byte for byte.
    StringRef same = StringRef::Adopt(Svc<SvcGetStringCFString>("GetStringCFString")(NewString("h\xC3\xA9").get(), 0));
    EXPECT_EQ(same.bytes(), "h\xC3\xA9");
}

TEST_F(PluginHostTest, FrameworkValuesConvertBothWays)
{
    // 3000000000 does not fit in a signed 32-bit value, so the date must keep 64-bit seconds.
    ObjectRef d = NewDate(fw::Date{3000000000LL});
    EXPECT_EQ(ToDate(d.get()).TotalSeconds(), 3000000000LL);
    // The setter takes seconds as a double; 4294967296 + 17.9 reads back as 4294967296 + 17, with
    // the fraction dropped.
    Svc<SvcDateTotalSecondsSetter>("dateTotalSecondsSetter")(d.get(), 0, 4294967296.0 + 17.9);
    EXPECT_EQ(DateTotalSeconds(d.get()), 4294967296LL + 17) << "seconds past 32 bits survive";
    EXPECT_EQ(ToDate(nullptr).TotalSeconds(), 0);

    ObjectRef mb = ObjectRef::Adopt(Svc<SvcNewMemoryBlock>("newMemoryBlock")(16));
    ASSERT_TRUE(IsA(mb.get(), "MemoryBlock"));
    EXPECT_EQ(Svc<SvcMemoryBlockGetSize>("memoryBlockGetSize")(mb.get()), 16);
    auto *p = static_cast<std::uint8_t *>(Svc<SvcMemoryBlockGetPtr>("memoryBlockGetPtr")(mb.get()));
    ASSERT_EQ(p, MemoryBlockPtr(mb.get()));
    EXPECT_EQ(p[15], 0) << "a new block is zeroed";
    p[3] = 0xAB;
    EXPECT_EQ(ToMemoryBlock(mb.get()).Byte(3), 0xAB);
    // A negative size makes no block.
    EXPECT_EQ(Svc<SvcNewMemoryBlock>("newMemoryBlock")(-1), nullptr);
    fw::MemoryBlock src{4};
    src.SetByte(2, 7);
    // NewMemoryBlock copies the framework block's bytes into a new object.
    EXPECT_EQ(MemoryBlockPtr(NewMemoryBlock(src).get())[2], 7);

    ObjectRef f = NewFolderItem(fw::FolderItem{"/tmp/some file"});
    EXPECT_EQ(ToFolderItem(f.get()).AbsolutePath(), "/tmp/some file");
    // An empty FolderItem makes no object.
    EXPECT_FALSE(NewFolderItem(fw::FolderItem{}));
}

TEST_F(PluginHostTest, FileReferencesNameExistingItemsOrTheirParentAndLeaf)
{
    const testsupport::TempDir tmp{"nas-pluginhost"};
    const std::string &dir = tmp.path();
    const std::string file = dir + "/present";
    {
        // An empty file, so the first item names something that exists.
        std::FILE *fp = std::fopen(file.c_str(), "w");
        std::fclose(fp);
    }
    auto specOf = Svc<SvcFSSpecFromFolderItem>("FSSpecFromFolderItem");
    auto refOf = Svc<SvcFSRefFromFolderItem>("FSRefFromFolderItem");

    ObjectRef present = NewFolderItem(fw::FolderItem{file});
    FileSpec itemSpec{};
    // Both services return 0 and give a path allocated for the caller, who frees it with
    // std::free.
    EXPECT_EQ(specOf(&itemSpec, present.get()), 0);
    EXPECT_STREQ(itemSpec.path, file.c_str());
    std::free(itemSpec.path);
    FileRef ref{};
    EXPECT_EQ(refOf(present.get(), &ref, nullptr), 0);
    EXPECT_STREQ(ref.path, file.c_str());
    std::free(ref.path);

    ObjectRef missing = NewFolderItem(fw::FolderItem{dir + "/new one"});
    ref = FileRef{};
    // Without a leaf out-parameter, a missing item is kFnfErr and the path stays null; with one,
    // the host names the existing parent and the leaf separately.
    EXPECT_EQ(refOf(missing.get(), &ref, nullptr), kFnfErr) << "a missing item has no reference of its own";
    EXPECT_EQ(ref.path, nullptr);
    LeafName leaf{};
    EXPECT_EQ(refOf(missing.get(), &ref, &leaf), 0);
    EXPECT_STREQ(ref.path, dir.c_str());
    EXPECT_STREQ(leaf.bytes, "new one");
    std::free(ref.path);
    std::free(leaf.bytes);

    ObjectRef orphan = NewFolderItem(fw::FolderItem{dir + "/no/such"});
    ref = FileRef{};
    leaf = LeafName{};
    // The parent does not exist either, so there is no parent to name: kDirNFErr.
    EXPECT_EQ(refOf(orphan.get(), &ref, &leaf), kDirNFErr);
    // A null object or one that is not a FolderItem is kParamErr.
    EXPECT_EQ(specOf(&itemSpec, nullptr), kParamErr);
    ObjectRef notAnItem = NewObject("Date");
    EXPECT_EQ(specOf(&itemSpec, notAnItem.get()), kParamErr);
}

// The host's file reference of an item named by a descriptor path: there when the file is, an
// error when the descriptor is closed or the file below it is missing.
TEST_F(PluginHostTest, FileReferencesThroughADescriptorPathAnswerAsThroughProc)
{
    const testsupport::TempDir dir{"nas-pluginhost"};
    testsupport::WriteFile(dir.path() + "/file", "x");
    // The directory stays open through the descriptor, so /proc/self/fd/N names it until the close
    // below.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string base = "/proc/self/fd/" + std::to_string(fd);
    auto refOf = Svc<SvcFSRefFromFolderItem>("FSRefFromFolderItem");
    // Frees ref.path whatever the result; on an error it is still null, and freeing null does
    // nothing.
    const auto check = [&](const std::string &path) {
        ObjectRef item = NewFolderItem(fw::FolderItem{path});
        FileRef ref{};
        const Integer err = refOf(item.get(), &ref, nullptr);
        std::free(ref.path);
        return err;
    };
    EXPECT_EQ(check(base), kNoErr);
    EXPECT_EQ(check(base + "/file"), kNoErr);
    EXPECT_EQ(check(base + "/missing"), kFnfErr);
    ::close(fd);
    EXPECT_EQ(check(base), kFnfErr) << "a closed descriptor names nothing";
    EXPECT_EQ(check(base + "/file"), kFnfErr);
}

TEST_F(PluginHostTest, HandlesAreEntriesOfTheHostsTable)
{
    // A handle is a nonzero table entry; once disposed, its size reads -1 and its data null.
    const Integer h = NewHandle("xyz");
    ASSERT_NE(h, 0);
    EXPECT_EQ(Svc<SvcGetHandleSize>("GetHandleSize")(h), 3);
    EXPECT_EQ(std::memcmp(Svc<SvcHandleData>("HandleData")(h), "xyz", 3), 0);
    DisposeHandle(h);
    EXPECT_EQ(Svc<SvcGetHandleSize>("GetHandleSize")(h), -1);
    EXPECT_EQ(Svc<SvcHandleData>("HandleData")(h), nullptr);
}

TEST(PluginHostProgramSide, TablesStartEmptyAndUnknownNamesStayUnbound)
{
    // A plain test with no fixture host: a new entrypoint table has all of its slots null.
    void **table = RuntimeAllocatePluginEntrypointsTable(5);
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(table[i], nullptr);
    // Names that were never registered, and a null name, stay unbound.
    EXPECT_EQ(RuntimeLookupPluginEntrypoint("_"), nullptr);
    EXPECT_EQ(RuntimeLookupPluginEntrypoint(nullptr), nullptr);
}

} // namespace
