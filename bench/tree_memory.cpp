// Runs a command in a directory and prints its wall time in seconds, the
// peak of the summed resident memory (RSS) and proportional memory (PSS) of
// the command and all its descendants in KiB, the most processes it had at
// once, how many of them were named NAME at most, how many were still
// there after the command ended, its exit status, and the peak RSS of its
// largest process in KiB, as the kernel counts it:
//
//   tree_memory [-c NAME] DIR COMMAND [ARG...]
//
// A player is many processes (pvbatch and its X server, or mpiexec and its
// ranks, and ffmpeg): wait4's peak is only the largest one, so the tree is
// sampled from /proc every 20 ms instead. RSS counts the shared
// libraries once in every process; PSS shares them out, so its sum is what
// the machine really gives the run. This program is the subreaper of the
// command, so that a descendant whose parent ends (a daemon that forks
// away) is still found under it. The samples miss the peak of a run of a
// few tens of milliseconds; the kernel's figure of the largest process
// does not. Between samples the command's end is waited for, so that the
// wall time is not rounded up to the next sample.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Process {
    pid_t parent = 0;
    std::string name;
};

std::string read_text(const std::string &path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return text;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

// Every process on the machine with its parent. The name in /proc/PID/stat
// is in parentheses and may hold both spaces and parentheses: the fields
// after it start behind the last ')'.
std::map<pid_t, Process> processes() {
    std::map<pid_t, Process> all;
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr) {
        return all;
    }
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) {
            continue;
        }
        const std::string stat = read_text("/proc/" + std::string(entry->d_name) + "/stat");
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
            continue;
        }
        Process p;
        p.name = stat.substr(open + 1, close - open - 1);
        p.parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4)); // past ") S "
        all[static_cast<pid_t>(pid)] = p;
    }
    ::closedir(proc);
    return all;
}

std::vector<pid_t> descendants(const std::map<pid_t, Process> &all, pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto &[pid, p] : all) {
        children.emplace(p.parent, pid);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        const auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            found.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return found;
}

long field_kib(const std::string &text, const char *name) {
    const size_t at = text.find(name);
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + std::strlen(name));
}

struct Sample {
    long rss = 0; // KiB
    long pss = 0;
    long count = 0;
    long named = 0;
};

Sample sample(const char *name) {
    const auto all = processes();
    Sample s;
    for (const pid_t pid : descendants(all, ::getpid())) {
        // A zombie has no memory left and an empty rollup.
        const std::string rollup = read_text("/proc/" + std::to_string(pid) + "/smaps_rollup");
        s.rss += field_kib(rollup, "\nRss:");
        s.pss += field_kib(rollup, "\nPss:");
        ++s.count;
        const std::string &comm = all.at(pid).name;
        if (name != nullptr && comm.compare(0, std::strlen(name), name) == 0) {
            ++s.named;
        }
    }
    return s;
}

void reap_orphans() {
    int status;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
}

} // namespace

int main(int argc, char **argv) {
    int first = 1;
    const char *name = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "-c") == 0) {
        name = argv[2];
        first = 3;
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: tree_memory [-c NAME] DIR COMMAND [ARG...]\n");
        return 2;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (::chdir(argv[first]) != 0) {
            ::_exit(125);
        }
        ::execvp(argv[first + 1], argv + first + 1);
        ::_exit(126);
    }
    // Where the kernel has no pidfd (before Linux 5.3), a plain sleep.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    Sample peak;
    int status = 0;
    for (;;) {
        const Sample s = sample(name);
        peak.rss = std::max(peak.rss, s.rss);
        peak.pss = std::max(peak.pss, s.pss);
        peak.count = std::max(peak.count, s.count);
        peak.named = std::max(peak.named, s.named);
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            break;
        }
        reap_orphans();
        if (pidfd >= 0) {
            pollfd ended{pidfd, POLLIN, 0};
            ::poll(&ended, 1, 20);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (pidfd >= 0) {
        ::close(pidfd);
    }

    // What the command left running: given a second to end, then counted
    // and left alone.
    long left = 0;
    for (int i = 0; i < 50; ++i) {
        reap_orphans();
        left = static_cast<long>(descendants(processes(), ::getpid()).size());
        if (left == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reap_orphans();
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("%.3f %ld %ld %ld %ld %ld %d %ld\n", wall.count(), peak.rss, peak.pss, peak.count,
                peak.named, left, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                usage.ru_maxrss);
    return 0;
}
