// Plays small frame series with the real klipro-play (ParaView's pvbatch and
// ffmpeg) and checks the movie as a viewer would: its size, rate and number
// of pictures from ffprobe, and pixels of pictures that ffmpeg takes out.

#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char *kKlipro = KLIPRO_BINARY;
constexpr const char *kPlayer = KLIPRO_PLAYER;
constexpr const char *kLauncher = KLIPRO_LAUNCHER;
constexpr const char *kExamples = KLIPRO_EXAMPLES;

bool found(const char *program) {
    return std::system(("command -v " + std::string(program) + " > /dev/null").c_str()) == 0;
}

// Where ParaView or ffmpeg is missing the movie cannot be made; CI installs
// both, so there a missing one fails instead.
bool engine_missing() {
    const char *ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
        return false;
    }
    return !found("pvbatch") || !found("ffmpeg") || !found("xvfb-run");
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs argv in `dir` with standard output and error in files; `while_running`
// gets the child's pid and the error file's path.
Outcome run(const fs::path &dir, const std::vector<std::string> &argv,
            const std::function<void(pid_t, const fs::path &)> &while_running = {}) {
    const fs::path out = dir.parent_path() / "stdout";
    const fs::path err = dir.parent_path() / "stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(125);
        }
        ::alarm(300); // a hanging player fails the test instead of stalling it
        std::vector<char *> args;
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (while_running) {
        while_running(pid, err);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    outcome.out = read_file(out);
    outcome.err = read_file(err);
    return outcome;
}

std::string capture(const std::string &command) {
    std::string text;
    if (std::FILE *pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
            text.append(chunk, n);
        }
        ::pclose(pipe);
    }
    return text;
}

std::string quoted(const fs::path &path) {
    std::string text = "'";
    for (char c : path.string()) {
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

// ffprobe's view of the movie: "width,height,rate,pictures".
std::string probe(const fs::path &movie) {
    std::string text = capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                               "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 " +
                               quoted(movie));
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

struct Rgb {
    int r, g, b;
};

int distance(Rgb a, Rgb b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// The contour colours are saturated; the background is white and the axes,
// numbers and legend text are black or grey.
bool coloured(Rgb c) {
    return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 80;
}

struct Picture {
    int width = 0, height = 0;
    std::string rgb;
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                static_cast<unsigned char>(rgb[i + 2])};
    }
    // The first run of contour colour from the left in row y: the plot,
    // before the legend.
    std::pair<int, int> first_run(int y) const {
        int x = 0;
        while (x < width && !coloured(at(x, y))) {
            ++x;
        }
        int end = x;
        while (end < width && coloured(at(end, y))) {
            ++end;
        }
        return {x, end};
    }
};

Picture picture(const fs::path &movie, int index, int width, int height) {
    Picture p{width, height, {}};
    p.rgb = capture("ffmpeg -v error -i " + quoted(movie) + " -vf 'select=eq(n\\," +
                    std::to_string(index) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    return p;
}

// A frame of quadrilateral cells on an nx x ny grid over [x0, x1] x [y0, y1];
// all five variables of a point hold value(x).
std::string frame(double x0, double x1, double y0, double y1, int nx, int ny,
                  const std::function<double(double)> &value) {
    std::ostringstream text;
    text << "VARIABLES = \"x\" \"y\" \"hustota\" \"v1\" \"v2\" \"tlak\" \"mach\"\n"
         << "ZONE N=" << nx * ny << ", E=" << (nx - 1) * (ny - 1)
         << ", ZONETYPE=FEQUADRILATERAL, DATAPACKING=POINT\n";
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            const double x = x0 + (x1 - x0) * i / (nx - 1);
            const double y = y0 + (y1 - y0) * j / (ny - 1);
            const double v = value(x);
            text << x << ' ' << y << ' ' << v << ' ' << v << ' ' << v << ' ' << v << ' ' << v
                 << '\n';
        }
    }
    for (int j = 0; j + 1 < ny; ++j) {
        for (int i = 0; i + 1 < nx; ++i) {
            const int a = j * nx + i + 1;
            text << a << ' ' << a + 1 << ' ' << a + nx + 1 << ' ' << a + nx << '\n';
        }
    }
    return text.str();
}

double halves(double x, double left, double right) {
    return x < 1 ? left : right;
}

class Play : public ::testing::Test {
  protected:
    void SetUp() override {
        if (engine_missing()) {
            GTEST_SKIP() << "ParaView, ffmpeg or xvfb-run is not installed";
        }
        std::string pattern = (fs::temp_directory_path() / "klipro-play-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        dir = root / "run";
        fs::create_directory(dir);
    }
    void TearDown() override {
        if (!root.empty()) {
            fs::remove_all(root);
        }
    }

    // Frame files p1, p2, ... and klipro's macro for them.
    void series(const std::vector<std::string> &frames, const std::string &width = "401",
                const std::string &speed = "7") {
        for (std::size_t k = 0; k < frames.size(); ++k) {
            write_file(dir / ("p" + std::to_string(k + 1)), frames[k]);
        }
        Outcome made = run(dir, {kKlipro, "p", "1", std::to_string(frames.size()), "movie.avi", "4",
                                 speed, width});
        ASSERT_EQ(made.status, 0) << made.out;
    }

    fs::path root, dir;
};

// What a viewer sees in a three-picture movie over x 0 to 2, y 0 to 1:
// picture 1 holds 0 left of x = 1 and 10 right of it; picture 2 holds 0 and
// 5; picture 3 holds 10 everywhere but lies over x 1 to 3.
TEST_F(Play, PicturesShowTheFramesOnFixedAxesAndOneScale) {
    series({frame(0, 2, 0, 1, 41, 21, [](double x) { return halves(x, 0, 10); }),
            frame(0, 2, 0, 1, 41, 21, [](double x) { return halves(x, 0, 5); }),
            frame(1, 3, 0, 1, 41, 21, [](double) { return 10.0; })});
    Outcome played = run(dir, {kPlayer});
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.err,
              "snimek 1 z 3\nsnimek 2 z 3\nsnimek 3 z 3\n" + (dir / "movie.avi").string() + "\n");

    const fs::path movie = dir / "movie.avi";
    const std::string probed = probe(movie);
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(probed.c_str(), "%d,%d", &width, &height), 2) << probed;
    EXPECT_EQ(width, 401) << "an odd width stays exact";
    EXPECT_EQ(probed, "401," + std::to_string(height) + ",7/1,3");

    const Picture first = picture(movie, 0, width, height);
    ASSERT_EQ(first.rgb.size(), static_cast<std::size_t>(width) * height * 3);
    // A row through the middle of the plot: the one with the longest run.
    int row = 0, longest = 0;
    for (int y = 0; y < height; ++y) {
        auto [from, to] = first.first_run(y);
        if (to - from > longest) {
            longest = to - from;
            row = y;
        }
    }
    const int column = first.first_run(row).first + longest / 4;
    int top = row, bottom = row;
    while (top > 0 && coloured(first.at(column, top - 1))) {
        --top;
    }
    while (bottom + 1 < height && coloured(first.at(column, bottom + 1))) {
        ++bottom;
    }
    row = (top + bottom) / 2;
    const auto [left, right] = first.first_run(row);
    const int quarter = left + (right - left) / 4;
    const int three_quarters = left + 3 * (right - left) / 4;
    const int middle = left + (right - left) / 2;

    EXPECT_NEAR(double(right - left) / (bottom - top + 1), 2.0, 0.06)
        << "one unit as long on both axes";
    EXPECT_GT(distance(first.at(quarter, row), first.at(three_quarters, row)), 150)
        << "halves of different values get different colours";

    const Picture second = picture(movie, 1, width, height);
    EXPECT_LT(distance(second.at(quarter, row), first.at(quarter, row)), 40)
        << "0 has the same colour in both pictures";
    EXPECT_GT(distance(second.at(three_quarters, row), first.at(three_quarters, row)), 100)
        << "5 is painted on the movie's scale, not as the top of its own frame";
    EXPECT_GT(distance(second.at(three_quarters, row), second.at(quarter, row)), 100);

    const Picture third = picture(movie, 2, width, height);
    const auto [third_left, third_right] = third.first_run(row);
    EXPECT_NEAR(third_left, middle, 4) << "the frame that moved starts at x = 1";
    EXPECT_NEAR(third_right, right, 3) << "and is cut at the fixed x = 2";
    const Rgb empty = third.at(quarter, row);
    EXPECT_TRUE(empty.r > 220 && empty.g > 220 && empty.b > 220)
        << "left of x = 1 the view stays empty";
    EXPECT_LT(distance(third.at(three_quarters, row), first.at(three_quarters, row)), 40)
        << "10 has the same colour as in picture 1";
}

// The quick start: the example series played through the launcher where
// there is no Tecplot.
TEST_F(Play, LauncherPlaysTheExamplesWithoutTecplot) {
    for (const auto &entry : fs::directory_iterator(kExamples)) {
        if (entry.path().filename().string().rfind("go", 0) == 0) {
            fs::copy_file(entry.path(), dir / entry.path().filename());
        }
    }
    Outcome played = run(dir, {"env", "PATH=/usr/bin:/bin", kLauncher, "go", "1", "30", "video.avi",
                               "3", "10", "650"});
    ASSERT_EQ(played.status, 0) << played.out << played.err;
    const std::string probed = probe(dir / "video.avi");
    EXPECT_EQ(probed.substr(0, 4), "650,");
    EXPECT_EQ(probed.substr(probed.find(',', 4)), ",10/1,30");
}

// Each refusal: one line, status 1, and the movie that was there before
// stays as it was, with nothing beside it.
TEST_F(Play, Refusals) {
    const std::string good = frame(0, 2, 0, 1, 5, 3, [](double x) { return x; });
    struct Case {
        std::string name;
        std::function<void(const fs::path &)> spoil; // applied to the run directory
        std::string message;                         // $D stands for the run directory
        std::string frames = "4";                    // klipro's first two frame arguments
        std::string first = "1";
        std::string speed = "7";
        std::string width = "401";
    };
    auto edit = [](const std::string &from, const std::string &to) {
        return [from, to](const fs::path &d) {
            std::string text = read_file(d / "klipro.mcr");
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            write_file(d / "klipro.mcr", text.replace(at, from.size(), to));
        };
    };
    const std::vector<Case> cases = {
        {"a command added by hand is refused, not run",
         edit("$!Quit", "$!SYSTEM \"touch ran\"\n$!Quit"),
         "radek 40 souboru $D/klipro.mcr neni ve tvaru, ktery zapisuje klipro"},
        {"a changed keyword", edit("SHOWMESH = NO", "SHOWMESH = YES"),
         "radek 11 souboru $D/klipro.mcr neni ve tvaru, ktery zapisuje klipro"},
        {"a value that is no number", edit("IMAGEWIDTH = 401", "IMAGEWIDTH = 4x1"),
         "radek 32 souboru $D/klipro.mcr neni ve tvaru, ktery zapisuje klipro"},
        {"a line after the last", edit("$!Quit", "$!Quit\n$!Quit"),
         "radek 41 souboru $D/klipro.mcr neni ve tvaru, ktery zapisuje klipro"},
        {"a macro cut short", edit("\n  SKIP = 1\n  CREATEMOVIEFILE = YES\n$!Quit", ""),
         "v souboru $D/klipro.mcr chybi radek 38"},
        {"no macro", [](const fs::path &d) { fs::remove(d / "klipro.mcr"); },
         "soubor $D/klipro.mcr se nepodarilo otevrit"},
        {"zones are frame numbers: frames 5 to 8 ask for zones 5 to 8 of 4",
         {},
         "zony 5 az 8 nejsou mezi 1 a 4 (pocet souboru v makru)",
         "8",
         "5"},
        {"width 0", edit("IMAGEWIDTH = 401", "IMAGEWIDTH = 0"), "sirka obrazu 0 neni kladna"},
        {"negative width, as klipro writes it",
         {},
         "sirka obrazu -401 neni kladna",
         "4",
         "1",
         "7",
         "-401"},
        {"negative speed, as klipro writes it",
         {},
         "pocet snimku za vterinu -7 neni kladny",
         "4",
         "1",
         "-7"},
        {"a variable outside hustota to mach", edit("VAR = 6", "VAR = 2"),
         "promenna 2 neni 3 az 7 (hustota az mach)"},
        {"an empty x range", edit("RANGEMAX = 2.000000", "RANGEMAX = 0.000000"),
         "rozsah osy x od 0.000000 do 0.000000 je prazdny"},
        {"a movie that cannot be written",
         [](const fs::path &d) {
             std::string text = read_file(d / "klipro.mcr");
             const std::string from = (d / "movie.avi").string() + "'";
             text.replace(text.find(from), from.size(), (d / "nodir" / "movie.avi").string() + "'");
             write_file(d / "klipro.mcr", text);
         },
         "animaci $D/nodir/movie.avi se nepodarilo zapsat"},
        {"a missing frame", [](const fs::path &d) { fs::remove(d / "p3"); },
         "soubor $D/p3 se nepodarilo otevrit"},
        {"a frame that is a directory",
         [](const fs::path &d) {
             fs::remove(d / "p2");
             fs::create_directory(d / "p2");
         },
         "soubor $D/p2 se nepodarilo otevrit"},
        {"an empty frame", [](const fs::path &d) { write_file(d / "p4", ""); },
         "soubor $D/p4 neobsahuje zadne body"},
        {"a frame whose points never come",
         [good](const fs::path &d) { write_file(d / "p2", good.substr(0, good.find("0 0"))); },
         "soubor $D/p2 neobsahuje zadne body"},
        {"a frame of no points",
         [](const fs::path &d) {
             write_file(d / "p2", "VARIABLES = \"x\" \"y\" \"hustota\" \"v1\" \"v2\" \"tlak\" "
                                  "\"mach\"\nZONE N=0, E=0\n0 0 0 0 0 0 0\n");
         },
         "soubor $D/p2 neobsahuje zadne body"},
        {"a frame without the variable",
         [good](const fs::path &d) {
             std::string text = good;
             write_file(d / "p3", text.replace(text.find("tlak"), 4, "p"));
         },
         "soubor $D/p3 neobsahuje promennou tlak"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        const int last = std::stoi(c.frames);
        for (int k = std::stoi(c.first); k <= last; ++k) {
            write_file(dir / ("p" + std::to_string(k)), good);
        }
        Outcome made =
            run(dir, {kKlipro, "p", c.first, c.frames, "movie.avi", "4", c.speed, c.width});
        ASSERT_EQ(made.status, 0) << made.out;
        if (c.spoil) {
            c.spoil(dir);
        }
        write_file(dir / "movie.avi", "the old movie");
        std::vector<fs::path> before;
        for (const auto &entry : fs::directory_iterator(dir)) {
            before.push_back(entry.path());
        }
        std::sort(before.begin(), before.end());

        Outcome played = run(dir, {kPlayer});
        std::string message = c.message;
        const std::size_t at = message.find("$D");
        if (at != std::string::npos) {
            message.replace(at, 2, dir.string());
        }
        EXPECT_EQ(played.status, 1);
        EXPECT_EQ(played.err, message + "\n");
        EXPECT_TRUE(read_file(dir / "movie.avi") == "the old movie")
            << "the old movie was replaced";
        std::vector<fs::path> after;
        for (const auto &entry : fs::directory_iterator(dir)) {
            after.push_back(entry.path());
        }
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before) << "nothing was added or removed";
    }
}

// Interrupted while it writes the movie: the old movie stays, and neither a
// partial movie nor the player's own files are left.
TEST_F(Play, InterruptionLeavesTheOldMovie) {
    std::vector<std::string> frames(40, frame(0, 2, 0, 1, 41, 21, [](double x) { return x; }));
    series(frames);
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        write_file(dir / "movie.avi", "the old movie");
        const std::size_t files = std::distance(fs::directory_iterator(dir), {});
        Outcome played = run(dir, {kPlayer}, [signal](pid_t pid, const fs::path &err) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (read_file(err).find("snimek 2 z 40") == std::string::npos &&
                   std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::kill(pid, signal);
        });
        EXPECT_EQ(played.status, 128 + signal) << played.err;
        EXPECT_TRUE(read_file(dir / "movie.avi") == "the old movie")
            << "the old movie was replaced";
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), files);
    }
}

} // namespace
