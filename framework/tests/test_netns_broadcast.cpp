// Broadcasts and addresses across our "computer" and "device" network namespaces. Each side runs
// in a forked copy of this test; this process only sets up the pair and judges the results, and
// starts no Qt of its own so that the copies can.
#include "fw/application.h"
#include "fw/net.h"

#include "netns.h"

#include "fw_wait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace {

using testsupport::WaitInLoop;

constexpr int kWaitMs{15000};

void Say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A UDP socket of the host's own namespace, bound to any free port (0 when the bind failed).
struct HostUdp
{
    int fd{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    int port{0};
    HostUdp()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len{sizeof a};
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~HostUdp() { ::close(fd); }
    // Whether a datagram arrives within ms.
    bool Receives(int ms) const
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }
};

class NetnsTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        if (!testsupport::NetnsPair::Unavailable().empty())
            return;
        pair_ = new testsupport::NetnsPair{};
        if (!pair_->Up(&why_)) {
            delete pair_;
            pair_ = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete pair_;
        pair_ = nullptr;
    }
    void SetUp() override
    {
        NAS_REQUIRE_NETNS();
        ASSERT_NE(pair_, nullptr) << "namespace pair not created: " << why_;
    }

    static testsupport::NetnsPair *pair_;
    static std::string why_;
};

testsupport::NetnsPair *NetnsTest::pair_{nullptr};
std::string NetnsTest::why_;

TEST_F(NetnsTest, BroadcastReachesTheDeviceSideAndNotTheHost)
{
    // The port is free in the host's namespace (held by our listener there) and, the namespaces
    // being fresh, on both sides.
    const HostUdp host;
    const int port{host.port};
    ASSERT_GT(port, 0) << "no UDP port for the host's listener";
    const std::string message{"nas-broadcast-" + std::to_string(::getpid())};

    std::string why;
    auto device{pair_->ForkInDevice(
        [port, message] {
            fw::InitFramework();
            fw::UDPSocket r;
            r.SetPort(port);
            if (!r.Connect()) {
                Say("BIND FAILED " + std::to_string(r.LastErrorCode()));
                return 1;
            }
            fw::Datagram got;
            r.DataAvailable = [&] { got = r.Read(); };
            Say("READY");
            if (!WaitInLoop([&] { return !got.Data.empty(); }, kWaitMs))
                return 2;
            Say("GOT " + got.Address + " " + std::to_string(got.Port) + " " + got.Data);
            return got.Data == message ? 0 : 3;
        },
        &why)};
    ASSERT_TRUE(device) << why;
    ASSERT_FALSE(device->WaitForLine("READY", kWaitMs).empty())
        << "device side never bound port " << port << ": " << device->Output();

    auto computer{pair_->ForkInComputer(
        [port, message] {
            fw::InitFramework();
            fw::UDPSocket s;
            s.SetPort(0);
            if (!s.Connect())
                return 1;
            s.Write(fw::Datagram{"255.255.255.255", port, message});
            Say("SENT " + std::to_string(s.Port()) + " " + std::to_string(s.LastErrorCode()));
            return s.LastErrorCode() == 0 ? 0 : 2;
        },
        &why)};
    ASSERT_TRUE(computer) << why;
    const std::string sent{computer->WaitForLine("SENT ", kWaitMs)};
    EXPECT_EQ(computer->Wait(kWaitMs), 0) << "computer side could not broadcast: " << computer->Output();

    EXPECT_EQ(device->Wait(kWaitMs), 0) << "device side did not receive the broadcast: " << device->Output();
    std::istringstream gotLine{device->WaitForLine("GOT ", 0)};
    std::istringstream sentLine{sent};
    std::string word, senderAddress, senderPort, sentPort;
    gotLine >> word >> senderAddress >> senderPort;
    sentLine >> word >> sentPort;
    EXPECT_EQ(senderAddress, pair_->ComputerIp()) << "broadcast came from elsewhere";
    EXPECT_EQ(senderPort, sentPort) << "sender port not reported with the datagram";

    // The device side has it, so it was sent; the host's namespace must not see it. A leak would
    // have arrived no later than the copy on the other side of the veth pair.
    EXPECT_FALSE(host.Receives(200)) << "the broadcast leaked into the host's namespace";
}

TEST_F(NetnsTest, LocalAddressesAreTheComputerSidesVethAddress)
{
    const std::string &deviceIp{pair_->DeviceIp()};
    std::string why;
    // The device side listens; the computer side connects and reports its addresses.
    auto device{pair_->ForkInDevice(
        [] {
            fw::InitFramework();
            fw::TCPSocket server;
            server.Port = 0;
            bool accepted{false};
            server.Connected = [&] { accepted = true; };
            if (!server.Listen())
                return 1;
            Say("PORT " + std::to_string(server.Port));
            if (!WaitInLoop([&] { return accepted; }, kWaitMs))
                return 2;
            Say("PEER " + server.Address);
            server.Close();
            return 0;
        },
        &why)};
    ASSERT_TRUE(device) << why;
    const std::string portLine{device->WaitForLine("PORT ", kWaitMs)};
    ASSERT_FALSE(portLine.empty()) << device->Output();
    const int port{std::stoi(portLine.substr(5))};

    auto computer{pair_->ForkInComputer(
        [deviceIp, port] {
            fw::InitFramework();
            Say("ROUTE " + fw::LocalIPv4Address());
            fw::TCPSocket c;
            Say("UNCONNECTED " + c.LocalAddress());
            bool connected{false};
            c.Connected = [&] { connected = true; };
            c.Address = deviceIp;
            c.Port = port;
            c.Connect();
            if (!WaitInLoop([&] { return connected; }, kWaitMs))
                return 2;
            Say("CONNECTED " + c.LocalAddress());
            return 0;
        },
        &why)};
    ASSERT_TRUE(computer) << why;
    EXPECT_EQ(computer->Wait(kWaitMs), 0) << computer->Output();
    EXPECT_EQ(device->Wait(kWaitMs), 0) << device->Output();

    const std::string &ip{pair_->ComputerIp()};
    EXPECT_EQ(computer->WaitForLine("ROUTE ", 0), "ROUTE " + ip) << "LocalIPv4Address in the computer namespace";
    EXPECT_EQ(computer->WaitForLine("UNCONNECTED ", 0), "UNCONNECTED " + ip)
        << "LocalAddress of a socket that is not connected";
    EXPECT_EQ(computer->WaitForLine("CONNECTED ", 0), "CONNECTED " + ip) << "LocalAddress of the connection";
    EXPECT_EQ(device->WaitForLine("PEER ", 0), "PEER " + ip) << "address of the accepted peer";
}

// A computer with a second interface that carries the default route (a laptop's Wi-Fi beside the
// cable to the device): a broadcast the routing table places leaves by the second interface and
// never reaches the device; one that names the device's interface does, and the answer is
// reported with the interface it came in by.
TEST(NetnsSecondInterface, BroadcastLeavesByTheInterfaceItNamesAndRepliesTellWhereTheyCameIn)
{
    NAS_REQUIRE_NETNS();
    testsupport::NetnsPair pair;
    std::string why;
    testsupport::NetnsPair::Options options;
    options.second = testsupport::NetnsPair::Options::Second::OtherNetwork;
    ASSERT_TRUE(pair.Up(&why, options)) << why;
    constexpr int kPort{11000};

    auto device{pair.ForkInDevice(
        [] {
            fw::InitFramework();
            fw::UDPSocket r;
            r.SetPort(kPort);
            if (!r.Connect())
                return 1;
            fw::Datagram got;
            r.DataAvailable = [&] {
                if (got.Data.empty())
                    got = r.Read();
            };
            Say("READY");
            if (!WaitInLoop([&] { return !got.Data.empty(); }, kWaitMs))
                return 2;
            Say("GOT " + got.Data + " " + got.Address + " " + std::to_string(got.InterfaceIndex > 0));
            r.Write(fw::Datagram{got.Address, got.Port, "answer"});
            return 0;
        },
        &why)};
    ASSERT_TRUE(device) << why;
    ASSERT_FALSE(device->WaitForLine("READY", kWaitMs).empty()) << device->Output();

    const std::string cable{pair.ComputerIf()};
    const std::string wifi{pair.ComputerSecondIf()};
    auto computer{pair.ForkInComputer(
        [cable, wifi] {
            fw::InitFramework();
            int cableIndex{0};
            for (const fw::NetworkInterface &i : fw::IPv4Interfaces()) {
                Say("IF " + i.Name + " " + std::to_string(i.Index) + " " + i.Address + " " + i.Netmask + " " +
                    std::to_string(i.Up) + std::to_string(i.CanBroadcast) + std::to_string(i.Loopback) + " " +
                    std::to_string(i.Index == static_cast<int>(::if_nametoindex(i.Name.c_str()))));
                if (i.Name == cable)
                    cableIndex = i.Index;
            }
            if (cableIndex == 0)
                return 1;
            fw::UDPSocket s;
            s.SetPort(0);
            if (!s.Connect())
                return 2;
            fw::Datagram reply;
            s.DataAvailable = [&] { reply = s.Read(); };
            // First as the routing table would have it, then by the cable.
            s.Write(fw::Datagram{"255.255.255.255", kPort, "routed"});
            s.Write(fw::Datagram{"255.255.255.255", kPort, "by-cable", cableIndex});
            if (s.LastErrorCode() != 0)
                return 3;
            if (!WaitInLoop([&] { return !reply.Data.empty(); }, kWaitMs))
                return 4;
            Say("REPLY " + reply.Data + " " + std::to_string(reply.InterfaceIndex == cableIndex));
            return 0;
        },
        &why)};
    ASSERT_TRUE(computer) << why;
    EXPECT_EQ(computer->Wait(kWaitMs), 0) << computer->Output();
    EXPECT_EQ(device->Wait(kWaitMs), 0) << device->Output();

    EXPECT_EQ(device->WaitForLine("GOT ", 0), "GOT by-cable " + pair.ComputerIp() + " 1")
        << "the first datagram the device hears is the one sent by the cable, from the cable's address: "
        << device->Output();
    EXPECT_EQ(computer->WaitForLine("REPLY ", 0), "REPLY answer 1")
        << "the answer comes with the interface it came in by: " << computer->Output();
    const std::string out{computer->Output()};
    EXPECT_NE(out.find("IF " + cable + " "), std::string::npos) << out;
    EXPECT_NE(out.find(" " + pair.ComputerIp() + " 255.255.255.0 110 1"), std::string::npos)
        << "the cable: up, can broadcast, not loopback, the system's index\n"
        << out;
    EXPECT_NE(out.find("IF " + wifi + " "), std::string::npos) << out;
    EXPECT_NE(out.find(" " + pair.ComputerSecondIp() + " 255.255.255.0 110 1"), std::string::npos) << out;
    EXPECT_NE(out.find(" 127.0.0.1 255.0.0.0 101 1"), std::string::npos) << "loopback marked as such\n" << out;
}

} // namespace
