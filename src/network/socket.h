#pragma once

#include "network/ipaddress.h"

#include <QSharedPointer>

#include <chrono>
#include <cstddef>
#include <string>

namespace Protocole {
class BinMessage;
}

// A client connection to one address, carrying one whole message at a time.
// Made only through connectTo(); the last owner closes it. No lock of its
// own: a caller that shares it across threads serialises its exchanges.
class Socket
{
public:
    enum Kind : int { NO_KIND = 0, DATAGRAM = 1, STREAM = 2 };
    // Largest payload a read accepts (any real JPEG frame is far below).
    static constexpr std::size_t maxPayload = std::size_t(64) << 20;
    // Bytes asked for by each payload receive.
    static constexpr std::size_t readPiece = 1024;
    // Longest wait for the next bytes of a message (the receive time-out), ms.
    static constexpr int idleTimeoutMs = 1000;
    // Longest time one whole message may take to go out or to come in, ms:
    // a peer that trickles its bytes holds a caller no longer than this.
    static constexpr int messageDeadlineMs = 5000;

    struct Readiness
    {
        bool readable = false;
        bool writable = false;
        int count = 0; // > 0 ready, 0 time-out, < 0 failure
    };

    explicit Socket(const IpAddress &address);
    virtual ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // Creates the system socket (kind 2 TCP, 1 UDP); false for an invalid or null address.
    bool openSocket(int kind, int mode);
    // Opens and connects; mode 1 is a non-blocking connect that waits 30 ms.
    virtual bool connectSocket(int kind, int mode);
    // Waits for the socket (own one when handle < 0); timeoutMs 0 waits without limit.
    Readiness waitReady(int timeoutMs, int handle = -1) const;
    // Sends one message whole; true when every byte went out.
    bool sendMsg(const Protocole::BinMessage &message, int handle = -1);
    // Receives one whole message (cleared first); false on any failure.
    bool readMsg(Protocole::BinMessage &message, int handle = -1);

    // The deadline of every later message (ms, at least the receive time-out).
    void setMessageDeadline(int ms);
    int messageDeadline() const { return m_deadlineMs; }
    // What went wrong with the last send or read, in one sentence; empty after a success.
    const std::string &failure() const { return m_failure; }
    // Bytes that arrived and were not read yet (asked for by nobody when no
    // answer is owed); -1 when that cannot be known.
    long unreadBytes() const;

    // Ends both directions of the connection without closing the handle:
    // a read or send in progress on another thread fails at once.
    void interrupt();

    const IpAddress &address() const { return m_address; }
    int handle() const { return m_handle; }
    int kind() const { return m_kind; }
    int mode() const { return m_mode; }

private:
    using Clock = std::chrono::steady_clock;
    // How receiving a block ended.
    enum class Ending { Done, Closed, Idle, Deadline, Failed };
    struct Received
    {
        std::size_t count = 0;
        Ending ending = Ending::Done;
        int error = 0; // the system error number when it did not end Done
    };
    // Receives `size` bytes in receives of at most `piece` bytes, until they
    // are in, the peer closes, nothing comes for idleTimeoutMs, a receive
    // fails or the deadline passes.
    Received receive(int handle, std::uint8_t *data, std::size_t size, std::size_t piece,
                     Clock::time_point deadline) const;
    // The sentence for a block of `total` bytes that did not come whole.
    std::string missing(const char *what, const Received &received, std::size_t total) const;

    IpAddress m_address;
    int m_handle = -1;
    int m_kind = NO_KIND;
    int m_mode = 0;
    int m_family = 0;
    int m_deadlineMs = messageDeadlineMs;
    std::string m_failure;
};

// Starts the socket layer once: sets the flag and returns it.
bool startNetwork(bool &networkReady);
// A connected socket, or null (with the reason on standard output).
QSharedPointer<Socket> connectTo(bool networkReady, int kind, int mode, const IpAddress &address);
