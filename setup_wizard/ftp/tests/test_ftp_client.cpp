// The FTP upload client against real servers on loopback (vsftpd and pyftpdlib) and against a
// scripted server for the reply-parsing corners.
#include "FTPUploadSocket.h"
#include "files.h"
#include "ftp_servers.h"
#include "fw_wait.h"
#include "ports.h"

#include "fw/application.h"
#include "fw/core.h"
#include "fw/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::FtpServer;
using testsupport::FtpServerOptions;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitInLoop;
using testsupport::WriteFile;

namespace {

// Records every event of a client, in order.
struct Recorder
{
    std::vector<std::string> events;
    std::vector<int> progress;
    int done = 0;
    int errors = 0;
    std::string error;

    void attach(FTPUploadSocket &c)
    {
        c.Starting = [this] { events.push_back("Starting"); };
        c.StatusChange = [this](const std::string &s) { events.push_back("Status:" + s); };
        c.Progress = [this](int p) { progress.push_back(p); };
        c.Done = [this] {
            ++done;
            events.push_back("Done");
        };
        c.Error = [this](const std::string &m) {
            ++errors;
            error = m;
            events.push_back("Error:" + m);
        };
    }
    bool has(const std::string &e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
    std::string all() const
    {
        std::string s;
        for (const auto &e : events)
            s += e + " | ";
        return s;
    }
};

std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

class FtpClientTest : public ::testing::TestWithParam<std::string>
{
  protected:
    static void SetUpTestSuite() { fw::InitFramework(); }

    void SetUp() override
    {
        // vsftpd serves as a system user, who must be able to walk into the served folder.
        fs::permissions(local.path(),
                        fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
        FtpServerOptions o;
        o.kind = GetParam();
        o.root = (fs::path{local.path()} / "server").string();
        fs::create_directories(fs::path(o.root) / "upload");
        std::string why;
        server = FtpServer::Start(o, &why);
        if (!server)
            GTEST_SKIP() << o.kind << " not available: " << why;
    }

    void configure(FTPUploadSocket &c, const std::string &dir = "/upload")
    {
        c.Address = "127.0.0.1";
        c.Port = server->Port();
        c.Username = server->Options().user;
        c.Password = server->Options().password;
        c.Directory = dir.empty() ? "" : server->Root() + dir;
        // pyftpdlib's virtual user sees its root as "/"; vsftpd's system user sees real paths.
        if (GetParam() == "pyftpdlib" && !dir.empty())
            c.Directory = dir;
        rec.attach(c);
    }

    bool runUpload(FTPUploadSocket &c, double seconds = 60)
    {
        int before = rec.done;
        c.Start();
        return WaitInLoop([&] { return rec.done > before; }, static_cast<int>(seconds * 1000));
    }

    fs::path uploaded(const std::string &name) const { return fs::path(server->Root()) / "upload" / name; }

    TempDir local;
    std::unique_ptr<FtpServer> server;
    Recorder rec;
};

TEST_P(FtpClientTest, OneFileArrivesWithTheDocumentedEvents)
{
    FTPUploadSocket c;
    configure(c);
    std::string bytes = randomBytes(3 * 65536 + 17, 1);
    WriteFile(fs::path{local.path()} / "image.rom", bytes);
    c.ClearFiles();
    c.Files.push_back(fw::FolderItem((fs::path{local.path()} / "image.rom").string()));

    ASSERT_TRUE(runUpload(c)) << "no Done within the time limit: " << rec.all();
    EXPECT_EQ(rec.errors, 0) << rec.all();
    EXPECT_EQ(fw::EncodeHex(fw::MD5(ReadFile(uploaded("image.rom")))), fw::EncodeHex(fw::MD5(bytes)))
        << "the stored file differs from the local one";

    std::vector<std::string> expected = {"Starting",
                                         "Status:Connecting",
                                         "Status:Connected",
                                         "Status:Sending your name...",
                                         "Status:Sending your password...",
                                         "Status:Changing directory to " + c.Directory,
                                         "Status:Changing type to binary.",
                                         "Status:Setting data port to 12345",
                                         "Status:Sending file: image.rom",
                                         "Status:Quitting...",
                                         "Status:The file has been saved.",
                                         "Status:Idle",
                                         "Done"};
    EXPECT_EQ(rec.events, expected) << rec.all();
    ASSERT_EQ(rec.progress.size(), 4u) << "one progress event per 64 KiB chunk";
    EXPECT_EQ(rec.progress.back(), 100);
    EXPECT_EQ(c.Stage, "QUIT");

    // Stop after the end raises Done once more, with its own status texts.
    c.Stop();
    EXPECT_EQ(rec.done, 2);
    EXPECT_EQ(rec.events[rec.events.size() - 3], "Status:User cancelled");
}

TEST_P(FtpClientTest, SeveralFilesAndAFolderWithPortNumberingAcrossUploads)
{
    FTPUploadSocket c;
    configure(c);
    fs::create_directories(fs::path{local.path()} / "newdir");
    // Line ends inside the data must survive: the client asks for binary type before the first file
    // even when the list begins with a folder.
    std::string a = "line one\r\nline two\n\r\n" + randomBytes(70000, 2);
    std::string b = randomBytes(65536 * 2, 3);
    WriteFile(fs::path{local.path()} / "a.bin", a);
    WriteFile(fs::path{local.path()} / "b.bin", b);
    c.ClearFiles();
    c.Files.push_back(fw::FolderItem((fs::path{local.path()} / "newdir").string()));
    c.Files.push_back(fw::FolderItem((fs::path{local.path()} / "a.bin").string()));
    c.Files.push_back(fw::FolderItem((fs::path{local.path()} / "b.bin").string()));

    ASSERT_TRUE(runUpload(c)) << rec.all();
    EXPECT_EQ(rec.errors, 0) << rec.all();
    EXPECT_TRUE(fs::is_directory(uploaded("newdir"))) << "MKD did not create the folder";
    EXPECT_EQ(fw::EncodeHex(fw::MD5(ReadFile(uploaded("a.bin")))), fw::EncodeHex(fw::MD5(a))) << "a.bin differs";
    EXPECT_EQ(fw::EncodeHex(fw::MD5(ReadFile(uploaded("b.bin")))), fw::EncodeHex(fw::MD5(b))) << "b.bin differs";
    EXPECT_TRUE(rec.has("Status:Creating directory: newdir")) << rec.all();
    EXPECT_TRUE(rec.has("Status:Setting data port to 12346")) << rec.all();
    EXPECT_TRUE(rec.has("Status:Setting data port to 12347")) << rec.all();
    EXPECT_FALSE(rec.has("Status:Setting data port to 12345")) << "the folder must not take a port";

    // A second upload of the same client goes on counting ports, and its first file is sent.
    rec.events.clear();
    c.ClearFiles();
    c.Files.push_back(fw::FolderItem((fs::path{local.path()} / "b.bin").string()));
    fs::remove(uploaded("b.bin"));
    ASSERT_TRUE(runUpload(c)) << rec.all();
    EXPECT_EQ(rec.errors, 0) << rec.all();
    EXPECT_TRUE(rec.has("Status:Setting data port to 12347")) << rec.all();
    EXPECT_EQ(fw::EncodeHex(fw::MD5(ReadFile(uploaded("b.bin")))), fw::EncodeHex(fw::MD5(b))) << "b.bin differs";
}

TEST_P(FtpClientTest, SecondUploadReusesTheSamePortAtOnce)
{
    FTPUploadSocket c;
    configure(c);
    std::string bytes = randomBytes(1000, 4);
    WriteFile(fs::path{local.path()} / "one.bin", bytes);
    for (int round = 0; round < 2; ++round) {
        c.ClearFiles();
        c.Files.push_back(fw::FolderItem((fs::path{local.path()} / "one.bin").string()));
        ASSERT_TRUE(runUpload(c)) << "round " << round << ": " << rec.all();
        EXPECT_EQ(rec.errors, 0) << "round " << round << ": " << rec.all();
        EXPECT_TRUE(rec.has("Status:Setting data port to 12345")) << rec.all();
        EXPECT_EQ(ReadFile(uploaded("one.bin")) == bytes, true) << "one.bin differs";
        fs::remove(uploaded("one.bin"));
        rec.events.clear();
    }
}

TEST_P(FtpClientTest, FailuresEndWithDoneThenError)
{
    struct Case
    {
        std::string label;
        std::function<void(FTPUploadSocket &)> setup;
        std::string errorStart;
    };
    fs::path good = fs::path{local.path()} / "good.bin";
    WriteFile(good, "payload");
    const testsupport::RefusingPort closed;
    ASSERT_GT(closed.Port(), 0) << "no port to be refused on";
    std::vector<Case> cases = {
        {"nothing listens", [&](FTPUploadSocket &c) { c.Port = closed.Port(); },
         "ControlSocket - Internal Error: 102 (Connection refused)"},
        {"wrong password", [&](FTPUploadSocket &c) { c.Password = "wrong"; }, "Error: 530"},
        {"missing remote directory", [&](FTPUploadSocket &c) { c.Directory = c.Directory + "/does-not-exist"; },
         "Error: 550"},
        {"empty entry", [&](FTPUploadSocket &c) { c.Files = {fw::FolderItem()}; }, "Can't find file: "},
        {"local file gone",
         [&](FTPUploadSocket &c) { c.Files = {fw::FolderItem((fs::path{local.path()} / "nothere.rom").string())}; },
         "Can't open file: nothere.rom"},
        {"empty list", [&](FTPUploadSocket &c) { c.ClearFiles(); }, "Error: No files specified"},
        // Opens, but its first read fails (nothing is mapped at address 0).
        {"local file unreadable", [&](FTPUploadSocket &c) { c.Files = {fw::FolderItem("/proc/self/mem")}; },
         "Error while receiving the file: 5 (Input/output error)"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.label);
        FTPUploadSocket c;
        Recorder r;
        configure(c);
        r.attach(c);
        c.ClearFiles();
        c.Files.push_back(fw::FolderItem(good.string()));
        tc.setup(c);
        c.Start();
        ASSERT_TRUE(WaitInLoop([&] { return r.errors > 0; }, 30000)) << r.all();
        EXPECT_EQ(r.error.rfind(tc.errorStart, 0), 0u) << "message: " << r.error;
        ASSERT_GE(r.events.size(), 3u);
        EXPECT_EQ(r.events[r.events.size() - 3], "Status:Idle") << r.all();
        EXPECT_EQ(r.events[r.events.size() - 2], "Done") << "Done must come before Error: " << r.all();
        EXPECT_EQ(r.done, 1);
    }
}

TEST_P(FtpClientTest, HundredMebibytesArriveIntactWithRisingProgress)
{
    FTPUploadSocket c;
    configure(c);
    std::string bytes = randomBytes(100u << 20, 5);
    WriteFile(fs::path{local.path()} / "big.bin", bytes);
    c.ClearFiles();
    c.Files.push_back(fw::FolderItem((fs::path{local.path()} / "big.bin").string()));
    ASSERT_TRUE(runUpload(c, 240)) << rec.all();
    EXPECT_EQ(rec.errors, 0) << rec.all();
    EXPECT_EQ(fw::EncodeHex(fw::MD5(ReadFile(uploaded("big.bin")))), fw::EncodeHex(fw::MD5(bytes)))
        << "checksums differ";
    ASSERT_EQ(rec.progress.size(), 1600u);
    EXPECT_TRUE(std::is_sorted(rec.progress.begin(), rec.progress.end())) << "progress went backwards";
    EXPECT_GE(rec.progress.front(), 0);
    EXPECT_EQ(rec.progress.back(), 100);
}

TEST_P(FtpClientTest, ServerGivenByHostNameGetsTheWholeFile)
{
    // The server's data connection comes from the address the name resolved to, whatever the
    // spelling of the name.
    std::string bytes = randomBytes(200000, 6);
    WriteFile(fs::path{local.path()} / "named.bin", bytes);
    for (const char *name : {"localhost", "LOCALHOST"}) {
        SCOPED_TRACE(name);
        FTPUploadSocket c;
        Recorder r;
        configure(c);
        r.attach(c);
        c.Address = name;
        c.ClearFiles();
        c.Files.push_back(fw::FolderItem((fs::path{local.path()} / "named.bin").string()));
        c.Start();
        ASSERT_TRUE(WaitInLoop([&] { return r.done > 0; }, 30000)) << r.all();
        EXPECT_EQ(r.errors, 0) << r.all();
        EXPECT_TRUE(ReadFile(uploaded("named.bin")) == bytes) << "the stored file differs from the local one";
        fs::remove(uploaded("named.bin"));
    }
}

TEST_P(FtpClientTest, EmptyTerminatorCountsAsCrLf)
{
    FTPUploadSocket c;
    configure(c);
    c.CRLF.clear();
    // Without the guard every reply would be taken as an endless run of empty lines: stop that
    // after a few Done events instead of hanging the test.
    c.Done = [&] {
        if (++rec.done > 3)
            c.CRLF = "\r\n";
        rec.events.push_back("Done");
    };
    std::string bytes = randomBytes(70000, 7);
    WriteFile(fs::path{local.path()} / "crlf.bin", bytes);
    c.ClearFiles();
    c.Files.push_back(fw::FolderItem((fs::path{local.path()} / "crlf.bin").string()));
    ASSERT_TRUE(runUpload(c, 30)) << rec.all();
    EXPECT_EQ(rec.done, 1) << rec.all();
    EXPECT_EQ(rec.errors, 0) << rec.all();
    EXPECT_TRUE(rec.has("Status:The file has been saved.")) << rec.all();
    EXPECT_TRUE(ReadFile(uploaded("crlf.bin")) == bytes) << "the stored file differs from the local one";
}

// A disk that fills up during the transfer: the server closes the data connection and says why
// on the control connection, in either order; the upload ends with the server's own words.
TEST_P(FtpClientTest, AFullDiskEndsTheUploadWithTheServersReply)
{
    const testsupport::SmallDisk disk{uploaded("").string(), 64};
    if (!disk.Mounted()) {
        // Only root mounts it; as root a disk that did not mount fails the test.
        if (::geteuid() != 0)
            GTEST_SKIP() << disk.Why();
        FAIL() << "no small disk: " << disk.Why();
    }
    FTPUploadSocket c;
    configure(c);
    WriteFile(fs::path{local.path()} / "big.rom", randomBytes(1u << 20, 9));
    c.ClearFiles();
    c.Files.push_back(fw::FolderItem((fs::path{local.path()} / "big.rom").string()));
    ASSERT_TRUE(runUpload(c)) << rec.all();
    ASSERT_EQ(rec.errors, 1) << rec.all();
    EXPECT_EQ(rec.error.rfind("Error: 4", 0), 0u) << "the server's reply (451, 426, 452): " << rec.error;
    EXPECT_EQ(rec.error.find_first_of("\r\n"), std::string::npos) << rec.error;
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpClientTest, ::testing::Values("vsftpd", "pyftpdlib"),
                         [](const auto &p) { return p.param; });

// Replies over several lines, as real servers send them: a greeting or a login message over
// several lines lets the upload go on, and a refusal over several lines is told whole.
TEST(FtpClientMultiLine, RealServersRepliesOverSeveralLines)
{
    fw::InitFramework();
    const std::string longText(90, 'w'); // pyftpdlib sends a text over 75 characters on two lines
    const struct
    {
        const char *what;
        const char *kind;
        std::vector<std::string> pyftpd;
        std::vector<std::string> vsftpdBanner; // lines of vsftpd's banner file
        const char *error;                     // nullptr: the upload succeeds
    } cases[] = {
        {"vsftpd greets over several lines",
         "vsftpd",
         {},
         {"Welcome to the share.", "Uploads go to /upload."},
         nullptr},
        {"pyftpdlib greets and logs in over two lines each",
         "pyftpdlib",
         {"--banner", longText, "--login-message", longText},
         {},
         nullptr},
        {"a refused file over two lines",
         "pyftpdlib",
         {"--stor-reply", "550-The share is read-only.", "--stor-reply", "550 Ask the administrator."},
         {},
         "Error: 550 The share is read-only.\nAsk the administrator."},
        {"a refused file whose middle line begins with a blank",
         "pyftpdlib",
         {"--stor-reply", "550-The share is read-only:", "--stor-reply", "  it is a snapshot of 2024-05-01.",
          "--stor-reply", "550 Ask the administrator."},
         {},
         "Error: 550 The share is read-only:\nit is a snapshot of 2024-05-01.\nAsk the administrator."},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        TempDir local;
        fs::permissions(local.path(),
                        fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
        FtpServerOptions o;
        o.kind = tc.kind;
        o.root = (fs::path{local.path()} / "server").string();
        fs::create_directories(fs::path(o.root) / "upload");
        o.pyftpdOptions = tc.pyftpd;
        if (!tc.vsftpdBanner.empty()) {
            const fs::path banner = fs::path{local.path()} / "banner.txt";
            std::string text;
            for (const std::string &l : tc.vsftpdBanner)
                text += l + "\n";
            WriteFile(banner, text);
            fs::permissions(banner, fs::perms::others_read, fs::perm_options::add);
            o.vsftpdConfig = {"banner_file=" + banner.string()};
        }
        std::string why;
        const auto server = FtpServer::Start(o, &why);
        if (!server) {
            // vsftpd needs root for its system user; as root a server that did not start fails.
            if (::geteuid() != 0)
                continue;
            ADD_FAILURE() << tc.kind << " did not start: " << why;
            continue;
        }
        const std::string bytes = randomBytes(70000, 12);
        WriteFile(fs::path{local.path()} / "f.rom", bytes);
        FTPUploadSocket c;
        Recorder rec;
        rec.attach(c);
        c.Address = "127.0.0.1";
        c.Port = server->Port();
        c.Username = o.user;
        c.Password = o.password;
        c.Directory = o.kind == "vsftpd" ? o.root + "/upload" : "/upload";
        c.ClearFiles();
        c.Files.push_back(fw::FolderItem((fs::path{local.path()} / "f.rom").string()));
        c.Start();
        ASSERT_TRUE(WaitInLoop([&] { return rec.done > 0; }, 30000)) << rec.all();
        if (!tc.vsftpdBanner.empty()) {
            EXPECT_NE(server->Log().find("220-" + tc.vsftpdBanner[0]), std::string::npos)
                << "the greeting came on several lines:\n"
                << server->Log();
        }
        if (tc.error == nullptr) {
            EXPECT_EQ(rec.errors, 0) << rec.all();
            EXPECT_TRUE(ReadFile(fs::path(o.root) / "upload" / "f.rom") == bytes) << "the stored file differs";
        } else {
            EXPECT_EQ(rec.errors, 1) << rec.all();
            EXPECT_EQ(rec.error, tc.error);
        }
    }
}

// A scripted server on loopback for what real servers never send.
class ScriptedServer
{
  public:
    explicit ScriptedServer(std::function<void(fw::TCPSocket &, const std::string &)> onLine)
        : onLine_(std::move(onLine))
    {
        sock.Port = 0; // Listen takes a free port and reports it here
        sock.DataAvailable = [this] {
            buf += sock.ReadAll();
            std::size_t eol;
            while ((eol = buf.find("\r\n")) != std::string::npos) {
                std::string line = buf.substr(0, eol);
                buf.erase(0, eol + 2);
                received.push_back(line);
                onLine_(sock, line);
            }
        };
    }
    fw::TCPSocket sock;
    std::string buf;
    std::vector<std::string> received;

  private:
    std::function<void(fw::TCPSocket &, const std::string &)> onLine_;
};

class FtpClientScriptedTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { fw::InitFramework(); }
    void TearDown() override { fw::SetClockScale(1.0); }

    // Points the client at the scripted server as user "u", password "p", with one file of
    // `bytes` named `name` to upload, and records its events in rec.
    void configure(FTPUploadSocket &c, const ScriptedServer &srv, const std::string &name = "f",
                   const std::string &bytes = "x")
    {
        rec.attach(c);
        c.Address = "127.0.0.1";
        c.Port = srv.sock.Port;
        c.Username = "u";
        c.Password = "p";
        WriteFile(fs::path{local.path()} / name, bytes);
        c.ClearFiles();
        c.Files.push_back(fw::FolderItem((fs::path{local.path()} / name).string()));
    }

    TempDir local;
    Recorder rec;
};

TEST_F(FtpClientScriptedTest, SplitAndMultiLineRepliesActOnTheFinalLineOnly)
{
    ScriptedServer srv([](fw::TCPSocket &s, const std::string &line) {
        if (line.rfind("USER", 0) == 0)
            s.Write("331-first\r\n 331 inner line\r\n331 send password\r\n");
        else if (line.rfind("PASS", 0) == 0)
            s.Write("530 Login incorrect.\r\n");
    });
    srv.sock.Connected = [&] {
        srv.sock.Write("220-Welcome\r\n220-");
        srv.sock.Write("more\r\n22");
        srv.sock.Write("0 ready\r\n");
    };
    ASSERT_TRUE(srv.sock.Listen());
    FTPUploadSocket c;
    configure(c, srv);
    c.Start();
    ASSERT_TRUE(WaitInLoop([&] { return rec.errors > 0; }, 10000)) << rec.all();
    EXPECT_EQ(rec.error, "Error: 530 Login incorrect.")
        << "the failing line as the server sent it, without its line end";
    EXPECT_EQ(srv.received, (std::vector<std::string>{"USER u", "PASS p"})) << "one command per final reply";
}

TEST_F(FtpClientScriptedTest, TransferCompleteBeforeTheFileWasSentIsAFailure)
{
    // The server confirms the file without ever taking it on the data connection.
    ScriptedServer srv([](fw::TCPSocket &s, const std::string &line) {
        if (line.rfind("USER", 0) == 0)
            s.Write("331 password please\r\n");
        else if (line.rfind("PASS", 0) == 0)
            s.Write("230 welcome\r\n");
        else if (line.rfind("TYPE", 0) == 0 || line.rfind("PORT", 0) == 0)
            s.Write("200 ok\r\n");
        else if (line.rfind("STOR", 0) == 0)
            s.Write("150 go ahead\r\n226 Transfer complete.\r\n");
        else if (line.rfind("QUIT", 0) == 0)
            s.Write("221 bye\r\n");
    });
    srv.sock.Connected = [&] { srv.sock.Write("220 ready\r\n"); };
    ASSERT_TRUE(srv.sock.Listen());
    FTPUploadSocket c;
    configure(c, srv, "f.rom", randomBytes(100000, 8));
    c.Start();
    ASSERT_TRUE(WaitInLoop([&] { return rec.done > 0; }, 10000)) << rec.all();
    EXPECT_EQ(rec.errors, 1) << rec.all();
    EXPECT_EQ(rec.error,
              "Error: The server ended the transfer of f.rom before the whole file was sent: 226 Transfer complete.");
    EXPECT_FALSE(rec.has("Status:The file has been saved.")) << rec.all();
    EXPECT_EQ(rec.events[rec.events.size() - 2], "Done") << "Done must come before Error: " << rec.all();
}

// The reply that ends the upload may come with further lines in the same read (a server that
// closes after a refused login says so at once). The upload ends once, with one message; what
// came after is not read as an answer to a command never sent. A refusal keeps the lines that
// came with it as the server's explanation.
TEST_F(FtpClientScriptedTest, WhatFollowsTheReplyThatEndedTheUploadIsNotReadAgain)
{
    const struct
    {
        const char *what;
        const char *stage; // the command whose reply ends the upload
        const char *reply; // its reply, with what follows it in the same write
        const char *error;
    } cases[] = {
        {"a refused password, then the server closes", "PASS",
         "530 Login incorrect.\r\n421 Too many failures, closing.\r\n",
         "Error: 530 Login incorrect.\n421 Too many failures, closing."},
        {"a refused file, then more lines", "STOR", "550 Permission denied.\r\n550 Again.\r\n221 Goodbye.\r\n",
         "Error: 550 Permission denied.\n550 Again.\n221 Goodbye."},
        {"the transfer confirmed before the file was sent, then the server closes", "STOR",
         "150 go ahead\r\n226 Transfer complete.\r\n421 Closing.\r\n",
         "Error: The server ended the transfer of f.rom before the whole file was sent: 226 Transfer complete."},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        rec = Recorder{};
        ScriptedServer srv([&tc](fw::TCPSocket &s, const std::string &line) {
            if (line.rfind(tc.stage, 0) == 0)
                s.Write(tc.reply);
            else if (line.rfind("USER", 0) == 0)
                s.Write("331 password please\r\n");
            else if (line.rfind("PASS", 0) == 0)
                s.Write("230 welcome\r\n");
            else if (line.rfind("TYPE", 0) == 0 || line.rfind("PORT", 0) == 0)
                s.Write("200 ok\r\n");
        });
        srv.sock.Connected = [&srv] { srv.sock.Write("220 ready\r\n"); };
        ASSERT_TRUE(srv.sock.Listen());
        FTPUploadSocket c;
        configure(c, srv, "f.rom", randomBytes(100000, 11));
        c.Start();
        ASSERT_TRUE(WaitInLoop([&] { return rec.errors > 0; }, 10000)) << rec.all();
        EXPECT_EQ(rec.done, 1) << rec.all();
        EXPECT_EQ(rec.errors, 1) << rec.all();
        EXPECT_EQ(rec.error, tc.error);
        EXPECT_EQ(rec.events[rec.events.size() - 2], "Done") << rec.all();
        EXPECT_TRUE(c.Buffer.empty()) << "nothing left to read: " << c.Buffer;
    }
}

// The data connection breaks off during the transfer (the server resets it). The server's reply
// on the control connection tells why, also when it comes after the break has been noticed;
// without one, the break itself ends the upload in the system's words, at the inactivity
// time-out or when the control connection goes too.
TEST_F(FtpClientScriptedTest, ABrokenTransferEndsWithTheServersReasonElseTheSystems)
{
    const struct
    {
        const char *what;
        const char *reply; // sent once the client has seen the break; nullptr: none
        bool hangUp;       // the server then closes the control connection too
        const char *error; // the message, or its start when it ends in the system's words
        bool exact;
    } cases[] = {
        {"a reply after the break", "452 Insufficient storage space.\r\n", false,
         "Error: 452 Insufficient storage space.", true},
        {"no reply", nullptr, false, "Error while receiving the file: 102 (", false},
        {"the server goes away", nullptr, true, "Error while receiving the file: 102 (", false},
    };
    fw::SetClockScale(0.02); // the inactivity time-out takes 200 ms
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        rec = Recorder{};
        int dataPort = 0;
        fw::TCPSocket data;
        bool reset = false;
        data.DataAvailable = [&] {
            data.ReadAll();
            if (!reset) {
                reset = true;
                data.Disconnect(); // a reset: the file is not taken
            }
        };
        ScriptedServer srv([&](fw::TCPSocket &s, const std::string &line) {
            if (line.rfind("USER", 0) == 0)
                s.Write("331 password please\r\n");
            else if (line.rfind("PASS", 0) == 0)
                s.Write("230 welcome\r\n");
            else if (line.rfind("TYPE", 0) == 0)
                s.Write("200 ok\r\n");
            else if (line.rfind("PORT", 0) == 0) {
                const auto parts = fw::Split(line.substr(5), ",");
                dataPort = std::stoi(parts[4]) * 256 + std::stoi(parts[5]);
                s.Write("200 ok\r\n");
            } else if (line.rfind("STOR", 0) == 0) {
                s.Write("150 go ahead\r\n");
                data.Address = "127.0.0.1";
                data.Port = dataPort;
                data.Connect();
            }
        });
        srv.sock.Connected = [&] { srv.sock.Write("220 ready\r\n"); };
        ASSERT_TRUE(srv.sock.Listen());
        FTPUploadSocket c;
        configure(c, srv, "f.rom", randomBytes(4u << 20, 10));
        c.Start();
        // The client has noticed the break on its data connection, or has already told the error.
        ASSERT_TRUE(WaitInLoop([&] { return c.DataSock->LastErrorCode() != 0 || rec.errors > 0; }, 10000)) << rec.all();
        if (tc.reply)
            srv.sock.Write(tc.reply);
        if (tc.hangUp)
            srv.sock.Disconnect();
        ASSERT_TRUE(WaitInLoop([&] { return rec.errors > 0; }, 10000)) << rec.all();
        EXPECT_EQ(rec.errors, 1) << rec.all();
        if (tc.exact) {
            EXPECT_EQ(rec.error, tc.error);
        } else {
            EXPECT_EQ(rec.error.rfind(tc.error, 0), 0u) << rec.error;
            EXPECT_EQ(rec.error.back(), ')') << "the system's words in brackets: " << rec.error;
        }
        EXPECT_EQ(rec.events[rec.events.size() - 2], "Done") << rec.all();
    }
}

TEST_F(FtpClientScriptedTest, SilentServerTimesOutAfterTenSeconds)
{
    fw::SetClockScale(0.01); // ten seconds of silence take 100 ms
    ScriptedServer srv([](fw::TCPSocket &, const std::string &) {});
    ASSERT_TRUE(srv.sock.Listen());
    FTPUploadSocket c;
    configure(c, srv);
    auto start = std::chrono::steady_clock::now();
    c.Start();
    ASSERT_TRUE(WaitInLoop([&] { return rec.errors > 0; }, 10000)) << rec.all();
    EXPECT_EQ(rec.error, "Connection Timeout");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90)) << "fired too early";
    EXPECT_EQ(c.Timeout->Mode(), fw::Timer::ModeOff) << "the timer must be off after the upload";
}

TEST_F(FtpClientScriptedTest, LineBreaksInCommandTextsAreRefusedBeforeConnecting)
{
    struct Case
    {
        std::string label;
        std::function<void(FTPUploadSocket &)> set;
    };
    TempDir d;
    WriteFile(fs::path{d.path()} / "f", "x");
    std::vector<Case> cases = {
        {"user", [](FTPUploadSocket &c) { c.Username = "admin\r\nDELE x"; }},
        {"password", [](FTPUploadSocket &c) { c.Password = "pw\nQUIT"; }},
        {"directory", [](FTPUploadSocket &c) { c.Directory = "/mnt\r\nRMD /"; }},
        {"file name",
         [&](FTPUploadSocket &c) {
             WriteFile(fs::path{d.path()} / "a\r\nDELE b", "y");
             c.Files.push_back(fw::FolderItem((fs::path{d.path()} / "a\r\nDELE b").string()));
         }},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.label);
        FTPUploadSocket c;
        Recorder r;
        r.attach(c);
        c.Address = "127.0.0.1";
        c.Port = 1; // nothing may be contacted
        c.ClearFiles();
        c.Files.push_back(fw::FolderItem((fs::path{d.path()} / "f").string()));
        tc.set(c);
        c.Start();
        EXPECT_EQ(r.errors, 1) << r.all();
        EXPECT_FALSE(r.has("Status:Connecting")) << "the client must not connect";
        EXPECT_EQ(r.events[r.events.size() - 2], "Done");
    }
}

TEST(FtpClientText, PortCommandAndLocalAddress)
{
    EXPECT_EQ(FTPUploadSocket::PortCommand("192.0.2.7", 12345), "PORT 192,0,2,7,48,57");
    EXPECT_EQ(FTPUploadSocket::PortCommand("127.0.0.1", 256), "PORT 127,0,0,1,1,0");
    fw::InitFramework();
    FTPUploadSocket c;
    for (const char *a : {"localhost", "127.0.0.1"}) {
        c.Address = a;
        EXPECT_EQ(c.GetLocalIP(), "127.0.0.1") << a;
    }
    EXPECT_EQ(c.DataPort, 12345);
    EXPECT_EQ(c.Files.size(), 1u) << "a new client's list holds one empty entry";
    FTPTimeoutTimer t(&c, 0);
    EXPECT_EQ(t.Period(), 10000) << "period 0 means ten seconds";
    EXPECT_EQ(t.Mode(), fw::Timer::ModeOff);
}

// A refusal over several lines is told whole: its code once, then what each line says. The lines
// kept for one reply go with it, not into the next reply's message, and an inner line that lacks
// the continuation mark still ends the reply, as it always did, with nothing of it dropped.
TEST(FtpClientText, ARefusalOverSeveralLinesIsToldWhole)
{
    fw::InitFramework();
    const struct
    {
        const char *what;
        const char *stage;
        std::vector<std::string> reads; // what the server sends, read by read
        const char *error;
    } cases[] = {
        {"two lines with their codes",
         "USER",
         {"530-Login incorrect.\r\n530 The account is locked.\r\n"},
         "Error: 530 Login incorrect.\nThe account is locked."},
        {"split across reads, an inner line that begins with a blank",
         "USER",
         {"530-Login incor", "rect.\r\n   Too many failures.\r", "\n530 Try again later.\r\n"},
         "Error: 530 Login incorrect.\nToo many failures.\nTry again later."},
        {"a final line without text", "USER", {"530-Login incorrect.\r\n530 \r\n"}, "Error: 530 Login incorrect."},
        {"what came after the reply still follows it",
         "USER",
         {"530-Login incorrect.\r\n530 Locked.\r\n421 Closing.\r\n"},
         "Error: 530 Login incorrect.\nLocked.\n421 Closing."},
        {"an inner line without the mark ends the reply",
         "USER",
         {"530-Login incorrect.\r\nlocked\r\n"},
         "Error: 530-Login incorrect.\nlocked"},
        {"a greeting over several lines stays out of the next refusal",
         "CONNECT",
         {"220-Welcome\r\n220-to the share\r\n220 ready\r\n", "530 Not allowed.\r\n"},
         "Error: 530 Not allowed."},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        FTPUploadSocket c;
        Recorder rec;
        rec.attach(c);
        c.Username = "u";
        c.Stage = tc.stage;
        for (const std::string &r : tc.reads)
            c.Receive(r);
        EXPECT_EQ(rec.errors, 1) << rec.all();
        EXPECT_EQ(rec.error, tc.error);
    }
}

// Reply bytes arrive in pieces that need not end at a line: a piece without a whole line waits,
// continuation lines of a multi-line reply move nothing on, and the final line does.
TEST(FtpClientText, RepliesSplitAcrossReadsAreTakenLineByLine)
{
    fw::InitFramework();
    FTPUploadSocket c;
    c.Username = "admin";
    c.Stage = "CONNECT";
    std::vector<std::string> status;
    c.StatusChange = [&status](const std::string &s) { status.push_back(s); };
    c.Receive("220-Welcome to the");
    EXPECT_EQ(c.Stage, "CONNECT") << "half a line waits";
    c.Receive(" device\r\n220-Uploads go to /mnt/tmp\r\n 220 still the greeting\r");
    EXPECT_EQ(c.Stage, "CONNECT") << "continuation lines are not the final reply";
    EXPECT_TRUE(status.empty());
    c.Receive("\n220 ready\r\n");
    EXPECT_EQ(c.Stage, "USER") << "the final 220 line sends the user name";
    EXPECT_EQ(status, std::vector<std::string>{"Sending your name..."});
    EXPECT_TRUE(c.Buffer.empty());
}

} // namespace
