#pragma once

// Frame and macro files read through the system's calls: the one place
// that opens them, retries reads that a signal cut short, and closes them.

#include "block_reader.h"

#include <atomic>
#include <string>

// A file opened for reading, closed when this goes; fd < 0 when it could
// not be opened, errno then saying why.
struct OpenFile {
    int fd;
    explicit OpenFile(const std::string &path);
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile();
};

// read(2), again while a signal interrupts it before anything is read.
long read_some(int fd, char *into, std::size_t capacity);

// The bytes of `fd` from where it stands, as a block reader takes them.
// Where `stop` is given, the source fails, as a read that failed, once it
// is set: a reading that is no longer wanted ends at its next block.
ByteSource file_source(int fd, const std::atomic<int> *stop = nullptr);

// The whole file at `path` appended to `text`: 0, else the errno of the
// failure (EISDIR for a directory).
int read_whole_file(const std::string &path, std::string &text);
