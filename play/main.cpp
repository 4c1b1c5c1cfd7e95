// klipro-play: plays klipro.mcr without Tecplot. It reads every frame the
// macro names, draws each picture itself and hands them to the ffmpeg
// program, which writes the movie the macro asks for.
//
//   klipro-play [-j N] [MACRO]               the movie, drawn in N threads
//   klipro-play --picture K FILE.png [MACRO] picture K of the movie as a PNG
//   klipro-play --help | --version
//
// Messages go to standard error, one line each. Statuses: 0 done, 1 a
// refusal, 2 a command line refused, 128 + the signal when interrupted.

#include "colour_range.h"
#include "decor.h"
#include "encoder.h"
#include "layout.h"
#include "macro_read.h"
#include "pipeline.h"
#include "progress.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kUsage =
    "pouziti: klipro-play [-j POCET_PROCESU] [MAKRO]\n"
    "         klipro-play --picture SNIMEK OBRAZEK.png [MAKRO]\n"
    "         mpiexec -n POCET_PROCESU klipro-play [MAKRO]\n"
    "         klipro-play --help | --version\n"
    "prehraje klipro.mcr (nebo MAKRO): nakresli jeho snimky a zapise animaci, kterou makro\n"
    "zada (nazev .mp4: H.264 v MP4, jinak AVI); s --picture zapise jen jeji SNIMEK jako PNG";

// Frames kept from the colour range's pass for drawing, at most, so that
// they need not be read twice.
constexpr std::size_t kKeepBudget = std::size_t{192} << 20;

// The signal that ends the run, or 0. Set by the handler: lock-free
// atomics are safe there.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void on_signal(int signal) { g_stop.store(signal); }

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
    std::optional<long> picture;
    std::string picture_file;
    std::string macro = "klipro.mcr";
};

bool whole_number(const std::string &text) {
    return !text.empty() && text[0] != '0' &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

unsigned capped(const std::string &digits) {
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
            o.picture = static_cast<long>(capped(number));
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
        o.threads = capped(jobs);
    }
    return {};
}

// The working directory as the user's shell names it (through the links
// the user went through), else as the system does.
std::string working_directory() {
    const char *pwd = std::getenv("PWD");
    struct stat named {}, here {};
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

struct Prepared {
    Macro macro;
    std::vector<std::string> frames;
    FontHandle font;
};

// The macro read and everything checked that can be before a frame is
// read. Empty when all is well, else the line the user reads.
std::string prepare(const std::string &macro_path, bool png, Prepared &p) {
    std::string refusal = read_macro(macro_path, p.macro);
    if (!refusal.empty()) {
        return refusal;
    }
    const Macro &m = p.macro;
    const MovieKind kind = png ? MovieKind::png : movie_kind(m.movie);
    if (m.width > kMaxSide) {
        return "sirka obrazu " + std::to_string(m.width) +
               " je vetsi, nez umi zapsat MPEG-4 (nejvys " + std::to_string(kMaxSide) + " bodu)";
    }
    if (kind == MovieKind::mp4 && m.width % 2 != 0) {
        return "sirka obrazu " + std::to_string(m.width) + " je licha; MP4 (H.264) chce sudou sirku";
    }
    if (kind != MovieKind::png) {
        refusal = encoder_refusal(kind, m.width, m.speed);
        if (!refusal.empty()) {
            return refusal;
        }
        if (!program_on_path("ffmpeg")) {
            return "ffmpeg nebyl nalezen; nainstalujte balicek ffmpeg";
        }
    }
    p.font = load_font(kFontFile);
    if (!p.font) {
        return std::string("pismo ") + kFontFile +
               " se nepodarilo nacist; nainstalujte balicek fonts-dejavu-core";
    }
    p.frames = movie_frames(m);
    return {};
}

// The colour range over every frame and the layout on it; the frames kept
// go into `plan`.
std::string plan_pictures(const Prepared &p, unsigned threads, DrawPlan &plan, Layout &chosen) {
    const Macro &m = p.macro;
    if (on_terminal()) {
        say("hledam rozsah barev v " + std::to_string(p.frames.size()) + " snimcich");
    }
    RangePass pass = colour_range(p.frames, m.variable, threads, kKeepBudget, g_stop);
    if (g_stop.load() != 0) {
        return {};
    }
    if (!pass.refusal.empty()) {
        return pass.refusal;
    }
    const std::optional<ColourRange> colours = drawn_range(pass.found.low, pass.found.high);
    if (!colours) {
        return "promenna " + m.variable + " nema v souborech konecne hodnoty";
    }
    const TextWidth width_of = measured_in(*p.font);
    const std::optional<Layout> placed = layout(m.width, m.x, m.y, m.variable, *colours, width_of);
    if (!placed) {
        const int smallest = smallest_width(m.y, m.variable, *colours, width_of);
        return "sirka obrazu " + std::to_string(m.width) + " je pro osy a legendu mala (nejmene " +
               (smallest > 0 ? std::to_string(smallest) : "vic nez " + std::to_string(kMaxSide)) +
               " bodu)";
    }
    chosen = *placed;
    plan.frames = p.frames;
    plan.variable = m.variable;
    plan.view = chosen.plot;
    plan.colours = *colours;
    plan.decorated = decorated(chosen, *p.font);
    plan.kept = std::move(pass.kept);
    plan.threads = threads;
    return {};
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

int play_movie(const std::string &macro_path, unsigned threads) {
    Prepared p;
    std::string refusal = prepare(macro_path, false, p);
    if (!refusal.empty()) {
        return ended(refusal);
    }
    const MovieKind kind = movie_kind(p.macro.movie);
    std::vector<std::string> inputs = p.frames;
    inputs.push_back(macro_path);
    std::unique_ptr<PartialMovie> movie =
        begin_movie(p.macro.movie, "animaci", kind, inputs, refusal);
    if (!movie) {
        return ended(refusal);
    }
    DrawPlan plan;
    Layout layout;
    refusal = plan_pictures(p, threads, plan, layout);
    if (!refusal.empty() || g_stop.load() != 0) {
        return ended(refusal);
    }
    EncoderHandle encoder =
        start_encoder(*movie, layout.width, layout.height, p.macro.speed, refusal);
    if (!encoder) {
        return ended(refusal);
    }
    for (std::size_t i = 0; i < plan.frames.size(); ++i) {
        plan.pictures.push_back(i);
    }
    Progress progress = start_progress(static_cast<int>(plan.pictures.size()));
    refusal = draw_pictures(
        plan,
        [&](std::size_t, Picture &picture) {
            if (!send_picture(*encoder, picture)) {
                return false;
            }
            picture_made(progress);
            return true;
        },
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

int play_picture(const std::string &macro_path, long number, const std::string &png,
                 unsigned threads) {
    Prepared p;
    std::string refusal = prepare(macro_path, true, p);
    if (!refusal.empty()) {
        return ended(refusal);
    }
    if (number < 1 || number > static_cast<long>(p.frames.size())) {
        return ended("snimek " + std::to_string(number) + " neni v animaci (ta ma " +
                     std::to_string(p.frames.size()) + " snimku)");
    }
    std::vector<std::string> inputs = p.frames;
    inputs.push_back(macro_path);
    std::unique_ptr<PartialMovie> picture_file =
        begin_movie(png, "obrazek", MovieKind::png, inputs, refusal);
    if (!picture_file) {
        return ended(refusal);
    }
    DrawPlan plan;
    Layout layout;
    refusal = plan_pictures(p, threads, plan, layout);
    if (!refusal.empty() || g_stop.load() != 0) {
        return ended(refusal);
    }
    plan.pictures = {static_cast<std::size_t>(number - 1)};
    Picture drawn;
    refusal = draw_pictures(
        plan,
        [&](std::size_t, Picture &picture) {
            drawn = picture;
            return true;
        },
        g_stop);
    if (refusal.empty() && g_stop.load() == 0) {
        refusal = write_png(*picture_file, drawn);
    }
    picture_file.reset();
    if (refusal.empty() && g_stop.load() == 0) {
        say(png);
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
    if (!misuse.empty() || usage_only) {
        if (!misuse.empty()) {
            say(misuse);
        }
        say(kUsage);
        return 2;
    }
    const std::string macro = absolute(options.macro);
    if (on_terminal()) {
        say("spoustim prehravani " + macro);
    }
    const unsigned threads = options.threads > 0 ? options.threads : cores();
    if (options.picture) {
        return play_picture(macro, *options.picture, absolute(options.picture_file), threads);
    }
    return play_movie(macro, threads);
}
