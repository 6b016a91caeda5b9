// ItemMeta on real files: FolderItemInfo's five dates and permissions (under two time zones,
// and after 2040), and the twelve global functions.
#include "plugintest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>

using namespace plugintest;

namespace {

// Seconds from 1904-01-01 to 1970-01-01 UTC, the shift between Unix time and the 1904-based totals
// these tests expect from Date values.
constexpr std::int64_t k1904To1970 = 2082844800;

// Holds the FolderItemInfo routines as plain function pointers, each taking the object as its
// first argument.
struct InfoApi
{
    void (*ctor)(Object *, Object *, Integer);
    Object *(*content)(Object *);
    Object *(*creation)(Object *);
    Object *(*access)(Object *);
    Object *(*backup)(Object *);
    Object *(*attribute)(Object *);
    Object *(*permissions)(Object *);

    static const InfoApi &Get()
    {
        // Resolved once, on first use, through a function-local static; loading the plug-ins
        // inside lets it be called before any suite set-up.
        static const InfoApi api = [] {
            LoadPlugins();
            InfoApi a{};
            a.ctor = Must<void(Object *, Object *, Integer)>(
                "FolderItemInfo.FolderItemInfo(f as FolderItem,whichInfoHint as Integer)");
            a.content = Must<Object *(Object *)>("FolderItemInfo.ContentModificationDate() as Date");
            a.creation = Must<Object *(Object *)>("FolderItemInfo.CreationDate() as Date");
            a.access = Must<Object *(Object *)>("FolderItemInfo.AccessDate() as Date");
            a.backup = Must<Object *(Object *)>("FolderItemInfo.BackupDate() as Date");
            a.attribute = Must<Object *(Object *)>("FolderItemInfo.AttributeModificationDate() as Date");
            a.permissions = Must<Object *(Object *)>("FolderItemInfo.Permissions() as UnixPermissions");
            return a;
        }();
        return api;
    }
};

// An empty path passes a nil FolderItem to the constructor instead of an item, which is how the
// nil case is tested.
ObjectRef NewInfo(const std::string &path, Integer hint)
{
    ObjectRef info = NewObject("FolderItemInfo");
    ObjectRef f = path.empty() ? ObjectRef{} : Item(path);
    InfoApi::Get().ctor(info.get(), f.get(), hint);
    return info;
}

std::int64_t Seconds(Object *(*method)(Object *), const ObjectRef &info)
{
    // The date method returns a new reference, which Adopt takes over; EXPECT rather than ASSERT
    // lets a total still be returned when the type is wrong.
    ObjectRef d = ObjectRef::Adopt(method(info.get()));
    EXPECT_TRUE(IsA(d.get(), "Date")) << "a date method must return a Date";
    return DateTotalSeconds(d.get());
}

// Local seconds since 1904 for a Unix time under the current zone.
std::int64_t Local1904(std::int64_t unixTime)
{
    const time_t t = unixTime;
    struct tm tm
    {
    };
    ::localtime_r(&t, &tm);
    // tm_gmtoff is the zone's offset at that instant, so summer and winter differ: under IST-5:30
    // it adds 19800 seconds, in New York summer it subtracts 14400.
    return unixTime + k1904To1970 + tm.tm_gmtoff;
}

void SetTimes(const std::string &path, std::int64_t atime, std::int64_t mtime)
{
    // Index 0 is the access time and 1 the modification time; nanoseconds stay 0 so whole-second
    // comparisons hold.
    struct timespec ts[2]{};
    ts[0].tv_sec = atime;
    ts[1].tv_sec = mtime;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << "cannot set times of " << path;
}

// Builds nine 1s and 0s in owner, group, other order, each as read, write, execute, so mode 0754
// reads 111101100.
std::string Flags(Object *perms)
{
    std::string s;
    for (const char *f : {"OwnerRead", "OwnerWrite", "OwnerExecute", "GroupRead", "GroupWrite", "GroupExecute",
                          "OtherRead", "OtherWrite", "OtherExecute"})
        s += GetBooleanProperty(perms, f) ? '1' : '0';
    return s;
}

// Runs a test body under a POSIX time zone and restores the zone afterwards.
class ZoneGuard
{
  public:
    explicit ZoneGuard(const char *tz)
    {
        // Remembers whether TZ was set and its text before replacing it; tzset makes the C library
        // use the new TZ at once for later local-time conversions in this process.
        const char *old = std::getenv("TZ");
        had_ = old != nullptr;
        if (old)
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ZoneGuard()
    {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

class ItemMetaTest : public ::testing::Test
{
  protected:
    // Each test gets a fresh temporary folder; resolving the routines here loads the plug-ins
    // before any test body runs.
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        InfoApi::Get();
    }
    TempDir dir;
};

TEST_F(ItemMetaTest, FiveDatesAndPermissionsUnderTwoTimeZones)
{
    const std::string path = dir / "dated";
    WriteFile(path, "x");
    ASSERT_EQ(::chmod(path.c_str(), 0754), 0);
    const std::int64_t atime = 1600000000; // 2020-09-13 12:26:40 UTC
    const std::int64_t mtime = 1623758400; // 2021-06-15 12:00:00 UTC (summer)
    SetTimes(path, atime, mtime);
    struct statx sx
    {
    };
    // statx is asked for the birth time too; its change time is the only reference for the
    // attribute date, since utimensat cannot set it.
    ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx), 0);
    // The file system may not report a birth time; the bit in stx_mask says whether stx_btime is
    // valid.
    const bool hasBirth = sx.stx_mask & STATX_BTIME;

    // Three zones: UTC, one with summer time, and one with a half-hour offset.
    for (const char *zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30"}) {
        SCOPED_TRACE(zone);
        ZoneGuard tz{zone};
        ObjectRef info = NewInfo(path, 992);
        const InfoApi &api = InfoApi::Get();
        EXPECT_EQ(Seconds(api.content, info), Local1904(mtime));
        EXPECT_EQ(Seconds(api.access, info), Local1904(atime));
        EXPECT_EQ(Seconds(api.attribute, info), Local1904(sx.stx_ctime.tv_sec));
        // Local1904(-k1904To1970) is the 1904 epoch itself: 0 under UTC and shifted by the zone's
        // offset elsewhere.
        EXPECT_EQ(Seconds(api.creation, info), hasBirth ? Local1904(sx.stx_btime.tv_sec) : Local1904(-k1904To1970))
            << "the creation date is the birth time, or 1904 where the file system keeps none";
        EXPECT_EQ(Seconds(api.backup, info), Local1904(-k1904To1970)) << "no file here has a backup date";
        ObjectRef perms = ObjectRef::Adopt(api.permissions(info.get()));
        ASSERT_TRUE(IsA(perms.get(), "UnixPermissions"));
        EXPECT_EQ(Flags(perms.get()), "111101100") << "mode 0754";
    }
    {
        ZoneGuard tz{"EST5EDT,M3.2.0,M11.1.0"};
        ObjectRef info = NewInfo(path, 992);
        // Checked against a fixed offset as well, so an error shared by Local1904 and the plug-in
        // cannot hide: June falls in summer time, UTC minus four hours.
        EXPECT_EQ(Seconds(InfoApi::Get().content, info), mtime + k1904To1970 - 4 * 3600) << "summer time in New York";
    }
}

TEST_F(ItemMetaTest, DatesAfter2040AreExact)
{
    const std::string path = dir / "future";
    WriteFile(path, "x");
    // 2212122496 is 4294967296 - 2082844800, so its 1904-based total is exactly 2^32.
    const std::int64_t cases[] = {
        2212122496, // 2040-02-06 06:28:16 UTC: the first second past 32 bits since 1904
        2524608000, // 2050-01-01
        4102444800, // 2100-01-01
    };
    ZoneGuard tz{"UTC0"};
    for (const std::int64_t t : cases) {
        SetTimes(path, t, t);
        ObjectRef info = NewInfo(path, 992);
        EXPECT_EQ(Seconds(InfoApi::Get().content, info), t + k1904To1970) << "unix time " << t;
        ObjectRef d = ObjectRef::Adopt(InfoApi::Get().access(info.get()));
        // The year is checked as well, since a total cut to 32 bits would land near 1904 rather
        // than be off by a little.
        EXPECT_GT(ToDate(d.get()).Year(), 2039) << "a date after 2040 must not read as 1904";
    }
}

TEST_F(ItemMetaTest, GroupsAreFetchedOnceEitherByHintOrAtFirstUse)
{
    const std::string path = dir / "changing";
    WriteFile(path, "x");
    // Both times start at 1000000000, so the later change to 1100000000 shows which object read
    // the file when.
    SetTimes(path, 1000000000, 1000000000);
    ZoneGuard tz{"UTC0"};
    ObjectRef hinted = NewInfo(path, 992);
    // Hint 0 defers fetching until the first date call, while 992 fetches at construction.
    ObjectRef lazy = NewInfo(path, 0);
    const std::int64_t lazyFirst = Seconds(InfoApi::Get().content, lazy);
    SetTimes(path, 1100000000, 1100000000);
    EXPECT_EQ(Seconds(InfoApi::Get().content, hinted), 1000000000 + k1904To1970) << "fetched at construction";
    EXPECT_EQ(lazyFirst, 1000000000 + k1904To1970);
    EXPECT_EQ(Seconds(InfoApi::Get().content, lazy), lazyFirst) << "fetched at its first call only";
    // A new object fetches anew and sees the changed time; the cache belongs to each object.
    ObjectRef late = NewInfo(path, 0);
    EXPECT_EQ(Seconds(InfoApi::Get().content, late), 1100000000 + k1904To1970);
}

TEST_F(ItemMetaTest, AMissingOrNilItemGivesNoDatesAndNoPermissions)
{
    ZoneGuard tz{"UTC0"};
    // A path that does not exist and an empty path, the latter giving a nil FolderItem through
    // NewInfo.
    for (const std::string &path : {dir / "absent", std::string{}}) {
        ObjectRef info = NewInfo(path, 992);
        for (auto method : {InfoApi::Get().content, InfoApi::Get().creation, InfoApi::Get().access})
            EXPECT_EQ(ObjectRef::Adopt(method(info.get())).get(), nullptr)
                << "a date that could not be fetched is nil, not 1904-01-01 (" << path << ")";
        // Permissions are still handed back, and Flags reads them as all False.
        ObjectRef perms = ObjectRef::Adopt(InfoApi::Get().permissions(info.get()));
        EXPECT_EQ(Flags(perms.get()), "000000000");
    }
}

// ---- the twelve global functions ----

struct Globals
{
    String *(*getComment)(Object *);
    void (*setComment)(Object *, String *);
    String *(*getClassicComment)(Object *);
    Integer (*getLabel)(Object *);
    void (*setLabel)(Object *, Integer);
    String *(*getDocumentType)(Object *);
    Integer (*getFlags)(Object *);
    void (*setFlags)(Object *, Integer);
    Object *(*getLocation)(Object *);
    void (*setLocation)(Object *, Object *);
    void (*setPermissions)(Object *, Object *);
    Object *(*getPermissions)(Object *);

    // Same lazy resolution as InfoApi::Get: the twelve global routines are looked up once by their
    // full declarations, which must match character for character.
    static const Globals &Get()
    {
        static const Globals g = [] {
            LoadPlugins();
            Globals a{};
            a.getComment = Must<String *(Object *)>("GetDesktopComment(f as FolderItem) as String");
            a.setComment = Must<void(Object *, String *)>("SetDesktopComment(f as FolderItem,Value as String)");
            a.getClassicComment = Must<String *(Object *)>("GetMacOSClassicDesktopComment(f as FolderItem) as String");
            a.getLabel = Must<Integer(Object *)>("GetDesktopLabelNumber(f as FolderItem) as Integer");
            a.setLabel = Must<void(Object *, Integer)>("SetDesktopLabelNumber(f as FolderItem, Value as Integer)");
            a.getDocumentType = Must<String *(Object *)>("GetDocumentType(f as FolderItem) as String");
            a.getFlags = Must<Integer(Object *)>("GetFolderItemFlags(f as FolderItem) as Integer");
            a.setFlags = Must<void(Object *, Integer)>("SetFolderItemFlags(f as FolderItem,Value as Integer)");
            a.getLocation = Must<Object *(Object *)>("GetDesktopLocation(f as FolderItem) as Point");
            a.setLocation = Must<void(Object *, Object *)>("SetDesktopLocation(f as FolderItem, Value as Point)");
            a.setPermissions =
                Must<void(Object *, Object *)>("SetUnixPermissions(f as FolderItem,permissions as UnixPermissions)");
            a.getPermissions = Must<Object *(Object *)>("GetUnixPermissions(f as FolderItem) as UnixPermissions");
            return a;
        }();
        return g;
    }
};

class FinderFunctions : public ItemMetaTest
{
  protected:
    void SetUp() override
    {
        ItemMetaTest::SetUp();
        // Comments, flags, labels and locations are kept in user extended attributes, so the whole
        // fixture is skipped where the temp folder cannot hold them.
        if (!XattrsSupported(dir.path()))
            GTEST_SKIP() << "the temp folder's file system keeps no user extended attributes";
        file = dir / "doc.pdf";
        WriteFile(file, "%PDF-1.4");
        folder = dir / "folder";
        std::filesystem::create_directory(folder);
    }
    // Initialised when the fixture is built, before SetUp runs; Globals::Get loads the plug-ins
    // itself, so it does not depend on SetUp.
    const Globals &g = Globals::Get();
    std::string file;
    std::string folder;
};

TEST_F(FinderFunctions, CommentsReadBackAsUtf16AndFromTheDesktopDatabase)
{
    ObjectRef f = Item(file);
    EXPECT_EQ(g.getComment(f.get()), nullptr) << "no comment yet";
    EXPECT_EQ(StringRef::Adopt(g.getClassicComment(f.get())).bytes(), "") << "an empty String, not nil";

    g.setComment(f.get(), NewString("h\xC3\xA9").get()); // "hé"
    // The attribute holds the comment as UTF-8, the same bytes the String was made from.
    EXPECT_EQ(GetXattr(file, "user.nas.comment"), "h\xC3\xA9");
    StringRef c = StringRef::Adopt(g.getComment(f.get()));
    ASSERT_TRUE(c);
    EXPECT_EQ(c.encoding(), kEncodingUTF16);
    const char16_t want[] = {u'h', u'\u00E9'};
    // The comment comes back as UTF-16 in native byte order: h and é are one code unit each.
    EXPECT_EQ(c.bytes(), std::string(reinterpret_cast<const char *>(want), 4)) << "two characters, four bytes";
    EXPECT_EQ(c.get()->bytes[0], 4) << "the length byte";
    // The classic comment reads the attribute's UTF-8 bytes unchanged.
    EXPECT_EQ(StringRef::Adopt(g.getClassicComment(f.get())).bytes(), "h\xC3\xA9");

    // A UTF-16 String is stored as its text.
    const char16_t smile[] = {u'o', u'k', 0xD83D, 0xDE00};
    g.setComment(f.get(), NewString(std::string(reinterpret_cast<const char *>(smile), 8), kEncodingUTF16).get());
    // The surrogate pair becomes one four-byte UTF-8 sequence, so the attribute holds 6 bytes for
    // 4 code units.
    EXPECT_EQ(GetXattr(file, "user.nas.comment"), "ok\xF0\x9F\x98\x80");

    const std::string longText(300, 'c');
    g.setComment(f.get(), NewString(longText).get());
    EXPECT_EQ(StringRef::Adopt(g.getClassicComment(f.get())).bytes(), std::string(255, 'c'))
        << "the desktop database's buffer holds 255 bytes";
    // 600 bytes are 300 UTF-16 code units, so the attribute keeps all 300 characters and only the
    // classic read is cut to 255.
    EXPECT_EQ(StringRef::Adopt(g.getComment(f.get())).bytes().size(), 600u);

    g.setComment(f.get(), nullptr);
    EXPECT_EQ(g.getComment(f.get()), nullptr) << "a nil comment clears it";
    EXPECT_FALSE(HasXattr(file, "user.nas.comment"));

    ObjectRef missing = Item(dir / "missing");
    g.setComment(missing.get(), NewString("x").get());
    // Setting a comment on a missing item must not create the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_EQ(g.getComment(missing.get()), nullptr);
    EXPECT_EQ(g.getComment(nullptr), nullptr);
}

TEST_F(FinderFunctions, LabelsLiveInFlagBitsOneToThree)
{
    ObjectRef f = Item(file);
    g.setFlags(f.get(), 0x000E);
    // Bits 1 to 3 hold the label: (0x000E >> 1) & 7 = 7.
    EXPECT_EQ(g.getLabel(f.get()), 7) << "flags 0x000E hold label 7";
    // 0xF0F1 sets bits on both sides of the label field, so a write that spilled over would show
    // in the mask check below.
    g.setFlags(f.get(), 0xF0F1);
    struct Case
    {
        Integer set;
        Integer label;
    };
    // Out-of-range labels are clamped, not masked: 9 gives 7 (9 & 7 would be 1) and -3 gives 0.
    for (const Case c : {Case{5, 5}, Case{9, 7}, Case{-3, 0}, Case{1, 1}}) {
        g.setLabel(f.get(), c.set);
        EXPECT_EQ(g.getLabel(f.get()), c.label) << "label " << c.set;
        EXPECT_EQ(g.getFlags(f.get()) & 0xFFF1, 0xF0F1) << "the other 13 flag bits stay";
    }
    ObjectRef d = Item(folder);
    g.setLabel(d.get(), 3);
    EXPECT_EQ(g.getLabel(d.get()), 0) << "a folder has no file Finder information to label";
    EXPECT_EQ(g.getLabel(nullptr), 0);
}

TEST_F(FinderFunctions, FlagsKeepSixteenBitsAndBumpTheParentFolder)
{
    ObjectRef f = Item(file);
    EXPECT_EQ(g.getFlags(f.get()), 0);
    // The folder's modification time is first moved far into the past, so the bump to the present
    // is unmistakable.
    SetTimes(dir.path(), 1000000000, 1000000000);
    g.setFlags(f.get(), 0x12345);
    // Only the low 16 bits are kept: 0x12345 becomes 0x2345.
    EXPECT_EQ(g.getFlags(f.get()), 0x2345);
    // The attribute holds the value as decimal text: 0x2345 = 9029.
    EXPECT_EQ(GetXattr(file, "user.nas.flags"), "9029");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    const std::int64_t firstBump = st.st_mtime;
    EXPECT_GE(firstBump, ::time(nullptr) - 5) << "the parent folder's modification date moves to now";
    g.setFlags(f.get(), 0x0100);
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, firstBump + 1) << "a second change within the second moves it one second on";

    ObjectRef d = Item(folder);
    g.setFlags(d.get(), 0x4000);
    EXPECT_EQ(g.getFlags(d.get()), 0x4000) << "folders have Finder flags too";
    g.setFlags(d.get(), 0);
    EXPECT_FALSE(HasXattr(folder, "user.nas.flags")) << "zero flags leave no attribute behind";
    ObjectRef missing = Item(dir / "missing");
    g.setFlags(missing.get(), 1);
    EXPECT_EQ(g.getFlags(missing.get()), 0);
}

TEST_F(FinderFunctions, DocumentKindComesFromTheMimeDatabase)
{
    ObjectRef f = Item(file);
    // The call is made before the skip check, so it runs even on a machine without the database.
    StringRef kind = StringRef::Adopt(g.getDocumentType(f.get()));
    if (!std::filesystem::exists("/usr/share/mime/globs2"))
        GTEST_SKIP() << "no shared MIME database on this machine";
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind.bytes(), "PDF document");
    const std::string unknown = dir / "noextension_zq";
    WriteFile(unknown, "?");
    ObjectRef u = Item(unknown);
    EXPECT_EQ(g.getDocumentType(u.get()), nullptr) << "no kind known";
    ObjectRef d = Item(folder);
    EXPECT_EQ(g.getDocumentType(d.get()), nullptr) << "a folder has no file Finder information";
}

TEST_F(FinderFunctions, IconLocationsTravelAsPoints)
{
    ObjectRef f = Item(file);
    ObjectRef p = NewObject("Point");
    ASSERT_TRUE(p);
    auto ctor = Must<void(Object *, Integer, Integer)>("Point.Point(x as Integer,y as Integer)");
    ctor(p.get(), 3, -4);
    g.setLocation(f.get(), p.get());
    EXPECT_EQ(GetXattr(file, "user.nas.location"), "-4,3") << "vertical, then horizontal";
    ObjectRef back = ObjectRef::Adopt(g.getLocation(f.get()));
    ASSERT_TRUE(IsA(back.get(), "Point"));
    EXPECT_EQ(GetIntegerProperty(back.get(), "x"), 3);
    EXPECT_EQ(GetIntegerProperty(back.get(), "y"), -4);
    g.setLocation(f.get(), nullptr);
    EXPECT_EQ(GetXattr(file, "user.nas.location"), "-4,3") << "a nil Point changes nothing";
    ObjectRef missing = Item(dir / "missing");
    EXPECT_EQ(g.getLocation(missing.get()), nullptr);
    g.setLocation(missing.get(), p.get());
    // Neither reading nor writing the location creates a missing item.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(FinderFunctions, UnixPermissionsMapNineFlagsAndClearTheStickyBit)
{
    ObjectRef f = Item(file);
    ASSERT_EQ(::chmod(file.c_str(), 0754), 0);
    ObjectRef perms = ObjectRef::Adopt(g.getPermissions(f.get()));
    ASSERT_TRUE(perms);
    EXPECT_EQ(Flags(perms.get()), "111101100");

    struct Case
    {
        mode_t before;
        std::string flags;
        mode_t after;
    };
    // Flags strings are in owner, group, other order. Only the sticky bit is cleared: 01755 goes
    // to 0, while setuid in 04755 and setgid in 02700 survive; 110100100 gives 0644, and 111000001
    // on 02700 gives 02701.
    const Case cases[] = {
        {01755, "000000000", 0},
        {04755, "000000000", 04000},
        {0600, "110100100", 0644},
        {02700, "111000001", 02701},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        ObjectRef p = NewObject("UnixPermissions");
        for (int i = 0; i < 9; ++i)
            InstanceData(p.get())[i] = c.flags[static_cast<std::size_t>(i)] == '1';
        g.setPermissions(f.get(), p.get());
        struct stat st
        {
        };
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << "from " << c.before << " with " << c.flags;
    }
    // A nil permissions object or a nil item must simply return; the test only requires that
    // neither call fails.
    g.setPermissions(f.get(), nullptr);
    g.setPermissions(nullptr, perms.get());
    EXPECT_EQ(g.getPermissions(nullptr), nullptr);
    ObjectRef missing = Item(dir / "missing");
    ObjectRef none = ObjectRef::Adopt(g.getPermissions(missing.get()));
    // A missing item still gets a UnixPermissions object, unlike the nil item above, which gets
    // nil.
    ASSERT_TRUE(none);
    EXPECT_EQ(Flags(none.get()), "000000000") << "unreadable permissions read all False";
}

} // namespace
