/*
 * Wraps POSIX socket calls so the transport above sees only handles, enums and counts: a socket is
 * opened, given time-outs and a blocking mode, connected with connectTo, then polled with
 * waitReady or waitFor before each sendBytes or receiveBytes. Waits and transfers retry on EINTR,
 * and errno is rewritten so that a time-out reads as ETIMEDOUT whether it came from poll or from a
 * blocking socket's receive time-out. The routing-table readers turn the kernel's /proc route
 * tables into gateway address text.
 */
#include "network/netlayer.h"

#include "network/ipaddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NetLayer {

void ignoreBrokenPipe()
{
    // Every send also passes MSG_NOSIGNAL; this covers writes made elsewhere.
    std::signal(SIGPIPE, SIG_IGN);
}

int openSocket(int version, int kind)
{
    // Any version other than V4 is treated as IPv6.
    const int family = version == IpAddress::V4 ? AF_INET : AF_INET6;
    // Any kind other than 2 opens a datagram socket.
    const int handle = kind == 2 ? ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)
                                 : ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle >= 0 && kind == 2) {
        // Requests are tiny and answered at once: don't hold them back.
        const int one = 1;
        ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return handle;
}

bool setTimeouts(int handle, int ms)
{
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    // The receive option is set first; if it fails, the send option is not tried and the result is
    // false.
    return ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0
        && ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool setNonBlocking(int handle, bool nonBlocking)
{
    // The current flags are read first so that only O_NONBLOCK changes and every other status flag
    // is kept.
    const int flags = ::fcntl(handle, F_GETFL, 0);
    if (flags < 0)
        return false;
    return ::fcntl(handle, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

ConnectResult connectTo(int handle, const IpAddress &address, bool nonBlocking, int &error)
{
    // The copies below take 4 bytes for IPv4 and 16 otherwise, so toBytes must return at least
    // that many; the address bytes are copied unchanged while the port is put into network order.
    const std::vector<std::uint8_t> bytes = address.toBytes();
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (address.version() == IpAddress::V4) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(quint16(address.port()));
        std::memcpy(&in->sin_addr, bytes.data(), 4);
        size = sizeof(sockaddr_in);
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(quint16(address.port()));
        in6->sin6_flowinfo = 0;
        in6->sin6_scope_id = 0;
        std::memcpy(&in6->sin6_addr, bytes.data(), 16);
        size = sizeof(sockaddr_in6);
    }
    int rc;
    // Only a blocking connect is retried after EINTR; an interrupted non-blocking one falls to the
    // default case and is reported as Other.
    do {
        rc = ::connect(handle, reinterpret_cast<sockaddr *>(&storage), size);
    } while (rc != 0 && errno == EINTR && !nonBlocking);
    if (rc == 0) {
        error = 0;
        return ConnectResult::Connected;
    }
    // errno is saved at once, before any later call can overwrite it.
    error = errno;
    switch (error) {
    case EINPROGRESS:
    case EAGAIN:
        // A blocking connect only stops "in progress" when its send time-out ran out.
        return nonBlocking ? ConnectResult::InProgress : ConnectResult::TimedOut;
    case EISCONN:
        return ConnectResult::AlreadyConnected;
    case ETIMEDOUT:
        return ConnectResult::TimedOut;
    case ECONNREFUSED:
        return ConnectResult::Refused;
    default:
        return ConnectResult::Other;
    }
}

Readiness waitReady(int handle, int ms)
{
    Readiness r;
    pollfd fd{};
    fd.fd = handle;
    fd.events = POLLIN | POLLOUT;
    // Any ms of zero or below becomes -1, which makes poll wait without limit.
    r.count = ::poll(&fd, 1, ms > 0 ? ms : -1);
    if (r.count > 0) {
        int pending = 0;
        socklen_t length = sizeof pending;
        // POLLOUT alone does not prove a connect succeeded: a refused non-blocking connect also
        // turns writable, so a pending SO_ERROR or POLLERR/POLLNVAL withholds writable.
        const bool failed = (fd.revents & (POLLERR | POLLNVAL))
            || (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0);
        // POLLHUP counts as readable so a reader wakes up when the peer closes and then sees
        // receiveBytes return 0.
        r.readable = fd.revents & (POLLIN | POLLHUP);
        r.writable = (fd.revents & POLLOUT) && !failed;
    }
    return r;
}

int waitFor(int handle, bool write, int ms)
{
    pollfd fd{};
    fd.fd = handle;
    fd.events = write ? POLLOUT : POLLIN;
    int rc;
    do {
        // A negative ms becomes 0, so poll returns at once; each EINTR retry waits the full ms
        // again.
        rc = ::poll(&fd, 1, std::max(ms, 0));
    } while (rc < 0 && errno == EINTR);
    // A time-out leaves errno untouched in poll, so ETIMEDOUT is set for lastError to report.
    if (rc == 0)
        errno = ETIMEDOUT;
    return rc;
}

long sendBytes(int handle, const std::uint8_t *data, std::size_t size)
{
    long rc;
    do {
        rc = ::send(handle, data, size, MSG_NOSIGNAL);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

long receiveBytes(int handle, std::uint8_t *data, std::size_t size)
{
    long rc;
    do {
        rc = ::recv(handle, data, size, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0)
        errno = 0; // the peer closed its end: no error of ours
    // A blocking socket only says "would block" when its receive time-out ran out.
    if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !(::fcntl(handle, F_GETFL, 0) & O_NONBLOCK))
        errno = ETIMEDOUT;
    return rc;
}

long pendingBytes(int handle)
{
    int n = 0;
    // FIONREAD only counts what is queued; nothing is consumed. -1 when the ioctl fails.
    return ::ioctl(handle, FIONREAD, &n) == 0 ? n : -1;
}

void shutdownBoth(int handle)
{
    // A negative handle is ignored.
    if (handle >= 0)
        ::shutdown(handle, SHUT_RDWR);
}

void closeSocket(int handle)
{
    // A negative handle is ignored, so closing an unopened socket is harmless.
    if (handle < 0)
        return;
    ::shutdown(handle, SHUT_RDWR);
    ::close(handle);
}

int lastError()
{
    // Must be called right after the failing call, before anything else can change errno.
    return errno;
}

namespace {

std::uint8_t hexByte(const std::string &text, std::size_t at)
{
    // Two hex digits from `at`: "c0a8" at 2 gives 0xa8. stoul throws on bad text, which
    // gatewaysFromTable catches.
    return std::uint8_t(std::stoul(text.substr(at, 2), nullptr, 16));
}

std::string addressText(int family, const std::vector<std::uint8_t> &bytes)
{
    char text[INET6_ADDRSTRLEN] = {};
    // The buffer fits either family; a conversion failure gives an empty string.
    return ::inet_ntop(family, bytes.data(), text, sizeof text) ? std::string(text) : std::string();
}

} // namespace

std::vector<std::string> gatewaysFromTable(int version, const std::string &table)
{
    std::vector<std::string> found;
    std::istringstream in(table);
    std::string line;
    constexpr unsigned long routeGateway = 0x2; // RTF_GATEWAY
    try {
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            if (version == IpAddress::V4) {
                // Iface Destination Gateway Flags ...; addresses in host (little-endian) hex.
                std::string iface, destination, gateway, flags;
                // Skips the header line (first field "Iface") and any line whose gateway is not
                // exactly 8 hex digits.
                if (!(fields >> iface >> destination >> gateway >> flags) || iface == "Iface" || gateway.size() != 8)
                    continue;
                if (!(std::stoul(flags, nullptr, 16) & routeGateway))
                    continue;
                // The text is the 32-bit value in host order, so bytes are taken lowest first:
                // "04030201" gives the bytes 01 02 03 04 in that order.
                const std::uint32_t raw = std::uint32_t(std::stoul(gateway, nullptr, 16));
                std::vector<std::uint8_t> bytes{std::uint8_t(raw), std::uint8_t(raw >> 8), std::uint8_t(raw >> 16),
                                                std::uint8_t(raw >> 24)};
                // An all-zero IPv4 gateway is left out.
                if (raw != 0)
                    found.push_back(addressText(AF_INET, bytes));
            } else {
                // dest plen src plen next-hop metric refcnt use flags iface; next hop in network order hex.
                std::string destination, destinationLength, source, sourceLength, nextHop, metric, refs, use, flags;
                // A line needs all nine fields and a 32-digit next hop; any other line is skipped.
                if (!(fields >> destination >> destinationLength >> source >> sourceLength >> nextHop >> metric >> refs
                      >> use >> flags)
                    || nextHop.size() != 32)
                    continue;
                if (!(std::stoul(flags, nullptr, 16) & routeGateway))
                    continue;
                std::vector<std::uint8_t> bytes;
                // Sixteen bytes, two hex digits each, already in network order, so no reversal is
                // done.
                for (std::size_t i = 0; i < 32; i += 2)
                    bytes.push_back(hexByte(nextHop, i));
                found.push_back(addressText(AF_INET6, bytes));
            }
        }
    } catch (const std::exception &) {
        // A line we cannot read ends the walk with what was found so far.
    }
    return found;
}

std::vector<std::string> gateways(int version)
{
    // A table that cannot be opened gives an empty list.
    std::ifstream file(version == IpAddress::V4 ? "/proc/net/route" : "/proc/net/ipv6_route");
    if (!file)
        return {};
    // The whole file is read into text first so that parsing goes through gatewaysFromTable alone.
    std::stringstream text;
    text << file.rdbuf();
    return gatewaysFromTable(version, text.str());
}

} // namespace NetLayer
