// The wizard's parts that need neither a window nor a network namespace: the web-page URLs and
// the plug-in table.
#include "Main.h"
#include "PluginTable.h"

#include "PacketProcess.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(Main::SegmentURL("10.1.2.3", 80), "http://10.1.2.3/");
    EXPECT_EQ(Main::SegmentURL("10.1.2.3", 443), "http://10.1.2.3:443/") << "443 is written like any other port";
    EXPECT_EQ(Main::SegmentURL("10.1.2.3", 8080), "http://10.1.2.3:8080/");
}

TEST(WizardPlugins, TableHas47NamedSlotsAndReportsMissingCalledRoutines)
{
    const auto &names = wizard::PluginSlotNames();
    ASSERT_EQ(names.size(), 47u);
    EXPECT_STREQ(names[0].name, "_") << "slot 0 is the placeholder";
    EXPECT_STREQ(names[45].name, "MD5");
    wizard::ResetPluginRoutinesForTesting();
    EXPECT_TRUE(wizard::BindPluginRoutines().empty()) << "every routine the program calls is supplied";
    EXPECT_TRUE(wizard::RegExFinds("[^0-9a-zA-Z-]", "nas_01"));
    EXPECT_FALSE(wizard::RegExFinds("[^0-9a-zA-Z-]", "NAS-01"));
    EXPECT_EQ(wizard::MD5Digest("abc").size(), 16u);

    wizard::HidePluginRoutineForTesting("MD5");
    wizard::HidePluginRoutineForTesting("RegEx.Search");
    const auto report = wizard::BindPluginRoutines();
    ASSERT_EQ(report.size(), 2u) << "one report line for each missing routine the program calls";
    EXPECT_NE(report[0].find("RegEx.Search"), std::string::npos) << report[0];
    EXPECT_NE(report[1].find("MD5"), std::string::npos) << report[1];
    EXPECT_FALSE(wizard::PluginSlotBound(45));
    EXPECT_EQ(wizard::MD5Digest("abc"), "") << "an unbound routine is never called";
    EXPECT_FALSE(wizard::RegExFinds("[^a]", "b"));
    wizard::ResetPluginRoutinesForTesting();
    EXPECT_TRUE(wizard::BindPluginRoutines().empty());
}

} // namespace
