#include "net_common.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <linux/sockios.h>

namespace fw {

using netdetail::DottedIPv4;
using netdetail::MapSocketError;
using netdetail::Post;

namespace {

// Longest time a gracefully closed connection may take to hand its last bytes to the peer
// and see the peer close its end; after that it is dropped.
constexpr int kLingerMs{120000};

bool ValidPort(int p)
{
    return p >= 0 && p <= 65535;
}

// Reads and drops what the peer sent that nobody read.
void DiscardInput(QTcpSocket *s)
{
    s->readAll();
}

// How many of a connection's own signals are under way on the stack, a child of the connection.
// A handler of the owner's events may run a nested event loop (a modal box) after it closed the
// connection; the connection may end meanwhile, but Qt returns into the signal that called the
// handler afterwards, so the connection object must outlive every such signal.
class SignalDepth : public QObject
{
  public:
    explicit SignalDepth(QObject *socket) : QObject{socket} {}
    int depth{0};
    bool deleteWhenIdle{false};
};

SignalDepth *DepthOf(const QTcpSocket *s)
{
    return s->findChild<SignalDepth *>(QString{}, Qt::FindDirectChildrenOnly);
}

// Deletes s from the event loop, once none of its signals is under way any more.
void DeleteWhenIdle(QTcpSocket *s)
{
    if (SignalDepth * d{DepthOf(s)}; d && d->depth > 0) {
        d->deleteWhenIdle = true;
        return;
    }
    s->deleteLater();
}

// Counts one signal of s under way for as long as it lives.
class InSignalOf
{
  public:
    InSignalOf(QTcpSocket *s, SignalDepth *d) : s_{s}, d_{d} { ++d_->depth; }
    ~InSignalOf()
    {
        if (--d_->depth == 0 && d_->deleteWhenIdle) {
            d_->deleteWhenIdle = false;
            s_->deleteLater(); // posted from within the signal: run once it has returned
        }
    }
    InSignalOf(const InSignalOf &) = delete;
    InSignalOf &operator=(const InSignalOf &) = delete;

  private:
    QTcpSocket *s_;
    SignalDepth *d_;
};

// The framework's words for its own error numbers, where no socket of the system gave any.
std::string OwnErrorText(int code)
{
    switch (code) {
    case TCPSocket::InvalidPortError:
        return "Invalid port";
    case TCPSocket::NameResolutionError:
        return "No address to connect to";
    case TCPSocket::InvalidStateError:
        return "Not connected";
    default:
        return {};
    }
}

} // namespace

struct TCPSocket::Impl
{
    TCPSocket *owner{nullptr};
    int lastError{0};
    std::string lastErrorText;
    QTcpSocket *sock{nullptr};
    QTcpServer *server{nullptr};
    std::string inbox;
    bool inDataAvailable{false};
    bool arrivedMeanwhile{false};
    std::shared_ptr<bool> alive{std::make_shared<bool>(true)};

    ~Impl()
    {
        *alive = false;
        DropServer();
        if (sock) {
            sock->disconnect();
            sock->abort();
            DeleteWhenIdle(sock);
            sock = nullptr;
        }
    }

    template <class F, class... A> void Raise(const F &handler, A... args)
    {
        if (F f{handler}; f)
            f(args...);
    }

    void DropServer()
    {
        if (!server)
            return;
        server->disconnect();
        server->close();
        server->deleteLater();
        server = nullptr;
    }

    // Hands the connection over to Qt to finish sending what is queued, then close; no
    // event of it reaches the owner any more.
    void CloseSocketGracefully()
    {
        if (!sock)
            return;
        QTcpSocket *s{sock};
        sock = nullptr;
        s->disconnect();
        if (s->state() == QAbstractSocket::UnconnectedState) {
            DeleteWhenIdle(s);
            return;
        }
        // Owned by the application from now on, so that one still lingering at exit is freed.
        s->setParent(QCoreApplication::instance());
        // Close only after the peer has seen our end: send what is queued, then FIN (shutdown
        // of our sending side), then read and drop until the peer closes too. Closing the
        // descriptor earlier, with input unread, would reset the connection and could destroy
        // our last bytes in the peer's receive queue.
        const auto finish{[s] {
            s->abort();
            DeleteWhenIdle(s);
        }};
        const auto sendFin{[s] {
            if (s->bytesToWrite() == 0 && s->socketDescriptor() >= 0)
                ::shutdown(static_cast<int>(s->socketDescriptor()), SHUT_WR);
        }};
        DiscardInput(s);
        QObject::connect(s, &QIODevice::readyRead, s, [s] { s->readAll(); });
        QObject::connect(s, &QIODevice::bytesWritten, s, sendFin);
        QObject::connect(s, &QAbstractSocket::disconnected, s, finish);
        QObject::connect(s, &QAbstractSocket::errorOccurred, s, finish);
        QTimer::singleShot(kLingerMs, s, finish);
        if (s->state() != QAbstractSocket::ConnectedState)
            finish();
        else
            sendFin();
    }

    void DropSocketNow()
    {
        if (!sock)
            return;
        sock->disconnect();
        sock->abort();
        DeleteWhenIdle(sock);
        sock = nullptr;
    }

    void Fail(int code)
    {
        lastError = code;
        lastErrorText = OwnErrorText(code);
        Post(alive, [this] { Raise(owner->ErrorEvent); });
    }

    std::size_t Pull()
    {
        if (!sock)
            return 0;
        const QByteArray bytes{sock->readAll()};
        if (!bytes.isEmpty()) {
            inbox.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            if (inDataAvailable)
                arrivedMeanwhile = true;
        }
        return static_cast<std::size_t>(bytes.size());
    }

    void OnReadyRead()
    {
        Pull();
        if (inDataAvailable)
            return;
        inDataAvailable = true;
        const std::shared_ptr<bool> guard{alive};
        // Qt does not repeat readyRead for bytes that came in while a handler gave way, so
        // look again when it returns: nothing that arrived may stay unannounced.
        do {
            arrivedMeanwhile = false;
            Raise(owner->DataAvailable);
            if (!*guard)
                return;
            Pull();
        } while (arrivedMeanwhile && !inbox.empty());
        inDataAvailable = false;
    }

    // Every signal that reaches the owner's handlers counts as under way until it returns.
    void Wire(QTcpSocket *s)
    {
        auto *depth{new SignalDepth{s}};
        QObject::connect(s, &QAbstractSocket::connected, s, [this, s, depth] {
            const InSignalOf in{s, depth};
            Raise(owner->Connected);
        });
        QObject::connect(s, &QIODevice::readyRead, s, [this, s, depth] {
            const InSignalOf in{s, depth};
            OnReadyRead();
        });
        QObject::connect(s, &QIODevice::bytesWritten, s, [this, s, depth](qint64) {
            const InSignalOf in{s, depth};
            const qint64 left{s->bytesToWrite()};
            if (left > 0)
                Raise(owner->SendProgress, static_cast<int>(left));
            else
                Raise(owner->SendComplete, false);
        });
        QObject::connect(s, &QAbstractSocket::errorOccurred, s, [this, s, depth](QAbstractSocket::SocketError e) {
            const InSignalOf in{s, depth};
            lastError = MapSocketError(e);
            lastErrorText = s->errorString().toStdString();
            Raise(owner->ErrorEvent);
        });
    }

    void OnNewConnection()
    {
        while (server && server->hasPendingConnections()) {
            QTcpSocket *c{server->nextPendingConnection()};
            if (!c)
                break;
            const std::string peer{DottedIPv4(c->peerAddress())};
            if (!AcceptedPeer(peer)) {
                c->abort();
                c->deleteLater();
                continue;
            }
            c->setParent(nullptr);
            sock = c;
            Wire(c);
            owner->Address = peer;
            // One connection per Listen: free the port at once so it can be listened on again.
            DropServer();
            const std::shared_ptr<bool> guard{alive};
            Raise(owner->Connected);
            // Bytes may have come with the connection before the handlers were wired.
            if (*guard && sock == c && c->bytesAvailable() > 0)
                OnReadyRead();
            return;
        }
    }

    bool AcceptedPeer(const std::string &peer) const
    {
        if (owner->AcceptFrom.empty())
            return true;
        const QHostAddress want{QString::fromStdString(owner->AcceptFrom)};
        if (!want.isNull())
            return DottedIPv4(want) == peer;
        return owner->AcceptFrom == peer;
    }
};

TCPSocket::TCPSocket() : d{std::make_unique<Impl>()}
{
    d->owner = this;
}

TCPSocket::~TCPSocket() = default;

void TCPSocket::Connect()
{
    d->DropServer();
    d->DropSocketNow();
    d->inbox.clear();
    if (!ValidPort(Port) || Port == 0) {
        d->Fail(InvalidPortError);
        return;
    }
    if (Address.empty()) {
        d->Fail(NameResolutionError);
        return;
    }
    d->lastError = 0;
    d->lastErrorText.clear();
    d->sock = new QTcpSocket{};
    d->sock->setProxy(QNetworkProxy::NoProxy);
    d->Wire(d->sock);
    d->sock->connectToHost(QString::fromStdString(Address), static_cast<quint16>(Port), QIODevice::ReadWrite,
                           QAbstractSocket::IPv4Protocol);
}

bool TCPSocket::Listen()
{
    d->DropServer();
    d->DropSocketNow();
    d->inbox.clear();
    if (!ValidPort(Port)) {
        d->lastError = InvalidPortError;
        d->lastErrorText = OwnErrorText(InvalidPortError);
        return false;
    }
    d->server = new QTcpServer{};
    d->server->setProxy(QNetworkProxy::NoProxy);
    // QTcpServer sets SO_REUSEADDR on Unix, so a port just closed can be listened on again.
    if (!d->server->listen(QHostAddress::AnyIPv4, static_cast<quint16>(Port))) {
        d->lastError = MapSocketError(d->server->serverError());
        d->lastErrorText = d->server->errorString().toStdString();
        d->DropServer();
        return false;
    }
    d->lastError = 0;
    d->lastErrorText.clear();
    Port = d->server->serverPort();
    QObject::connect(d->server, &QTcpServer::newConnection, d->server, [impl = d.get()] { impl->OnNewConnection(); });
    return true;
}

bool TCPSocket::IsConnected() const
{
    return d->sock && d->sock->state() == QAbstractSocket::ConnectedState;
}

void TCPSocket::Write(const std::string &data)
{
    if (!d->sock || d->sock->state() == QAbstractSocket::UnconnectedState) {
        d->Fail(InvalidStateError);
        return;
    }
    if (data.empty())
        return;
    if (d->sock->write(data.data(), static_cast<qint64>(data.size())) < 0)
        d->Fail(MapSocketError(d->sock->error()));
}

std::string TCPSocket::ReadAll()
{
    d->Pull();
    std::string out;
    out.swap(d->inbox);
    return out;
}

std::string TCPSocket::Lookahead() const
{
    d->Pull();
    return d->inbox;
}

int TCPSocket::BytesAvailable() const
{
    d->Pull();
    return static_cast<int>(d->inbox.size());
}

int TCPSocket::BytesLeftToSend() const
{
    return d->sock ? static_cast<int>(d->sock->bytesToWrite()) : 0;
}

int TCPSocket::BytesQueuedBySystem() const
{
    if (!d->sock || d->sock->state() != QAbstractSocket::ConnectedState)
        return 0;
    const qintptr fd{d->sock->socketDescriptor()};
    int queued{0};
    if (fd < 0 || ::ioctl(static_cast<int>(fd), SIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return queued;
}

bool TCPSocket::LimitUnsentBytes(int bytes)
{
    if (!d->sock || d->sock->state() != QAbstractSocket::ConnectedState || bytes <= 0)
        return false;
    const qintptr fd{d->sock->socketDescriptor()};
    return fd >= 0 && ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes) == 0;
}

void TCPSocket::Close()
{
    d->DropServer();
    d->CloseSocketGracefully();
    d->inbox.clear();
}

void TCPSocket::Disconnect()
{
    d->DropServer();
    d->DropSocketNow();
    d->inbox.clear();
}

std::string TCPSocket::LocalAddress() const
{
    if (d->sock && d->sock->state() == QAbstractSocket::ConnectedState) {
        if (std::string a{DottedIPv4(d->sock->localAddress())}; !a.empty())
            return a;
    }
    return LocalIPv4Address();
}

std::string TCPSocket::PeerAddress() const
{
    if (d->sock && d->sock->state() == QAbstractSocket::ConnectedState)
        return DottedIPv4(d->sock->peerAddress());
    return {};
}

int TCPSocket::LastErrorCode() const
{
    return d->lastError;
}

std::string TCPSocket::LastErrorMessage() const
{
    return d->lastErrorText;
}

} // namespace fw
