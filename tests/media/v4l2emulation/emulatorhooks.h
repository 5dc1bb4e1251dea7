#pragma once

// Between the C library entry points this library takes over and the
// emulation behind them. Each hook answers true when the call was for an
// emulated node or handle and fills in its result (errno set on failure).

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>

namespace V4l2Emulation {

namespace Hooks {

// Emulated nodes, handles and mappings in existence: nothing to look up
// while it is 0.
extern std::atomic<int> inUse;

bool open(const char *path, int flags, int *fd);
bool close(int fd, int *result);
bool ioctl(int fd, unsigned long request, void *arg, int *result);
bool mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset, void **result);
// Called before every munmap.
void unmapping(void *addr);
bool poll(struct pollfd *fds, nfds_t count, int timeout, int *result);

} // namespace Hooks

// The C library's own functions.
namespace Real {

int open(const char *path, int flags, mode_t mode);
int close(int fd);
void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
int munmap(void *addr, size_t length);
int poll(struct pollfd *fds, nfds_t count, int timeout);

} // namespace Real

} // namespace V4l2Emulation
