// Preloaded into a program under test: standard input fails with EIO once the number of bytes
// in FSK_FAULT_READ_AFTER has been read, as a disk or device error would after some data.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern "C" ssize_t read(int fd, void* buf, size_t count) {
    using ReadFn = ssize_t (*)(int, void*, size_t);
    static const ReadFn real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    static const char* const setting = std::getenv("FSK_FAULT_READ_AFTER");
    static const long limit = setting ? std::atol(setting) : -1;
    static long delivered = 0;
    if (fd != STDIN_FILENO || limit < 0) {
        return real(fd, buf, count);
    }
    if (delivered >= limit) {
        errno = EIO;
        return -1;
    }
    const ssize_t n =
        real(fd, buf, std::min<size_t>(count, static_cast<size_t>(limit - delivered)));
    if (n > 0) {
        delivered += n;
    }
    return n;
}
