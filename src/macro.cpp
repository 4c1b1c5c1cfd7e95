#include "macro.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kHeader = "#!MC 1000\n$!READDATASET  '";

constexpr std::string_view kTailStart = "'\n"
                                        "READDATAOPTION = NEW\n"
                                        "  RESETSTYLE = YES\n"
                                        "  INCLUDETEXT = NO\n"
                                        "  INCLUDEGEOM = NO\n"
                                        "  INCLUDECUSTOMLABELS = NO\n"
                                        "  VARLOADMODE = BYNAME\n"
                                        "  INITIALPLOTTYPE = CARTESIAN2D  \n"
                                        "  VARNAMELIST = '\"x\" \"y\" \"hustota\" \"v1\" \"v2\" "
                                        "\"tlak\" \"mach\"'\n"
                                        "$!FIELDLAYERS SHOWMESH = NO\n"
                                        "$!FIELDLAYERS SHOWBOUNDARY = NO\n"
                                        "$!GLOBALCONTOUR 1  VAR = ";

constexpr std::string_view kContourStyle = "\n"
                                           "$!CONTOURLEVELS RESETTONICE\n"
                                           "  CONTOURGROUP = 1\n"
                                           "  APPROXNUMVALUES = 15\n"
                                           "$!FIELDLAYERS SHOWCONTOUR = YES\n"
                                           "$!CONTOURLEVELS RESETTONICE\n"
                                           "  CONTOURGROUP = 1\n"
                                           "  APPROXNUMVALUES = 15  \n"
                                           "$!GLOBALCONTOUR 1  "
                                           "COLORMAPFILTER{COLORMAPDISTRIBUTION = CONTINUOUS}\n"
                                           "$!GLOBALCONTOUR 1  LEGEND{SHOW = YES}\n"
                                           "$!GLOBALCONTOUR 1  LEGEND{AUTORESIZE = YES}\n"
                                           "$!GLOBALCONTOUR 1  LEGEND{XYPOS{X = 100}}\n"
                                           "$!GLOBALCONTOUR 1  LEGEND{XYPOS{Y = 50}}\n"
                                           "$!TWODAXIS PRESERVEAXISSCALE = YES\n"
                                           "$!TWODAXIS XDETAIL{RANGEMIN = ";

std::string integer(std::int64_t value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}

bool put(std::FILE *out, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// The permissions the macro is to have: those of the file it replaces, as
// when a file is cut and rewritten; for a new file, those of a plain create.
bool keep_permissions(int fd, const std::string &target) {
    struct stat old;
    if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        return true;
    }
    return ::fchmod(fd, old.st_mode & 0777) == 0;
}

// The file a plain open of klipro.mcr would write: through symbolic links to
// their final target, which need not exist yet. Empty after too many links.
std::string final_target() {
    std::string path = kMacroName;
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
int create_temporary(const std::string &target, std::string &name) {
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base =
        directory + "." + std::string(kMacroName) + "." + integer(::getpid()) + ".";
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
        name = base + integer(attempt);
        const sigset_t old = block_clean_up_signals();
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int error = errno;
        if (fd >= 0) {
            temporary_for_signals = name.c_str();
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (fd >= 0 || error != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Renames or removes the temporary file, out of the signal handler's way.
bool finish_temporary(const std::string &name, const std::string &target, bool keep) {
    const sigset_t old = block_clean_up_signals();
    const bool renamed = keep && std::rename(name.c_str(), target.c_str()) == 0;
    if (!renamed) {
        ::unlink(name.c_str());
    }
    temporary_for_signals = nullptr;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return renamed;
}

} // namespace

std::string fixed6(double value) {
    char text[400]; // DBL_MAX has 309 digits before the point
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

bool write_macro(std::FILE *fw, const Arguments &run, const Extents &extents) {
    bool ok = put(fw, kHeader);
    // 64 bits, so that an `end` of INT32_MAX cannot wrap the loop.
    for (std::int64_t n = run.start; n <= run.end && ok; ++n) {
        ok = put(fw, "\"") && put(fw, frame_name(run.cesta, n)) && put(fw, "\" ");
    }
    const std::string tail =
        std::string(kTailStart) + integer(run.prom + 2) + std::string(kContourStyle) +
        fixed6(extents.xmin) + "}\n$!TWODAXIS XDETAIL{RANGEMAX = " + fixed6(extents.xmax) +
        "}\n$!TWODAXIS YDETAIL{RANGEMIN = " + fixed6(extents.ymin) +
        "}\n$!TWODAXIS YDETAIL{RANGEMAX = " + fixed6(extents.ymax) +
        "}\n$!EXPORTSETUP EXPORTFORMAT = AVI  \n$!EXPORTSETUP IMAGEWIDTH = " + integer(run.sirka) +
        "\n$!EXPORTSETUP ANIMATIONSPEED = " + integer(run.rychlost) +
        "\n$!EXPORTSETUP EXPORTFNAME = '" + run.cesvidea +
        "'\n$!ANIMATEZONES \n  START = " + integer(run.start) + "\n  END = " + integer(run.end) +
        "\n  SKIP = 1\n  CREATEMOVIEFILE = YES\n$!Quit";
    return ok && put(fw, tail);
}

SaveStatus save_macro(const Arguments &run, const Extents &extents) {
    const std::string target = final_target();
    if (target.empty() || !writable(target)) {
        return SaveStatus::open_failed;
    }
    std::string temporary;
    int fd = create_temporary(target, temporary);
    if (fd < 0) {
        return SaveStatus::open_failed;
    }
    bool ok = keep_permissions(fd, target);
    std::FILE *fw = ::fdopen(fd, "w");
    if (fw == nullptr) {
        ::close(fd);
        ok = false;
    } else {
        ok = write_macro(fw, run, extents) && ok;
        ok = std::fflush(fw) == 0 && ok;
        ok = std::fclose(fw) == 0 && ok;
    }
    return finish_temporary(temporary, target, ok) ? SaveStatus::ok : SaveStatus::write_failed;
}
