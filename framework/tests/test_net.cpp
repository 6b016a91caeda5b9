// Sockets and HTTP against real peers on loopback (127.0.0.0/8 only).
#include "fw/application.h"
#include "fw/net.h"
#include "fw/thread.h"

#include "http_server.h"
#include "ports.h"

#include "fw_wait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>

namespace {

using testsupport::WaitInLoop;

// Each wait ends as soon as its condition holds, so this 15 s bound only comes into play when the
// awaited event never happens, and then it decides the failure.
constexpr int kWaitMs{15000};

class NetTest : public ::testing::Test
{
  protected:
    // Runs once for the whole suite, before any test builds a socket; TcpTransfer and HttpGet
    // derive from NetTest and so get the same setup.
    static void SetUpTestSuite() { fw::InitFramework(); }
};

// The fixed seed makes every run produce the same bytes. Each byte is rng() & 0xff, so zero bytes
// and high bytes occur throughout, and a transport that stops at '\0' or changes bytes fails the
// comparison. Payload(1 << 20) gives 1048576 such bytes.
std::string Payload(std::size_t n)
{
    std::mt19937 rng{12345};
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng() & 0xff);
    return s;
}

// Collects everything a client connection receives until the peer closes it.
struct Receiver
{
    fw::TCPSocket sock;
    // Grows with every ReadAll, so data that arrives in many pieces is compared as one string.
    std::string got;
    bool connected{false};
    // Set only for LostConnection. A refused connect gets the same code (see
    // TcpErrorsAreReported), so only `connected` tells a closed connection from one that never
    // existed.
    bool closedByPeer{false};
    // 0 until an error event comes; after that, the code of the latest error.
    int errorCode{0};

    // The callbacks capture `this` and Connect is called at once, so the object must stay where it
    // is. The outcome arrives later through the callbacks, which is why callers wait on
    // `connected` or `closedByPeer`.
    explicit Receiver(int port)
    {
        sock.Address = "127.0.0.1";
        sock.Port = port;
        sock.Connected = [this] { connected = true; };
        sock.DataAvailable = [this] { got += sock.ReadAll(); };
        sock.ErrorEvent = [this] {
            errorCode = sock.LastErrorCode();
            closedByPeer = errorCode == fw::TCPSocket::LostConnection;
        };
        sock.Connect();
    }
};

// ---------------------------------------------------------------------------------------------
// TCP

struct TransferCase
{
    const char *name;
    // In the true case the test still demands the whole payload, so Close must not throw away data
    // that is still queued.
    bool closeRightAfterWrite; // true: Close before anything is sent; false: Close on SendComplete
};

// gtest finds this overload and prints the case's name instead of the struct's raw bytes.
void PrintTo(const TransferCase &c, std::ostream *os)
{
    *os << c.name;
}

class TcpTransfer : public NetTest, public ::testing::WithParamInterface<TransferCase>
{
};

TEST_P(TcpTransfer, OneMebibyteArrivesIntactBeforeTheGracefulClose)
{
    const std::string payload{Payload(1 << 20)};
    fw::TCPSocket server;
    // Port 0 asks for any free port; Listen writes the port it got back into Port, which the next
    // assertion checks.
    server.Port = 0;
    server.AcceptFrom = "127.0.0.1";
    std::string fromClient;
    int sendCompletes{0};
    // The client speaks first; the answer is the payload, then the close.
    server.DataAvailable = [&] {
        // Bytes may arrive in several events, so they are collected. The payload is written only
        // when the collected text is exactly the greeting; later extra bytes make the comparison
        // fail, so the payload is never written twice.
        fromClient += server.ReadAll();
        if (fromClient != "HELLO\r\n")
            return;
        server.Write(payload);
        if (GetParam().closeRightAfterWrite)
            server.Close();
    };
    server.SendComplete = [&](bool aborted) {
        EXPECT_FALSE(aborted) << "SendComplete reported an aborted send";
        ++sendCompletes;
        if (!GetParam().closeRightAfterWrite)
            server.Close();
    };
    ASSERT_TRUE(server.Listen()) << "Listen on any port failed, code " << server.LastErrorCode();
    ASSERT_GT(server.Port, 0) << "Listen on port 0 did not report the port it got";

    Receiver client{server.Port};
    // Write is sent only after Connected. A write on a socket without a connection is refused with
    // InvalidStateError, as TcpErrorsAreReported shows.
    ASSERT_TRUE(WaitInLoop([&] { return client.connected; }, kWaitMs)) << "client never connected";
    client.sock.Write("HELLO\r\n");
    EXPECT_EQ(client.sock.LocalAddress(), "127.0.0.1") << "local address of a loopback connection";

    // The wait is for the close, not for a byte count. The size and content checks that follow
    // therefore prove that every byte came before the close event.
    ASSERT_TRUE(WaitInLoop([&] { return client.closedByPeer; }, kWaitMs))
        << "the peer's close never reached the client; got " << client.got.size() << " bytes, error "
        << client.errorCode;
    EXPECT_EQ(client.got.size(), payload.size()) << "bytes lost or added before the close";
    EXPECT_TRUE(client.got == payload) << "payload corrupted in transit";
    // The listening object itself becomes the accepted connection, so Address now holds the peer's
    // address.
    EXPECT_EQ(server.Address, "127.0.0.1") << "accepted peer's address";
    EXPECT_FALSE(server.IsConnected()) << "still connected after Close";
    EXPECT_EQ(fromClient, "HELLO\r\n") << "server did not get the client's bytes";
    if (!GetParam().closeRightAfterWrite) {
        // In the other case Close is called before the send has finished, and the test expects
        // nothing about how many SendComplete events come.
        EXPECT_EQ(sendCompletes, 1) << "SendComplete must come once, when everything is sent";
    }
}

// A send larger than the socket buffers of both ends goes out in parts: SendProgress reports
// what is still to send after each part, then SendComplete comes once.
TEST_F(NetTest, ALargeSendReportsProgressWithTheBytesStillToSend)
{
    // 64 << 20 = 67108864 bytes. That is still below INT_MAX, so the int that SendProgress reports
    // can hold any remainder.
    const std::string payload{Payload(std::size_t{64} << 20)};
    fw::TCPSocket server;
    server.Port = 0;
    server.AcceptFrom = "127.0.0.1";
    std::vector<int> progress;
    int sendCompletes{0};
    // The server starts sending as soon as it accepts; the client never has to write anything.
    server.Connected = [&] { server.Write(payload); };
    server.SendProgress = [&](int left) { progress.push_back(left); };
    server.SendComplete = [&](bool aborted) {
        EXPECT_FALSE(aborted);
        ++sendCompletes;
    };
    ASSERT_TRUE(server.Listen()) << "Listen on any port failed, code " << server.LastErrorCode();
    Receiver client{server.Port};
    // Both conditions are needed: SendComplete can come while bytes are still on their way through
    // the loopback buffers.
    ASSERT_TRUE(WaitInLoop([&] { return sendCompletes == 1 && client.got.size() == payload.size(); }, kWaitMs))
        << "sent " << sendCompletes << " times, received " << client.got.size() << " of " << payload.size();
    ASSERT_FALSE(progress.empty()) << "no SendProgress while 64 MiB went out";
    for (std::size_t i = 0; i < progress.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        // Each report must lie strictly between 0 and the full size. A final report of 0 would
        // fail here, so the end of the send is signalled only by SendComplete.
        EXPECT_GT(progress[i], 0) << "SendProgress reports bytes still to send";
        EXPECT_LT(progress[i], static_cast<int>(payload.size()));
        if (i > 0) {
            // A strict decrease: reports of 60000000 then 30000000 pass, but the same value twice
            // fails.
            EXPECT_LT(progress[i], progress[i - 1]) << "what is left only shrinks";
        }
    }
    EXPECT_TRUE(client.got == payload) << "payload corrupted in transit";
    server.Close();
}

// The name lambda gives each case a readable name, such as
// CloseTiming/TcpTransfer.CloseOnSendComplete/0.
INSTANTIATE_TEST_SUITE_P(CloseTiming, TcpTransfer,
                         ::testing::Values(TransferCase{"CloseOnSendComplete", false},
                                           TransferCase{"CloseRightAfterWrite", true}),
                         [](const auto &p) { return std::string{p.param.name}; });

TEST_F(NetTest, SamePortCanBeListenedOnAgainRightAfterClose)
{
    fw::TCPSocket server;
    server.Port = 0;
    ASSERT_TRUE(server.Listen()) << "first Listen failed, code " << server.LastErrorCode();
    // The port is kept so that every Listen after a Close asks for this same number.
    const int port{server.Port};
    // Round two connects to the port that round one listened on again, so the second Listen is
    // proven to accept connections, not merely to succeed.
    for (int round{1}; round <= 2; ++round) {
        bool accepted{false};
        // Assigned again each round because the handler captures that round's `accepted`.
        server.Connected = [&] {
            accepted = true;
            server.Write("bye");
            // The server closes first, so its side of the port goes through TIME_WAIT.
            server.Close();
        };
        Receiver client{port};
        ASSERT_TRUE(WaitInLoop([&] { return accepted && client.closedByPeer; }, kWaitMs))
            << "round " << round << ": connection not made or not closed";
        EXPECT_EQ(client.got, "bye") << "round " << round;
        // The remembered port is set explicitly instead of relying on what Port holds after the
        // accepted connection and its Close.
        server.Port = port;
        ASSERT_TRUE(server.Listen()) << "round " << round << ": listening again on port " << port
                                     << " right after Close failed, code " << server.LastErrorCode();
        EXPECT_EQ(server.Port, port) << "Listen moved to another port";
    }
}

TEST_F(NetTest, AcceptFromRefusesOtherPeersAndKeepsListening)
{
    fw::TCPSocket server;
    server.Port = 0;
    server.AcceptFrom = "127.0.0.1";
    bool accepted{false};
    server.Connected = [&] { accepted = true; };
    ASSERT_TRUE(server.Listen());

    // A stranger from 127.0.0.2: the kernel completes its handshake, then the socket must drop it.
    const int stranger{::socket(AF_INET, SOCK_STREAM, 0)};
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr *>(&from), sizeof from), 0) << "cannot bind 127.0.0.2";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server.Port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // connect succeeds even for a refused peer, because the kernel completes the handshake before
    // the application decides anything.
    ASSERT_EQ(::connect(stranger, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    bool dropped{false};
    ASSERT_TRUE(WaitInLoop(
        [&] {
            // A zero poll timeout checks without blocking, and WaitInLoop repeats the check. The
            // socket becomes readable on data, on an orderly close (recv gives 0) or on a reset
            // (recv gives -1); only a positive count, meaning the stranger was sent data, leaves
            // `dropped` false.
            pollfd p{stranger, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1) {
                char c;
                dropped = ::recv(stranger, &c, 1, MSG_DONTWAIT) <= 0;
                return true;
            }
            return false;
        },
        kWaitMs))
        << "the stranger's connection was neither dropped nor answered";
    ::close(stranger);
    EXPECT_TRUE(dropped) << "a peer other than AcceptFrom got data";
    EXPECT_FALSE(accepted) << "Connected raised for a refused peer";

    // A peer that is allowed, connecting after the refusal, shows that the listener is still
    // accepting.
    Receiver client{server.Port};
    ASSERT_TRUE(WaitInLoop([&] { return accepted && client.connected; }, kWaitMs))
        << "the allowed peer could not connect after a refusal";
    EXPECT_EQ(server.Address, "127.0.0.1");
}

TEST_F(NetTest, BytesArrivingWhileDataAvailableGivesWayGetTheirOwnEvent)
{
    fw::TCPSocket server;
    server.Port = 0;
    // The first chunk is sent as soon as the connection is accepted, which starts the client's
    // first DataAvailable.
    server.Connected = [&] { server.Write("first;"); };
    ASSERT_TRUE(server.Listen());

    fw::TCPSocket client;
    std::vector<std::string> reads;
    client.DataAvailable = [&] {
        reads.push_back(client.ReadAll());
        if (reads.size() == 1) {
            // Like the FTP client between two reply lines: give way while more comes in, and
            // return without reading it.
            server.Write("second;");
            // Lookahead shows the bytes without consuming them. The handler returns with "second;"
            // still unread, so the test passes only if a second DataAvailable follows for them.
            const bool seen{WaitInLoop([&] { return client.Lookahead() == "second;"; }, 5000)};
            EXPECT_TRUE(seen) << "bytes sent meanwhile never arrived";
        }
    };
    client.Address = "127.0.0.1";
    client.Port = server.Port;
    client.Connect();
    ASSERT_TRUE(WaitInLoop([&] { return reads.size() >= 2; }, kWaitMs))
        << "no DataAvailable for bytes that came in while the handler gave way";
    EXPECT_EQ(reads[0], "first;");
    EXPECT_EQ(reads[1], "second;");
}

TEST_F(NetTest, TcpErrorsAreReported)
{
    // Nothing listens: the attempt ends in an error event, not silence.
    const testsupport::RefusingPort closed;
    // A port of 0 would make the connect below fail for the wrong reason.
    ASSERT_GT(closed.Port(), 0) << "no port to be refused on";
    Receiver refused{closed.Port()};
    ASSERT_TRUE(WaitInLoop([&] { return refused.errorCode != 0; }, kWaitMs))
        << "no error event for a refused connection";
    // A refused connect is reported with the same LostConnection code as a peer closing the
    // connection.
    EXPECT_EQ(refused.errorCode, fw::TCPSocket::LostConnection);
    // The text is the C library's message for ECONNREFUSED.
    EXPECT_EQ(refused.sock.LastErrorMessage(), "Connection refused") << "the system's words for the error";
    EXPECT_FALSE(refused.connected);

    fw::TCPSocket first;
    first.Port = 0;
    ASSERT_TRUE(first.Listen());
    fw::TCPSocket second;
    second.Port = first.Port;
    EXPECT_FALSE(second.Listen()) << "two sockets listening on one port";
    EXPECT_EQ(second.LastErrorCode(), fw::TCPSocket::AddressInUseError);
    EXPECT_FALSE(second.LastErrorMessage().empty());

    fw::TCPSocket badPort;
    // 70000 is beyond 65535, the largest TCP port.
    badPort.Port = 70000;
    EXPECT_FALSE(badPort.Listen());
    EXPECT_EQ(badPort.LastErrorCode(), fw::TCPSocket::InvalidPortError);

    fw::TCPSocket idle;
    bool errorRaised{false};
    idle.ErrorEvent = [&] { errorRaised = true; };
    // The error code is set right away, as the next line checks, while the error event comes only
    // later through the loop, which is why the last check waits for it.
    idle.Write("nobody listens");
    EXPECT_EQ(idle.LastErrorCode(), fw::TCPSocket::InvalidStateError) << "write without a connection";
    EXPECT_EQ(idle.LastErrorMessage(), "Not connected");
    EXPECT_TRUE(WaitInLoop([&] { return errorRaised; }, kWaitMs)) << "no error event for a write without a connection";
}

// A peer on loopback made of a plain socket, moved on by Step from a waiting loop: it takes one
// connection, sends a line and closes its end once the other side has closed its own.
struct PlainPeer
{
    int listener{-1};
    // -1 until a connection has been accepted; after that, the accepted socket.
    int conn{-1};
    // Stays 0 when bind, listen or getsockname fails, and the test treats that as "no port".
    int port{0};
    // Set once Step has closed `conn`, so the destructor does not close it again.
    bool closed{false};

    PlainPeer()
    {
        // Non-blocking, so accept4 in Step returns -1 instead of stalling the waiting loop when no
        // client has come yet.
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        socklen_t len{sizeof a};
        // The zeroed address has port 0, so bind picks a free port and getsockname reveals which
        // one.
        if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~PlainPeer()
    {
        if (conn >= 0 && !closed)
            ::close(conn);
        ::close(listener);
    }
    PlainPeer(const PlainPeer &) = delete;
    PlainPeer &operator=(const PlainPeer &) = delete;

    // Each call does one thing. It tries to accept, and on success sends the greeting and returns;
    // after that, each call reads and discards what the client sent, until recv returns 0, meaning
    // the client has closed its end. Then it closes its own end.
    void Step()
    {
        if (conn < 0) {
            conn = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
            // 11 is the length of "220 ready\r\n". MSG_NOSIGNAL turns a send on a broken
            // connection into an error return instead of SIGPIPE.
            if (conn >= 0 && ::send(conn, "220 ready\r\n", 11, MSG_NOSIGNAL) != 11)
                ADD_FAILURE() << "the peer could not send its line";
            return;
        }
        char buf[256];
        if (!closed && ::recv(conn, buf, sizeof buf, MSG_DONTWAIT) == 0) {
            ::close(conn);
            closed = true;
        }
    }
};

// A handler of the socket's events may end the connection (close the socket, or delete it from a
// timer) and then run a nested event loop, as a modal box does, while the connection goes away;
// the program goes on once the handler returns.
TEST_F(NetTest, AHandlerMayEndItsConnectionWhileANestedLoopRuns)
{
    const struct
    {
        const char *what;
        bool destroy; // false: Close in the handler; true: the socket deleted from a timer meanwhile
    } cases[] = {{"closed by the handler", false}, {"deleted while the handler's loop runs", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PlainPeer peer;
        ASSERT_GT(peer.port, 0) << "no port for the peer";
        // Held in a unique_ptr so that the timer can destroy the socket while its own handler is
        // still running.
        auto client{std::make_unique<fw::TCPSocket>()};
        bool handled{false};
        bool ended{false};
        client->DataAvailable = [&] {
            // The nested wait below can dispatch further events, so only the first DataAvailable
            // ends the connection.
            if (handled)
                return;
            handled = true;
            if (c.destroy)
                QTimer::singleShot(0, [&client] { client.reset(); });
            else
                client->Close();
            ended = WaitInLoop(
                [&] {
                    peer.Step();
                    // The connection counts as ended when the peer has seen the close and closed
                    // its end, nothing is still connected to the port, and, in the delete case,
                    // the socket is gone.
                    return peer.closed && !testsupport::OpenConnectionTo(peer.port) && (!c.destroy || !client);
                },
                kWaitMs);
            testsupport::HandlePostedEvents(); // whatever was left to delete meanwhile is deleted
        };
        client->Address = "127.0.0.1";
        client->Port = peer.port;
        client->Connect();
        ASSERT_TRUE(WaitInLoop(
            [&] {
                peer.Step();
                return handled;
            },
            kWaitMs))
            << "no line arrived";
        EXPECT_TRUE(ended) << "the connection never ended while the handler waited";
        // In the delete case the pointer is already null, and reset on a null unique_ptr does
        // nothing.
        client.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// UDP

TEST_F(NetTest, UdpDatagramsArrivingWhileAHandlerWaitsAreAllHandledAfterIt)
{
    fw::UDPSocket receiver;
    // SetPort(0) followed by Connect binds any free UDP port, and Port() then tells which one was
    // chosen.
    receiver.SetPort(0);
    ASSERT_TRUE(receiver.Connect());
    const int port{receiver.Port()};
    fw::UDPSocket sender;
    sender.SetPort(0);
    ASSERT_TRUE(sender.Connect());

    std::vector<std::string> got;
    receiver.DataAvailable = [&] {
        const fw::Datagram dg{receiver.Read()};
        got.push_back(dg.Data);
        if (dg.Data == "first") {
            // A handler that holds a box: its nested loop runs while the device answers again.
            sender.Write(fw::Datagram{"127.0.0.1", port, "second"});
            // A condition that never holds makes this a plain 300 ms nested loop, during which
            // "second" arrives.
            WaitInLoop([] { return false; }, 300);
        }
    };
    sender.Write(fw::Datagram{"127.0.0.1", port, "first"});
    ASSERT_TRUE(WaitInLoop([&] { return got.size() == 2; }, 5000)) << "the datagram that came during the handler was "
                                                                      "left in the socket";
    sender.Write(fw::Datagram{"127.0.0.1", port, "third"});
    ASSERT_TRUE(WaitInLoop([&] { return got.size() == 3; }, 5000)) << "the socket stopped reporting datagrams";
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "third"}));
    // Nothing may be left waiting in the socket once the three datagrams have been handled.
    EXPECT_EQ(receiver.PacketsAvailable(), 0);
}

TEST_F(NetTest, UdpRaisesOneEventPerDatagramWithTheSender)
{
    fw::UDPSocket receiver;
    receiver.SetPort(0);
    ASSERT_TRUE(receiver.Connect()) << "bind to any port failed, code " << receiver.LastErrorCode();
    const int port{receiver.Port()};
    ASSERT_GT(port, 0);

    fw::UDPSocket sender;
    sender.SetPort(0);
    ASSERT_TRUE(sender.Connect());

    std::vector<fw::Datagram> got;
    // Counts how many DataAvailable calls are running at once; `deepest` keeps the largest count
    // seen.
    int depth{0};
    int deepest{0};
    bool secondQueuedDuringFirst{false};
    receiver.DataAvailable = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        if (got.empty()) {
            // Give way like a message box would while the next datagrams come in: they are
            // queued, but their events must wait until this one has returned.
            secondQueuedDuringFirst = WaitInLoop([&] { return receiver.PacketsAvailable() >= 2; }, 5000);
        }
        // The Read comes after the wait, so "one" is taken first and the order is kept.
        got.push_back(receiver.Read());
        --depth;
    };
    for (const char *text : {"one", "two", "three"})
        sender.Write(fw::Datagram{"127.0.0.1", port, text});

    ASSERT_TRUE(WaitInLoop([&] { return got.size() == 3; }, kWaitMs)) << "got " << got.size() << " of 3 datagrams";
    EXPECT_TRUE(secondQueuedDuringFirst) << "later datagrams were not received while a handler gave way";
    // 1 means the nested loop run by the first handler did not start a second handler for the
    // queued datagrams.
    EXPECT_EQ(deepest, 1) << "DataAvailable ran inside another DataAvailable";
    const std::vector<std::string> expected{"one", "two", "three"};
    for (std::size_t i{0}; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Data, expected[i]) << "datagram " << i;
        EXPECT_EQ(got[i].Address, "127.0.0.1") << "sender address of datagram " << i;
        // The datagram reports the sender's own bound port, the one chosen by its SetPort(0).
        EXPECT_EQ(got[i].Port, sender.Port()) << "sender port of datagram " << i;
    }
    EXPECT_EQ(receiver.PacketsAvailable(), 0);
    EXPECT_TRUE(receiver.Read().Data.empty()) << "Read with nothing waiting";

    fw::UDPSocket clash;
    clash.SetPort(port);
    EXPECT_FALSE(clash.Connect()) << "two sockets bound to one UDP port";
    // UDP errors use the same error constants as TCPSocket.
    EXPECT_EQ(clash.LastErrorCode(), fw::TCPSocket::AddressInUseError);
}

// ---------------------------------------------------------------------------------------------
// HTTP

struct HttpCase
{
    const char *name;
    // The answer's status. In the redirect cases it is also the redirect status sent with the
    // redirect.
    int status;
    bool redirect;
};

void PrintTo(const HttpCase &c, std::ostream *os)
{
    *os << c.name;
}

class HttpGet : public NetTest, public ::testing::WithParamInterface<HttpCase>
{
};

TEST_P(HttpGet, ReturnsTheServersOwnAnswer)
{
    std::string why;
    testsupport::HttpServerOptions o;
    o.status = GetParam().status;
    o.body = std::string{"body-"} + GetParam().name;
    std::unique_ptr<testsupport::HttpServer> targetServer;
    if (GetParam().redirect) {
        // A live target, so that following the redirect would succeed and be noticed.
        testsupport::HttpServerOptions target;
        target.body = "target";
        // Start returns null on failure and puts the reason in `why`.
        targetServer = testsupport::HttpServer::Start(target, &why);
        ASSERT_TRUE(targetServer) << why;
        o.redirectTo = targetServer->Url("/");
        o.redirectStatus = GetParam().status;
    }
    auto server{testsupport::HttpServer::Start(o, &why)};
    ASSERT_TRUE(server) << why;

    fw::HTTPSocket http;
    // The second argument is a time-out in seconds; HttpTimeOutLetsAnotherThreadRun relies on 1
    // meaning about one second.
    const std::string body{http.Get(server->Url("/"), 5)};
    EXPECT_EQ(http.HTTPStatusCode(), GetParam().status) << "status of " << GetParam().name;
    // A followed redirect would return "target" and fail this check.
    EXPECT_EQ(body, o.body) << "body of " << GetParam().name << " (a redirect must not be followed)";
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpGet,
                         ::testing::Values(HttpCase{"Ok", 200, false}, HttpCase{"NotFound", 404, false},
                                           HttpCase{"Found", 302, true}, HttpCase{"Moved", 301, true}),
                         [](const auto &p) { return std::string{p.param.name}; });

TEST_F(NetTest, HttpGetWithNothingListeningFailsWithoutStatus)
{
    fw::HTTPSocket http;
    const testsupport::RefusingPort closed;
    ASSERT_GT(closed.Port(), 0) << "no port to be refused on";
    const std::string body{http.Get("http://127.0.0.1:" + std::to_string(closed.Port()) + "/", 5)};
    EXPECT_EQ(body, "");
    // With no answer there is no status, so 0 is expected.
    EXPECT_EQ(http.HTTPStatusCode(), 0) << "a status without an answer";
    EXPECT_NE(http.LastErrorCode(), 0) << "no error code for a refused connection";
}

TEST_F(NetTest, HttpTimeOutLetsAnotherThreadRun)
{
    std::string why;
    testsupport::HttpServerOptions o;
    // The server waits 30 s, far longer than the 1 s time-out, so the GET can only end by timing
    // out.
    o.delaySeconds = 30;
    auto server{testsupport::HttpServer::Start(o, &why)};
    ASSERT_TRUE(server) << why;

    int ticks{0};
    bool getterDone{false};
    int ticksDuringGet{0};
    std::string body{"unset"};
    int status{-1};
    double seconds{0};

    fw::Thread ticker;
    // Loops until the getter thread finishes, counting one tick per pass, so the count shows
    // whether this thread got time while the GET waited.
    ticker.RunEvent = [&] {
        while (!getterDone) {
            ++ticks;
            ticker.Sleep(10);
        }
    };
    fw::Thread getter;
    getter.RunEvent = [&] {
        fw::HTTPSocket http;
        // Ticks are counted from here, so ticks made before the GET starts are not credited to it.
        const int before{ticks};
        const auto start{std::chrono::steady_clock::now()};
        body = http.Get(server->Url("/slow"), 1);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        status = http.HTTPStatusCode();
        ticksDuringGet = ticks - before;
        getterDone = true;
    };
    ticker.Run();
    getter.Run();
    // The ticker leaves its loop once getterDone is set, so both threads are waited for.
    ASSERT_TRUE(WaitInLoop([&] { return getterDone && ticker.State() == fw::Thread::NotRunning; }, kWaitMs))
        << "the GET never timed out";
    EXPECT_EQ(body, "") << "a timed-out GET returns nothing";
    EXPECT_EQ(status, 0) << "a timed-out GET has no status";
    // The lower bound of 0.9 s shows the GET waited for its time-out, and the upper bound of 5 s
    // shows it did not wait for the server's 30 s.
    EXPECT_GE(seconds, 0.9) << "gave up before the time-out";
    EXPECT_LT(seconds, 5.0) << "time-out of 1 s not kept";
    EXPECT_GE(ticksDuringGet, 5) << "the other thread hardly ran while the GET waited";
}

TEST_F(NetTest, HttpTimeOutOnTheMainThreadKeepsTimersRunning)
{
    std::string why;
    testsupport::HttpServerOptions o;
    o.delaySeconds = 30;
    auto server{testsupport::HttpServer::Start(o, &why)};
    ASSERT_TRUE(server) << why;

    int ticks{0};
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // A 20 ms timer would fire about 50 times in one second. The test asks for only 5, which still
    // fails if the GET blocks the main thread's events.
    timer.start(20);
    fw::HTTPSocket http;
    EXPECT_EQ(http.Get(server->Url("/"), 1), "");
    EXPECT_EQ(http.HTTPStatusCode(), 0);
    EXPECT_GE(ticks, 5) << "the main thread's events stood still during the GET";
}

} // namespace
