// The version gates: each library is loaded afresh (a copy of its file, so that its state starts
// over) into a host that reports a chosen framework version, or none at all.
#include "plugintest.h"

#include <cstring>

using namespace plugintest;

namespace {

// Loads fresh copies of the named libraries into `host`.
void LoadCopies(PluginHost &host, const TempDir &dir, const std::string &tag, std::initializer_list<const char *> libs)
{
    // The tag keeps the copies of different gates apart in one folder: the fourth gate's GeomCore
    // becomes "v3-libGeomCore.so".
    for (const char *lib : libs) {
        const std::string copy = dir / (tag + "-" + lib);
        // overwrite_existing lets a tag that is used again replace its earlier copy instead of
        // throwing.
        std::filesystem::copy_file(PluginDir() + "/" + lib, copy, std::filesystem::copy_options::overwrite_existing);
        std::string error;
        // A fatal assertion returns only from this helper, so the test goes on with whichever
        // libraries loaded before the failure.
        ASSERT_TRUE(host.LoadLibrary(copy, &error)) << error;
    }
}

// Where GeomCore keeps a Handle's value: 0 or 4 bytes into the instance data (header 24 or 28).
int GeomCoreOffset(PluginHost &host)
{
    // A null lookup means GeomCore registered no Handle constructor, and the result is -1.
    auto ctor = reinterpret_cast<void (*)(Object *, Integer)>(host.Lookup("Handle.Handle(Value as Integer)"));
    if (!ctor)
        return -1;
    ObjectRef h = ObjectRef::Adopt(host.NewInstance("Handle"));
    // The marker's four bytes all differ, so it can match at only one of the two places in a way
    // that tells the layouts apart.
    ctor(h.get(), 0x11223344);
    const Integer want = 0x11223344;
    // The value at the data's start means the library assumed a 24-byte header; 4 bytes further in
    // means 28.
    if (std::memcmp(InstanceData(h.get()), &want, 4) == 0)
        return 24;
    if (std::memcmp(InstanceData(h.get()) + 4, &want, 4) == 0)
        return 28;
    return -1;
}

// Where ItemMeta writes a Point's coordinates, read from a file's icon location.
int ItemMetaOffset(PluginHost &host, const TempDir &dir)
{
    const std::string file = dir / "located";
    WriteFile(file, "x");
    // -2 is kept apart from -1 so that a file system refusing the attribute reads differently from
    // a wrong layout.
    if (::setxattr(file.c_str(), "user.nas.location", "4,3", 3, 0) != 0)
        return -2;
    auto get = reinterpret_cast<Object *(*)(Object *)>(host.Lookup("GetDesktopLocation(f as FolderItem) as Point"));
    if (!get)
        return -1;
    ObjectRef f = Item(file);
    ObjectRef p = ObjectRef::Adopt(get(f.get()));
    if (!p)
        return -1;
    // The coordinates 4 and 3 differ, so finding them in this order at one offset also checks that
    // the two fields are not swapped.
    std::int16_t at0[2];
    std::int16_t at4[2];
    std::memcpy(at0, InstanceData(p.get()), 4);
    std::memcpy(at4, InstanceData(p.get()) + 4, 4);
    if (at0[0] == 4 && at0[1] == 3)
        return 24;
    if (at4[0] == 4 && at4[1] == 3)
        return 28;
    return -1;
}

// Whether BigFileIO created a missing file by name (then with type and creator "????").
bool CreatesByName(PluginHost &host, const TempDir &dir, const std::string &name)
{
    // The item names a file that does not exist yet, and write is 1, so the constructor has to
    // create it.
    auto ctor = reinterpret_cast<void (*)(Object *, Object *, Boolean)>(
        host.Lookup("BigFileIO.BigFileIO(f as FolderItem,write as Boolean)"));
    auto lastError = reinterpret_cast<Integer (*)(Object *)>(host.Lookup("BigFileIO.LastError() as Integer"));
    EXPECT_TRUE(ctor && lastError) << "BigFileIO is not registered";
    if (!ctor || !lastError)
        return false;
    const std::string file = dir / name;
    {
        ObjectRef s = ObjectRef::Adopt(host.NewInstance("BigFileIO"));
        ObjectRef f = Item(file);
        ctor(s.get(), f.get(), 1);
        EXPECT_EQ(lastError(s.get()), 0) << "creating " << file;
    }
    EXPECT_TRUE(std::filesystem::exists(file));
    // Any other type, or no type attribute at all, counts as not created by name.
    return GetXattr(file, "user.nas.type") == "????";
}

// The outcomes one reported version should produce. itemMetaOffset is checked only when
// itemMetaRegisters is true.
struct Gate
{
    const char *label;
    double version;      // reported framework version
    bool versionMissing; // no "GetFrameworkVersion" service at all
    bool itemMetaRegisters;
    int itemMetaOffset;
    bool bigFileIOByName;
    int geomCoreOffset;
};

// The rows sit on both sides of each boundary: ItemMeta registers from 4.0, BigFileIO creates by
// name below 4.5, ItemMeta assumes 28 bytes at 5.0 and 5.2, and GeomCore assumes 28 bytes only at
// 5.2.
const Gate kGates[] = {
    {"no version service", 0.0, true, false, 0, true, 24},
    {"3.9", 3.9, false, false, 0, true, 24},
    {"4.0", 4.0, false, true, 24, true, 24},
    {"4.4", 4.4, false, true, 24, true, 24},
    {"4.5", 4.5, false, true, 24, false, 24},
    {"4.9", 4.9, false, true, 24, false, 24},
    {"exactly 5.0", 5.0, false, true, 28, false, 24},
    {"5.2", 5.2, false, true, 28, false, 28},
    {"exactly 5.5", 5.5, false, true, 24, false, 24},
    {"6.0", 6.0, false, true, 24, false, 24},
};

TEST(VersionGates, EachLibraryFollowsTheReportedFrameworkVersion)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const bool xattrs = XattrsSupported(dir.path());
    // n gives each gate its own tag, and so its own library copies and created file names.
    int n = 0;
    for (const Gate &g : kGates) {
        SCOPED_TRACE(g.label);
        const std::string tag = "v" + std::to_string(n++);
        // A new host for each gate keeps one gate's version and registrations out of the next.
        PluginHost host;
        if (g.versionMissing)
            host.HideService("GetFrameworkVersion");
        else
            host.SetFrameworkVersion(g.version);
        LoadCopies(host, dir, tag, {"libGeomCore.so", "libBigFileIO.so", "libItemMeta.so"});

        // All three ItemMeta registrations follow the same flag.
        EXPECT_EQ(host.HasClass("UnixPermissions"), g.itemMetaRegisters);
        EXPECT_EQ(host.HasClass("FolderItemInfo"), g.itemMetaRegisters);
        EXPECT_EQ(host.Lookup("GetUnixPermissions(f as FolderItem) as UnixPermissions") != nullptr,
                  g.itemMetaRegisters);
        EXPECT_TRUE(host.HasClass("BigFileIO")) << "BigFileIO has no lower version gate";
        EXPECT_TRUE(host.HasClass("Point") && host.HasClass("Rect") && host.HasClass("Handle"));
        EXPECT_NE(host.Lookup("UsesCoreTypeClasses"), nullptr);

        EXPECT_EQ(GeomCoreOffset(host), g.geomCoreOffset) << "GeomCore's assumed object header";
        // Both the creation check and the icon location check depend on user extended attributes.
        if (xattrs) {
            EXPECT_EQ(CreatesByName(host, dir, tag + "-created"), g.bigFileIOByName);
            if (g.itemMetaRegisters) {
                EXPECT_EQ(ItemMetaOffset(host, dir), g.itemMetaOffset) << "ItemMeta's assumed object header";
            }
        }
    }
    // The skip comes after the loop, so the registration and GeomCore checks have still run for
    // every gate.
    if (!xattrs)
        GTEST_SKIP() << "the temp folder keeps no user extended attributes: creation and icon offsets not checked";
}

// With ItemMeta loaded alone, its function is registered but has no Point class to build.
TEST(VersionGates, GetDesktopLocationWithoutGeomCoreReturnsNil)
{
    TempDir dir;
    PluginHost host;
    LoadCopies(host, dir, "alone", {"libItemMeta.so"});
    const std::string file = dir / "f";
    WriteFile(file, "x");
    auto get = reinterpret_cast<Object *(*)(Object *)>(host.Lookup("GetDesktopLocation(f as FolderItem) as Point"));
    ASSERT_NE(get, nullptr);
    ObjectRef f = Item(file);
    EXPECT_EQ(get(f.get()), nullptr) << "no class \"Point\" exists without GeomCore";
}

// The services are hidden before loading, so the libraries meet their absence while they set up.
TEST(VersionGates, MissingServicesMakeOperationsYieldNil)
{
    TempDir dir;
    PluginHost host;
    host.HideService("PluginNewInstance");
    host.HideService("FSSpecFromFolderItem");
    LoadCopies(host, dir, "bare", {"libGeomCore.so", "libBigFileIO.so", "libItemMeta.so"});
    const std::string file = dir / "f";
    WriteFile(file, "0123456789");
    ObjectRef f = Item(file);

    auto getPerms =
        reinterpret_cast<Object *(*)(Object *)>(host.Lookup("GetUnixPermissions(f as FolderItem) as UnixPermissions"));
    ASSERT_NE(getPerms, nullptr);
    // The function is still registered; only its call yields nil.
    EXPECT_EQ(getPerms(f.get()), nullptr) << "without PluginNewInstance no object can be made";

    auto ctor = reinterpret_cast<void (*)(Object *, Object *, Boolean)>(
        host.Lookup("BigFileIO.BigFileIO(f as FolderItem,write as Boolean)"));
    auto lastError = reinterpret_cast<Integer (*)(Object *)>(host.Lookup("BigFileIO.LastError() as Integer"));
    ASSERT_TRUE(ctor && lastError);
    ObjectRef s = ObjectRef::Adopt(host.NewInstance("BigFileIO"));
    // Write is 0, so the file already exists and only opening it is tested.
    ctor(s.get(), f.get(), 0);
    EXPECT_NE(lastError(s.get()), 0) << "opening needs the FSSpecFromFolderItem service";
}

} // namespace

namespace {

// Besides one real plug-in, the folder holds a file whose text names the entry point, a text file,
// and a directory whose name ends in ".so".
TEST(PluginFolder, OnlyLibrariesWithTheEntryPointAreLoaded)
{
    TempDir dir;
    std::filesystem::copy_file(PluginDir() + "/libGeomCore.so", dir / "libGeomCore.so");
    WriteFile(dir / "libnotes.so", std::string{"mentions NasPluginMain"} + '\0' + "but is no library");
    WriteFile(dir / "readme.txt", "not a library");
    std::filesystem::create_directory(dir / "folder.so");
    PluginHost host;
    EXPECT_EQ(host.LoadLibrariesFrom(dir.path()), 1) << "only the plug-in counts";
    ASSERT_EQ(host.Libraries().size(), 1u);
    EXPECT_EQ(host.Libraries()[0].path, dir / "libGeomCore.so");
    // The classes are expected in the order in which the library registered them.
    EXPECT_EQ(host.Libraries()[0].classes, (std::vector<std::string>{"Point", "Rect", "Handle"}));
    EXPECT_EQ(host.Libraries()[0].functions, std::vector<std::string>{"UsesCoreTypeClasses"});
    // Loading the same folder again counts 0, because the library is already loaded.
    EXPECT_EQ(host.LoadLibrariesFrom(dir.path()), 0) << "a library is loaded once";
    // A folder that does not exist loads nothing and returns 0.
    EXPECT_EQ(host.LoadLibrariesFrom(dir / "missing"), 0);
}

} // namespace
