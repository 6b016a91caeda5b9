/*
 * IPv4 address helpers built directly on the system socket API. LocalIPv4Address asks the routing
 * table which local address would carry a broadcast and falls back to loopback text.
 * IPv4Interfaces lists each IPv4 entry from getifaddrs with its dotted address, netmask and flags.
 * Neither keeps any state, so each call queries the system again.
 */
#include "fw/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fw {

std::string LocalIPv4Address()
{
    // The address a device on the local network sees our broadcasts come from. connect() on
    // a UDP socket only asks the routing table; nothing is sent.
    const int fd{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (fd < 0)
        return "127.0.0.1";
    // This stays the answer whenever connect, getsockname or the text conversion fails.
    std::string result{"127.0.0.1"};
    const int on{1};
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(11000);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0) {
        sockaddr_in local{};
        socklen_t len{sizeof local};
        // A zero local address means no route was picked, so the loopback fallback is kept.
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) == 0 && local.sin_addr.s_addr != 0) {
            char text[INET_ADDRSTRLEN]{};
            if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
                result = text;
        }
    }
    ::close(fd);
    return result;
}

namespace {

std::string Dotted(const sockaddr *a)
{
    // Interfaces without a netmask pass null here and get "".
    if (a == nullptr || a->sa_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN]{};
    if (!::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a)->sin_addr, text, sizeof text))
        return {};
    return text;
}

} // namespace

std::vector<NetworkInterface> IPv4Interfaces()
{
    std::vector<NetworkInterface> out;
    ifaddrs *list{nullptr};
    if (::getifaddrs(&list) != 0)
        return out;
    // Each address of an interface is its own entry, so an interface with two IPv4 addresses
    // appears twice.
    for (const ifaddrs *i{list}; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        NetworkInterface n;
        n.Name = i->ifa_name;
        // if_nametoindex gives 0 on failure, and such entries are dropped below.
        n.Index = static_cast<int>(::if_nametoindex(i->ifa_name));
        n.Address = Dotted(i->ifa_addr);
        n.Netmask = Dotted(i->ifa_netmask);
        n.Up = (i->ifa_flags & IFF_UP) != 0;
        n.CanBroadcast = (i->ifa_flags & IFF_BROADCAST) != 0;
        n.Loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        if (n.Index > 0 && !n.Address.empty())
            out.push_back(std::move(n));
    }
    ::freeifaddrs(list);
    return out;
}

} // namespace fw
