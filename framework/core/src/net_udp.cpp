#include "net_common.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <deque>

#include <netinet/in.h>
#include <sys/socket.h>

namespace fw {

using netdetail::DottedIPv4;
using netdetail::MapSocketError;
using netdetail::Post;

struct UDPSocket::Impl
{
    UDPSocket *owner{nullptr};
    int port{0};
    int lastError{0};
    std::unique_ptr<QUdpSocket> sock;
    std::deque<Datagram> queue;
    // Datagrams whose DataAvailable has not been raised yet.
    int unannounced{0};
    bool announcing{false};
    std::shared_ptr<bool> alive{std::make_shared<bool>(true)};

    ~Impl()
    {
        *alive = false;
        DropSocket();
    }

    void DropSocket()
    {
        if (!sock)
            return;
        sock->disconnect();
        sock->close();
        // We may be inside one of its own signals: let Qt delete it when that has returned.
        sock.release()->deleteLater();
    }

    void ApplyOptions(const UDPSocket &o)
    {
        const int fd{static_cast<int>(sock->socketDescriptor())};
        if (fd < 0)
            return;
        const int on{1};
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        const int hops{o.RouterHops > 0 && o.RouterHops < 256 ? o.RouterHops : 32};
        ::setsockopt(fd, IPPROTO_IP, IP_TTL, &hops, sizeof hops);
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops);
        // Linux hands our own broadcasts back to us unless multicast loopback is off.
        const int loop{o.SendToSelf ? 1 : 0};
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    }

    void Fail(int code)
    {
        lastError = code;
        Post(alive, [this, code] {
            if (owner->Error)
                owner->Error(code);
        });
    }

    // Moves every datagram waiting in the socket into the queue.
    void Drain()
    {
        while (sock && sock->hasPendingDatagrams()) {
            const QNetworkDatagram dg{sock->receiveDatagram()};
            if (!dg.isValid())
                break;
            const QByteArray bytes{dg.data()};
            queue.push_back(Datagram{DottedIPv4(dg.senderAddress()), dg.senderPort(),
                                     std::string{bytes.constData(), static_cast<std::size_t>(bytes.size())},
                                     static_cast<int>(dg.interfaceIndex())});
            ++unannounced;
        }
    }

    void OnReadyRead()
    {
        Drain();
        // One event per datagram, one after the other: a handler that waits (a message box)
        // sees the next datagram only after it has returned. What arrives meanwhile is queued
        // by the notification raised from the nested loop (see Connect) and announced here.
        if (announcing)
            return;
        announcing = true;
        const std::shared_ptr<bool> guard{alive};
        while (*guard && unannounced > 0) {
            --unannounced;
            if (owner->DataAvailable)
                owner->DataAvailable();
        }
        if (*guard)
            announcing = false;
    }
};

UDPSocket::UDPSocket() : d{std::make_unique<Impl>()}
{
    d->owner = this;
}

UDPSocket::~UDPSocket() = default;

int UDPSocket::Port() const
{
    if (d->sock && d->sock->state() == QAbstractSocket::BoundState)
        return d->sock->localPort();
    return d->port;
}

void UDPSocket::SetPort(int p)
{
    d->port = p;
}

bool UDPSocket::Connect()
{
    if (d->port < 0 || d->port > 65535) {
        d->Fail(TCPSocket::InvalidPortError);
        return false;
    }
    d->DropSocket();
    d->queue.clear();
    d->unannounced = 0;
    d->sock = std::make_unique<QUdpSocket>();
    if (!d->sock->bind(QHostAddress::AnyIPv4, static_cast<quint16>(d->port), QAbstractSocket::DontShareAddress)) {
        const int code{MapSocketError(d->sock->error())};
        d->DropSocket();
        d->Fail(code);
        return false;
    }
    d->ApplyOptions(*this);
    d->lastError = 0;
    // channelReadyRead, unlike readyRead, is raised also while an earlier notification's
    // handler is still running (a nested event loop): the datagram is queued at once.
    QObject::connect(d->sock.get(), &QUdpSocket::channelReadyRead, d->sock.get(),
                     [impl = d.get()](int) { impl->OnReadyRead(); });
    QObject::connect(d->sock.get(), &QAbstractSocket::errorOccurred, d->sock.get(),
                     [impl = d.get()](QAbstractSocket::SocketError e) {
                         impl->lastError = MapSocketError(e);
                         if (impl->owner->Error)
                             impl->owner->Error(impl->lastError);
                     });
    return true;
}

bool UDPSocket::IsConnected() const
{
    return d->sock && d->sock->state() == QAbstractSocket::BoundState;
}

void UDPSocket::Close()
{
    d->DropSocket();
    d->queue.clear();
    d->unannounced = 0;
}

void UDPSocket::Write(const Datagram &dg)
{
    // Writing before Connect binds to any free port, as sending alone needs no fixed port.
    if (!IsConnected()) {
        const int wanted{d->port};
        d->port = 0;
        const bool ok{Connect()};
        d->port = wanted;
        if (!ok)
            return;
    }
    const QHostAddress to{QString::fromStdString(dg.Address)};
    if (to.isNull() || to.protocol() != QAbstractSocket::IPv4Protocol) {
        d->Fail(TCPSocket::NameResolutionError);
        return;
    }
    if (dg.Port <= 0 || dg.Port > 65535) {
        d->Fail(TCPSocket::InvalidPortError);
        return;
    }
    const QByteArray bytes{dg.Data.data(), static_cast<qsizetype>(dg.Data.size())};
    qint64 written{-1};
    if (dg.InterfaceIndex > 0) {
        // The interface goes with the datagram (IP_PKTINFO): Linux then sends even a limited
        // broadcast out of that interface, whatever the routing table says.
        QNetworkDatagram out{bytes, to, static_cast<quint16>(dg.Port)};
        out.setInterfaceIndex(static_cast<uint>(dg.InterfaceIndex));
        written = d->sock->writeDatagram(out);
    } else {
        written = d->sock->writeDatagram(bytes, to, static_cast<quint16>(dg.Port));
    }
    if (written < 0)
        d->Fail(MapSocketError(d->sock->error()));
}

int UDPSocket::PacketsAvailable() const
{
    return static_cast<int>(d->queue.size());
}

Datagram UDPSocket::Read()
{
    if (d->queue.empty())
        return {};
    Datagram dg{std::move(d->queue.front())};
    d->queue.pop_front();
    return dg;
}

int UDPSocket::LastErrorCode() const
{
    return d->lastError;
}

} // namespace fw
