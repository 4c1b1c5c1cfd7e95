#include "encoder.h"

#include "layout.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace {

// What ffmpeg takes, found by trying it (5.1): the AVI muxer stores any rate
// over 1000 a second as 600 and warns only; -framerate is read as a fraction
// of terms up to 1001000, so a larger rate becomes 1001000. ffmpeg's raw
// input takes a picture only while (width + 128) * (height + 128) stays
// under 2^28, and the height may be as large as the width: 16254 is the
// largest even width whose square picture it takes (x264 would take 16384).
// Cairo's image surfaces end at 32767 pixels a side.
constexpr int kAviSpeed = 1000;
constexpr int kFfmpegSpeed = 1001000;
constexpr int kMp4Side = 16254;
constexpr int kCairoSide = 32767;

// The encoder's threads stay the same whatever the player's, so that a movie
// has the same bytes on every machine. MPEG-4 in one: its slices in threads
// made ffmpeg slower at these sizes (500 pictures of 650 x 576: 1.27 s with
// 4, 0.82 s with 1), and the player's own threads keep it fed. H.264 in
// eight, which x264 makes the same bytes with every time, and at its
// "faster" preset: 500 such pictures in 0.74 s, where "medium" in one
// thread took 4.5 s, for a file of about the same size at CRF 18.
constexpr int kMpeg4Threads = 1;
constexpr int kH264Threads = 8;
constexpr int kPipeBytes = 1 << 20;
constexpr int kLinkHops = 40;
constexpr std::size_t kNameMax = 255;
constexpr std::string_view kPartialMark = ".klipro-play.";

bool ends_with_lower(const std::string &name, const std::string &suffix) {
    if (name.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(), [](char s, char n) {
        return s == std::tolower(static_cast<unsigned char>(n));
    });
}

std::string cannot_write(const std::string &what, const std::string &shown) {
    return what + " " + shown + " se nepodarilo zapsat";
}

std::string cannot_write(const PartialMovie &movie) {
    return cannot_write(movie.what, movie.shown);
}

// The file a plain open of `name` would write: through symbolic links to the
// last, which need not exist. Empty after too many links.
std::string final_target(const std::string &name) {
    std::string path = name;
    for (int hops = 0; hops < kLinkHops; ++hops) {
        struct stat link;
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            return path;
        }
        std::string to(static_cast<std::size_t>(link.st_size) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) {
            return path; // changed under us: creating the partial file decides
        }
        to.resize(static_cast<std::size_t>(n));
        const std::size_t slash = path.rfind('/');
        path =
            to.front() == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    return {};
}

// The movie's base name as the partial file of a process with a pid of
// `digits` digits holds it: cut so that the whole name fits in a directory.
std::string cut_base(const std::string &base, std::size_t digits) {
    return base.substr(0, kNameMax - 1 - kPartialMark.size() - digits);
}

std::string partial_name(const std::string &base, pid_t pid) {
    const std::string number = std::to_string(pid);
    return "." + cut_base(base, number.size()) + std::string(kPartialMark) + number;
}

// The process whose partial file `name` is, for a movie of `base`; 0 when it
// is no partial file of that movie.
pid_t partial_owner(const std::string &name, const std::string &base) {
    const std::size_t digits_at = name.find_last_not_of("0123456789") + 1;
    const std::size_t digits = name.size() - digits_at;
    if (digits == 0 || digits > 9 || name[digits_at] == '0') {
        return 0;
    }
    if (name.compare(0, digits_at, "." + cut_base(base, digits) + std::string(kPartialMark)) != 0) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(name.substr(digits_at)));
}

// Partial files of this movie that runs now gone have left: a crash, a KILL.
// One with this process's own pid is an earlier process's too: a run writes
// its movie once.
void remove_stale_partials(const std::string &directory, const std::string &base) {
    DIR *dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
        return; // creating the partial file says why
    }
    while (const dirent *entry = ::readdir(dir)) {
        const pid_t owner = partial_owner(entry->d_name, base);
        if (owner > 0 && (owner == ::getpid() || (::kill(owner, 0) != 0 && errno == ESRCH))) {
            ::unlink((directory + entry->d_name).c_str());
        }
    }
    ::closedir(dir);
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Renames the checked partial file over the target, with the mode the
// target had, as when a file is rewritten in place.
bool complete_movie(PartialMovie &movie) {
    struct stat old;
    if (::stat(movie.target.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::chmod(movie.partial.c_str(), old.st_mode & 0777) != 0) {
        return false;
    }
    if (::rename(movie.partial.c_str(), movie.target.c_str()) != 0) {
        return false;
    }
    movie.completed = true;
    return true;
}

bool runnable(const std::string &path) {
    struct stat file;
    return ::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The program execvp would run for `name`, looked up in PATH before the
// fork: execvp itself may allocate, which the child of a threaded process
// must not. Empty when there is none.
std::string find_program(const std::string &name) {
    if (name.find('/') != std::string::npos) {
        return runnable(name) ? name : std::string();
    }
    const char *path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
        const std::string dir = dirs.substr(begin, end - begin);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (runnable(candidate)) {
            return candidate;
        }
        if (end == dirs.size()) {
            return {};
        }
        begin = end + 1;
    }
}

// Moves `fd` above the standard descriptors, so that the child's dup2 onto
// 0, 1 and 2 never overwrites one it still needs. -1 stays -1.
int above_standard(int fd) {
    if (fd < 0 || fd > 2) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void close_fd(int &fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool write_all(int fd, const std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

namespace {

// The bytes of a YUV 4:2:0 picture as ffmpeg's rawvideo takes it: a chroma
// plane of an odd side takes the half rounded up.
std::size_t encodable_bytes(int width, int height) {
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// BT.601's weights in 16-bit fixed point, limited range (Y 16 to 235, U and V
// 16 to 240), as ffmpeg turns such a picture back into RGB.
constexpr std::int64_t kOne = 1 << 16;
std::uint8_t luma(std::int64_t r, std::int64_t g, std::int64_t b) {
    return static_cast<std::uint8_t>((16 * kOne + 16829 * r + 33039 * g + 6416 * b + kOne / 2) >>
                                     16);
}
// Of the sums of n pixels' channels.
std::uint8_t chroma(std::int64_t weighted, std::int64_t n) {
    const std::int64_t scaled = 128 * kOne * n + weighted;
    return static_cast<std::uint8_t>((scaled + n * kOne / 2) / (n * kOne));
}

} // namespace

void make_encodable(Picture &picture, const PlotView *changed) {
    const int w = picture.width;
    const int h = picture.height;
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    // The 2 x 2 blocks to convert: all of them, or those the plot box
    // touches where the buffer holds this picture's decoration already.
    int bx0 = 0, by0 = 0, bx1 = cw, by1 = ch;
    if (changed != nullptr && picture.yuv.size() == encodable_bytes(w, h)) {
        bx0 = std::max(0, changed->left / 2);
        by0 = std::max(0, changed->top / 2);
        bx1 = std::min(cw, (changed->left + changed->width + 1) / 2);
        by1 = std::min(ch, (changed->top + changed->height + 1) / 2);
    } else {
        picture.yuv.resize(encodable_bytes(w, h));
    }
    const std::size_t row = static_cast<std::size_t>(w) * 3;
    std::uint8_t *y_plane = picture.yuv.data();
    std::uint8_t *u_plane = y_plane + static_cast<std::size_t>(w) * h;
    std::uint8_t *v_plane = u_plane + static_cast<std::size_t>(cw) * ch;
    for (int by = by0; by < by1; ++by) {
        const int y = 2 * by;
        const std::uint8_t *top = picture.rgb.data() + y * row;
        const std::uint8_t *bottom = y + 1 < h ? top + row : nullptr;
        std::uint8_t *luma_top = y_plane + static_cast<std::size_t>(y) * w;
        std::uint8_t *luma_bottom = luma_top + w;
        for (int bx = bx0; bx < bx1; ++bx) {
            const int x = 2 * bx;
            const bool pair = x + 1 < w;
            std::int64_t r = 0, g = 0, b = 0, n = 0;
            const auto take = [&](const std::uint8_t *p, std::uint8_t *into) {
                *into = luma(p[0], p[1], p[2]);
                r += p[0];
                g += p[1];
                b += p[2];
                ++n;
            };
            take(top + 3 * x, luma_top + x);
            if (pair) {
                take(top + 3 * x + 3, luma_top + x + 1);
            }
            if (bottom != nullptr) {
                take(bottom + 3 * x, luma_bottom + x);
                if (pair) {
                    take(bottom + 3 * x + 3, luma_bottom + x + 1);
                }
            }
            const std::size_t at = static_cast<std::size_t>(by) * cw + bx;
            u_plane[at] = chroma(-9714 * r - 19070 * g + 28784 * b, n);
            v_plane[at] = chroma(28784 * r - 24103 * g - 4681 * b, n);
        }
    }
}

MovieKind movie_kind(const std::string &movie) {
    return ends_with_lower(movie, ".mp4") ? MovieKind::mp4 : MovieKind::avi;
}

std::string encoder_refusal(MovieKind kind, int width, int speed) {
    const std::string wide = "sirka obrazu " + std::to_string(width) + " je vetsi, nez umi zapsat ";
    const std::string fast =
        "pocet snimku za vterinu " + std::to_string(speed) + " je vic, nez umi zapsat ";
    switch (kind) {
    case MovieKind::avi:
        if (width > kMaxSide) {
            return wide + "MPEG-4 (nejvys " + std::to_string(kMaxSide) + " bodu)";
        }
        if (speed > kAviSpeed) {
            return fast + "AVI (nejvys " + std::to_string(kAviSpeed) + ")";
        }
        return {};
    case MovieKind::mp4:
        if (width > kMp4Side) {
            return wide + "ffmpeg do MP4 (nejvys " + std::to_string(kMp4Side) + " bodu)";
        }
        if (speed > kFfmpegSpeed) {
            return fast + "ffmpeg do MP4 (nejvys " + std::to_string(kFfmpegSpeed) + ")";
        }
        return {};
    case MovieKind::png:
        if (width > kCairoSide) {
            return wide + "knihovna Cairo (nejvys " + std::to_string(kCairoSide) + " bodu)";
        }
        return {};
    }
    return {};
}

bool program_on_path(const std::string &name) {
    return !find_program(name).empty();
}

PartialMovie::~PartialMovie() {
    if (!completed && !partial.empty()) {
        ::unlink(partial.c_str());
    }
}

std::unique_ptr<PartialMovie> begin_movie(const std::string &shown, const std::string &what,
                                          MovieKind kind, const std::vector<std::string> &inputs,
                                          std::string &refusal) {
    const std::string plain = cannot_write(what, shown);
    if (kind == MovieKind::png && !ends_with_lower(shown, ".png")) {
        refusal = what + " " + shown + " nema priponu .png";
        return nullptr;
    }
    const std::string target = final_target(shown);
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = target.substr(directory.size());
    if (base.empty()) {
        refusal = plain;
        return nullptr;
    }
    struct stat old;
    if (::lstat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            refusal = plain + ": neni to obycejny soubor";
            return nullptr;
        }
        for (const std::string &input : inputs) {
            struct stat in;
            if (::stat(input.c_str(), &in) == 0 && same_file(in, old)) {
                refusal = plain + ": je to jeden ze vstupu (makro nebo snimek)";
                return nullptr;
            }
        }
    } else if (errno != ENOENT) {
        refusal = plain;
        return nullptr;
    }
    remove_stale_partials(directory, base);
    auto movie = std::make_unique<PartialMovie>();
    const std::string partial = directory + partial_name(base, ::getpid());
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        refusal = plain;
        return nullptr;
    }
    ::close(fd);
    movie->shown = shown;
    movie->what = what;
    movie->target = target;
    movie->partial = partial;
    movie->kind = kind;
    return movie;
}

struct Encoder {
    PartialMovie &movie;
    std::size_t picture_bytes = 0;
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;     // ffmpeg's, once reaped
    int to_ffmpeg = -1; // ffmpeg's standard input
    int messages = -1;  // ffmpeg's standard error, an anonymous file
    long sent = 0;

    std::thread writer;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint8_t> waiting; // the picture handed over, not yet taken
    bool has_waiting = false;
    bool ending = false;
    bool failed = false;

    explicit Encoder(PartialMovie &m) : movie(m) {}
};

namespace {

void write_pictures(Encoder &encoder) {
    // A write to a dead ffmpeg then fails here, whatever the player does with
    // SIGPIPE: the signal stays pending on this thread, which ends with it.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::vector<std::uint8_t> writing;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(encoder.mutex);
            encoder.changed.wait(lock, [&] { return encoder.has_waiting || encoder.ending; });
            if (!encoder.has_waiting) {
                return;
            }
            std::swap(writing, encoder.waiting);
            encoder.has_waiting = false;
        }
        encoder.changed.notify_all();
        const bool failed_before = [&] {
            std::lock_guard<std::mutex> lock(encoder.mutex);
            return encoder.failed;
        }();
        if (!failed_before && !write_all(encoder.to_ffmpeg, writing.data(), writing.size())) {
            {
                std::lock_guard<std::mutex> lock(encoder.mutex);
                encoder.failed = true;
            }
            encoder.changed.notify_all();
        }
    }
}

// Lets the writer write what was handed over and end.
void stop_writer(Encoder &encoder) {
    {
        std::lock_guard<std::mutex> lock(encoder.mutex);
        encoder.ending = true;
    }
    encoder.changed.notify_all();
    if (encoder.writer.joinable()) {
        encoder.writer.join();
    }
}

void reap(Encoder &encoder) {
    if (encoder.pid <= 0 || encoder.reaped) {
        return;
    }
    while (::waitpid(encoder.pid, &encoder.status, 0) < 0) {
        if (errno != EINTR) {
            encoder.status = -1; // not ours to reap: said as a failure
            break;
        }
    }
    encoder.reaped = true;
}

void append(std::vector<std::string> &args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
}

// What ffmpeg is given: raw pictures, top row first, and the encoding of
// the movie's kind; "file:" keeps it from reading a protocol into the name.
std::vector<std::string> ffmpeg_arguments(const PartialMovie &movie, int width, int height,
                                          int speed) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string rate = std::to_string(speed);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    append(args, {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-framerate", rate});
    const int threads = movie.kind == MovieKind::mp4 ? kH264Threads : kMpeg4Threads;
    append(args, {"-i", "pipe:0", "-r", rate, "-threads", std::to_string(threads)});
    if (movie.kind == MovieKind::mp4) {
        // H.264 with the index first, so that browsers play it as it loads.
        append(args, {"-c:v", "libx264", "-preset", "faster", "-crf", "18", "-pix_fmt", "yuv420p"});
        append(args, {"-movflags", "+faststart", "-f", "mp4"});
    } else {
        // The AVI the macro asks for: MPEG-4 with the XVID tag, as Tecplot
        // writes it.
        append(args, {"-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", "-vtag", "XVID"});
        append(args, {"-f", "avi"});
    }
    args.push_back("file:" + movie.partial);
    return args;
}

// What the child does between fork and exec: only async-signal-safe calls,
// since the player has threads. It reports a failed exec on `status`.
struct ChildSetup {
    const char *program;
    char *const *argv;
    char *const *envp;
    pid_t parent;
    int input, output, messages, status;
    int fd_limit;
    sigset_t no_signals;
};

[[noreturn]] void run_child(const ChildSetup &child) {
    // Its own process group: a Ctrl-C on the terminal is the player's to
    // handle, and it ends ffmpeg itself.
    ::setpgid(0, 0);
    // Dies with the player, even of a KILL; the player may have ended just
    // before this was asked.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != child.parent) {
        ::_exit(127);
    }
    // Ignored signals and the mask survive exec; ffmpeg gets the defaults.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        ::sigaction(number, &plain, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &child.no_signals, nullptr);
    if (::dup2(child.input, 0) < 0 || ::dup2(child.output, 1) < 0 ||
        ::dup2(child.messages, 2) < 0 || ::dup2(child.status, 3) < 0 ||
        ::fcntl(3, F_SETFD, FD_CLOEXEC) != 0) {
        ::_exit(127);
    }
    // Nothing else of the player's stays open in ffmpeg (the other end of a
    // pipe would never see its end).
    if (::close_range(4, ~0U, 0) != 0) {
        for (int fd = 4; fd < child.fd_limit; ++fd) {
            ::close(fd);
        }
    }
    ::execve(child.program, child.argv, child.envp);
    const int error = errno;
    ssize_t ignored = ::write(3, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

int descriptor_limit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1 << 16;
    }
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

} // namespace

EncoderHandle start_encoder(PartialMovie &movie, int width, int height, int speed,
                            std::string &refusal) {
    const std::string cannot_start = cannot_write(movie) + ": ffmpeg se nepodarilo spustit";
    if (movie.kind == MovieKind::png || width <= 0 || height <= 0 || speed <= 0) {
        refusal = cannot_write(movie);
        return nullptr;
    }
    const std::string program = find_program("ffmpeg");
    if (program.empty()) {
        refusal = "ffmpeg nebyl nalezen; nainstalujte balicek ffmpeg";
        return nullptr;
    }
    EncoderHandle encoder(new Encoder(movie));
    encoder->picture_bytes = encodable_bytes(width, height);

    // Everything the child needs is made here, before the fork.
    const std::vector<std::string> args = ffmpeg_arguments(movie, width, height, speed);
    std::vector<char *> argv;
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    int input[2] = {-1, -1};
    int status[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0) {
        refusal = cannot_start;
        return nullptr;
    }
    int reading = above_standard(input[0]);
    encoder->to_ffmpeg = above_standard(input[1]);
    int output = above_standard(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    encoder->messages = above_standard(::memfd_create("ffmpeg-messages", MFD_CLOEXEC));
    if (::pipe2(status, O_CLOEXEC) == 0) {
        status[0] = above_standard(status[0]);
        status[1] = above_standard(status[1]);
    }
    auto close_child_ends = [&] {
        close_fd(reading);
        close_fd(output);
        close_fd(status[1]);
    };
    if (reading < 0 || encoder->to_ffmpeg < 0 || output < 0 || encoder->messages < 0 ||
        status[0] < 0 || status[1] < 0) {
        close_child_ends();
        close_fd(status[0]);
        refusal = cannot_start;
        return nullptr;
    }
    // A wider pipe lets ffmpeg take a large picture at once; it works as it
    // is where the system does not allow it.
    ::fcntl(encoder->to_ffmpeg, F_SETPIPE_SZ, kPipeBytes);

    ChildSetup child{program.c_str(), argv.data(),       environ,   ::getpid(),         reading,
                     output,          encoder->messages, status[1], descriptor_limit(), {}};
    sigemptyset(&child.no_signals);
    encoder->pid = ::fork();
    if (encoder->pid == 0) {
        run_child(child);
    }
    close_child_ends();
    if (encoder->pid < 0) {
        close_fd(status[0]);
        refusal = cannot_start;
        return nullptr;
    }
    ::setpgid(encoder->pid, encoder->pid); // whichever of the two comes first

    // The exec's outcome: the status pipe closes on a good one.
    int exec_error = 0;
    ssize_t n;
    while ((n = ::read(status[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    close_fd(status[0]);
    if (n != 0) {
        refusal = n == sizeof exec_error && exec_error == ENOENT
                      ? "ffmpeg nebyl nalezen; nainstalujte balicek ffmpeg"
                      : cannot_start;
        return nullptr;
    }
    try {
        encoder->writer = std::thread(write_pictures, std::ref(*encoder));
    } catch (const std::system_error &) {
        refusal = cannot_start;
        return nullptr;
    }
    return encoder;
}

void EncoderDeleter::operator()(Encoder *encoder) const {
    if (encoder->pid > 0 && !encoder->reaped) {
        ::kill(encoder->pid, SIGKILL);
        reap(*encoder);
    }
    // With ffmpeg gone, a write under way fails at once.
    stop_writer(*encoder);
    close_fd(encoder->to_ffmpeg);
    close_fd(encoder->messages);
    delete encoder;
}

pid_t encoder_pid(const Encoder &encoder) {
    return encoder.pid;
}

bool send_picture(Encoder &encoder, Picture &picture) {
    std::unique_lock<std::mutex> lock(encoder.mutex);
    if (picture.yuv.size() != encoder.picture_bytes) {
        encoder.failed = true; // a picture of another size would shift every later one
        return false;
    }
    encoder.changed.wait(lock, [&] { return !encoder.has_waiting || encoder.failed; });
    if (encoder.failed) {
        return false;
    }
    if (encoder.waiting.size() != picture.yuv.size()) {
        encoder.waiting = picture.yuv;
    }
    std::swap(encoder.waiting, picture.yuv);
    encoder.has_waiting = true;
    ++encoder.sent;
    lock.unlock();
    encoder.changed.notify_all();
    return true;
}

std::string finish_movie(Encoder &encoder) {
    PartialMovie &movie = encoder.movie;
    const std::string plain = cannot_write(movie);
    stop_writer(encoder);
    close_fd(encoder.to_ffmpeg); // ffmpeg's end of input
    reap(encoder);
    // A killed ffmpeg is not the disk's fault: said as it is. A file-size
    // limit kills it too, and that one is the file's.
    if (encoder.status != -1 && WIFSIGNALED(encoder.status) &&
        WTERMSIG(encoder.status) != SIGXFSZ) {
        return plain + ": ffmpeg byl ukoncen signalem " + std::to_string(WTERMSIG(encoder.status));
    }
    if (encoder.status == -1 || !WIFEXITED(encoder.status) || WEXITSTATUS(encoder.status) != 0 ||
        encoder.failed) {
        return plain;
    }
    // With -v error, any message means that something went wrong; and
    // ffmpeg ends with status 0 on a full disk, so the file itself must hold
    // every picture.
    struct stat messages;
    if (::fstat(encoder.messages, &messages) != 0 || messages.st_size > 0) {
        return plain;
    }
    if (pictures_in(movie.partial, movie.kind) != encoder.sent) {
        return plain;
    }
    return complete_movie(movie) ? std::string() : plain;
}

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};

cairo_status_t write_to_fd(void *closure, const unsigned char *data, unsigned int length) {
    return write_all(*static_cast<int *>(closure), data, length) ? CAIRO_STATUS_SUCCESS
                                                                 : CAIRO_STATUS_WRITE_ERROR;
}

bool write_png_file(const std::string &path, const Picture &picture) {
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return false;
    }
    cairo_surface_flush(surface.get());
    unsigned char *data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const std::uint8_t *rgb = picture.rgb.data();
    for (int y = 0; y < picture.height; ++y) {
        unsigned char *row = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < picture.width; ++x, rgb += 3) {
            // Cairo's RGB24 is a native 32-bit word, red in bits 16 to 23.
            const std::uint32_t pixel = 0xff000000u | std::uint32_t{rgb[0]} << 16 |
                                        std::uint32_t{rgb[1]} << 8 | std::uint32_t{rgb[2]};
            std::memcpy(row + 4 * x, &pixel, sizeof pixel);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    // Through a descriptor of our own, so that a failed close counts too.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written =
        cairo_surface_write_to_png_stream(surface.get(), write_to_fd, &fd) == CAIRO_STATUS_SUCCESS;
    return ::close(fd) == 0 && written;
}

} // namespace

std::string write_png(PartialMovie &movie, const Picture &picture) {
    const std::string plain = cannot_write(movie);
    if (movie.kind != MovieKind::png || picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != static_cast<std::size_t>(picture.width) *
                                  static_cast<std::size_t>(picture.height) * 3) {
        return plain;
    }
    if (!write_png_file(movie.partial, picture) ||
        pictures_in(movie.partial, MovieKind::png) != 1 || !complete_movie(movie)) {
        return plain;
    }
    return {};
}

namespace {

// A file read at given offsets, as its structure is walked.
struct FileBytes {
    int fd = -1;
    std::uint64_t size = 0;

    // Up to `n` bytes at `offset` into `out`; how many there were.
    std::size_t read(std::uint64_t offset, unsigned char *out, std::size_t n) const {
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                break;
            }
            got += static_cast<std::size_t>(r);
        }
        return got;
    }
};

std::uint32_t little32(const unsigned char *p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint32_t big32(const unsigned char *p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

std::uint64_t big64(const unsigned char *p) {
    return std::uint64_t{big32(p)} << 32 | big32(p + 4);
}

bool is(const unsigned char *p, const char *four) {
    return std::memcmp(p, four, 4) == 0;
}

// The video chunks of the movi lists among the chunks in [begin, end), or -1
// where they do not fill it exactly.
long movi_pictures(const FileBytes &file, std::uint64_t begin, std::uint64_t end) {
    long pictures = 0;
    std::uint64_t offset = begin;
    while (offset + 8 <= end) {
        unsigned char head[12] = {};
        const std::size_t got = file.read(offset, head, sizeof head);
        const std::uint32_t chunk_size = little32(head + 4);
        const std::uint64_t chunk_end = offset + 8 + chunk_size;
        if (got < 8 || chunk_end > end) {
            return -1;
        }
        if (got == 12 && is(head, "LIST") && is(head + 8, "movi")) {
            std::uint64_t inner = offset + 12;
            while (inner + 8 <= chunk_end) {
                unsigned char inner_head[8];
                if (file.read(inner, inner_head, sizeof inner_head) != sizeof inner_head) {
                    return -1;
                }
                const std::uint32_t inner_size = little32(inner_head + 4);
                // '00dc' for a picture ('db' uncompressed)
                if (inner_head[2] == 'd' && (inner_head[3] == 'c' || inner_head[3] == 'b')) {
                    ++pictures;
                }
                inner += 8 + std::uint64_t{inner_size} + (inner_size & 1);
            }
            if (inner != chunk_end) {
                return -1;
            }
        }
        offset = chunk_end + (chunk_size & 1);
    }
    return offset == end ? pictures : -1;
}

// An AVI is RIFF chunks one after another, each with its movi list.
long avi_pictures(const FileBytes &file) {
    long pictures = 0;
    std::uint64_t offset = 0;
    while (offset < file.size) {
        unsigned char head[12];
        if (file.read(offset, head, sizeof head) != sizeof head || !is(head, "RIFF")) {
            return -1;
        }
        const std::uint32_t riff_size = little32(head + 4);
        const std::uint64_t end = offset + 8 + riff_size;
        if (end > file.size) {
            return -1;
        }
        const long found = movi_pictures(file, offset + 12, end);
        if (found < 0) {
            return -1;
        }
        pictures += found;
        offset = end + (riff_size & 1);
    }
    return offset == file.size ? pictures : -1;
}

struct Box {
    std::string type;
    std::uint64_t begin = 0; // of its data
    std::uint64_t end = 0;
};

// The boxes in [begin, end); false where they do not fill it exactly.
bool mp4_boxes(const FileBytes &file, std::uint64_t begin, std::uint64_t end,
               std::vector<Box> &boxes) {
    boxes.clear();
    std::uint64_t offset = begin;
    while (offset + 8 <= end) {
        unsigned char head[16] = {};
        const std::size_t got = file.read(offset, head, sizeof head);
        if (got < 8) {
            return false;
        }
        std::uint64_t size = big32(head);
        std::uint64_t data = offset + 8;
        if (size == 1 && got == 16) { // a 64-bit size follows
            size = big64(head + 8);
            data = offset + 16;
        } else if (size == 0) { // to the end
            size = end - offset;
        }
        if (size < data - offset || size > end - offset) {
            return false;
        }
        boxes.push_back(
            {std::string(reinterpret_cast<const char *>(head + 4), 4), data, offset + size});
        offset += size;
    }
    return offset == end;
}

// The samples in the sample table of the MP4's one track.
long mp4_pictures(const FileBytes &file) {
    std::vector<Box> boxes;
    if (!mp4_boxes(file, 0, file.size, boxes)) {
        return -1;
    }
    for (const char *type : {"moov", "trak", "mdia", "minf", "stbl", "stsz"}) {
        const auto found = std::count_if(boxes.begin(), boxes.end(),
                                         [&](const Box &box) { return box.type == type; });
        if (found != 1) {
            return -1;
        }
        const Box box =
            *std::find_if(boxes.begin(), boxes.end(), [&](const Box &b) { return b.type == type; });
        if (box.type == "stsz") {
            // version and flags, the common size, then the count
            unsigned char count[4];
            if (box.begin + 12 > box.end || file.read(box.begin + 8, count, 4) != 4) {
                return -1;
            }
            return static_cast<long>(big32(count));
        }
        if (!mp4_boxes(file, box.begin, box.end, boxes)) {
            return -1;
        }
    }
    return -1;
}

// A PNG's chunks run from its signature to its IEND chunk at the very end.
long png_pictures(const FileBytes &file) {
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char head[8];
    if (file.read(0, head, 8) != 8 || std::memcmp(head, signature, 8) != 0) {
        return -1;
    }
    std::uint64_t offset = 8;
    while (offset + 12 <= file.size) {
        if (file.read(offset, head, 8) != 8) {
            return -1;
        }
        offset += 12 + std::uint64_t{big32(head)};
        if (is(head + 4, "IEND")) {
            return offset == file.size ? 1 : -1;
        }
    }
    return -1;
}

} // namespace

long pictures_in(const std::string &path, MovieKind kind) {
    FileBytes file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        return -1;
    }
    struct stat st;
    long pictures = -1;
    if (::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode)) {
        file.size = static_cast<std::uint64_t>(st.st_size);
        switch (kind) {
        case MovieKind::avi:
            pictures = avi_pictures(file);
            break;
        case MovieKind::mp4:
            pictures = mp4_pictures(file);
            break;
        case MovieKind::png:
            pictures = png_pictures(file);
            break;
        }
    }
    ::close(file.fd);
    return pictures;
}
