// klipro-play: plays klipro.mcr without Tecplot. It reads every frame the
// macro names, draws each picture itself and hands them to the ffmpeg
// program, which writes the movie the macro asks for.
//
//   klipro-play [-j N] [MACRO]               the movie, drawn in N threads
//   klipro-play --picture K FILE.png [MACRO] picture K of the movie as a PNG
//   klipro-play --check [MACRO]              only whether every frame can be read
//   klipro-play --help | --version
//
// Messages go to standard error, one line each. Statuses: 0 done, 1 a
// refusal, 2 a command line refused, 128 + the signal when interrupted.

#include "frame_check.h"
#include "ranks.h"
#include "steps.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kUsage =
    "pouziti: klipro-play [-j POCET_PROCESU] [MAKRO]\n"
    "         klipro-play --picture SNIMEK OBRAZEK.png [MAKRO]\n"
    "         klipro-play --check [MAKRO]\n"
    "         mpiexec -n POCET_PROCESU klipro-play [MAKRO]\n"
    "         klipro-play --help | --version\n"
    "prehraje klipro.mcr (nebo MAKRO): nakresli jeho snimky a zapise animaci, kterou makro\n"
    "zada (nazev .mp4: H.264 v MP4, jinak AVI); s --picture zapise jen jeji SNIMEK jako PNG;\n"
    "s --label napise nad kazdy obrazek cas snimku (SOLUTIONTIME, jinak text T=);\n"
    "s --check jen overi, ze lze precist vsechny snimky, ktere makro nacita";

// The signal that ends the run, or 0. Set by the handler: lock-free
// atomics are safe there.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void on_signal(int signal) {
    g_stop.store(signal);
}

// mpiexec ends a job on Ctrl-C or SIGTERM by sending its ranks a CONT at
// once, a TERM a second later and a KILL after that; a CONT also resumes
// ranks that Ctrl-Z or a scheduler stopped. A rank takes a CONT for the end
// when it was not stopped: its ticker kept the clock fresh until then.
std::atomic<long long> g_last_tick{0};
static_assert(std::atomic<long long>::is_always_lock_free, "read from a signal handler");
constexpr long long kTickMs = 20;
// Without a tick for so long, the rank was stopped: a Ctrl-Z and its fg
// take longer, and a loaded machine may keep the ticker waiting past a
// quarter of a second.
constexpr long long kStoppedMs = 1000;

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void on_continue(int) {
    if (monotonic_ms() - g_last_tick.load() < kStoppedMs) {
        g_stop.store(SIGTERM);
    }
}

// Keeps g_last_tick fresh while the rank runs.
struct Ticker {
    std::atomic<bool> done{false};
    std::thread thread;
    Ticker() {
        g_last_tick.store(monotonic_ms());
        thread = std::thread([this] {
            while (!done.load()) {
                g_last_tick.store(monotonic_ms());
                std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
            }
        });
        struct sigaction action {};
        action.sa_handler = on_continue;
        sigemptyset(&action.sa_mask);
        sigaction(SIGCONT, &action, nullptr);
    }
    Ticker(const Ticker &) = delete;
    Ticker &operator=(const Ticker &) = delete;
    ~Ticker() {
        done.store(true);
        thread.join();
    }
};

void install_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(s, &action, nullptr);
    }
    // A pipe whose reader has gone is an error to handle, not an end.
    std::signal(SIGPIPE, SIG_IGN);
}

struct Options {
    unsigned threads = 0; // 0: as many as cores
    bool label = false;   // each picture says its frame's time
    bool check = false;   // only whether the macro's frames can be read
    std::optional<long> picture;
    std::string picture_file;
    std::string macro = "klipro.mcr";
};

bool whole_number(const std::string &text) {
    return !text.empty() && text[0] != '0' &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// A number of threads given in digits: past a million it comes to the same,
// since the pool takes the threads the system gives it and no more than
// there is work for.
unsigned thread_count(const std::string &digits) {
    return digits.size() > 6 ? 1000000u : static_cast<unsigned>(std::stoul(digits));
}

// The refusal of the command line, or empty. `usage_only`: a second macro.
std::string parse_options(const std::vector<std::string> &args, Options &o, bool &usage_only) {
    bool options = true;
    bool have_macro = false;
    std::string jobs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "-j") {
            if (i + 1 >= args.size()) {
                return "volbe -j chybi pocet procesu";
            }
            jobs = args[++i];
            if (!whole_number(jobs)) {
                return "pocet procesu " + jobs + " neni kladne cele cislo";
            }
        } else if (options && a.rfind("-j", 0) == 0) {
            jobs = a.substr(2);
            if (!whole_number(jobs)) {
                return "pocet procesu " + jobs + " neni kladne cele cislo";
            }
        } else if (options && a == "--label") {
            o.label = true;
        } else if (options && a == "--check") {
            o.check = true;
        } else if (options && a == "--picture") {
            if (i + 2 >= args.size()) {
                return "volbe --picture chybi cislo snimku a soubor PNG";
            }
            const std::string number = args[i + 1];
            o.picture_file = args[i + 2];
            i += 2;
            if (!whole_number(number)) {
                return "cislo snimku " + number + " neni kladne cele cislo";
            }
            // Beyond a long, no movie has that picture either.
            o.picture = number.size() > 18 ? LONG_MAX : std::stol(number);
        } else if (options && a.size() > 1 && a[0] == '-') {
            return "neznama volba " + a;
        } else {
            if (have_macro) {
                usage_only = true;
                return {};
            }
            o.macro = a;
            have_macro = true;
        }
    }
    if (jobs.empty()) {
        if (const char *env = std::getenv("KLIPRO_JOBS"); env != nullptr && *env != 0) {
            jobs = env;
            if (!whole_number(jobs)) {
                return "pocet procesu " + jobs + " v KLIPRO_JOBS neni kladne cele cislo";
            }
        }
    }
    if (!jobs.empty()) {
        o.threads = thread_count(jobs);
    }
    return {};
}

// The working directory as the user's shell names it (through the links
// the user went through), else as the system does.
std::string working_directory() {
    const char *pwd = std::getenv("PWD");
    struct stat named {};
    struct stat here {};
    if (pwd != nullptr && pwd[0] == '/' && ::stat(pwd, &named) == 0 && ::stat(".", &here) == 0 &&
        named.st_dev == here.st_dev && named.st_ino == here.st_ino) {
        return pwd;
    }
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return ".";
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string absolute(const std::string &path) {
    if (path.empty() || path[0] == '/') {
        return path;
    }
    return working_directory() + "/" + path;
}

unsigned cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return 1;
}

// Ends the run after a signal: what the run made is gone by now.
int interrupted(int signal) {
    say("prehravani preruseno");
    return 128 + signal;
}

// The refusal to say, or the signal's end, or 0 done.
int ended(const std::string &refusal) {
    if (g_stop.load() != 0) {
        return interrupted(g_stop.load());
    }
    if (!refusal.empty()) {
        say(refusal);
        return 1;
    }
    return 0;
}

int play_movie(const std::string &macro_path, unsigned threads, bool label) {
    Prepared p;
    p.show_time = label;
    std::string refusal = read_and_prepare(macro_path, false, p);
    if (!refusal.empty()) {
        return ended(refusal);
    }
    std::unique_ptr<PartialMovie> movie =
        begin_movie(p.macro.movie, "animaci", p.kind, p.inputs, refusal);
    if (!movie) {
        return ended(refusal);
    }
    RangePass pass = range_pass(p, threads, g_stop);
    if (!pass.refusal.empty() || g_stop.load() != 0) {
        return ended(pass.refusal);
    }
    DrawPlan plan;
    Layout layout;
    refusal = plan_on_range(p, pass.found, plan, layout);
    if (!refusal.empty()) {
        return ended(refusal);
    }
    plan.kept = std::move(pass.kept);
    plan.threads = threads;
    plan.finish = encodable_finish(p, plan);
    for (std::size_t i = 0; i < plan.frames.size(); ++i) {
        plan.pictures.push_back(i);
    }
    EncoderHandle encoder =
        start_encoder(*movie, layout.width, layout.height, p.macro.speed, refusal);
    if (!encoder) {
        return ended(refusal);
    }
    MovieSink sink{*encoder, start_progress(static_cast<int>(plan.pictures.size()))};
    refusal = draw_pictures(
        plan, [&](std::size_t, Picture &picture) { return deliver_to_movie(sink, picture); },
        g_stop);
    // A failed write is told by finish_movie, which also says why.
    if (refusal.empty() && g_stop.load() == 0) {
        refusal = finish_movie(*encoder);
    }
    encoder.reset();
    movie.reset();
    if (refusal.empty() && g_stop.load() == 0) {
        say(p.macro.movie);
    }
    return ended(refusal);
}

} // namespace

int main(int argc, char **argv) {
    install_handlers();
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (args.size() == 1 && args[0] == "--help") {
        std::printf("%s\n", kUsage);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("klipro-play %s\n", KLIPRO_VERSION);
        return 0;
    }
    Options options;
    bool usage_only = false;
    const std::string misuse = parse_options(args, options, usage_only);
    // Under MPI only rank 0 speaks for the run.
    const bool speaks = rank_in_environment() == 0;
    if (!misuse.empty() || usage_only) {
        if (!misuse.empty() && speaks) {
            say(misuse);
        }
        if (speaks) {
            say(kUsage);
        }
        return 2;
    }
    const std::string macro = absolute(options.macro);
    if (options.check) {
        std::vector<std::string> frames;
        std::string refusal = read_macro_frames(macro, frames);
        if (refusal.empty()) {
            refusal = unreadable_frames(frames);
        }
        if (!refusal.empty() && speaks) {
            say(refusal);
        }
        return refusal.empty() ? 0 : 1;
    }
    if (on_terminal() && speaks) {
        say_first("spoustim prehravani " + macro);
    }
    if (started_as_rank()) {
        const Ticker ticker;
        const std::string picture_file =
            options.picture ? absolute(options.picture_file) : std::string();
        return play_as_rank(argc, argv,
                            {macro, options.picture, picture_file, options.threads, options.label},
                            g_stop);
    }
    const unsigned threads = options.threads > 0 ? options.threads : cores();
    if (options.picture) {
        return ended(write_one_picture(macro, *options.picture, absolute(options.picture_file),
                                       threads, options.label, g_stop));
    }
    return play_movie(macro, threads, options.label);
}
