#pragma once
// A TCP port that refuses connections, for tests of what a client does when nothing answers.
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

} // namespace testsupport
