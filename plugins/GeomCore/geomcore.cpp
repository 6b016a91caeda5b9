// GeomCore: the value classes Point and Rect (16-bit coordinates in the memory layout of the
// classic point and rectangle records), Handle (a memory handle), and the global function
// UsesCoreTypeClasses, which does nothing.
#include "pluginos/pluginkit.h"

using namespace fw::plugin;
using pluginkit::Low16;
using pluginkit::Routine;

namespace {

// The two resolver slots are handed to pluginkit::Start by NasPluginMain; every service look-up in
// this library goes through gResolverPPC.
Resolver gResolver = nullptr;
Resolver gResolverPPC = nullptr;
// Service entry points cached by Lazy or Resolve; each may stay null when the host lacks the name,
// so every caller checks before calling.
SvcBuildString gBuildString = nullptr;
SvcNewInstance gNewInstance = nullptr;
SvcRegisterClass gRegisterClass = nullptr;
SvcRegisterMethod gRegisterMethod = nullptr;
SvcGetHandleSize gGetHandleSize = nullptr;
SvcHandleOp gHLock = nullptr;
SvcHandleOp gHUnlock = nullptr;
SvcHandleData gHandleData = nullptr;
// The framework object header size this library assumes (where a Handle keeps its value).
std::intptr_t gClassOffset = 24;

// Declared ahead so PointOf and RectOf can read the data offset of classes that are defined
// further down.
extern ClassDefinition gPointClass;
extern ClassDefinition gRectClass;

// Coordinates are stored vertical first, then horizontal, 16 bits each; GetDesktopLocation in
// ItemMeta writes a Point in the same order.
struct PointData
{
    std::int16_t v;
    std::int16_t h;
};
// Stored in the order top, left, bottom, right, 16 bits each; the constructor takes its arguments
// in a different order.
struct RectData
{
    std::int16_t top;
    std::int16_t left;
    std::int16_t bottom;
    std::int16_t right;
};

// Each accessor adds its class's dataOffset to the object address; HandleOf adds gClassOffset
// instead, which PluginEntry sets from the framework version.
PointData *PointOf(Object *o)
{
    return reinterpret_cast<PointData *>(reinterpret_cast<std::uint8_t *>(o) + gPointClass.dataOffset);
}
RectData *RectOf(Object *o)
{
    return reinterpret_cast<RectData *>(reinterpret_cast<std::uint8_t *>(o) + gRectClass.dataOffset);
}
std::int32_t *HandleOf(Object *o)
{
    return reinterpret_cast<std::int32_t *>(reinterpret_cast<std::uint8_t *>(o) + gClassOffset);
}

// Null when the instance service cannot be resolved or the host returns no object; both Clone
// functions pass that null on.
Object *NewInstance(const char *name)
{
    auto f = pluginkit::Lazy(gNewInstance, gResolverPPC, "PluginNewInstance");
    return f ? f(name) : nullptr;
}

// "Point()" and "Rect()": nothing to do, a new object's fields are 0.
void DoNothing(Object *) {}

void UsesCoreTypeClasses() {}

// ---- Point ----

void PointConstructor(Object *self, Integer x, Integer y)
{
    // x goes to h and y goes to v; Low16 narrows each value into a 16-bit field, so a getter
    // returns a value in -32768 to 32767 rather than the Integer that was given.
    PointOf(self)->h = Low16(x);
    PointOf(self)->v = Low16(y);
}
Integer PointGetX(Object *self, std::intptr_t)
{
    return PointOf(self)->h;
}
void PointSetX(Object *self, std::intptr_t, Integer v)
{
    PointOf(self)->h = Low16(v);
}
Integer PointGetY(Object *self, std::intptr_t)
{
    return PointOf(self)->v;
}
void PointSetY(Object *self, std::intptr_t, Integer v)
{
    PointOf(self)->v = Low16(v);
}
Object *PointClone(Object *self, std::intptr_t)
{
    // The copy is a fresh Point whose v and h are overwritten together; the result is null when no
    // instance can be made.
    Object *copy = NewInstance("Point");
    if (copy)
        *PointOf(copy) = *PointOf(self);
    return copy;
}
Integer PointIntPtr(Object *self, std::intptr_t)
{
    // Returns the address of the v,h pair itself, not of the object, so it points at data laid out
    // like a classic point record.
    return pluginkit::AddressAsInteger(PointOf(self));
}

// ---- Rect ----

void RectConstructor(Object *self, Integer x1, Integer y1, Integer x2, Integer y2)
{
    // Arguments are stored as given, with no ordering: Rect(10,20,5,0) keeps left 10, top 20,
    // right 5, bottom 0.
    RectData *r = RectOf(self);
    r->left = Low16(x1);
    r->top = Low16(y1);
    r->right = Low16(x2);
    r->bottom = Low16(y2);
}
Integer RectGetLeft(Object *self, std::intptr_t)
{
    return RectOf(self)->left;
}
void RectSetLeft(Object *self, std::intptr_t, Integer v)
{
    RectOf(self)->left = Low16(v);
}
Integer RectGetTop(Object *self, std::intptr_t)
{
    return RectOf(self)->top;
}
void RectSetTop(Object *self, std::intptr_t, Integer v)
{
    RectOf(self)->top = Low16(v);
}
Integer RectGetRight(Object *self, std::intptr_t)
{
    return RectOf(self)->right;
}
void RectSetRight(Object *self, std::intptr_t, Integer v)
{
    RectOf(self)->right = Low16(v);
}
Integer RectGetBottom(Object *self, std::intptr_t)
{
    return RectOf(self)->bottom;
}
void RectSetBottom(Object *self, std::intptr_t, Integer v)
{
    RectOf(self)->bottom = Low16(v);
}
Object *RectClone(Object *self, std::intptr_t)
{
    // As in PointClone, all four edges are copied at once, and the result is null when instance
    // creation fails.
    Object *copy = NewInstance("Rect");
    if (copy)
        *RectOf(copy) = *RectOf(self);
    return copy;
}
Integer RectIntPtr(Object *self, std::intptr_t)
{
    // Like PointIntPtr, this returns the address of the four edges, top first.
    return pluginkit::AddressAsInteger(RectOf(self));
}

// ---- Handle ----

void HandleConstructor(Object *self, Integer value)
{
    *HandleOf(self) = value;
}
// Returns the 32-bit value that the constructor stored at gClassOffset.
Integer HandleGetIntHandle(Object *self, std::intptr_t)
{
    return *HandleOf(self);
}
// Builds a String from the bytes the handle refers to. It returns null only when BuildString is
// missing. It returns an empty String when the handle is 0, when the size or data service is
// missing, when the size is not positive, or when the data pointer is null.
String *HandleToString(Object *self, std::intptr_t)
{
    auto build = pluginkit::Lazy(gBuildString, gResolverPPC, "BuildString");
    if (!build)
        return nullptr;
    const Integer h = *HandleOf(self);
    // Locking is optional: without HLock or HUnlock, the size and data are read unlocked.
    auto lock = pluginkit::Lazy(gHLock, gResolverPPC, "HLock");
    auto unlock = pluginkit::Lazy(gHUnlock, gResolverPPC, "HUnlock");
    auto sizeOf = pluginkit::Lazy(gGetHandleSize, gResolverPPC, "GetHandleSize");
    auto dataOf = pluginkit::Lazy(gHandleData, gResolverPPC, "HandleData");
    if (h == 0 || !sizeOf || !dataOf)
        return build(nullptr, 0);
    // The lock is taken before the size and data are read and is released only after build has
    // copied them; a 10-byte handle gives build(data, 10).
    if (lock)
        lock(h);
    const Integer size = sizeOf(h);
    const void *data = dataOf(h);
    String *s = (size > 0 && data) ? build(data, size) : build(nullptr, 0);
    if (unlock)
        unlock(h);
    return s;
}

// ---- registration records ----

MethodDefinition gGlobals[] = {
    {Routine(&UsesCoreTypeClasses), 0, "UsesCoreTypeClasses"},
};

// Clone and IntPtr have no setter, so only x and y can be assigned.
PropertyDefinition gPointProperties[] = {
    {0, "x", "Integer", 0, Routine(&PointGetX), Routine(&PointSetX), 0, {}},
    {0, "y", "Integer", 0, Routine(&PointGetY), Routine(&PointSetY), 0, {}},
    {0, "Clone", "Object", 0, Routine(&PointClone), nullptr, 0, {}},
    {0, "IntPtr", "Integer", 0, Routine(&PointIntPtr), nullptr, 0, {}},
};
// The overloads are told apart by their signature text; DoNothing also serves the empty Rect
// constructor.
MethodDefinition gPointMethods[] = {
    {Routine(&DoNothing), 0, "Point()"},
    {Routine(&PointConstructor), 0, "Point(x as Integer,y as Integer)"},
};
// The fourth field is the instance data size registered for a Point.
ClassDefinition gPointClass = {kInterfaceVersion,
                               "Point",
                               nullptr,
                               8,
                               0,
                               nullptr,
                               nullptr,
                               gPointProperties,
                               std::size(gPointProperties),
                               gPointMethods,
                               std::size(gPointMethods),
                               {},
                               nullptr,
                               {}};

PropertyDefinition gRectProperties[] = {
    {0, "Left", "Integer", 0, Routine(&RectGetLeft), Routine(&RectSetLeft), 0, {}},
    {0, "Top", "Integer", 0, Routine(&RectGetTop), Routine(&RectSetTop), 0, {}},
    {0, "Right", "Integer", 0, Routine(&RectGetRight), Routine(&RectSetRight), 0, {}},
    {0, "Bottom", "Integer", 0, Routine(&RectGetBottom), Routine(&RectSetBottom), 0, {}},
    {0, "Clone", "Object", 0, Routine(&RectClone), nullptr, 0, {}},
    {0, "IntPtr", "Integer", 0, Routine(&RectIntPtr), nullptr, 0, {}},
};
MethodDefinition gRectMethods[] = {
    {Routine(&DoNothing), 0, "Rect()"},
    {Routine(&RectConstructor), 0, "Rect(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)"},
};
// 16 bytes are reserved per Rect, of which RectData's four edges take 8.
ClassDefinition gRectClass = {kInterfaceVersion,
                              "Rect",
                              nullptr,
                              16,
                              0,
                              nullptr,
                              nullptr,
                              gRectProperties,
                              std::size(gRectProperties),
                              gRectMethods,
                              std::size(gRectMethods),
                              {},
                              nullptr,
                              {}};

PropertyDefinition gHandleProperties[] = {
    {0, "ToString", "String", 0, Routine(&HandleToString), nullptr, 0, {}},
    {0, "IntHandle", "Integer", 0, Routine(&HandleGetIntHandle), nullptr, 0, {}},
};
MethodDefinition gHandleMethods[] = {
    {Routine(&HandleConstructor), 0, "Handle(Value as Integer)"},
};
// A Handle reserves 4 bytes, the size of the int32 value that HandleOf reads; ToString and
// IntHandle are read-only.
ClassDefinition gHandleClass = {kInterfaceVersion,
                                "Handle",
                                nullptr,
                                4,
                                0,
                                nullptr,
                                nullptr,
                                gHandleProperties,
                                std::size(gHandleProperties),
                                gHandleMethods,
                                std::size(gHandleMethods),
                                {},
                                nullptr,
                                {}};

// Registers nothing when PluginRegisterClass cannot be resolved, and no error is reported.
void RegisterClass(ClassDefinition *def)
{
    if (auto f = pluginkit::Lazy(gRegisterClass, gResolverPPC, "PluginRegisterClass"))
        f(def);
}

// gClassOffset is chosen before any class is registered. It is 28 only for versions strictly
// between 5.0 and 5.5, so 5.2 gives 28, while 5.0, 5.5 and a missing version service (read as 0.0)
// give 24.
void PluginEntry()
{
    gBuildString = pluginkit::Resolve<SvcBuildString>(gResolverPPC, "BuildString");
    auto version = pluginkit::Resolve<SvcGetFrameworkVersion>(gResolverPPC, "GetFrameworkVersion");
    const double v = version ? version() : 0.0;
    gClassOffset = (v > 5.0 && v < 5.5) ? 28 : 24;
    // The global function is registered first, then Point, Rect and Handle; each step is skipped
    // silently if its service is missing.
    if (auto f = pluginkit::Lazy(gRegisterMethod, gResolverPPC, "PluginRegisterMethod"))
        f(&gGlobals[0]);
    RegisterClass(&gPointClass);
    RegisterClass(&gRectClass);
    RegisterClass(&gHandleClass);
}

} // namespace

// Start receives the resolver, both resolver slots and PluginEntry, and announces through the PPC
// path that every look-up here uses.
NAS_PLUGIN_EXPORT void NasPluginMain(Resolver resolver)
{
    pluginkit::Start(resolver, gResolver, gResolverPPC, pluginkit::AnnounceThrough::PPC, &PluginEntry);
}
