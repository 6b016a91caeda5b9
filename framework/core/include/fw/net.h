#pragma once
#include "fw/core.h"
#include <memory>
#include <vector>

namespace fw {

// One datagram: address, port and data.
struct Datagram
{
    std::string Address; // dotted IPv4
    int Port = 0;
    std::string Data; // raw bytes
    // Write: when not 0, the datagram leaves by this network interface (the system's interface
    // index), also a broadcast to 255.255.255.255, which otherwise leaves only by the interface
    // of the default route. Read: the interface it arrived on (0 when unknown).
    int InterfaceIndex = 0;
};

// One IPv4 address of one of this computer's network interfaces.
struct NetworkInterface
{
    std::string Name;    // the system's name of the interface
    int Index = 0;       // the system's interface index (see Datagram::InterfaceIndex)
    std::string Address; // dotted IPv4
    std::string Netmask; // dotted IPv4
    bool Up = false;     // switched on
    bool CanBroadcast = false;
    bool Loopback = false;
};

// Every IPv4 address of this computer's network interfaces, one entry per address (an interface
// with two addresses appears twice), in the system's order; empty when they cannot be read.
std::vector<NetworkInterface> IPv4Interfaces();

// UDP socket. Port 0 binds to any free port. DataAvailable fires once for every datagram
// received (on the main thread).
class UDPSocket
{
  public:
    UDPSocket();
    ~UDPSocket();
    int Port() const;
    void SetPort(int p);
    int RouterHops = 32;
    bool SendToSelf = false;
    // Binds to the port; returns False (and sets LastErrorCode) on failure.
    bool Connect();
    bool IsConnected() const;
    void Close();
    // Sends one datagram (broadcast allowed).
    void Write(const Datagram &d);
    // Number of datagrams waiting.
    int PacketsAvailable() const;
    // Takes the next datagram (sender address and port filled), or an empty one.
    Datagram Read();
    int LastErrorCode() const;
    std::function<void()> DataAvailable;
    std::function<void(int code)> Error;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// TCP socket. Connect to IPv4, or Listen on Port and accept one connection.
class TCPSocket
{
  public:
    // Error codes in the framework's numbering.
    enum {
        NoError = 0,
        OpenDriverError = 100,
        LostConnection = 102,
        NameResolutionError = 103,
        AddressInUseError = 105,
        InvalidStateError = 106,
        InvalidPortError = 107,
        OutOfMemoryError = 108
    };
    TCPSocket();
    virtual ~TCPSocket();
    std::string Address; // remote address (connect) or accepted peer's
    int Port = 0;        // remote port (connect) or local port (listen)
    void Connect();
    // Listens on Port (all addresses, SO_REUSEADDR) and accepts one connection. When
    // AcceptFrom is set, connections from other addresses are refused. Returns False when
    // the port cannot be bound (LastErrorCode set).
    bool Listen();
    std::string AcceptFrom;
    bool IsConnected() const;
    void Write(const std::string &data);
    // Takes everything received so far.
    std::string ReadAll();
    std::string Lookahead() const;
    int BytesAvailable() const;
    int BytesLeftToSend() const;
    // Bytes already handed to the system that the peer has not acknowledged yet (the
    // system's send queue; Linux SIOCOUTQ). 0 when not connected or unknown.
    int BytesQueuedBySystem() const;
    // Asks the system to take further bytes only while fewer than `bytes` of those written wait
    // unsent (Linux TCP_NOTSENT_LOWAT), so that the send queue stays short on a slow link.
    // Returns False when not connected or not supported.
    bool LimitUnsentBytes(int bytes);
    // Graceful close: sends everything queued first.
    void Close();
    // Immediate close.
    void Disconnect();
    // Local address of the connection as dotted IPv4; before connecting, this computer's
    // IPv4 address (see LocalIPv4Address).
    std::string LocalAddress() const;
    // Address of the peer of the connection as dotted IPv4; empty when not connected.
    std::string PeerAddress() const;
    int LastErrorCode() const;
    // The words of the system (or the framework) for that error, as "Connection refused";
    // empty when there was none.
    std::string LastErrorMessage() const;

    // The events run on the main thread. A handler may close the socket, or delete it, and may
    // run a nested event loop (a modal box) meanwhile.
    std::function<void()> Connected;
    std::function<void()> DataAvailable;
    std::function<void(bool userAborted)> SendComplete;
    std::function<void(int bytesLeft)> SendProgress;
    std::function<void()> ErrorEvent; // read LastErrorCode
  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// This computer's IPv4 address: the source address the routing table picks for a
// broadcast to 255.255.255.255 (an unconnected socket has none on Linux). "127.0.0.1"
// when there is no route.
std::string LocalIPv4Address();

// HTTP GET with a time-out in seconds. Blocks only the calling cooperative thread (from the
// main thread it runs a local event loop). No redirect is followed, no proxy used.
class HTTPSocket
{
  public:
    HTTPSocket();
    ~HTTPSocket();
    // Returns the body, or "" on failure/time-out. HTTPStatusCode is 0 when no answer came.
    std::string Get(const std::string &url, int timeoutSeconds);
    int HTTPStatusCode() const;
    int LastErrorCode() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace fw
