// The C library entry points the emulation takes over. Each one hands an
// emulated node or handle to the emulation and everything else to the C
// library, found behind this library with dlsym(RTLD_NEXT).
#include "emulatorhooks.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace V4l2Emulation {

namespace {

// Looks a symbol up with RTLD_NEXT, which skips this library and finds the next definition in
// lookup order, normally the C library's.
template <typename F> F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char *, int, ...);
using OpenAtFn = int (*)(int, const char *, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using MmapFn = void *(*)(void *, size_t, int, int, int, off_t);
using MunmapFn = int (*)(void *, size_t);
using PollFn = int (*)(struct pollfd *, nfds_t, int);
using PollChkFn = int (*)(struct pollfd *, nfds_t, int, size_t);

// O_TMPFILE contains the O_DIRECTORY bits, so it is compared in full; a bitwise test would also
// match a plain O_DIRECTORY.
bool hasMode(int flags)
{
    // The mode argument is passed only with these flags, so it is read from the variable arguments
    // only then.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

namespace Real {

int open(const char *path, int flags, mode_t mode)
{
    // Resolved once on first call; the function-local static makes that lookup thread-safe.
    static const OpenFn f = next<OpenFn>("open");
    return f(path, flags, mode);
}

int close(int fd)
{
    static const CloseFn f = next<CloseFn>("close");
    return f(fd);
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    static const MmapFn f = next<MmapFn>("mmap");
    return f(addr, length, prot, flags, fd, offset);
}

int munmap(void *addr, size_t length)
{
    static const MunmapFn f = next<MunmapFn>("munmap");
    return f(addr, length);
}

int poll(struct pollfd *fds, nfds_t count, int timeout)
{
    static const PollFn f = next<PollFn>("poll");
    return f(fds, count, timeout);
}

} // namespace Real

} // namespace V4l2Emulation

using namespace V4l2Emulation;

extern "C" {

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    // Reading a mode argument that was never passed would be undefined, hence the flag check
    // before va_arg.
    if (hasMode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    int fd;
    // The relaxed counter check is a fast path: while no emulated node, handle or mapping exists,
    // no lookup runs.
    if (Hooks::inUse.load(std::memory_order_relaxed) && Hooks::open(path, flags, &fd))
        return fd;
    return Real::open(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (hasMode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    int fd;
    if (Hooks::inUse.load(std::memory_order_relaxed) && Hooks::open(path, flags, &fd))
        return fd;
    static const OpenFn f = next<OpenFn>("open64");
    return f(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (hasMode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    int fd;
    // Only paths that canonical() resolves the same way are offered to the emulation: an absolute
    // path, or one relative to the working directory. A path relative to another directory goes
    // straight to the C library.
    if (Hooks::inUse.load(std::memory_order_relaxed) && (dirfd == AT_FDCWD || path[0] == '/') &&
        Hooks::open(path, flags, &fd))
        return fd;
    static const OpenAtFn f = next<OpenAtFn>("openat");
    return f(dirfd, path, flags, mode);
}

int close(int fd)
{
    int result;
    if (Hooks::inUse.load(std::memory_order_relaxed) && Hooks::close(fd, &result))
        return result;
    return Real::close(fd);
}

int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    // Every V4L2 request passes one pointer argument, so exactly one is read and handed on
    // unchanged.
    void *arg = va_arg(args, void *);
    va_end(args);
    int result;
    if (Hooks::inUse.load(std::memory_order_relaxed) && Hooks::ioctl(fd, request, arg, &result))
        return result;
    static const IoctlFn f = next<IoctlFn>("ioctl");
    return f(fd, request, arg);
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) noexcept
{
    void *result;
    // Anonymous mappings pass fd -1 and skip the lookup; an emulated handle's mapping is backed by
    // its camera's memfd instead.
    if (fd >= 0 && Hooks::inUse.load(std::memory_order_relaxed) &&
        Hooks::mmap(addr, length, prot, flags, fd, offset, &result))
        return result;
    return Real::mmap(addr, length, prot, flags, fd, offset);
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off64_t offset) noexcept
{
    // Funnels into mmap above; the offset is narrowed to off_t.
    return mmap(addr, length, prot, flags, fd, off_t(offset));
}

int munmap(void *addr, size_t length) noexcept
{
    // The emulation is told first so it can drop its record of the address; the real unmapping
    // happens either way.
    if (Hooks::inUse.load(std::memory_order_relaxed))
        Hooks::unmapping(addr);
    return Real::munmap(addr, length);
}

int poll(struct pollfd *fds, nfds_t count, int timeout)
{
    int result;
    if (Hooks::inUse.load(std::memory_order_relaxed) && Hooks::poll(fds, count, timeout, &result))
        return result;
    return Real::poll(fds, count, timeout);
}

// What poll() becomes with _FORTIFY_SOURCE.
int __poll_chk(struct pollfd *fds, nfds_t count, int timeout, size_t size)
{
    // Same split as poll; the fortified variant is resolved separately so that its size check
    // stays with the C library.
    int result;
    if (Hooks::inUse.load(std::memory_order_relaxed) && Hooks::poll(fds, count, timeout, &result))
        return result;
    static const PollChkFn f = next<PollChkFn>("__poll_chk");
    return f(fds, count, timeout, size);
}

} // extern "C"
