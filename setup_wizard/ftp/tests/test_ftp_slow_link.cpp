// An upload over a slow but steady link: the client runs in the "computer" namespace with large
// TCP send buffers, the FTP server in the "device" namespace behind a link limited to about
// 400 kB/s. The upload takes well over the ten seconds of the inactivity timer; it must not be
// cut off, the stored file must be the local one byte for byte, and the progress must follow
// what actually reached the server.
#include "FTPUploadSocket.h"
#include "files.h"
#include "ftp_servers.h"
#include "netns.h"

#include "fw/application.h"
#include "fw/core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

constexpr std::size_t kFileSize = 7u << 20;      // about 18 s at 400 kB/s
constexpr std::int64_t kProgressSlack = 1 << 20; // progress may run ahead of the server by this much

std::string RandomBytes(std::size_t n)
{
    std::mt19937 rng(13);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::int64_t SizeOf(const fs::path &p)
{
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::int64_t>(n);
}

// Runs in the computer namespace: uploads the file and reports what went wrong on stdout.
int UploadInComputer(const std::string &server, int port, const testsupport::FtpServerOptions &o, const fs::path &file,
                     const fs::path &stored)
{
    fw::InitFramework();
    FTPUploadSocket c;
    c.Address = server;
    c.Port = port;
    c.Username = o.user;
    c.Password = o.password;
    c.Directory = "/upload";
    c.ClearFiles();
    c.Files.push_back(fw::FolderItem(file.string()));
    bool done = false;
    std::string error;
    std::string lagging;
    int lastPercent = -1;
    c.Done = [&] { done = true; };
    c.Error = [&](const std::string &m) { error = m; };
    c.Progress = [&](int percent) {
        lastPercent = percent;
        // Progress is raised before a chunk is written: the share up to the previous chunk has left.
        const std::int64_t before = static_cast<std::int64_t>(kFileSize) * percent / 100 - 65536;
        const std::int64_t arrived = SizeOf(stored);
        if (lagging.empty() && arrived + kProgressSlack < before)
            lagging = "progress " + std::to_string(percent) + " % with only " + std::to_string(arrived) +
                      " bytes at the server";
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    c.Start();
    fw::WaitUntil([&] { return done || std::chrono::steady_clock::now() > deadline; });
    int failures = 0;
    if (!done) {
        std::printf("no Done within 90 s\n");
        ++failures;
    }
    if (!error.empty()) {
        std::printf("upload failed: %s\n", error.c_str());
        ++failures;
    }
    if (!lagging.empty()) {
        std::printf("%s\n", lagging.c_str());
        ++failures;
    }
    if (lastPercent != 100) {
        std::printf("last progress %d\n", lastPercent);
        ++failures;
    }
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

TEST(FtpSlowLink, SteadyUploadOverASlowLinkIsNotCutOff)
{
    NAS_REQUIRE_NETNS();
    testsupport::NetnsPair ns;
    std::string why;
    ASSERT_TRUE(ns.Up(&why)) << why;
    // About 400 kB/s from the computer to the device, and send buffers that can take the whole
    // file at once.
    auto r = ns.RunInComputer({"tc", "qdisc", "add", "dev", ns.ComputerIf(), "root", "tbf", "rate", "3200kbit", "burst",
                               "32kbit", "latency", "400ms"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = ns.RunInComputer({"sysctl", "-w", "net.ipv4.tcp_wmem=4096 16777216 33554432"});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const testsupport::TempDir tmp{"nas-ftp-slow"};
    const fs::path dir{tmp.path()};
    const std::string bytes = RandomBytes(kFileSize);
    const fs::path file = dir / "upgrade.rom";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    testsupport::FtpServerOptions o;
    o.kind = "pyftpdlib";
    o.root = (dir / "server").string();
    o.bindAddress = ns.DeviceIp();
    o.port = 2121;
    o.prefix = ns.DevicePrefix();
    fs::create_directories(fs::path(o.root) / "upload");
    auto server = testsupport::FtpServer::Start(o, &why);
    if (!server)
        GTEST_SKIP() << "pyftpdlib not available: " << why;
    const fs::path stored = fs::path(o.root) / "upload" / "upgrade.rom";

    auto child = ns.ForkInComputer(
        [&] { return UploadInComputer(ns.DeviceIp(), server->Port(), server->Options(), file, stored); }, &why);
    ASSERT_NE(child, nullptr) << why;
    EXPECT_EQ(child->Wait(120000), 0) << child->Output();
    const std::string got = ReadFile(stored);
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes) << "the stored file differs from the local one";
}

} // namespace
