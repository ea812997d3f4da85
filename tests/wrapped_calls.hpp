// The linker's names for the system calls that a test binary replaces with -Wl,--wrap=NAME:
// __wrap_NAME is the binary's own, which the program's calls reach, and __real_NAME the C
// library's, for the calls that the replacement passes on.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __real_write(int fd, const void* buffer, size_t count);
extern "C" int __real_close(int fd);
extern "C" int __real_poll(pollfd* fds, nfds_t count, int timeout);
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count);
extern "C" int __wrap_close(int fd);
extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeout);
