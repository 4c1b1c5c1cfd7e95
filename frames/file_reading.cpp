/*
 * Opens, reads and closes files by system calls, with one retry loop behind both block sources and
 * whole-file reads.
 */
#include "file_reading.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

OpenFile::OpenFile(const std::string &path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

OpenFile::~OpenFile() {
    if (fd >= 0) {
        ::close(fd);
    }
}

long read_some(int fd, char *into, std::size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(fd, into, capacity);
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

ByteSource file_source(int fd, const std::atomic<int> *stop) {
    // Captures just the descriptor and the pointer, so the open file and the flag must outlive the
    // source.
    return [fd, stop](char *into, std::size_t capacity) -> long {
        if (stop != nullptr && stop->load(std::memory_order_relaxed) != 0) {
            // Negative because the block reader takes 0 for the end of the file.
            return -1;
        }
        return read_some(fd, into, capacity);
    };
}

int read_whole_file(const std::string &path, std::string &text) {
    const OpenFile file(path);
    if (file.fd < 0) {
        return errno;
    }
    char chunk[64 * 1024];
    for (;;) {
        const long n = read_some(file.fd, chunk, sizeof chunk);
        if (n < 0) {
            // The value is taken before the destructor's close can change errno; `text` keeps the
            // chunks already appended.
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}
