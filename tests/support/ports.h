#pragma once
// A TCP port that refuses connections, for tests of what a client does when nothing answers, and
// a look at the connections of this network namespace.
#include <string>

namespace testsupport {

// Binds a TCP socket to a free port of address and keeps it bound without listening for as long
// as it lives: connections to the port are refused, and no other program can take the port
// meanwhile (a port that was merely free a moment ago may be taken by then). Port() is 0 when
// the bind failed.
class RefusingPort
{
  public:
    explicit RefusingPort(const std::string &address = "127.0.0.1");
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    int Port() const { return port_; }

  private:
    int fd_{-1};
    int port_{0};
};

// Whether a TCP socket of this network namespace that a program still holds open (it has a
// descriptor) is connected to that remote port; a connection closed by its program and lingering
// in the system (TIME_WAIT and the like) does not count.
bool OpenConnectionTo(int remotePort);

} // namespace testsupport
