// BigFileIO on real files: opening and creating, positions and lengths as Double (also beyond
// 2^32 in a 5 GiB sparse file), scalars and their byte order, LastError after each recorded
// operation, block copies through a shared buffer, and calls that must stay in bounds.
#include "plugintest.h"
#include "process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using namespace plugintest;

namespace {

// The routines as backup_utility binds them.
struct Api
{
    void (*init)(Object *);
    void (*ctor2)(Object *, Object *, Boolean);
    void (*ctor3)(Object *, Object *, Boolean, Object *);
    void (*close)(Object *);
    void (*writeBytes)(Object *, String *, Integer);
    void (*write)(Object *, String *);
    void (*writeBlock)(Object *, Integer);
    void (*writeLong)(Object *, Integer);
    String *(*read)(Object *, Integer);
    Integer (*readBlock)(Object *);
    Integer (*readLong)(Object *);
    void (*writeShort)(Object *, Integer);
    Integer (*readShort)(Object *);
    void (*writeByte)(Object *, Integer);
    Integer (*readByte)(Object *);
    void (*writePString)(Object *, String *);
    String *(*readPString)(Object *);
    Integer (*lastError)(Object *);
    Boolean (*eof)(Object *);
    void (*bind)(Object *, Object *);
    void (*processBoundBlock)(Object *);
    // Property accessors take an extra pointer-sized argument after the object; every call here
    // passes 0.
    Integer (*fileRefNum)(Object *, std::intptr_t);
    double (*getPosition)(Object *, std::intptr_t);
    void (*setPosition)(Object *, std::intptr_t, double);
    double (*getLength)(Object *, std::intptr_t);
    void (*setLength)(Object *, std::intptr_t, double);
    Boolean (*supportsLongFiles)(Object *, std::intptr_t);
    Object *(*getBuffer)(Object *, std::intptr_t);
    void (*setBuffer)(Object *, std::intptr_t, Object *);

    static const Api &Get()
    {
        // Built once per process: the plug-ins are loaded and every routine is bound on the first
        // call, and all tests share the result.
        static const Api api = [] {
            LoadPlugins();
            Api a{};
            a.init = Must<void(Object *)>("BigFileIO.__init");
            a.ctor2 = Must<void(Object *, Object *, Boolean)>("BigFileIO.BigFileIO(f as FolderItem,write as Boolean)");
            a.ctor3 = Must<void(Object *, Object *, Boolean, Object *)>(
                "BigFileIO.BigFileIO(f as FolderItem,write as Boolean,buffer as MemoryBlock)");
            a.close = Must<void(Object *)>("BigFileIO.Close()");
            a.writeBytes =
                Must<void(Object *, String *, Integer)>("BigFileIO.WriteBytes(Data as String, length as integer)");
            a.write = Must<void(Object *, String *)>("BigFileIO.Write(Data as String)");
            a.writeBlock = Must<void(Object *, Integer)>("BigFileIO.WriteBlock(count as Integer)");
            a.writeLong = Must<void(Object *, Integer)>("BigFileIO.WriteLong(Value as Integer)");
            a.read = Must<String *(Object *, Integer)>("BigFileIO.Read(Count as Integer) as String");
            a.readBlock = Must<Integer(Object *)>("BigFileIO.ReadBlock() as Integer");
            a.readLong = Must<Integer(Object *)>("BigFileIO.ReadLong as Integer");
            a.writeShort = Must<void(Object *, Integer)>("BigFileIO.WriteShort(Value as Integer)");
            a.readShort = Must<Integer(Object *)>("BigFileIO.ReadShort() as Integer");
            a.writeByte = Must<void(Object *, Integer)>("BigFileIO.WriteByte(Value as Integer)");
            a.readByte = Must<Integer(Object *)>("BigFileIO.ReadByte as Integer");
            a.writePString = Must<void(Object *, String *)>("BigFileIO.WritePString(Data as String)");
            a.readPString = Must<String *(Object *)>("BigFileIO.ReadPString as String");
            a.lastError = Must<Integer(Object *)>("BigFileIO.LastError() as Integer");
            a.eof = Must<Boolean(Object *)>("BigFileIO.EOF() as Boolean");
            a.bind = Must<void(Object *, Object *)>("BigFileIO.Bind(writer as IBlockWriter)");
            a.processBoundBlock = Must<void(Object *)>("BigFileIO.ProcessBoundBlock()");
            a.fileRefNum = Must<Integer(Object *, std::intptr_t)>("BigFileIO.FileRefNum.Get");
            a.getPosition = Must<double(Object *, std::intptr_t)>("BigFileIO.Position.Get");
            a.setPosition = Must<void(Object *, std::intptr_t, double)>("BigFileIO.Position.Set");
            a.getLength = Must<double(Object *, std::intptr_t)>("BigFileIO.Length.Get");
            a.setLength = Must<void(Object *, std::intptr_t, double)>("BigFileIO.Length.Set");
            a.supportsLongFiles = Must<Boolean(Object *, std::intptr_t)>("BigFileIO.SupportsLongFiles.Get");
            a.getBuffer = Must<Object *(Object *, std::intptr_t)>("BigFileIO.Buffer.Get");
            a.setBuffer = Must<void(Object *, std::intptr_t, Object *)>("BigFileIO.Buffer.Set");
            return a;
        }();
        return api;
    }
};

// One stream object, created as a program creates it.
class Stream
{
  public:
    // Makes the object without running any of its constructors, which is the unopened state that
    // one test checks.
    Stream() : obj_{NewObject("BigFileIO")} {}
    Stream(const std::string &path, bool write, Object *buffer = nullptr) : Stream()
    {
        ObjectRef f = Item(path);
        // Every opened stream goes through the three-argument constructor; a null buffer means
        // none was given.
        api().ctor3(get(), f.get(), write ? 1 : 0, buffer);
    }
    Object *get() const { return obj_.get(); }
    static const Api &api() { return Api::Get(); }

    Integer LastError() const { return api().lastError(get()); }
    bool EOF() const { return api().eof(get()) != 0; }
    double Position() const { return api().getPosition(get(), 0); }
    void SetPosition(double v) { api().setPosition(get(), 0, v); }
    double Length() const { return api().getLength(get(), 0); }
    void SetLength(double v) { api().setLength(get(), 0, v); }
    Integer ReadBlock() { return api().readBlock(get()); }
    void WriteBlock(Integer n) { api().writeBlock(get(), n); }
    void Close() { api().close(get()); }
    // The returned String is wrapped with StringRef::Adopt and its bytes copied out.
    std::string Read(Integer n) { return StringRef::Adopt(api().read(get(), n)).bytes(); }
    void WriteBytes(const std::string &s, Integer n) { api().writeBytes(get(), NewString(s).get(), n); }
    void Write(const std::string &s) { api().write(get(), NewString(s).get()); }

  private:
    ObjectRef obj_;
};

// fn's result in a child that may no longer pass over file permissions (0 for success, else the
// number of the check that failed), or -1 when the rights cannot be dropped here.
int WithoutPermissionOverride(const std::function<int()> &fn)
{
    // The helper yields an empty optional when the rights cannot be dropped, mapped here to -1.
    return testsupport::RunWithoutPermissionOverride(fn).value_or(-1);
}

class BigFileIOTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty()) << "no temp folder";
        // Binding happens before each test body, so an unknown routine name fails the test that is
        // about to use it.
        Api::Get();
    }
    TempDir dir;
};

TEST_F(BigFileIOTest, OpeningKeepsContentCreatesMissingFilesAndReportsFailures)
{
    const std::string existing = dir / "ten";
    WriteFile(existing, "0123456789");
    {
        Stream w{existing, true};
        EXPECT_EQ(w.LastError(), 0);
        EXPECT_EQ(w.Position(), 0.0) << "the position after opening is 0";
        // Four bytes over the first four of "0123456789" show whether opening truncated the file.
        w.WriteBytes("abcd", 4);
        EXPECT_EQ(w.LastError(), 0);
        w.Close();
    }
    EXPECT_EQ(ReadFile(existing), "abcd456789") << "opening for writing must not truncate";

    const std::string created = dir / "new file";
    {
        // Opening for writing creates a missing file, which the next check confirms.
        Stream w{created, true};
        EXPECT_EQ(w.LastError(), 0);
        EXPECT_TRUE(std::filesystem::exists(created));
        EXPECT_EQ(w.Length(), 0.0);
    }
    {
        // Reading never creates, so the missing file gives -43 and the stream counts as ended.
        Stream r{dir / "missing", false};
        EXPECT_EQ(r.LastError(), -43) << "reading a missing file reports the file system's no-such-file code";
        EXPECT_TRUE(r.EOF());
        EXPECT_FALSE(std::filesystem::exists(dir / "missing")) << "reading never creates";
    }
    {
        Stream r{created, false};
        EXPECT_EQ(r.LastError(), 0);
        EXPECT_TRUE(r.EOF()) << "an empty file is at its end at once";
    }
    {
        Stream d{dir.path(), false};
        EXPECT_NE(d.LastError(), 0) << "a folder has no data to stream";
    }
}

// Opening for writing takes as much access as the file allows: a file that may only be read is
// opened (for reading), and each write then fails with the file system's reason.
TEST_F(BigFileIOTest, AReadOnlyFileOpenedForWritingOpensAndEachWriteFails)
{
    const std::string file = dir / "read only";
    WriteFile(file, "0123456789");
    // Read-only for everyone. Permission checks are ignored when the right to pass over them is
    // held, so the body runs in a child that has given that right up.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const int failedCheck = WithoutPermissionOverride([&] {
        Stream w{file, true};
        // Each check returns its own number, so the parent can report which one failed.
        if (w.LastError() != 0)
            return 1; // the open itself must succeed
        if (w.Length() != 10.0 || w.Read(4) != "0123")
            return 2; // what the file allows, reading, works
        w.WriteBytes("ab", 2);
        // -54 is the code the test expects for a refused write.
        if (w.LastError() != -54)
            return 3; // the write reports "access not allowed"
        w.Close();
        return 0;
    });
    if (failedCheck == -1)
        GTEST_SKIP() << "cannot give up the right to pass over file permissions here";
    EXPECT_EQ(failedCheck, 0) << "check " << failedCheck << " failed";
    EXPECT_EQ(ReadFile(file), "0123456789") << "nothing may be written";
}

// Setting the length positions the stream anew, so a read that failed before no longer ends a
// copy loop, as after setting the position. The fixture: a file that may only be written (reads
// fail) and that cannot shrink (a sealed memory file), so the new position lies before its end.
TEST_F(BigFileIOTest, SettingTheLengthClearsAFailedReadAsSettingThePositionDoes)
{
    const int failedCheck = WithoutPermissionOverride([] {
        // A memory file sealed against both shrinking and growing, written with ten bytes and then
        // made write-only. 254 marks a fixture that cannot be built here, so the test is skipped.
        const int fd = ::memfd_create("bigfileio-test", MFD_ALLOW_SEALING);
        if (fd < 0 || ::write(fd, "0123456789", 10) != 10 || ::fchmod(fd, 0200) != 0 ||
            ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
            return 254;
        // Opening through /proc/self/fd makes a fresh open that obeys the 0200 mode, so reading is
        // refused.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        Stream s{path, true};
        if (s.LastError() != 0)
            return 1;
        s.SetPosition(2);
        if (s.ReadBlock() != 0 || !s.EOF())
            return 2; // the read fails and ends a copy loop
        // With the size sealed at 10 the stream still moves to 4, so EOF depends on the new
        // position and not on the earlier failed read.
        s.SetLength(4);
        if (s.LastError() != 0 || s.Position() != 4.0 || s.Length() != 10.0)
            return 3; // positioned; the sealed file keeps its size
        if (s.EOF())
            return 4; // four bytes before the end, after a new positioning
        return 0;
    });
    if (failedCheck == -1 || failedCheck == 254)
        GTEST_SKIP() << "no sealed memory file or cannot give up the right to pass over file permissions here";
    EXPECT_EQ(failedCheck, 0) << "check " << failedCheck << " failed";
}

TEST_F(BigFileIOTest, ANewObjectIsUnopenedAndEveryCallOnItStaysInBounds)
{
    Stream s;
    // -1 is what a stream that was never opened reports.
    EXPECT_EQ(s.LastError(), -1) << "never opened";
    EXPECT_TRUE(s.EOF());
    EXPECT_EQ(s.ReadBlock(), 0);
    // Read still returns its full count, zero-filled, even with no file.
    EXPECT_EQ(s.Read(8), std::string(8, '\0')) << "a Read's length is its count even when nothing was read";
    EXPECT_EQ(s.api().readLong(s.get()), 0);
    EXPECT_EQ(s.api().readByte(s.get()), 0);
    EXPECT_EQ(StringRef::Adopt(s.api().readPString(s.get())).bytes(), "");
    s.api().processBoundBlock(s.get());
    s.Close();
    EXPECT_EQ(s.LastError(), -1) << "closing a stream that is not open does nothing";
    s.WriteBlock(100);
    EXPECT_LT(s.LastError(), 0) << "writing without a file is an error";
    EXPECT_EQ(s.api().fileRefNum(s.get(), 0), 0);
    EXPECT_EQ(s.api().supportsLongFiles(s.get(), 0), 1);
    // A nil file leaves the object unopened.
    s.api().ctor2(s.get(), nullptr, 1);
    EXPECT_TRUE(s.EOF());
}

TEST_F(BigFileIOTest, PositionAndLengthConvertDoublesByTruncation)
{
    const std::string path = dir / "pos";
    WriteFile(path, "0123456789");
    Stream s{path, true};
    struct Case
    {
        double set;
        double want;
        Integer lastError;
    };
    // Positions are truncated toward zero: 1.9 gives 1, -0.5 and 0.99 give 0, and 12.7 gives 12
    // (past the 10-byte end is allowed). Only -5 stays negative, so it is refused with -40 and the
    // position stays at 12.
    const Case cases[] = {{1.9, 1, 0}, {-0.5, 0, 0}, {0.99, 0, 0}, {7, 7, 0}, {12.7, 12, 0}, {-5, 12, -40}};
    for (const auto &c : cases) {
        s.SetPosition(c.set);
        EXPECT_EQ(s.LastError(), c.lastError) << "Position := " << c.set;
        EXPECT_EQ(s.Position(), c.want) << "Position := " << c.set;
    }
    // Truncates to 4 bytes and leaves the position at the new end, 4.
    s.SetLength(4);
    EXPECT_EQ(s.LastError(), 0);
    EXPECT_EQ(s.Position(), 4.0) << "setting Length leaves the position at the new length";
    EXPECT_EQ(s.Length(), 4.0);
    EXPECT_EQ(ReadFile(path), "0123");
}

TEST_F(BigFileIOTest, ScalarsAndStringsUseBigEndianAndPascalLayouts)
{
    const std::string path = dir / "scalars";
    {
        Stream w{path, true};
        w.api().writeLong(w.get(), 1);
        w.api().writeLong(w.get(), -2);
        w.api().writeShort(w.get(), -2);
        // Only the low 16 bits are kept: 0x12345 is written as 23 45. Likewise 0x1FF as a byte
        // gives FF.
        w.api().writeShort(w.get(), 0x12345);
        w.api().writeByte(w.get(), 0x1FF);
        w.api().writePString(w.get(), NewString("hello").get());
        w.Write("xy");
        // 300 bytes are cut to 255, with a length byte of 255.
        w.api().writePString(w.get(), NewString(std::string(300, 'L')).get());
    }
    const std::string bytes = ReadFile(path);
    // Nine scalar bytes, a 6-byte "hello" Pascal string and "xy" add up to 21; the long Pascal
    // string adds 256 more.
    const std::string head = std::string("\x00\x00\x00\x01"
                                         "\xFF\xFF\xFF\xFE"
                                         "\xFF\xFE"
                                         "\x23\x45"
                                         "\xFF"
                                         "\x05hello"
                                         "xy",
                                         21);
    ASSERT_EQ(bytes.size(), head.size() + 256u);
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    EXPECT_EQ(static_cast<unsigned char>(bytes[head.size()]), 255u) << "a Pascal string holds at most 255 bytes";
    EXPECT_EQ(bytes.substr(head.size() + 1), std::string(255, 'L'));

    Stream r{path, false};
    EXPECT_EQ(r.api().readLong(r.get()), 1);
    EXPECT_EQ(r.api().readLong(r.get()), -2);
    // Shorts read back signed, while ReadByte gives 0 to 255.
    EXPECT_EQ(r.api().readShort(r.get()), -2) << "FF FE reads as -2";
    EXPECT_EQ(r.api().readShort(r.get()), 0x2345);
    EXPECT_EQ(r.api().readByte(r.get()), 255);
    EXPECT_EQ(StringRef::Adopt(r.api().readPString(r.get())).bytes(), "hello");
    EXPECT_EQ(r.Read(2), "xy");
    EXPECT_EQ(StringRef::Adopt(r.api().readPString(r.get())).bytes(), std::string(255, 'L'));
    EXPECT_TRUE(r.EOF());
    EXPECT_EQ(r.api().readShort(r.get()), 0) << "nothing left to read";
}

TEST_F(BigFileIOTest, ReadKeepsItsCountPastTheEnd)
{
    const std::string path = dir / "short";
    WriteFile(path, "abcdefgh");
    Stream r{path, false};
    r.SetPosition(4);
    // From position 4 of 8 bytes only "efgh" exists; the other 6 bytes of the count come back as
    // zeros.
    const std::string got = r.Read(10);
    ASSERT_EQ(got.size(), 10u) << "the String's length is the count even when fewer bytes were read";
    EXPECT_EQ(got.substr(0, 4), "efgh");
    EXPECT_EQ(got.substr(4), std::string(6, '\0'));
    EXPECT_EQ(r.Read(-5), "") << "a negative count reads nothing";
}

// EOF after a read that stopped at the end, and after each way of moving the mark from there.
TEST_F(BigFileIOTest, EndOfFileAfterAShortReadFollowsTheMark)
{
    struct Case
    {
        const char *what;
        std::function<void(Stream &)> after;
        bool eof;
    };
    // Length := 20 moves the mark to the new end, 20, so the stream stays ended. A write at the
    // end moves it to 14, still the end. Only a position before the end clears EOF.
    const Case cases[] = {
        {"nothing", [](Stream &) {}, true},
        {"Position := 2", [](Stream &x) { x.SetPosition(2); }, false},
        {"Length := 20", [](Stream &x) { x.SetLength(20); }, true}, // the mark goes to the new end
        {"Length := 20, then Position := 12", [](Stream &x) { x.SetLength(20), x.SetPosition(12); }, false},
        {"a write at the end", [](Stream &x) { x.Write("more"); }, true},
        {"a write, then Position := 0", [](Stream &x) { x.Write("more"), x.SetPosition(0); }, false},
    };
    for (const Case &c : cases) {
        const std::string path = dir / "end";
        WriteFile(path, "0123456789");
        Stream s{path, true};
        ASSERT_EQ(s.LastError(), 0) << c.what;
        EXPECT_FALSE(s.EOF()) << c.what;
        // Reads 16 bytes from a 10-byte file, so the read stops short at the end.
        EXPECT_EQ(s.Read(16).substr(0, 10), "0123456789") << c.what;
        EXPECT_TRUE(s.EOF()) << c.what << ": after the short read";
        c.after(s);
        EXPECT_EQ(s.EOF(), c.eof) << c.what;
    }
}

// Which operations record their result in LastError and which leave it.
TEST_F(BigFileIOTest, LastErrorFollowsEachRecordedOperation)
{
    const std::string path = dir / "rec";
    WriteFile(path, "0123456789");
    Stream s{path, true};
    ASSERT_EQ(s.LastError(), 0);
    struct Step
    {
        const char *what;
        std::function<void(Stream &)> run;
        Integer want;
    };
    // Each step's expected value assumes the steps before it. -40 lingers through every call that
    // does not record, so only a changed value shows that a call recorded.
    const Step steps[] = {
        {"Position := -1 records the positioning error", [](Stream &x) { x.SetPosition(-1); }, -40},
        {"WriteLong does not record", [](Stream &x) { x.api().writeLong(x.get(), 7); }, -40},
        {"Write does not record", [](Stream &x) { x.Write("z"); }, -40},
        {"ReadBlock does not record a good read", [](Stream &x) { x.ReadBlock(); }, -40},
        {"EOF does not record", [](Stream &x) { x.EOF(); }, -40},
        {"Length get does not record", [](Stream &x) { x.Length(); }, -40},
        {"Position get records", [](Stream &x) { x.Position(); }, 0},
        {"WriteBytes with a negative length records a parameter error", [](Stream &x) { x.WriteBytes("ab", -1); }, -50},
        {"WriteBytes records success", [](Stream &x) { x.WriteBytes("ab", 2); }, 0},
        {"WriteBlock with a negative count records a parameter error", [](Stream &x) { x.WriteBlock(-3); }, -50},
        {"WriteBlock records success", [](Stream &x) { x.WriteBlock(0); }, 0},
        {"Position := -2 again", [](Stream &x) { x.SetPosition(-2); }, -40},
        {"WritePString records", [](Stream &x) { x.api().writePString(x.get(), NewString("p").get()); }, 0},
        {"Position := -2 once more", [](Stream &x) { x.SetPosition(-2); }, -40},
        {"Length := 3 records the positioning", [](Stream &x) { x.SetLength(3); }, 0},
        {"Close records", [](Stream &x) { x.Close(); }, 0},
        {"a second Close does nothing", [](Stream &x) { x.Close(); }, 0},
        {"WriteBlock after Close reports the closed file", [](Stream &x) { x.WriteBlock(1); }, -51},
        {"Close on a closed stream leaves LastError", [](Stream &x) { x.Close(); }, -51},
    };
    for (const auto &step : steps) {
        step.run(s);
        EXPECT_EQ(s.LastError(), step.want) << step.what;
    }
}

TEST_F(BigFileIOTest, BlockCountsAreClampedToTheBufferAndTheData)
{
    const std::string path = dir / "clamp";
    ObjectRef block = NewMemoryBlock(8);
    std::memcpy(MemoryBlockPtr(block.get()), "ABCDEFGH", 8);
    {
        Stream w{path, true, block.get()};
        // The buffer holds 8 bytes, so a count of 2^30 writes "ABCDEFGH". WriteBytes with 1000
        // writes only the 3 bytes of "xyz", giving 11 bytes in all.
        w.WriteBlock(1 << 30);
        EXPECT_EQ(w.LastError(), 0);
        w.WriteBytes("xyz", 1000);
        EXPECT_EQ(w.LastError(), 0);
        w.WriteBlock(-1);
        EXPECT_EQ(w.LastError(), -50);
    }
    EXPECT_EQ(ReadFile(path), "ABCDEFGHxyz") << "a count beyond the buffer or the data writes only what is there";
}

TEST_F(BigFileIOTest, AReaderAndAWriterOnOneBufferCopyBlocks)
{
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
    std::string data;
    // i * 7 + 3 wraps through every byte value, so a misplaced block would show in the comparison.
    for (int i = 0; i < 10000; ++i)
        data += static_cast<char>(i * 7 + 3);
    WriteFile(src, data);
    // The destination starts as 20000 bytes, so only SetLength(total) can bring it down to 10000.
    WriteFile(dst, std::string(20000, 'o')); // longer than the source: the copy cuts it
    ObjectRef block = NewMemoryBlock(4096);
    Stream w{dst, true, block.get()};
    // Both streams share one block: each ReadBlock fills it and the WriteBlock that follows writes
    // from it.
    Stream r{src, false, block.get()};
    ASSERT_EQ(w.LastError(), 0);
    ASSERT_EQ(r.LastError(), 0);
    {
        ObjectRef b = ObjectRef::Adopt(r.api().getBuffer(r.get(), 0));
        EXPECT_EQ(b.get(), block.get()) << "both streams use the block they were given";
    }
    EXPECT_GT(w.api().fileRefNum(w.get(), 0), 0);
    double total = 0;
    std::vector<Integer> blocks;
    while (!r.EOF()) {
        const Integer n = r.ReadBlock();
        blocks.push_back(n);
        total += n;
        w.WriteBlock(n);
        ASSERT_EQ(w.LastError(), 0);
        ASSERT_LT(blocks.size(), 10u) << "the copy does not end";
    }
    // 10000 bytes in 4096-byte blocks: 4096 + 4096 + 1808.
    EXPECT_EQ(blocks, (std::vector<Integer>{4096, 4096, 1808}));
    w.SetLength(total);
    w.Close();
    EXPECT_EQ(ReadFile(dst), data);

    // The same through Bind and ProcessBoundBlock.
    const std::string dst2 = dir / "dst2";
    Stream w2{dst2, true, block.get()};
    Stream r2{src, false, block.get()};
    // After binding, each ProcessBoundBlock reads a block and passes it to w2. The passes counter
    // below caps a loop that does not end.
    r2.api().bind(r2.get(), w2.get());
    int passes = 0;
    while (!r2.EOF() && passes++ < 10)
        r2.api().processBoundBlock(r2.get());
    w2.Close();
    EXPECT_EQ(ReadFile(dst2), data);
    // Binding something that is no block writer binds the writer that does nothing.
    ObjectRef point = NewObject("Point");
    // Runs a pass with the do-nothing writer bound, then unbinds with nil; neither may crash.
    r2.api().bind(r2.get(), point.get());
    r2.SetPosition(0);
    r2.api().processBoundBlock(r2.get());
    r2.api().bind(r2.get(), nullptr);
}

// A read that fails (not at the end) must end a copy loop and be visible to the caller.
TEST_F(BigFileIOTest, AReadErrorEndsTheCopyAndIsReported)
{
    if (::access("/proc/self/mem", R_OK) != 0)
        GTEST_SKIP() << "/proc/self/mem is not readable here";
    ObjectRef block = NewMemoryBlock(4096);
    Stream w{dir / "out", true, block.get()};
    Stream r{"/proc/self/mem", false, block.get()}; // reading address 0 fails with an I/O error
    ASSERT_EQ(r.LastError(), 0);
    r.api().bind(r.get(), w.get());
    // Reading at the unmapped page fails with an I/O error, not at an end of file, so the EOF
    // check below sees a failed read.
    r.SetPosition(4096); // an unmapped page: the read fails
    ASSERT_EQ(r.LastError(), 0);
    EXPECT_EQ(r.ReadBlock(), 0);
    EXPECT_NE(r.LastError(), 0) << "the failed read is recorded";
    EXPECT_TRUE(r.EOF()) << "a failed read ends a copy loop";
    r.api().processBoundBlock(r.get());
    // The bound pass after the failure must not write anything.
    EXPECT_EQ(w.Length(), 0.0) << "nothing was written from a failed read";
}

// A 5 GiB sparse file: the position and length beyond 2^32 are exact, and blocks around the
// 4 GiB boundary and at the end copy byte for byte.
TEST_F(BigFileIOTest, FiveGiBSparseFileStreamsBeyondFourGiB)
{
    // 5 GiB is 5368709120 bytes, which is past what 32 bits can hold.
    const double kSize = 5.0 * 1024 * 1024 * 1024;
    const double k4G = 4294967296.0;
    const std::string src = dir / "big-src";
    const std::string dst = dir / "big-dst";
    {
        Stream w{src, true};
        ASSERT_EQ(w.LastError(), 0);
        // SetLength makes a sparse file, so no data is written. The test is skipped when the
        // folder's file system refuses that size.
        w.SetLength(kSize);
        if (w.LastError() != 0 || w.Length() != kSize)
            GTEST_SKIP() << "the temp folder cannot hold a 5 GiB sparse file";
        EXPECT_EQ(w.Position(), kSize);
        // Marks straddling 4 GiB and near the end.
        w.SetPosition(k4G - 6);
        // The 11 bytes start 6 before 2^32 and end at 2^32 + 5.
        w.Write("<4GiB|4GiB>");
        EXPECT_EQ(w.Position(), k4G + 5) << "the position past 2^32 is exact";
        w.SetPosition(kSize - 5);
        // Four bytes of the long plus one byte land exactly on the end, so the length stays at 5
        // GiB.
        w.api().writeLong(w.get(), 0x01020304);
        w.api().writeByte(w.get(), 0xEE);
        EXPECT_EQ(w.Position(), kSize);
        EXPECT_EQ(w.Length(), kSize) << "writing up to the end does not change the length";
        w.SetPosition(k4G + 1);
        EXPECT_EQ(w.Position(), k4G + 1);
    }
    ObjectRef block = NewMemoryBlock(64 * 1024);
    Stream w{dst, true, block.get()};
    Stream r{src, false, block.get()};
    ASSERT_EQ(r.Length(), kSize);
    w.SetLength(kSize);
    r.api().bind(r.get(), w.get());
    // Two blocks around the boundary.
    const double start = k4G - 64 * 1024;
    r.SetPosition(start);
    w.SetPosition(start);
    r.api().processBoundBlock(r.get());
    r.api().processBoundBlock(r.get());
    EXPECT_EQ(r.Position(), k4G + 64 * 1024);
    EXPECT_EQ(w.Position(), k4G + 64 * 1024);
    // The tail, from a position that is not a multiple of the block.
    const double tail = kSize - 100000;
    r.SetPosition(tail);
    w.SetPosition(tail);
    int passes = 0;
    while (!r.EOF()) {
        r.api().processBoundBlock(r.get());
        ASSERT_LT(++passes, 5) << "the tail copy does not end";
    }
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(r.Position(), kSize);
    EXPECT_EQ(w.Position(), kSize);
    EXPECT_EQ(w.Length(), kSize);
    EXPECT_EQ(r.ReadBlock(), 0) << "at the end a block read gives 0";
    w.Close();

    // Reads straight from the files with pread, independent of the streams under test.
    auto readAt = [](const std::string &path, double at, std::size_t n) {
        std::string buf(n, '\0');
        const int fd = ::open(path.c_str(), O_RDONLY);
        const ssize_t got = ::pread(fd, buf.data(), n, static_cast<off_t>(at));
        ::close(fd);
        buf.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return buf;
    };
    EXPECT_EQ(readAt(dst, k4G - 6, 11), "<4GiB|4GiB>");
    EXPECT_EQ(readAt(dst, kSize - 5, 5), "\x01\x02\x03\x04\xEE");
    // 128 KiB from start covers both blocks copied around the 4 GiB boundary.
    EXPECT_EQ(readAt(dst, start, 128 * 1024), readAt(src, start, 128 * 1024));
    EXPECT_EQ(readAt(dst, tail, 100000), readAt(src, tail, 100000));
}

} // namespace
