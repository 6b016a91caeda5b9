/*
 * Holds a TCP port that refuses connections, and reads the kernel's IPv4 TCP table to tell whether
 * a socket still held open is connected to a given remote port. RefusingPort owns its descriptor
 * from construction to destruction, so the port stays reserved while the object lives.
 * OpenConnectionTo keeps no state and rereads the table on every call.
 */
#include "ports.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

RefusingPort::RefusingPort(const std::string &address)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so bind picks a free port, and getsockname then reads back which one it
    // picked.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    socklen_t len{sizeof sa};
    // If any step fails, port_ keeps 0; a socket that was opened but not bound is still closed by
    // the destructor.
    if (fd_ >= 0 && ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1 &&
        ::bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
        port_ = ntohs(sa.sin_port);
}

RefusingPort::~RefusingPort()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool OpenConnectionTo(int remotePort)
{
    std::ifstream table{"/proc/net/tcp"};
    std::string line;
    std::getline(table, line); // headings
    char wanted[8];
    // The table gives ports in upper-case hex after a colon, so port 8080 becomes ":1F90" and
    // matches the end of a remote field such as "0100007F:1F90".
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(remotePort));
    while (std::getline(table, line)) {
        // sl local remote st queues timer retransmits uid timeout inode
        std::istringstream words{line};
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // Inode 0 marks a socket that no descriptor holds any more, such as one in TIME_WAIT, so
        // such sockets do not count.
        if (remote.size() >= 5 && remote.compare(remote.size() - 5, 5, wanted) == 0 && inode != "0")
            return true;
    }
    return false;
}

} // namespace testsupport
