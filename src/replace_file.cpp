#include "replace_file.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The permissions the new file is to have: those of the file it replaces, as
// when a file is cut and rewritten; for a new file, those of a plain create.
bool keep_permissions(int fd, const std::string &target) {
    struct stat old;
    if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        return true;
    }
    return ::fchmod(fd, old.st_mode & 0777) == 0;
}

// The file a plain open of `name` would write: through symbolic links to
// their final target, which need not exist yet. Empty after too many links.
std::string final_target(const std::string &name) {
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link;
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            return path;
        }
        std::string target(static_cast<std::size_t>(link.st_size) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            return path; // changed under us: let the open below decide
        }
        target.resize(static_cast<std::size_t>(n));
        const std::size_t slash = path.rfind('/');
        path = target.front() == '/' || slash == std::string::npos
                   ? target
                   : path.substr(0, slash + 1) + target;
    }
    return {};
}

// Refuses what a plain open for writing would refuse (a file the user may
// not write, a directory), without cutting the file. A FIFO with no reader
// is refused too, where a plain open would wait for one forever.
bool writable(const std::string &target) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == ENOENT;
}

// The temporary file's name for the signal handler. A handler can reach
// nothing else; it is set and cleared only while those signals are blocked.
const char *volatile temporary_for_signals = nullptr;

constexpr int kCleanUpSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporary_and_die(int signal) {
    if (const char *name = temporary_for_signals) {
        ::unlink(name);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

sigset_t block_clean_up_signals() {
    sigset_t blocked, old;
    sigemptyset(&blocked);
    for (int signal : kCleanUpSignals) {
        sigaddset(&blocked, signal);
    }
    sigprocmask(SIG_BLOCK, &blocked, &old);
    return old;
}

// Creates a new file beside `target` that nobody else can have opened; from
// then until it is renamed or removed, SIGINT, SIGTERM or SIGHUP remove it.
// Its name is the file's own, hidden, with the process and an attempt number.
int create_temporary(const std::string &name, const std::string &target, std::string &temporary) {
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string own_name = name.substr(name.rfind('/') + 1);
    const std::string base = directory + "." + own_name + "." + std::to_string(::getpid()) + ".";
    struct sigaction clean_up {};
    clean_up.sa_handler = remove_temporary_and_die;
    for (int signal : kCleanUpSignals) {
        struct sigaction old;
        // A signal ignored by whoever started klipro stays ignored.
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            ::sigaction(signal, &clean_up, nullptr);
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = base + std::to_string(attempt);
        const sigset_t old = block_clean_up_signals();
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int error = errno;
        if (fd >= 0) {
            temporary_for_signals = temporary.c_str();
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (fd >= 0 || error != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Renames or removes the temporary file, out of the signal handler's way.
bool finish_temporary(const std::string &temporary, const std::string &target, bool keep) {
    const sigset_t old = block_clean_up_signals();
    const bool renamed = keep && std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!renamed) {
        ::unlink(temporary.c_str());
    }
    temporary_for_signals = nullptr;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return renamed;
}

} // namespace

ReplaceStatus replace_file(const std::string &name, const std::function<bool(std::FILE *)> &write) {
    const std::string target = final_target(name);
    if (target.empty() || !writable(target)) {
        return ReplaceStatus::open_failed;
    }
    std::string temporary;
    int fd = create_temporary(name, target, temporary);
    if (fd < 0) {
        return ReplaceStatus::open_failed;
    }
    bool ok = keep_permissions(fd, target);
    std::FILE *out = ::fdopen(fd, "w");
    if (out == nullptr) {
        ::close(fd);
        ok = false;
    } else {
        ok = write(out) && ok;
        ok = std::fflush(out) == 0 && ok;
        ok = std::fclose(out) == 0 && ok;
    }
    return finish_temporary(temporary, target, ok) ? ReplaceStatus::ok
                                                   : ReplaceStatus::write_failed;
}
