// Runs a command with a file on its standard input through a pipe, fed as
// klipro-play feeds its ffmpeg: the pipe widened to 1 MiB, written a MiB
// at a time by one process. A shell's cat | would give the default pipe
// of 64 KiB, whose many small reads ffmpeg pays for on large pictures.
//
//   pipe_feed FILE COMMAND [ARG...]
//
// Exits with the command's status (128 + the signal that ended it).

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pipe_feed FILE COMMAND [ARG...]\n");
        return 2;
    }
    const int file = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    int pipe[2];
    if (file < 0 || ::pipe2(pipe, O_CLOEXEC) != 0) {
        std::perror("pipe_feed");
        return 2;
    }
    constexpr int kPipeBytes = 1 << 20;
    ::fcntl(pipe[1], F_SETPIPE_SZ, kPipeBytes);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(pipe[0], 0) < 0) {
            ::_exit(126);
        }
        ::execvp(argv[2], argv + 2);
        ::_exit(127);
    }
    ::close(pipe[0]);
    // A command that stops reading ends the feeding, not this program.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<char> buffer(kPipeBytes);
    for (;;) {
        const ssize_t got = ::read(file, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = ::write(pipe[1], buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                break;
            }
            done += put;
        }
        if (done < got) {
            break;
        }
    }
    ::close(pipe[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
