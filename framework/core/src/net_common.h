#pragma once
// Helpers shared by the socket classes (not part of the public framework headers).
#include "fw/net.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <memory>
#include <string>

namespace fw::netdetail {

// Maps Qt's socket errors onto the framework's error numbers.
inline int MapSocketError(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::DatagramTooLargeError:
        return TCPSocket::LostConnection;
    case QAbstractSocket::HostNotFoundError:
        return TCPSocket::NameResolutionError;
    case QAbstractSocket::AddressInUseError:
    case QAbstractSocket::SocketAddressNotAvailableError:
        return TCPSocket::AddressInUseError;
    case QAbstractSocket::SocketResourceError:
        return TCPSocket::OutOfMemoryError;
    case QAbstractSocket::OperationError:
        return TCPSocket::InvalidStateError;
    default:
        return TCPSocket::OpenDriverError;
    }
}

// Dotted IPv4 text of an address, also for IPv4-mapped IPv6 addresses; "" when it has none.
inline std::string DottedIPv4(const QHostAddress &a)
{
    bool ok{false};
    const quint32 v{a.toIPv4Address(&ok)};
    if (!ok)
        return {};
    return QHostAddress{v}.toString().toStdString();
}

// Runs fn later from the event loop, unless the object that `alive` belongs to is gone by then.
// Socket events never run inside the call that caused them.
inline void Post(const std::shared_ptr<bool> &alive, std::function<void()> fn)
{
    std::weak_ptr<bool> weak{alive};
    QTimer::singleShot(0, QCoreApplication::instance(), [weak, fn = std::move(fn)] {
        if (auto a = weak.lock(); a && *a)
            fn();
    });
}

} // namespace fw::netdetail
