// The wizard's parts that need neither a window nor a network namespace: the web-page URLs, the
// plug-in table and the check of the firmware file.
#include "Main.h"
#include "PluginTable.h"

#include "PacketProcess.h"
#include "files.h"
#include "process.h"

#include "fw/application.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace pp = PacketProcess;
using wizard::Main;

namespace {

TEST(WizardURLs, BrowserButtonUsesSchemeHostAndPortRules)
{
    struct Case
    {
        bool ipChanged;
        bool httpsOnly;
        int httpPort, httpsPort;
        const char *expected;
    } cases[] = {
        {false, false, 80, 443, "http://10.0.0.5"},       {false, false, 8080, 443, "http://10.0.0.5:8080"},
        {false, true, 80, 443, "https://10.0.0.5"},       {false, true, 80, 8443, "https://10.0.0.5:8443"},
        {false, true, 8080, 443, "https://10.0.0.5"},     {true, false, 80, 443, "http://192.168.7.9"},
        {true, true, 81, 444, "https://192.168.7.9:444"},
    };
    // Every field BrowserURL reads, both addresses included, is written before each call. No case
    // can inherit a value from the one before through the shared target.
    for (const Case &c : cases) {
        pp::current_target.str_IP = "10.0.0.5";
        pp::current_target.set_IP = "192.168.7.9";
        pp::current_target.ip_changed = c.ipChanged;
        pp::current_target.https_only = c.httpsOnly;
        pp::current_target.http_port = c.httpPort;
        pp::current_target.https_port = c.httpsPort;
        EXPECT_EQ(Main::BrowserURL(), c.expected) << "ip_changed " << c.ipChanged << " https_only " << c.httpsOnly
                                                  << " ports " << c.httpPort << "/" << c.httpsPort;
    }
}

TEST(WizardURLs, WebServerCheckWritesThePortUnlessItIs80)
{
    // In every case shown, SegmentURL builds an http URL with a trailing slash and leaves out only
    // port 80, so 443 is written too.
    EXPECT_EQ(Main::SegmentURL("10.1.2.3", 80), "http://10.1.2.3/");
    EXPECT_EQ(Main::SegmentURL("10.1.2.3", 443), "http://10.1.2.3:443/") << "443 is written like any other port";
    EXPECT_EQ(Main::SegmentURL("10.1.2.3", 8080), "http://10.1.2.3:8080/");
}

TEST(WizardPlugins, TableHas47NamedSlotsAndReportsMissingCalledRoutines)
{
    const auto &names = wizard::PluginSlotNames();
    // The slot count and the names of slots 0 and 45 are pinned. A slot inserted or moved fails
    // here before it shifts the index that PluginSlotBound(45) relies on below.
    ASSERT_EQ(names.size(), 47u);
    EXPECT_STREQ(names[0].name, "_") << "slot 0 is the placeholder";
    EXPECT_STREQ(names[45].name, "MD5");
    // The bindings are process-wide. Resetting first keeps a routine hidden by an earlier test
    // from making this first report non-empty.
    wizard::ResetPluginRoutinesForTesting();
    EXPECT_TRUE(wizard::BindPluginRoutines().empty()) << "every routine the program calls is supplied";
    // RegExFinds is true when the pattern matches anywhere: the underscore in "nas_01" falls in
    // the negated class, and "NAS-01" holds only allowed characters. MD5Digest yields the 16 raw
    // digest bytes, not hex text.
    EXPECT_TRUE(wizard::RegExFinds("[^0-9a-zA-Z-]", "nas_01"));
    EXPECT_FALSE(wizard::RegExFinds("[^0-9a-zA-Z-]", "NAS-01"));
    EXPECT_EQ(wizard::MD5Digest("abc").size(), 16u);

    wizard::HidePluginRoutineForTesting("MD5");
    wizard::HidePluginRoutineForTesting("RegEx.Search");
    const auto report = wizard::BindPluginRoutines();
    // The report names RegEx.Search first and MD5 second, the reverse of the hide calls, so its
    // order does not follow the order of hiding.
    ASSERT_EQ(report.size(), 2u) << "one report line for each missing routine the program calls";
    EXPECT_NE(report[0].find("RegEx.Search"), std::string::npos) << report[0];
    EXPECT_NE(report[1].find("MD5"), std::string::npos) << report[1];
    EXPECT_FALSE(wizard::PluginSlotBound(45));
    // With its slot unbound, each wrapper returns its empty result ("" or false) without calling
    // through.
    EXPECT_EQ(wizard::MD5Digest("abc"), "") << "an unbound routine is never called";
    EXPECT_FALSE(wizard::RegExFinds("[^a]", "b"));
    wizard::ResetPluginRoutinesForTesting();
    EXPECT_TRUE(wizard::BindPluginRoutines().empty());
}

// The firmware file beside the program, as the initialise path looks at it before the reboot and
// again before the upload. A file without read permission is looked at by a process that may not
// pass over file permissions, as a user's own program cannot.
TEST(WizardFirmwareFile, OnlyARegularFileThatCanBeReadAndHoldsBytesPasses)
{
    const testsupport::TempDir tmp{"wizard-romfile"};
    // FirmwareFileProblem looks for upgrade.rom in the program folder. Pointing that folder at the
    // temp dir lets each case build the file there.
    fw::SetProgramFolderForTesting(tmp.path());
    const std::string rom = tmp / "upgrade.rom";
    const std::string notFound = "ROM file not found";
    const std::string empty = "ROM file is empty: upgrade.rom beside the program holds no firmware.";
    const std::string unreadable =
        "ROM file cannot be read: upgrade.rom beside the program is not a file this program may read.";
    // The stream is a temporary closed at the end of the statement, so the bytes are on disk
    // before the check reads them.
    const auto write = [](const std::string &path, const std::string &bytes) {
        std::ofstream{path, std::ios::binary} << bytes;
    };
    // A problem of "" means the file passes; the other strings must equal FirmwareFileProblem's
    // text exactly. A link to nothing counts as missing, and a folder counts as unreadable.
    const struct
    {
        const char *what;
        std::function<void()> make;
        std::string problem;
    } cases[] = {
        {"missing", [] {}, notFound},
        {"a link that leads nowhere", [&] { std::filesystem::create_symlink(tmp / "gone.rom", rom); }, notFound},
        {"empty", [&] { write(rom, ""); }, empty},
        {"a folder", [&] { std::filesystem::create_directory(rom); }, unreadable},
        {"without read permission",
         [&] {
             write(rom, "firmware");
             ::chmod(rom.c_str(), 0200);
         },
         unreadable},
        {"a file with bytes", [&] { write(rom, "firmware"); }, ""},
        {"a link to a file with bytes",
         [&] {
             write(tmp / "real.rom", "firmware");
             std::filesystem::create_symlink(tmp / "real.rom", rom);
         },
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all clears what the previous case left, whether a file, a link or a folder. On a
        // link it removes the link itself, not its target.
        std::filesystem::remove_all(rom);
        c.make();
        // The check runs in a process without permission override, and a match comes back as exit
        // code 0. An empty optional means such a process could not be run at all.
        const auto seen =
            testsupport::RunWithoutPermissionOverride([&] { return Main::FirmwareFileProblem() == c.problem ? 0 : 1; });
        ASSERT_TRUE(seen.has_value()) << "cannot look as a user without the right to pass over permissions";
        EXPECT_EQ(*seen, 0) << "expected \"" << c.problem << "\"";
    }
    fw::SetProgramFolderForTesting("");
}

} // namespace
