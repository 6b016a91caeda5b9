// The plug-ins as a program sees them: loaded from the program folder at start-up, their
// registration records as the host received them, and binding by exact name.
#include "plugintest.h"

#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace plugintest;

namespace {

// backup_utility's slots 38 to 76, in slot order.
const char *const kBackupUtilityNames[] = {
    "FolderItemInfo.__init",
    "FolderItemInfo.__exit",
    "FolderItemInfo.FolderItemInfo(f as FolderItem,whichInfoHint as Integer)",
    "FolderItemInfo.ContentModificationDate() as Date",
    "FolderItemInfo.CreationDate() as Date",
    "FolderItemInfo.AccessDate() as Date",
    "FolderItemInfo.BackupDate() as Date",
    "FolderItemInfo.AttributeModificationDate() as Date",
    "FolderItemInfo.Permissions() as UnixPermissions",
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

class Registration : public ::testing::Test
{
  protected:
    // Loads the plug-ins once for the suite, so every registration record already reached the
    // host.
    static void SetUpTestSuite() { LoadPlugins(); }
};

TEST_F(Registration, TheThreeLibrariesLoadFromTheProgramFolderAndAnnounceVersion6)
{
    std::vector<std::string> names;
    for (const auto &lib : PluginHost::Default().Libraries()) {
        // Only the file name is compared, so the test holds wherever the program folder is.
        names.push_back(std::filesystem::path{lib.path}.filename().string());
        // Each library must announce interface version 6, the same version every class record is
        // checked to carry.
        EXPECT_EQ(lib.announcedVersion, 6) << lib.path << " announced another interface version";
    }
    for (const char *want : {"libBigFileIO.so", "libGeomCore.so", "libItemMeta.so"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want << " was not loaded";
}

TEST_F(Registration, TheBackupProgramsTableOf77SlotsBindsEveryPluginName)
{
    // Slot 0 gets a placeholder name and slots 38 to 76 the backup utility's names; slots 1 to 37
    // are looked up too but never checked.
    void **table = RuntimeAllocatePluginEntrypointsTable(77);
    ASSERT_NE(table, nullptr);
    std::vector<std::string> names(77);
    names[0] = "_";
    // Maps the 39 listed names onto slots 38 to 76 in order.
    for (int i = 0; i < 39; ++i)
        names[38 + i] = kBackupUtilityNames[i];
    for (int i = 0; i < 77; ++i)
        table[i] = RuntimeLookupPluginEntrypoint(names[i].c_str());
    for (int i = 38; i <= 76; ++i)
        EXPECT_NE(table[i], nullptr) << "slot " << i << " \"" << names[i] << "\" is unbound";
    EXPECT_EQ(table[0], nullptr) << "the placeholder name must not bind a plug-in routine";
}

TEST_F(Registration, GlobalFunctionsBindByTheirDeclarationAlone)
{
    // Each global function is looked up by its full declaration, with no class prefix.
    for (const char *name : {
             "UsesCoreTypeClasses",
             "GetDesktopComment(f as FolderItem) as String",
             "SetDesktopComment(f as FolderItem,Value as String)",
             "GetMacOSClassicDesktopComment(f as FolderItem) as String",
             "GetDesktopLabelNumber(f as FolderItem) as Integer",
             "SetDesktopLabelNumber(f as FolderItem, Value as Integer)",
             "GetDocumentType(f as FolderItem) as String",
             "GetFolderItemFlags(f as FolderItem) as Integer",
             "SetFolderItemFlags(f as FolderItem,Value as Integer)",
             "GetDesktopLocation(f as FolderItem) as Point",
             "SetDesktopLocation(f as FolderItem, Value as Point)",
             "SetUnixPermissions(f as FolderItem,permissions as UnixPermissions)",
             "GetUnixPermissions(f as FolderItem) as UnixPermissions",
         })
        EXPECT_NE(RuntimeLookupPluginEntrypoint(name), nullptr) << "\"" << name << "\" is unbound";
}

TEST_F(Registration, ANameWithItsBlanksOrLetterCaseChangedFindsNothing)
{
    // Binding is an exact string match: the two Desktop setters differ in the blank after the
    // comma, so each is tried with the other's spelling.
    for (const char *name : {
             "BigFileIO.WriteBytes(Data as String,length as integer)",  // blank removed
             "BigFileIO.WriteBytes(Data as String, length as Integer)", // case of the type changed
             "BigFileIO.ReadLong() as Integer",                         // parentheses added
             "BigFileIO.ReadShort as Integer",                          // parentheses removed
             "BigFileIO.position.Get", "BigFileIO.Position.get", "bigfileio.Close()", "BigFileIO. Close()",
             "FolderItemInfo.__Init", "FolderItemInfo.ContentModificationDate() as date",
             "FolderItemInfo.ContentModificationDate()  as Date", "UsesCoreTypeClasses()", "usescoretypeclasses",
             "SetDesktopLabelNumber(f as FolderItem,Value as Integer)",
             "SetDesktopComment(f as FolderItem, Value as String)",
             "UnixPermissions.__init", // the class has no constructor
         })
        EXPECT_EQ(RuntimeLookupPluginEntrypoint(name), nullptr) << "\"" << name << "\" must not bind";
}

// One class's expected registration record; properties are written name:type:accessors as
// Accessors builds them, methods as bare declarations in record order.
struct ClassExpectation
{
    const char *name;
    std::uintptr_t instanceDataSize;
    bool constructor;
    bool destructor;
    const char *interfaces;
    std::vector<std::string> properties; // "name:type:accessors"
    std::vector<std::string> methods;
};

std::string Accessors(const PropertyDefinition &p)
{
    // A property whose getter and setter are both kDirectStorage lives in the instance data at
    // offset param, shown as direct@param.
    if (p.getter == kDirectStorage && p.setter == kDirectStorage)
        return "direct@" + std::to_string(p.param);
    // Otherwise the text lists which accessors exist: get, get/set, or /set for a setter alone.
    return std::string{p.getter ? "get" : ""} + (p.setter ? "/set" : "");
}

TEST_F(Registration, RecordsKeepTheirFieldsAndOrder)
{
    // Instance sizes are in bytes; UnixPermissions' nine Booleans take one byte each at offsets 0
    // to 8.
    const ClassExpectation classes[] = {
        {"UnixPermissions",
         9,
         false,
         false,
         nullptr,
         {"OwnerRead:Boolean:direct@0", "OwnerWrite:Boolean:direct@1", "OwnerExecute:Boolean:direct@2",
          "GroupRead:Boolean:direct@3", "GroupWrite:Boolean:direct@4", "GroupExecute:Boolean:direct@5",
          "OtherRead:Boolean:direct@6", "OtherWrite:Boolean:direct@7", "OtherExecute:Boolean:direct@8"},
         {}},
        {"FolderItemInfo",
         228,
         true,
         true,
         nullptr,
         {},
         {"FolderItemInfo(f as FolderItem,whichInfoHint as Integer)", "ContentModificationDate() as Date",
          "CreationDate() as Date", "AccessDate() as Date", "BackupDate() as Date",
          "AttributeModificationDate() as Date", "Permissions() as UnixPermissions"}},
        {"BigFileIO",
         56,
         true,
         true,
         "IBinaryStreamReader,IBinaryStreamWriter,IBlockReader,IBlockWriter",
         {"FileRefNum:Integer:get", "Position:Double:get/set", "Length:Double:get/set", "SupportsLongFiles:Boolean:get",
          "Buffer:MemoryBlock:get/set"},
         {"BigFileIO(f as FolderItem,write as Boolean)",
          "BigFileIO(f as FolderItem,write as Boolean,buffer as MemoryBlock)",
          "Close()",
          "WriteBytes(Data as String, length as integer)",
          "Write(Data as String)",
          "WriteBlock(count as Integer)",
          "WriteLong(Value as Integer)",
          "Read(Count as Integer) as String",
          "ReadBlock() as Integer",
          "ReadLong as Integer",
          "WriteShort(Value as Integer)",
          "ReadShort() as Integer",
          "WriteByte(Value as Integer)",
          "ReadByte as Integer",
          "WritePString(Data as String)",
          "ReadPString as String",
          "LastError() as Integer",
          "EOF() as Boolean",
          "Bind(writer as IBlockWriter)",
          "ProcessBoundBlock()"}},
        {"Point",
         8,
         false,
         false,
         nullptr,
         {"x:Integer:get/set", "y:Integer:get/set", "Clone:Object:get", "IntPtr:Integer:get"},
         {"Point()", "Point(x as Integer,y as Integer)"}},
        {"Rect",
         16,
         false,
         false,
         nullptr,
         {"Left:Integer:get/set", "Top:Integer:get/set", "Right:Integer:get/set", "Bottom:Integer:get/set",
          "Clone:Object:get", "IntPtr:Integer:get"},
         {"Rect()", "Rect(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)"}},
        {"Handle",
         4,
         false,
         false,
         nullptr,
         {"ToString:String:get", "IntHandle:Integer:get"},
         {"Handle(Value as Integer)"}},
    };
    for (const auto &want : classes) {
        SCOPED_TRACE(want.name);
        // ClassRecord gives the record as the host holds it after registration.
        const ClassDefinition *def = PluginHost::Default().ClassRecord(want.name);
        ASSERT_NE(def, nullptr) << want.name << " is not registered";
        EXPECT_EQ(def->interfaceVersion, 6u);
        EXPECT_EQ(def->superclassName, nullptr);
        EXPECT_EQ(def->instanceDataSize, want.instanceDataSize);
        EXPECT_EQ(def->dataOffset, kObjectHeaderSize) << "the host writes the offset of the instance data";
        EXPECT_EQ(def->classConstructor != nullptr, want.constructor);
        EXPECT_EQ(def->classDestructor != nullptr, want.destructor);
        // A null interface list is compared as the text (null), so two null lists compare equal
        // without either being dereferenced.
        EXPECT_EQ(std::string{def->interfaceNames ? def->interfaceNames : "(null)"},
                  std::string{want.interfaces ? want.interfaces : "(null)"});
        std::vector<std::string> props;
        for (std::uintptr_t i = 0; i < def->propertyCount; ++i) {
            const auto &p = def->properties[i];
            // OR-ing the reserved words lets one check cover all five.
            EXPECT_EQ(p.zero0 | p.zero3 | p.zero7[0] | p.zero7[1] | p.zero7[2], 0u) << "reserved words must be zero";
            props.push_back(std::string{p.propertyName} + ":" + p.typeName + ":" + Accessors(p));
        }
        EXPECT_EQ(props, want.properties);
        std::vector<std::string> methods;
        for (std::uintptr_t i = 0; i < def->methodCount; ++i) {
            // Every method needs a routine, and its reserved word must be zero.
            EXPECT_NE(def->methods[i].routine, nullptr);
            EXPECT_EQ(def->methods[i].zero1, 0u);
            methods.push_back(def->methods[i].declaration);
        }
        // Vectors compare element by element in order, so a method moved within the record fails
        // too.
        EXPECT_EQ(methods, want.methods);
    }
}

TEST_F(Registration, ADirectStorageBooleanReadsBackExactlyTheStoredByte)
{
    ObjectRef p = NewObject("UnixPermissions");
    ASSERT_TRUE(p);
    const char *flags[] = {"OwnerRead",    "OwnerWrite", "OwnerExecute", "GroupRead",   "GroupWrite",
                           "GroupExecute", "OtherRead",  "OtherWrite",   "OtherExecute"};
    for (int i = 0; i < 9; ++i) {
        // Even-numbered flags are set true and odd ones false, so each byte differs from its
        // neighbours.
        EXPECT_TRUE(SetBooleanProperty(p.get(), flags[i], i % 2 == 0));
        EXPECT_EQ(InstanceData(p.get())[i], i % 2 == 0 ? 1 : 0) << flags[i] << " is not stored at byte " << i;
    }
    // Writing byte 4 directly, bypassing the setter, shows the getter reads the stored byte at
    // param 4.
    InstanceData(p.get())[4] = 1;
    EXPECT_TRUE(GetBooleanProperty(p.get(), "GroupWrite"));
    // The direct-storage getter also binds by the name Class.Property.Get and takes the byte
    // offset as its second argument.
    auto get = Must<Boolean(Object *, std::intptr_t)>("UnixPermissions.GroupWrite.Get");
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(p.get(), 4), 1);
}

// Each library must export its entry point and nothing else, so that two libraries can never
// bind each other's routines by accident.
TEST_F(Registration, EachLibraryExportsOnlyItsEntryPoint)
{
    for (const char *lib : {"libBigFileIO.so", "libGeomCore.so", "libItemMeta.so"}) {
        // nm -D --defined-only lists the dynamic symbols the library defines; errors go to
        // /dev/null, so a missing nm yields an empty list.
        const std::string cmd = "nm -D --defined-only " + PluginDir() + "/" + lib + " 2>/dev/null";
        // pclose is the deleter, so the pipe is closed on every way out, including the skip and
        // failed assertions.
        std::unique_ptr<FILE, int (*)(FILE *)> pipe{::popen(cmd.c_str(), "r"), &::pclose};
        ASSERT_TRUE(pipe) << "cannot run nm";
        std::vector<std::string> symbols;
        char line[512];
        while (std::fgets(line, sizeof line, pipe.get())) {
            std::string s{line};
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                s.pop_back();
            // Each line ends in the symbol name, so the text after the last blank is kept; a line
            // with no blank is kept whole.
            const auto cut = s.rfind(' ');
            symbols.push_back(cut == std::string::npos ? s : s.substr(cut + 1));
        }
        // An empty list means nm did not run; the skip ends the whole test, leaving any remaining
        // libraries unchecked.
        if (symbols.empty())
            GTEST_SKIP() << "nm is not available";
        EXPECT_EQ(symbols, std::vector<std::string>{kEntryPointName}) << lib << " exports more than its entry point";
    }
}

TEST_F(Registration, ReturnedObjectsBelongToTheCaller)
{
    // A clone and a Buffer getter each hand out a reference of their own: dropping them must not
    // free what the original still uses (AddressSanitizer catches a double release here).
    ObjectRef point = NewObject("Point");
    ASSERT_TRUE(point);
    {
        ObjectRef clone = GetObjectProperty(point.get(), "Clone");
        ASSERT_TRUE(clone);
        // The clone is a distinct object; leaving the block releases it while point stays alive.
        EXPECT_NE(clone.get(), point.get());
    }
    ObjectRef block = NewMemoryBlock(16);
    ObjectRef stream = NewObject("BigFileIO");
    ASSERT_TRUE(stream);
    // The stream takes its own reference to the block when Buffer is set.
    EXPECT_TRUE(SetObjectProperty(stream.get(), "Buffer", block.get()));
    // Three reads each return the same block; since each ObjectRef releases what it holds, the
    // count checked next stays at 2 only if every read added a reference.
    for (int i = 0; i < 3; ++i) {
        ObjectRef b = GetObjectProperty(stream.get(), "Buffer");
        EXPECT_EQ(b.get(), block.get());
    }
    EXPECT_EQ(block.get()->refCount, 2) << "the stream keeps one reference, the test one";
    stream.reset();
    EXPECT_EQ(block.get()->refCount, 1) << "destroying the stream releases its buffer";
}

} // namespace
