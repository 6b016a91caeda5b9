// GeomCore's Point, Rect and Handle: 16-bit coordinates in their record layouts, clones, and
// handles from the host's table.
#include "plugintest.h"

#include <cstring>

using namespace plugintest;

namespace {

// Plug-ins are loaded once for the whole suite, before the first test, so every test can create
// objects by class name.
class GeomCoreTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { LoadPlugins(); }
};

// Reads the i-th 16-bit field of an object's instance data, at byte offset 2 * i; memcpy copies
// the raw bytes without an unaligned or type-punned read.
std::int16_t Field(Object *o, int i)
{
    std::int16_t v;
    std::memcpy(&v, InstanceData(o) + 2 * i, 2);
    return v;
}

TEST_F(GeomCoreTest, PointKeepsVerticalThenHorizontal)
{
    ObjectRef p = NewObject("Point");
    ASSERT_TRUE(p);
    EXPECT_EQ(GetIntegerProperty(p.get(), "x"), 0) << "a new Point is at 0,0";
    // The explicit Point() constructor is then checked to leave y at 0 as well.
    Must<void(Object *)>("Point.Point()")(p.get());
    EXPECT_EQ(GetIntegerProperty(p.get(), "y"), 0);
    Must<void(Object *, Integer, Integer)>("Point.Point(x as Integer,y as Integer)")(p.get(), 3, 4);
    EXPECT_EQ(GetIntegerProperty(p.get(), "x"), 3);
    EXPECT_EQ(GetIntegerProperty(p.get(), "y"), 4);
    // The record stores y before x: after Point(3,4) the field at byte 0 holds 4 and the one at
    // byte 2 holds 3.
    EXPECT_EQ(Field(p.get(), 0), 4) << "first field: vertical";
    EXPECT_EQ(Field(p.get(), 1), 3) << "second field: horizontal";
}

TEST_F(GeomCoreTest, CoordinatesWrapToSixteenBits)
{
    struct Case
    {
        Integer set;
        Integer get;
    };
    // Each value is stored modulo 65536 as a signed 16-bit number: 40000 - 65536 = -25536, 70000 -
    // 65536 = 4464, -40000 + 65536 = 25536 and 65536 becomes 0, while the two ends of the range
    // come back unchanged.
    const Case cases[] = {{40000, -25536}, {70000, 4464},   {-32768, -32768},
                          {32767, 32767},  {-40000, 25536}, {65536, 0}};
    ObjectRef p = NewObject("Point");
    ObjectRef r = NewObject("Rect");
    for (const auto &c : cases) {
        for (const char *prop : {"x", "y"}) {
            SetIntegerProperty(p.get(), prop, c.set);
            EXPECT_EQ(GetIntegerProperty(p.get(), prop), c.get) << "Point." << prop << " := " << c.set;
        }
        for (const char *prop : {"Left", "Top", "Right", "Bottom"}) {
            SetIntegerProperty(r.get(), prop, c.set);
            EXPECT_EQ(GetIntegerProperty(r.get(), prop), c.get) << "Rect." << prop << " := " << c.set;
        }
    }
}

TEST_F(GeomCoreTest, RectKeepsTopLeftBottomRight)
{
    ObjectRef r = NewObject("Rect");
    Must<void(Object *, Integer, Integer, Integer, Integer)>(
        "Rect.Rect(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)")(r.get(), 1, 2, 3, 4);
    EXPECT_EQ(GetIntegerProperty(r.get(), "Left"), 1);
    EXPECT_EQ(GetIntegerProperty(r.get(), "Top"), 2);
    EXPECT_EQ(GetIntegerProperty(r.get(), "Right"), 3);
    EXPECT_EQ(GetIntegerProperty(r.get(), "Bottom"), 4);
    // The four arguments land on Left, Top, Right and Bottom, but the record holds Top, Left,
    // Bottom, Right, so fields 0 to 3 read 2, 1, 4, 3.
    EXPECT_EQ((std::vector<int>{Field(r.get(), 0), Field(r.get(), 1), Field(r.get(), 2), Field(r.get(), 3)}),
              (std::vector<int>{2, 1, 4, 3}));
}

TEST_F(GeomCoreTest, ClonesAreDistinctObjects)
{
    ObjectRef p = NewObject("Point");
    SetIntegerProperty(p.get(), "x", 5);
    ObjectRef c = GetObjectProperty(p.get(), "Clone");
    ASSERT_TRUE(IsA(c.get(), "Point"));
    EXPECT_EQ(GetIntegerProperty(c.get(), "x"), 5);
    SetIntegerProperty(c.get(), "x", 9);
    EXPECT_EQ(GetIntegerProperty(p.get(), "x"), 5) << "changing the clone leaves the original";

    ObjectRef r = NewObject("Rect");
    SetIntegerProperty(r.get(), "Bottom", 7);
    ObjectRef rc = GetObjectProperty(r.get(), "Clone");
    ASSERT_TRUE(IsA(rc.get(), "Rect"));
    SetIntegerProperty(rc.get(), "Bottom", 1);
    EXPECT_EQ(GetIntegerProperty(r.get(), "Bottom"), 7);
    EXPECT_EQ(GetIntegerProperty(rc.get(), "Bottom"), 1);
    // Both values are accepted, so the test passes whether or not the address of the instance data
    // survives the conversion to Integer.
    const Integer ptr = GetIntegerProperty(p.get(), "IntPtr");
    EXPECT_TRUE(ptr == 0 || ptr == static_cast<Integer>(reinterpret_cast<std::uintptr_t>(InstanceData(p.get()))))
        << "an address that fits 32 bits, or 0";
}

TEST_F(GeomCoreTest, HandlesCopyTheirBlocks)
{
    auto ctor = Must<void(Object *, Integer)>("Handle.Handle(Value as Integer)");
    // The three blocks are an empty one, a plain one and one with an embedded zero byte, which
    // ToString must return in full, three bytes long.
    for (const std::string &bytes : {std::string{}, std::string{"abc"}, std::string("a\0b", 3)}) {
        const Integer h = NewHandle(bytes);
        ASSERT_NE(h, 0);
        ObjectRef o = NewObject("Handle");
        ctor(o.get(), h);
        EXPECT_EQ(GetIntegerProperty(o.get(), "IntHandle"), h);
        EXPECT_EQ(GetStringProperty(o.get(), "ToString").bytes(), bytes);
        // Each handle is given back to the host once its check is done.
        DisposeHandle(h);
    }
    ObjectRef unset = NewObject("Handle");
    StringRef s = GetStringProperty(unset.get(), "ToString");
    ASSERT_TRUE(s) << "a Handle made without its constructor gives an empty String";
    EXPECT_EQ(s.bytes(), "");
    ObjectRef stale = NewObject("Handle");
    ctor(stale.get(), 0x7FFF0000);
    EXPECT_EQ(GetStringProperty(stale.get(), "ToString").bytes(), "") << "a handle that is no entry of the table";
    // The global routine takes no arguments and returns nothing; here it only has to bind and run.
    Must<void()>("UsesCoreTypeClasses")();
}

} // namespace
