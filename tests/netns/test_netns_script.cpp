// netns.sh, as CI and developers use it: up / exec-* / down, and run with its clean-up.
#include "files.h"
#include "netns.h"
#include "process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>

namespace {

using testsupport::RepoPath;
using testsupport::RunCommand;

// Python run on the device side: it binds the given port on every address, prints READY only once
// bound so the test sends nothing before it can arrive, then prints the sender's address and the
// payload of one datagram. The 15 s timeout makes it end with an error instead of waiting forever
// when nothing comes.
const char *const kReceive{R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", int(sys.argv[1])))
s.settimeout(15)
print("READY", flush=True)
data, (addr, port) = s.recvfrom(100)
print("FROM", addr, data.decode(), flush=True)
)"};

// Sends argv[2] as one datagram to the limited broadcast address on port argv[1]; without
// SO_BROADCAST the kernel refuses a send to a broadcast address.
const char *const kBroadcast{R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.sendto(sys.argv[2].encode(), ("255.255.255.255", int(sys.argv[1])))
)"};

// Each line that holds '=' is split at its first '=', so values may themselves hold '='. Lines
// without '=' are skipped, and a later line with the same name wins. Example: "A=1\nnoise\nB=x=y"
// gives A→"1" and B→"x=y".
std::map<std::string, std::string> ParseAssignments(const std::string &text)
{
    std::map<std::string, std::string> vars;
    std::istringstream in{text};
    for (std::string line; std::getline(in, line);) {
        if (const auto eq{line.find('=')}; eq != std::string::npos)
            vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return vars;
}

// `ip netns list` prints one namespace per line, and a line may go on after the name with a space
// and more text. Only the text before the first space is compared, and exactly, so a name never
// matches a longer name that starts with it.
bool NamespaceExists(const std::string &name)
{
    const std::string list{RunCommand({"ip", "netns", "list"}).output};
    std::istringstream in{list};
    for (std::string line; std::getline(in, line);) {
        if (line.substr(0, line.find(' ')) == name)
            return true;
    }
    return false;
}

// Brings a pair up by hand, sends a broadcast from the computer side and expects the device side
// to get it, with the computer's address as sender. At the same time a socket in the host's own
// namespace, on the same port, must get nothing. Then down must remove both namespaces.
TEST(NetnsScript, BroadcastFromTheComputerSideReachesOnlyTheDeviceSide)
{
    NAS_REQUIRE_NETNS();
    const std::string script{RepoPath("tests/netns/netns.sh")};
    const auto up{RunCommand({"bash", script, "up"})};
    ASSERT_EQ(up.exitCode, 0) << "netns.sh up failed: " << up.output;
    auto vars{ParseAssignments(up.output)};
    // operator[] yields "" for a missing key, so a missing NETNS_ID becomes an empty id and is
    // caught by the next assertion.
    const std::string id{vars["NETNS_ID"]};
    ASSERT_FALSE(id.empty()) << "no NETNS_ID in: " << up.output;
    // The destructor runs down even when a failed ASSERT leaves the test early. It is made only
    // after the id check, so down never gets an empty id. When the test reaches its own down at
    // the end, this runs down a second time on the same id.
    struct Cleanup
    {
        std::string script, id;
        ~Cleanup() { RunCommand({"bash", script, "down", id}); }
    } cleanup{script, id};
    EXPECT_TRUE(NamespaceExists(vars["NETNS_COMPUTER"])) << up.output;
    EXPECT_TRUE(NamespaceExists(vars["NETNS_DEVICE"])) << up.output;

    // A listener in the host's namespace on the port the broadcast goes to.
    const int host{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    // A zeroed sockaddr_in means any address and port 0, so bind lets the kernel pick a free port.
    // getsockname reads that port back, and it becomes the port of both the device listener and
    // the broadcast.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(::bind(host, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len{sizeof a};
    ::getsockname(host, reinterpret_cast<sockaddr *>(&a), &len);
    const std::string port{std::to_string(ntohs(a.sin_port))};

    // The receiver runs as a background process because it must already be listening when the
    // broadcast is sent; READY tells the test it has bound, and the wait gives it up to 15000 ms.
    auto receiver{
        testsupport::Process::Spawn({"bash", script, "exec-device", id, "/usr/bin/python3", "-c", kReceive, port})};
    ASSERT_TRUE(receiver);
    ASSERT_FALSE(receiver->WaitForLine("READY", 15000).empty()) << receiver->Output();
    const auto sent{
        RunCommand({"bash", script, "exec-computer", id, "/usr/bin/python3", "-c", kBroadcast, port, "hello"})};
    ASSERT_EQ(sent.exitCode, 0) << "broadcast from the computer side failed: " << sent.output;
    // The device side must report the computer side's address as the source, for example "FROM
    // <NETNS_COMPUTER_IP> hello".
    EXPECT_EQ(receiver->WaitForLine("FROM ", 15000), "FROM " + vars["NETNS_COMPUTER_IP"] + " hello")
        << "device side output: " << receiver->Output();

    // poll with a 200 ms timeout returns 0 when no datagram came to the host socket; a positive
    // result means the broadcast crossed into the host's namespace.
    pollfd p{host, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "the broadcast reached the host's namespace";
    ::close(host);

    const auto down{RunCommand({"bash", script, "down", id})};
    EXPECT_EQ(down.exitCode, 0) << down.output;
    EXPECT_FALSE(NamespaceExists(vars["NETNS_COMPUTER"])) << "computer namespace left behind";
    EXPECT_FALSE(NamespaceExists(vars["NETNS_DEVICE"])) << "device namespace left behind";
}

// The command prints the computer namespace's name, lists the device side's IPv4 addresses and
// exits with 3. run must pass 3 on and still remove the namespaces although the command failed.
TEST(NetnsScript, RunRemovesThePairWhenItsCommandFails)
{
    NAS_REQUIRE_NETNS();
    const auto r{RunCommand(
        {"bash", RepoPath("tests/netns/netns.sh"), "run", "bash", "-c",
         "echo \"NETNS_COMPUTER=$NETNS_COMPUTER\"; ip netns exec \"$NETNS_DEVICE\" ip -4 -o addr show; exit 3"})};
    EXPECT_EQ(r.exitCode, 3) << "the command's exit code was not passed on: " << r.output;
    const auto vars{ParseAssignments(r.output)};
    ASSERT_TRUE(vars.count("NETNS_COMPUTER")) << r.output;
    // `ip -o addr show` prints one line per address; the device's veth address is expected to
    // start with 10.231.
    EXPECT_NE(r.output.find("10.231."), std::string::npos) << "device side has no veth address: " << r.output;
    EXPECT_FALSE(NamespaceExists(vars.at("NETNS_COMPUTER"))) << "run left its namespace behind";
}

// With --second-interface, `route get` for the broadcast address must choose the second interface,
// while the route to the device's address must keep using the first.
TEST(NetnsScript, SecondInterfaceCarriesTheDefaultRouteAndTheDeviceStaysOnTheFirst)
{
    NAS_REQUIRE_NETNS();
    // The env lines give the NETNS_ values as name=value lines for ParseAssignments. The BCAST and
    // DEVICE prefixes mark the two route-get lines so the loop below can pick them out.
    const std::string routes{"env | grep '^NETNS_'; "
                             "echo \"BCAST $(ip -n \"$NETNS_COMPUTER\" -o route get 255.255.255.255)\"; "
                             "echo \"DEVICE $(ip -n \"$NETNS_COMPUTER\" -o route get \"$NETNS_DEVICE_IP\")\""};
    const auto r{
        RunCommand({"bash", RepoPath("tests/netns/netns.sh"), "run", "--second-interface", "bash", "-c", routes})};
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto vars{ParseAssignments(r.output)};
    ASSERT_TRUE(vars.count("NETNS_COMPUTER_IF2") && vars.count("NETNS_COMPUTER_IP2")) << r.output;
    const std::string second{vars.at("NETNS_COMPUTER_IF2")};
    // rfind(x, 0) == 0 is a prefix test: the second address must begin with 10.232.
    EXPECT_EQ(vars.at("NETNS_COMPUTER_IP2").rfind("10.232.", 0), 0u) << r.output;
    std::istringstream lines{r.output};
    std::string bcast, device;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("BCAST ", 0) == 0)
            bcast = line;
        if (line.rfind("DEVICE ", 0) == 0)
            device = line;
    }
    // route get names the outgoing interface as "dev <name> ", and the trailing space keeps one
    // interface name from matching a longer name that starts with it.
    EXPECT_NE(bcast.find("dev " + second + " "), std::string::npos)
        << "a broadcast the routing table places leaves by the second interface: " << bcast;
    EXPECT_NE(device.find("dev " + vars.at("NETNS_COMPUTER_IF") + " "), std::string::npos)
        << "the device is reached by the first: " << device;
    EXPECT_FALSE(NamespaceExists(vars.at("NETNS_COMPUTER"))) << "run left its namespace behind";

    // A run without the option must not set NETNS_COMPUTER_IF2 to a value beginning with "nw".
    const auto plain{RunCommand({"bash", RepoPath("tests/netns/netns.sh"), "run", "bash", "-c", "env"})};
    EXPECT_EQ(plain.output.find("NETNS_COMPUTER_IF2=nw"), std::string::npos)
        << "no second interface unless asked for: " << plain.output;
}

// --two-ways: the computer has two interfaces in the device's subnet; a broadcast out of each
// reaches the device, and its answer to each address comes in by that address's interface.
const char *const kTwoWays{R"sh(
set -eu
env | grep '^NETNS_'
ready=$(mktemp -u)
ip netns exec "$NETNS_DEVICE" /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 40123))
s.settimeout(15)
back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
open(sys.argv[1], "w").close()
for _ in range(2):
    data, (addr, port) = s.recvfrom(100)
    print("FROM", addr, data.decode(), flush=True)
    back.sendto(b"answer", (addr, 40124))
' "$ready" &
receiver=$!
until [ -e "$ready" ]; do kill -0 "$receiver"; sleep 0.02; done
rm -f "$ready"
for way in "$NETNS_COMPUTER_IF" "$NETNS_COMPUTER_IF2"; do
    ip netns exec "$NETNS_COMPUTER" /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, sys.argv[1].encode())
s.bind(("0.0.0.0", 40124))
s.settimeout(15)
s.sendto(sys.argv[1].encode(), ("255.255.255.255", 40123))
data, (addr, port) = s.recvfrom(100)
print("BACK", sys.argv[1], addr, data.decode(), flush=True)
' "$way"
done
wait "$receiver"
echo "DEVICE_ADDRESSES $(ip -n "$NETNS_DEVICE" -4 -o addr show dev "$NETNS_DEVICE_IF" | awk '{print $4}')"
echo "ROUTES $(ip -n "$NETNS_COMPUTER" route show default | tr '\n' ';')"
)sh"};

// Runs the kTwoWays script under run --two-ways, with a 60000 ms limit to cover its two 15 s
// receive timeouts. The device listener creates a ready file once bound, and the shell polls for
// it; kill -0 ends the script under set -e if the listener died. Each computer-side sender is
// bound with SO_BINDTODEVICE to one interface, sends that interface's name as a broadcast, and
// waits for the answer on port 40124.
TEST(NetnsScript, TwoWaysLeadFromTwoComputerInterfacesToTheOneDevice)
{
    NAS_REQUIRE_NETNS();
    const auto r{
        RunCommand({"bash", RepoPath("tests/netns/netns.sh"), "run", "--two-ways", "bash", "-c", kTwoWays}, 60000)};
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto vars{ParseAssignments(r.output)};
    ASSERT_TRUE(vars.count("NETNS_COMPUTER_IF2") && vars.count("NETNS_COMPUTER_IP2")) << r.output;
    const std::string ip1{vars.at("NETNS_COMPUTER_IP")}, ip2{vars.at("NETNS_COMPUTER_IP2")};
    const std::string if1{vars.at("NETNS_COMPUTER_IF")}, if2{vars.at("NETNS_COMPUTER_IF2")};
    EXPECT_EQ(ip2.substr(0, ip2.rfind('.')), ip1.substr(0, ip1.rfind('.'))) << "one subnet: " << r.output;
    // Each line is searched with its newline, so a longer line that only starts with it does not
    // count. The FROM lines show the device got each interface's broadcast, with that interface's
    // own address as source. The BACK lines show each answer came back to the sender bound to that
    // interface, and DEVICE_ADDRESSES shows the device holds only its one /24 address.
    for (const std::string &line : {"FROM " + ip1 + " " + if1, "FROM " + ip2 + " " + if2,
                                    "BACK " + if1 + " " + vars.at("NETNS_DEVICE_IP") + " answer",
                                    "BACK " + if2 + " " + vars.at("NETNS_DEVICE_IP") + " answer",
                                    "DEVICE_ADDRESSES " + vars.at("NETNS_DEVICE_IP") + "/24"})
        EXPECT_NE(r.output.find(line + "\n"), std::string::npos) << line << " missing in:\n" << r.output;
    // tr joins the default routes with ';'. So "dev <if1> ;" matches a route that ends right after
    // the first interface's name, while the second route must carry "metric 100".
    EXPECT_NE(r.output.find("dev " + if1 + " ;"), std::string::npos) << "the first way's default route: " << r.output;
    EXPECT_NE(r.output.find("dev " + if2 + " metric 100"), std::string::npos)
        << "the second way's default route, of a higher metric: " << r.output;
    EXPECT_FALSE(NamespaceExists(vars.at("NETNS_COMPUTER"))) << "run left its namespace behind";
    EXPECT_FALSE(NamespaceExists(vars.at("NETNS_DEVICE"))) << "run left its namespace behind";
}

// A wrapper `ip` placed first on PATH fails every call that creates a bridge. up --two-ways then
// fails after the pair is made, and must say so and remove both namespaces.
TEST(NetnsScript, ASecondWayThatCannotBeMadeLeavesNothingBehind)
{
    NAS_REQUIRE_NETNS();
    // An `ip` that makes everything but a bridge: the pair is made, its second way is not.
    const testsupport::TempDir bin{"netns-no-bridge"};
    // command -v prints the real ip's path followed by a newline. The newline is cut off so the
    // wrapper execs the real binary with all of its arguments.
    const std::string ip{RunCommand({"bash", "-c", "command -v ip"}).output};
    ASSERT_FALSE(ip.empty());
    // $* is wrapped in spaces so that " type bridge" matches anywhere in the arguments, including
    // at the end.
    testsupport::WriteFile(bin.path() + "/ip", "#!/bin/bash\n"
                                               "case \" $* \" in *' type bridge'*) echo no bridges >&2; exit 1;; esac\n"
                                               "exec " +
                                                   ip.substr(0, ip.find('\n')) + " \"$@\"\n");
    ASSERT_EQ(RunCommand({"chmod", "+x", bin.path() + "/ip"}).exitCode, 0);
    // The id is given explicitly so the test knows the namespace names without reading the output.
    // It is taken from this process's id, reduced modulo 100000 to keep it short.
    const std::string id{"w" + std::to_string(::getpid() % 100000)};
    // The wrapper's folder goes first on PATH so that every `ip` the script calls is the wrapper.
    const auto r{RunCommand({"env", "PATH=" + bin.path() + ":" + std::getenv("PATH"), "bash",
                             RepoPath("tests/netns/netns.sh"), "up", "--two-ways", id})};
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("cannot give the pair " + id + " a second way"), std::string::npos) << r.output;
    EXPECT_FALSE(NamespaceExists("nas-computer-" + id)) << "computer namespace left behind";
    EXPECT_FALSE(NamespaceExists("nas-device-" + id)) << "device namespace left behind";
    // down runs whatever the checks found, so nothing of the pair can outlive the test.
    RunCommand({"bash", RepoPath("tests/netns/netns.sh"), "down", id});
}

} // namespace
