#pragma once

// Test support: frame servers on 127.0.0.1 that behave as a script says
// (well or badly), and a capture of standard output. Everything here is
// bounded in time: reads wait with time-outs and the destructor unblocks
// and joins every thread.

#include "frameserver/frameserver.h"
#include "network/binmessage.h"
#include "network/ipaddress.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>

#include <algorithm>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing {

// One connection as the script sees it.
class Peer
{
public:
    explicit Peer(int fd) : m_fd(fd)
    {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    int fd() const { return m_fd; }

    // Reads exactly n bytes within timeoutMs; false on time-out or close.
    bool readExactly(std::uint8_t *data, size_t n, int timeoutMs = 2000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t got = 0;
        while (got < n) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                return false;
            const long r = ::recv(m_fd, data + got, n - got, 0);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return true;
    }
    // One request: its code, or 0 on time-out or close; the payload in `payload`.
    std::uint32_t readRequest(std::string *payload = nullptr, int timeoutMs = 2000)
    {
        std::uint8_t head[8];
        if (!readExactly(head, 8, timeoutMs))
            return 0;
        const std::uint32_t length = Protocole::readBigEndian32(head);
        std::string body(length, '\0');
        if (length && !readExactly(reinterpret_cast<std::uint8_t *>(&body[0]), length, timeoutMs))
            return 0;
        if (payload)
            *payload = body;
        return Protocole::readBigEndian32(head + 4);
    }
    // True when nothing arrives within ms.
    bool silentFor(int ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 0;
    }
    bool send(const void *data, size_t n)
    {
        const auto *bytes = static_cast<const char *>(data);
        while (n > 0) {
            const long r = ::send(m_fd, bytes, n, MSG_NOSIGNAL);
            if (r <= 0)
                return false;
            bytes += r;
            n -= size_t(r);
        }
        return true;
    }
    bool send(const std::string &bytes) { return send(bytes.data(), bytes.size()); }
    // Sends one byte every pauseMs; stops early when the client goes away.
    bool trickle(const std::string &bytes, int pauseMs)
    {
        for (char c : bytes) {
            if (!send(&c, 1) || clientClosed(pauseMs))
                return false;
        }
        return true;
    }
    // Sends `count` copies of `piece` in blocks of about 64 KiB (the server holds no more).
    bool sendRepeated(const std::string &piece, size_t count)
    {
        const size_t perBlock = std::max<size_t>(1, (64u << 10) / std::max<size_t>(1, piece.size()));
        std::string block;
        for (size_t i = 0; i < perBlock; ++i)
            block += piece;
        while (count > 0) {
            const size_t n = std::min(count, perBlock);
            if (!send(block.data(), n * piece.size()))
                return false;
            count -= n;
        }
        return true;
    }
    // True when the client closed its end within ms (what it sent stays unread).
    bool clientClosed(int ms)
    {
        pollfd p{m_fd, POLLRDHUP, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    // Ends the connection with a reset instead of a close once the script returns.
    void resetWhenDone()
    {
        const linger hard{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        m_reset = true;
    }
    bool resets() const { return m_reset; }
    static std::string header(std::uint32_t length, std::uint32_t code)
    {
        std::string h(8, '\0');
        for (int i = 0; i < 4; ++i) {
            h[size_t(i)] = char(length >> (24 - 8 * i));
            h[size_t(4 + i)] = char(code >> (24 - 8 * i));
        }
        return h;
    }
    bool sendMessage(std::uint32_t code, const std::string &payload)
    {
        return send(header(std::uint32_t(payload.size()), code) + payload);
    }

private:
    int m_fd;
    bool m_reset = false;
};

// A server on 127.0.0.1 (an ephemeral port) running `script` for every connection.
class ScriptedServer
{
public:
    using Script = std::function<void(Peer &)>;

    explicit ScriptedServer(Script script) : m_script(std::move(script))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t size = sizeof a;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listener, 8) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &size) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~ScriptedServer()
    {
        m_stop = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (int fd : m_fds)
                if (fd >= 0)
                    ::shutdown(fd, SHUT_RDWR);
        }
        for (auto &t : m_threads)
            t.join();
        for (int fd : m_fds)
            if (fd >= 0)
                ::close(fd);
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    IpAddress address() const
    {
        IpAddress a;
        a.parse(QStringLiteral("127.0.0.1:%1").arg(m_port));
        return a;
    }
    int connections() const { return m_connections.load(); }
    // Set by scripts to report what they saw.
    std::atomic<int> flag{0};

private:
    void acceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++m_connections;
            std::lock_guard<std::mutex> lock(m_lock);
            m_fds.push_back(fd);
            const size_t slot = m_fds.size() - 1;
            m_threads.emplace_back([this, fd, slot] {
                Peer peer(fd);
                m_script(peer);
                if (!peer.resets()) {
                    ::shutdown(fd, SHUT_WR);
                    return;
                }
                // A close with linger 0 sends the reset.
                std::lock_guard<std::mutex> closing(m_lock);
                ::close(fd);
                m_fds[slot] = -1;
            });
        }
    }

    Script m_script;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
};

// A frame server on 127.0.0.1 (or ::1) with consecutive free ports, or null.
inline std::unique_ptr<FrameServer> startFrameServer(FrameServer::Options options,
                                                     QHostAddress::SpecialAddress address = QHostAddress::LocalHost)
{
    options.address = QHostAddress(address);
    for (int attempt = 0; attempt < 30; ++attempt) {
        options.firstPort = quint16(20000 + QRandomGenerator::global()->bounded(40000));
        auto server = std::make_unique<FrameServer>(options);
        if (server->start())
            return server;
    }
    return nullptr;
}

inline IpAddress loopbackAt(int port)
{
    IpAddress a = IpAddress::loopback(IpAddress::V4);
    a.setPort(port);
    return a;
}

// Peak resident memory of this process since the last resetPeak(), in bytes;
// -1 when the system cannot tell.
inline qint64 peakResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() * 1024 : -1;
}

// Starts a new peak at the present resident size; false when the system cannot.
inline bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The network library's log while it lives, one line per message (the
// message trace included); other categories pass on untouched.
class NetworkLogCapture
{
public:
    NetworkLogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("irisel.network.trace.debug=true"));
        s_text = &m_text;
        m_old = qInstallMessageHandler(&NetworkLogCapture::handle);
        s_old = m_old;
    }
    ~NetworkLogCapture()
    {
        qInstallMessageHandler(m_old);
        s_text = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    QString text() const
    {
        QMutexLocker lock(&s_mutex);
        return m_text;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && qstrncmp(context.category, "irisel.network", 14) == 0) {
            QMutexLocker lock(&s_mutex);
            if (s_text)
                *s_text += message + QLatin1Char('\n');
            return;
        }
        if (s_old)
            s_old(type, context, message);
    }

    QString m_text;
    QtMessageHandler m_old = nullptr;
    static inline QString *s_text = nullptr;
    static inline QtMessageHandler s_old = nullptr;
    static inline QMutex s_mutex;
};

} // namespace testing
