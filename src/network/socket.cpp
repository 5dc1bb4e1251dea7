/*
 * Implements a client connection that carries whole framed messages: connectTo builds a Socket,
 * openSocket creates the handle and connectSocket connects it with one-second time-outs. sendMsg
 * and readMsg each fix one deadline from m_deadlineMs for the whole message and wait at most
 * idleTimeoutMs for each next step, storing a one-sentence reason in m_failure when they stop
 * early. readMsg takes an 8-byte header, a 4-byte length then a 4-byte code, refuses lengths above
 * maxPayload and receives the payload in readPiece chunks. Every system call goes through
 * NetLayer.
 */
#include "network/socket.h"
#include "network/logging.h"

#include "network/binmessage.h"
#include "network/netlayer.h"

#include <QDebug>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

int millisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    // A deadline already past gives 0, so the following waitFor polls once without waiting.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return int(std::max<long long>(left, 0));
}

} // namespace

bool startNetwork(bool &networkReady)
{
    // Once the flag is set, later calls return at once without repeating the start-up.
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
    // Nothing is created while the network is not started; the caller gets a null pointer.
    if (!networkReady) {
        qCInfo(lcNetwork).noquote().nospace() << "Manager not initialized.";
        return {};
    }
    QSharedPointer<Socket> socket(new Socket(address));
    // On a failed connect the only owner goes out of scope here, and the destructor closes any
    // handle that was opened.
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
    // The handle stays open, so the destructor still closes it later.
    NetLayer::shutdownBoth(m_handle);
}

bool Socket::openSocket(int kind, int mode)
{
    // Kind and mode are kept before validation; every failure resets the kind to NO_KIND so
    // sendMsg and readMsg refuse the socket.
    m_kind = kind;
    m_mode = mode;
    if (!m_address.isValid() || m_address.isNull() || m_address.version() == IpAddress::NONE) {
        m_kind = NO_KIND;
        return false;
    }
    if (kind != STREAM && kind != DATAGRAM) {
        qCInfo(lcNetwork).noquote().nospace() << "Type not recognized.";
        m_kind = NO_KIND;
        return false;
    }
    // Reopening closes the previous handle first.
    if (m_handle >= 0)
        NetLayer::closeSocket(m_handle);
    // Returns true even when the system socket could not be made; connectSocket detects that
    // through m_handle < 0.
    m_handle = NetLayer::openSocket(m_address.version(), kind);
    return true;
}

bool Socket::connectSocket(int kind, int mode)
{
    if (!openSocket(kind, mode) || m_family == 0)
        return false;
    if (m_handle < 0) {
        qCInfo(lcNetwork).noquote().nospace() << "Error not treated: " << NetLayer::lastError();
        return false;
    }
    // Both time-outs match idleTimeoutMs; in blocking mode the send time-out also bounds the
    // connect, which then reports TimedOut. The results are not checked.
    NetLayer::setTimeouts(m_handle, 1000);
    // Only mode 1 is non-blocking; the socket keeps that mode for later sends and reads, which
    // wait with waitFor before each transfer.
    const bool nonBlocking = mode == 1;
    NetLayer::setNonBlocking(m_handle, nonBlocking);

    int error = 0;
    switch (NetLayer::connectTo(m_handle, m_address, nonBlocking, error)) {
    case NetLayer::ConnectResult::Connected:
        return true;
    case NetLayer::ConnectResult::InProgress: {
        // A non-blocking connect gets 30 ms; it counts only when the socket turns writable without
        // a pending error.
        const Readiness ready = waitReady(30);
        return ready.count > 0 && ready.writable;
    }
    case NetLayer::ConnectResult::AlreadyConnected:
        qCInfo(lcNetwork).noquote().nospace() << "Socket is already connected.";
        return true;
    case NetLayer::ConnectResult::TimedOut:
        qCInfo(lcNetwork).noquote().nospace() << "Server timeout.";
        return false;
    case NetLayer::ConnectResult::Refused:
        qCInfo(lcNetwork).noquote().nospace() << "Connection refused. ";
        return false;
    // Falls out of the switch so the raw error number is logged below.
    case NetLayer::ConnectResult::Other:
        break;
    }
    qCInfo(lcNetwork).noquote().nospace() << "Error not treated: " << error;
    return false;
}

Socket::Readiness Socket::waitReady(int timeoutMs, int handle) const
{
    // A negative handle means this socket's own handle.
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
    m_failure.clear();
    // The own handle is checked even when another handle is passed in.
    if (m_handle < 0 || m_kind == NO_KIND) {
        qCInfo(lcNetwork).noquote().nospace() << "Socket not connected.";
        m_failure = "The socket is not connected.";
        return false;
    }
    // A datagram socket is refused without any reason in m_failure.
    if (m_kind != STREAM)
        return false;
    const int h = handle >= 0 ? handle : m_handle;
    const Protocole::Bytes block = message.encode();
    if (block.empty())
        return false;
    // One send normally takes the whole block; a partial one is completed,
    // within the message's deadline.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_deadlineMs);
    std::size_t sent = 0;
    while (sent < block.size()) {
        const int left = millisecondsLeft(deadline);
        // Each wait is bounded by both limits: with a 5000 ms deadline and 4500 ms already spent,
        // left is 500, so the wait is 500 ms and a time-out there is reported as the whole-request
        // deadline rather than the idle one.
        const int ready = NetLayer::waitFor(h, true, std::min(left, idleTimeoutMs));
        if (ready == 0) {
            m_failure = left <= idleTimeoutMs
                            ? "The request did not go out whole within " + std::to_string(m_deadlineMs) + " ms."
                            : "The server took no byte of the request for " + std::to_string(idleTimeoutMs) + " ms.";
            return false;
        }
        // A failed poll is handled as a failed send, so the error text comes from poll's errno.
        const long n = ready < 0 ? -1 : NetLayer::sendBytes(h, block.data() + sent, block.size() - sent);
        if (n <= 0) {
            m_failure = "The request could not be sent: " + std::string(std::strerror(NetLayer::lastError())) + ".";
            return false;
        }
        sent += std::size_t(n);
    }
    return true;
}

void Socket::setMessageDeadline(int ms)
{
    // Never below the receive time-out: setMessageDeadline(200) stores 1000.
    m_deadlineMs = std::max(ms, idleTimeoutMs);
}

long Socket::unreadBytes() const
{
    // -1 while no handle is open.
    return m_handle < 0 ? -1 : NetLayer::pendingBytes(m_handle);
}

Socket::Received Socket::receive(int handle, std::uint8_t *data, std::size_t size, std::size_t piece,
                                 Clock::time_point deadline) const
{
    Received r;
    // A size of 0 returns at once with count 0 and Ending::Done.
    while (r.count < size) {
        const int left = millisecondsLeft(deadline);
        const int ready = NetLayer::waitFor(handle, false, std::min(left, idleTimeoutMs));
        if (ready <= 0) {
            r.error = NetLayer::lastError();
            // A poll failure is Failed; a time-out is Deadline when the deadline bounded the wait,
            // otherwise Idle.
            r.ending = ready < 0 ? Ending::Failed : left <= idleTimeoutMs ? Ending::Deadline : Ending::Idle;
            return r;
        }
        const long n = NetLayer::receiveBytes(handle, data + r.count, std::min(piece, size - r.count));
        if (n <= 0) {
            r.error = NetLayer::lastError();
            // Zero bytes means the peer closed; ETIMEDOUT here is a blocking socket's receive
            // time-out and counts as Idle.
            r.ending = n == 0 ? Ending::Closed : r.error == ETIMEDOUT ? Ending::Idle : Ending::Failed;
            return r;
        }
        r.count += std::size_t(n);
    }
    return r;
}

std::string Socket::missing(const char *what, const Received &received, std::size_t total) const
{
    // For example, 3 bytes of an 8-byte header give " (3 of 8 bytes came)".
    const std::string came = " (" + std::to_string(received.count) + " of " + std::to_string(total) + " bytes came)";
    const std::string of = std::string(what);
    switch (received.ending) {
    case Ending::Done:
        break;
    case Ending::Closed:
        // The special sentence is only for an answer header of which no byte came.
        return received.count == 0 && of == "answer header" ? "The server closed the connection instead of answering."
                                                            : "The server closed the connection in the middle of the "
                                                                  + of + came + ".";
    case Ending::Idle:
        return received.count == 0 && of == "answer header"
                   ? "The server sent no answer within " + std::to_string(idleTimeoutMs) + " ms."
                   : "The server stopped sending in the middle of the " + of + came + ".";
    case Ending::Deadline:
        return "The " + of + " did not arrive whole within " + std::to_string(m_deadlineMs) + " ms" + came + ".";
    case Ending::Failed:
        return "The connection failed during the " + of + ": " + std::strerror(received.error) + ".";
    }
    // Done is not a failure, so it gives an empty sentence.
    return std::string();
}

bool Socket::readMsg(Protocole::BinMessage &message, int handle)
{
    // Cleared first so any failed read leaves the message empty.
    message.clear();
    m_failure.clear();
    if (m_handle < 0 || m_kind == NO_KIND) {
        qCInfo(lcNetwork).noquote().nospace() << "Socket not connected.";
        m_failure = "The socket is not connected.";
        return false;
    }
    if (m_kind != STREAM)
        return false;
    const int h = handle >= 0 ? handle : m_handle;
    // The whole message, header and payload, comes within one deadline.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_deadlineMs);

    // Each header field may arrive in several segments.
    std::uint8_t head[8];
    Received r = receive(h, head, 4, 4, deadline);
    if (r.count != 4) {
        // The logged size is the bytes received, 0 when the peer closed before sending any, and -1
        // otherwise.
        const long shown = r.count > 0 ? long(r.count) : r.ending == Ending::Closed ? 0 : -1;
        qCInfo(lcNetwork).noquote().nospace() << "Error size:" << shown;
        qCInfo(lcNetwork).noquote().nospace() << "Error code:" << r.error;
        m_failure = missing("answer header", r, 8);
        return false;
    }
    const std::uint64_t length = Protocole::readBigEndian32(head);
    r = receive(h, head + 4, 4, 4, deadline);
    if (r.count != 4) {
        qCInfo(lcNetwork).noquote().nospace() << "Error code:" << (r.count > 0 ? long(r.count) : r.ending == Ending::Closed ? 0 : -1);
        // The 4 length bytes already read are added so the sentence counts the whole header: 2
        // code bytes give "6 of 8 bytes came".
        r.count += 4;
        m_failure = missing("answer header", r, 8);
        return false;
    }
    const std::uint64_t code = Protocole::readBigEndian32(head + 4);

    // A declared length is a claim of the peer: refuse it before allocating.
    if (length > maxPayload) {
        // For example, a declared length of 104857600 exceeds maxPayload's 67108864 and is refused
        // with nothing allocated.
        qCInfo(lcNetwork).noquote().nospace() << "Error size:" << length;
        m_failure = "The server announced an answer of " + std::to_string(length) + " bytes, more than the "
                    + std::to_string(maxPayload) + " allowed.";
        return false;
    }
    Protocole::Bytes buffer;
    try {
        // Allocation may still fail below maxPayload; bad_alloc is caught and becomes the failure
        // sentence.
        buffer.resize(std::size_t(length));
    } catch (const std::bad_alloc &) {
        qCInfo(lcNetwork).noquote().nospace() << "Error size:" << length;
        m_failure = "There is no memory for an answer of " + std::to_string(length) + " bytes.";
        return false;
    }
    // The payload comes in receives of at most readPiece bytes, all within the deadline fixed at
    // the start of the header.
    r = receive(h, buffer.data(), buffer.size(), readPiece, deadline);
    if (r.count < length) {
        m_failure = missing("answer", r, std::size_t(length));
        return false;
    }
    // The result is whatever isComplete reports for the stored code and payload.
    message.setContent(code, std::move(buffer));
    return message.isComplete();
}
