#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IpAddress;

// The operating-system side of the socket transport (POSIX sockets). The
// transport above it only sees these calls and their neutral results.
namespace NetLayer {

// How a connect ended.
enum class ConnectResult { Connected, InProgress, AlreadyConnected, TimedOut, Refused, Other };

struct Readiness
{
    bool readable = false;
    bool writable = false; // writable without a pending error
    int count = 0;         // > 0 ready, 0 time-out, < 0 failure
};

// Makes sure a peer that closed its end cannot end the process with SIGPIPE.
void ignoreBrokenPipe();

// A socket of the address version (1 IPv4, 2 IPv6): kind 2 TCP, 1 UDP. -1 on failure.
int openSocket(int version, int kind);
// Receive and send time-outs, milliseconds.
bool setTimeouts(int handle, int ms);
bool setNonBlocking(int handle, bool nonBlocking);
// connect() to the address; `error` receives the system error number.
ConnectResult connectTo(int handle, const IpAddress &address, bool nonBlocking, int &error);
// Waits until the socket is readable, writable or in error; ms 0 waits without limit.
Readiness waitReady(int handle, int ms);
// Waits until the socket can be read (or written, with `write`) without
// blocking, at most ms: > 0 ready (or the peer closed), 0 time-out, < 0 failure.
int waitFor(int handle, bool write, int ms);
// One send; the count sent or -1.
long sendBytes(int handle, const std::uint8_t *data, std::size_t size);
// One receive of at most `size` bytes; the count, 0 when the peer closed, -1 on failure.
long receiveBytes(int handle, std::uint8_t *data, std::size_t size);
// Bytes that can be read now without waiting (drops nothing).
long pendingBytes(int handle);
// Shutdown in both directions: a receive blocked on the socket returns at once.
void shutdownBoth(int handle);
// Shutdown in both directions, then close.
void closeSocket(int handle);
// The error number of the last failed call on this thread.
int lastError();

// Gateway addresses of the kernel's routing table as address text (inet_ntop),
// in table order: version 1 from "/proc/net/route", 2 from "/proc/net/ipv6_route".
std::vector<std::string> gateways(int version);
// The same from the text of such a table (kept apart so it can be checked).
std::vector<std::string> gatewaysFromTable(int version, const std::string &table);

} // namespace NetLayer
