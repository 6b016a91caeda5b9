/*
 * A blocking HTTP GET on Qt networking. Get checks the URL, creates one proxy-less
 * QNetworkAccessManager per HTTPSocket on first use, and starts the request. It then waits in
 * WaitUntil until the reply finishes, the timer fires or the reply object disappears. The status
 * and error of the last Get are kept in Impl, reset at the start of each call, and read back
 * through HTTPStatusCode and LastErrorCode. ReplyGuard aborts a reply that is still running on
 * every way out of Get.
 */
#include "net_common.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace fw {

namespace {

int MapReplyError(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::NoError:
        // Get never reports NoError as a failure, since it replaces it with LostConnection.
        return TCPSocket::NoError;
    case QNetworkReply::HostNotFoundError:
        return TCPSocket::NameResolutionError;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return TCPSocket::InvalidStateError;
    default:
        return TCPSocket::LostConnection;
    }
}

// Ends a request that is still running whichever way Get is left (time-out, or the waiting
// thread being killed and its stack unwound).
struct ReplyGuard
{
    // QPointer turns null if the reply is deleted elsewhere, and the wait checks for that.
    QPointer<QNetworkReply> reply;
    ~ReplyGuard()
    {
        if (!reply)
            return;
        // Disconnecting first stops abort from emitting finished into a lambda whose captured flag
        // lived on Get's finished stack.
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
};

} // namespace

struct HTTPSocket::Impl
{
    std::unique_ptr<QNetworkAccessManager> nam;
    // 0 means no HTTP status line was received.
    int status{0};
    int lastError{0};
};

HTTPSocket::HTTPSocket() : d{std::make_unique<Impl>()} {}

HTTPSocket::~HTTPSocket() = default;

std::string HTTPSocket::Get(const std::string &url, int timeoutSeconds)
{
    d->status = 0;
    d->lastError = 0;
    const QUrl u{QString::fromStdString(url)};
    const QString scheme{u.scheme().toLower()};
    if (!u.isValid() || u.host().isEmpty() || (scheme != "http" && scheme != "https")) {
        d->lastError = TCPSocket::NameResolutionError;
        return {};
    }
    if (!d->nam) {
        d->nam = std::make_unique<QNetworkAccessManager>();
        d->nam->setProxy(QNetworkProxy::NoProxy);
    }
    QNetworkRequest req{u};
    // The caller wants the status the server gave: a redirect is an answer, not a detour.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Skips any cache, so every call reaches the server.
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    bool finished{false};
    bool timedOut{false};
    ReplyGuard guard{d->nam->get(req)};
    // Using the reply as context ends this connection when the reply is deleted.
    QObject::connect(guard.reply, &QNetworkReply::finished, guard.reply, [&finished] { finished = true; });
    // The time-out counts real seconds: the server on the other side runs on real time.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&timedOut] { timedOut = true; });
    // A time-out of 0 or less means waiting with no limit.
    if (timeoutSeconds > 0)
        timer.start(timeoutSeconds * 1000);

    WaitUntil([&] { return finished || timedOut || !guard.reply; });

    // A time-out or a vanished reply counts as a lost connection; the guard aborts the request.
    if (!finished || !guard.reply) {
        d->lastError = TCPSocket::LostConnection;
        return {};
    }
    QNetworkReply *reply{guard.reply};
    const QVariant code{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute)};
    // A 404 still returns its body; only a missing status counts as a failure.
    d->status = code.isValid() ? code.toInt() : 0;
    if (d->status == 0) {
        d->lastError = MapReplyError(reply->error());
        if (d->lastError == TCPSocket::NoError)
            d->lastError = TCPSocket::LostConnection;
        return {};
    }
    const QByteArray body{reply->readAll()};
    // The explicit size keeps any zero bytes in the body.
    return std::string{body.constData(), static_cast<std::size_t>(body.size())};
}

int HTTPSocket::HTTPStatusCode() const
{
    return d->status;
}

int HTTPSocket::LastErrorCode() const
{
    return d->lastError;
}

} // namespace fw
