#include "network/socket.h"

#include "network/binmessage.h"
#include "network/netlayer.h"

#include <QDebug>

#include <iostream>
#include <new>

bool startNetwork(bool &networkReady)
{
    if (networkReady)
        return true;
    // POSIX sockets need no library start-up; only a peer closing its end
    // must not be able to end the process.
    NetLayer::ignoreBrokenPipe();
    networkReady = true;
    return networkReady;
}

QSharedPointer<Socket> connectTo(bool networkReady, int kind, int mode, const IpAddress &address)
{
    if (!networkReady) {
        std::cout << "Manager not initialized." << std::endl;
        return {};
    }
    QSharedPointer<Socket> socket(new Socket(address));
    if (!socket->connectSocket(kind, mode))
        return {};
    return socket;
}

Socket::Socket(const IpAddress &address) : m_address(address), m_family(address.version()) {}

Socket::~Socket()
{
    if (m_handle >= 0) {
        NetLayer::closeSocket(m_handle);
        m_handle = -1;
    }
}

void Socket::interrupt()
{
    NetLayer::shutdownBoth(m_handle);
}

bool Socket::openSocket(int kind, int mode)
{
    m_kind = kind;
    m_mode = mode;
    if (!m_address.isValid() || m_address.isNull() || m_address.version() == IpAddress::NONE) {
        m_kind = NO_KIND;
        return false;
    }
    if (kind != STREAM && kind != DATAGRAM) {
        std::cout << "Type not recognized." << std::endl;
        m_kind = NO_KIND;
        return false;
    }
    if (m_handle >= 0)
        NetLayer::closeSocket(m_handle);
    m_handle = NetLayer::openSocket(m_address.version(), kind);
    return true;
}

bool Socket::connectSocket(int kind, int mode)
{
    if (!openSocket(kind, mode) || m_family == 0)
        return false;
    if (m_handle < 0) {
        std::cout << "Error not treated: " << NetLayer::lastError() << std::endl;
        return false;
    }
    NetLayer::setTimeouts(m_handle, 1000);
    const bool nonBlocking = mode == 1;
    NetLayer::setNonBlocking(m_handle, nonBlocking);

    int error = 0;
    switch (NetLayer::connectTo(m_handle, m_address, nonBlocking, error)) {
    case NetLayer::ConnectResult::Connected:
        return true;
    case NetLayer::ConnectResult::InProgress: {
        const Readiness ready = waitReady(30);
        return ready.count > 0 && ready.writable;
    }
    case NetLayer::ConnectResult::AlreadyConnected:
        std::cout << "Socket is already connected." << std::endl;
        return true;
    case NetLayer::ConnectResult::TimedOut:
        std::cout << "Server timeout." << std::endl;
        return false;
    case NetLayer::ConnectResult::Refused:
        std::cout << "Connection refused. " << std::endl;
        return false;
    case NetLayer::ConnectResult::Other:
        break;
    }
    std::cout << "Error not treated: " << error << std::endl;
    return false;
}

Socket::Readiness Socket::waitReady(int timeoutMs, int handle) const
{
    const NetLayer::Readiness r = NetLayer::waitReady(handle < 0 ? m_handle : handle, timeoutMs);
    Readiness ready;
    ready.count = r.count;
    if (r.count > 0) {
        ready.readable = r.readable;
        ready.writable = r.writable;
    }
    return ready;
}

bool Socket::sendMsg(const Protocole::BinMessage &message, int handle)
{
    if (m_handle < 0 || m_kind == NO_KIND) {
        std::cout << "Socket not connected." << std::endl;
        return false;
    }
    if (m_kind != STREAM)
        return false;
    const int h = handle >= 0 ? handle : m_handle;
    const Protocole::Bytes block = message.encode();
    if (block.empty())
        return false;
    // One send normally takes the whole block; a partial one is completed.
    std::size_t sent = 0;
    while (sent < block.size()) {
        const long n = NetLayer::sendBytes(h, block.data() + sent, block.size() - sent);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

long Socket::receiveFull(int handle, std::uint8_t *data, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const long n = NetLayer::receiveBytes(handle, data + got, size - got);
        if (n <= 0)
            return got > 0 ? long(got) : n;
        got += std::size_t(n);
    }
    return long(got);
}

bool Socket::readMsg(Protocole::BinMessage &message, int handle)
{
    message.clear();
    if (m_handle < 0 || m_kind == NO_KIND) {
        std::cout << "Socket not connected." << std::endl;
        return false;
    }
    if (m_kind != STREAM)
        return false;
    const int h = handle >= 0 ? handle : m_handle;

    // Each header field may arrive in several segments.
    std::uint8_t field[4];
    long n = receiveFull(h, field, 4);
    if (n != 4) {
        const int error = NetLayer::lastError();
        std::cout << "Error size:" << n << std::endl;
        std::cout << "Error code:" << error << std::endl;
        qDebug() << "Error code:" << error;
        return false;
    }
    const std::uint64_t length = Protocole::readBigEndian32(field);
    n = receiveFull(h, field, 4);
    if (n != 4) {
        std::cout << "Error code:" << n << std::endl;
        return false;
    }
    const std::uint64_t code = Protocole::readBigEndian32(field);

    // A declared length is a claim of the peer: refuse it before allocating.
    if (length > maxPayload) {
        std::cout << "Error size:" << length << std::endl;
        return false;
    }
    Protocole::Bytes buffer;
    try {
        buffer.resize(std::size_t(length));
    } catch (const std::bad_alloc &) {
        std::cout << "Error size:" << length << std::endl;
        return false;
    }
    std::size_t got = 0;
    while (got < length) {
        const std::size_t piece = std::min<std::size_t>(readPiece, std::size_t(length) - got);
        const long r = NetLayer::receiveBytes(h, buffer.data() + got, piece);
        if (r <= 0)
            break;
        got += std::size_t(r);
    }
    if (got < length)
        return false;
    message.setContent(code, std::move(buffer));
    return message.isComplete();
}
