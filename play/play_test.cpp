// Plays small frame series with the real klipro-play (and ffmpeg, and MPI
// for the ranks) and checks the movie as a viewer would: its size, rate and
// number of pictures from ffprobe, and pixels of pictures that ffmpeg takes
// out.

#include "run_program.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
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

// The programs a movie needs and the Debian packages they come in.
struct Needed {
    const char *program;
    const char *package;
};
constexpr Needed kEngine[] = {{"ffmpeg", "ffmpeg"}, {"ffprobe", "ffmpeg"}};
constexpr Needed kMpi = {"mpiexec", "openmpi-bin"};

// What is missing, said as a reason to skip: "" when nothing is.
std::string missing(std::vector<Needed> needed) {
    std::string reason;
    for (const Needed &n : needed) {
        if (!found(n.program)) {
            reason += std::string(reason.empty() ? "" : "; ") + n.program +
                      " not found (Debian package " + n.package + ")";
        }
    }
    return reason;
}

// Runs argv in `dir`; `while_running` gets the child's pid and the error
// file's path. A hanging player fails the test instead of stalling it.
Outcome run(const fs::path &dir, const std::vector<std::string> &argv,
            const std::function<void(pid_t, const fs::path &)> &while_running = {}) {
    Program program;
    program.argv = argv;
    program.dir = dir;
    program.seconds = 300;
    program.while_running = while_running;
    return run_program(program);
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
        const std::string reason =
            missing(std::vector<Needed>(std::begin(kEngine), std::end(kEngine)));
        if (!reason.empty()) {
            GTEST_SKIP() << reason;
        }
        if (const char *outer = std::getenv("TMPDIR")) {
            outer_tmp = outer;
        }
        std::string pattern = (fs::temp_directory_path() / "klipro-play-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        dir = root / "run";
        fs::create_directory(dir);
        // The player's own temporary files go here, so that what it leaves
        // behind can be seen.
        tmp = root / "tmp";
        fs::create_directory(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::unsetenv("KLIPRO_JOBS");
        if (::geteuid() == 0) {
            ::setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
            ::setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
        }
    }
    void TearDown() override {
        if (!mounted.empty()) {
            EXPECT_EQ(std::system(("umount " + quoted(mounted)).c_str()), 0);
        }
        if (!root.empty()) {
            fs::remove_all(root);
        }
        // The next test's own directory is made where this one's was.
        if (outer_tmp) {
            ::setenv("TMPDIR", outer_tmp->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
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

    fs::path root, dir, tmp;
    std::optional<std::string> outer_tmp;
    fs::path mounted; // a file system the test mounted, unmounted whatever happens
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
// there is no Tecplot, and a series that starts at another frame.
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

    // A series from any frame: frames 11 to 20 make a movie of those ten.
    // (In this test, since a launcher in a source tree that is not built
    // yet builds it, and two such builds at once would spoil each other.)
    played = run(dir, {"env", "PATH=/usr/bin:/bin", kLauncher, "go", "11", "20", "part.avi", "3",
                       "10", "650"});
    ASSERT_EQ(played.status, 0) << played.out << played.err;
    const std::string part = probe(dir / "part.avi");
    EXPECT_EQ(part.substr(part.find(',', 4)), ",10/1,10");
    EXPECT_NE(read_file(dir / "klipro.mcr").find("  START = 1\n  END = 10\n"), std::string::npos);

    // The first frame after the last: refused, and no macro written.
    fs::remove(dir / "klipro.mcr");
    played = run(dir, {"env", "PATH=/usr/bin:/bin", kLauncher, "go", "20", "11", "part.avi", "3",
                       "10", "650"});
    EXPECT_EQ(played.status, 2);
    EXPECT_EQ(played.out.substr(0, played.out.find(" priklad")),
              "treti parametr nesmi byt mensi nez druhy.");
    EXPECT_FALSE(fs::exists(dir / "klipro.mcr"));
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
    // The macro's movie made `name`.
    const auto movie_named = [](const fs::path &d, const std::string &name) {
        std::string text = read_file(d / "klipro.mcr");
        const std::string from = (d / "movie.avi").string() + "'";
        text.replace(text.find(from), from.size(), name + "'");
        write_file(d / "klipro.mcr", text);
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
         "radek 40 souboru $D/klipro.mcr neni ve tvaru, ktery zapisuje klipro: ocekava se "
         "[$!Quit]"},
        {"a changed keyword", edit("SHOWMESH = NO", "SHOWMESH = YES"),
         "radek 11 souboru $D/klipro.mcr neni ve tvaru, ktery zapisuje klipro: ocekava se "
         "[$!FIELDLAYERS SHOWMESH = NO]"},
        {"a value that is no number", edit("IMAGEWIDTH = 401", "IMAGEWIDTH = 4x1"),
         "radek 32 souboru $D/klipro.mcr neni ve tvaru, ktery zapisuje klipro: ocekava se "
         "[$!EXPORTSETUP IMAGEWIDTH = CELE_CISLO]"},
        {"a line after the last", edit("$!Quit", "$!Quit\n$!Quit"),
         "radek 41 souboru $D/klipro.mcr je navic: klipro za radek $!Quit nic nepise"},
        {"saved with CRLF line ends",
         [](const fs::path &d) {
             std::string text = read_file(d / "klipro.mcr"), crlf;
             for (char c : text) {
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             }
             write_file(d / "klipro.mcr", crlf);
         },
         "soubor $D/klipro.mcr ma konce radku CRLF; klipro pise jen LF (prevedte ho napriklad "
         "prikazem dos2unix)"},
        {"trailing blanks stripped by an editor", edit("CARTESIAN2D  \n", "CARTESIAN2D\n"),
         "radku 9 souboru $D/klipro.mcr chybi mezery na konci, ktere tam klipro pise (odstranil "
         "je editor?)"},
        {"a picture too wide for MPEG-4", edit("IMAGEWIDTH = 401", "IMAGEWIDTH = 8191"),
         "sirka obrazu 8191 je vetsi, nez umi zapsat MPEG-4 (nejvys 8190 bodu)"},
        {"the first zone after the last", edit("START = 1\n  END = 4", "START = 3\n  END = 1"),
         "prvni snimek (zona 3) je za poslednim (zona 1)"},
        {"a macro cut short", edit("\n  SKIP = 1\n  CREATEMOVIEFILE = YES\n$!Quit", ""),
         "v souboru $D/klipro.mcr chybi radek 38"},
        {"no macro", [](const fs::path &d) { fs::remove(d / "klipro.mcr"); },
         "soubor $D/klipro.mcr neexistuje; makro vytvori nejprve klipro, napriklad: klipro go 1 "
         "30 video.avi 3 10 650"},
        {"a macro that is a directory",
         [](const fs::path &d) {
             fs::remove(d / "klipro.mcr");
             fs::create_directory(d / "klipro.mcr");
         },
         "soubor $D/klipro.mcr se nepodarilo otevrit"},
        {"zones past the frames listed", edit("START = 1\n  END = 4", "START = 5\n  END = 9"),
         "zony 5 az 9 nejsou mezi 1 a 4 (pocet souboru v makru)"},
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
         "soubor $D/p2 se nepodarilo precist"},
        {"an empty frame", [](const fs::path &d) { write_file(d / "p4", ""); },
         "soubor $D/p4 neobsahuje zadne body"},
        {"a frame whose points never come",
         [good](const fs::path &d) { write_file(d / "p2", good.substr(0, good.find("0 0"))); },
         "soubor $D/p2 ma jen 0 z 15 bodu"},
        {"a frame cut short in its points",
         [good](const fs::path &d) {
             write_file(d / "p2", good.substr(0, good.rfind('\n', good.find("\n1 2 ") - 1) + 1));
         },
         "soubor $D/p2 ma jen 14 z 15 bodu"},
        {"a frame cut short in its cells",
         [good](const fs::path &d) {
             write_file(d / "p3", good.substr(0, good.rfind("\n", good.size() - 2) + 1));
         },
         "soubor $D/p3 ma jen 7 z 8 prvku"},
        {"a cell naming a point that does not exist",
         [good](const fs::path &d) {
             std::string text = good;
             write_file(d / "p4", text.replace(text.rfind('\n', text.size() - 2) + 1, 1, "16"));
         },
         "prvek 8 souboru $D/p4 odkazuje na bod 16, ktery neexistuje"},
        {"a frame of no points",
         [](const fs::path &d) {
             write_file(d / "p2", "VARIABLES = \"x\" \"y\" \"hustota\" \"v1\" \"v2\" \"tlak\" "
                                  "\"mach\"\nZONE N=0, E=0\n0 0 0 0 0 0 0\n");
         },
         "soubor $D/p2 neobsahuje zadne body"},
        {"a frame with a second zone after the first",
         [good](const fs::path &d) {
             write_file(d / "p3", good + "ZONE N=1, E=0\n0 0 0 0 0 0 0\n");
         },
         "soubor $D/p3 ma vic nez jednu zonu; snimek ma byt jedna zona"},
        {"an x of NaN in a frame's first point",
         [good](const fs::path &d) {
             std::string text = good;
             write_file(d / "p2", text.replace(text.find("\n0 0 ") + 1, 1, "nan"));
         },
         "bod 1 souboru $D/p2 nema konecne souradnice x a y"},
        {"a frame of points and no cells",
         [](const fs::path &d) {
             write_file(d / "p2", "VARIABLES = \"x\" \"y\" \"hustota\" \"v1\" \"v2\" \"tlak\" "
                                  "\"mach\"\nZONE N=2, E=0\n0 0 0 0 0 0 0\n1 1 0 0 0 0 0\n");
         },
         "soubor $D/p2 neobsahuje zadne prvky; neni co kreslit"},
        {"a movie that is a directory",
         [&](const fs::path &d) {
             fs::create_directory(d / "films");
             movie_named(d, (d / "films").string());
         },
         "animaci $D/films se nepodarilo zapsat: neni to obycejny soubor"},
        {"a movie that is a device", [&](const fs::path &d) { movie_named(d, "/dev/null"); },
         "animaci /dev/null se nepodarilo zapsat: neni to obycejny soubor"},
        {"a movie that is a FIFO",
         [&](const fs::path &d) {
             ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
             movie_named(d, (d / "fifo").string());
         },
         "animaci $D/fifo se nepodarilo zapsat: neni to obycejny soubor"},
        {"a movie that is one of the frames",
         [&](const fs::path &d) { movie_named(d, (d / "p2").string()); },
         "animaci $D/p2 se nepodarilo zapsat: je to jeden ze vstupu (makro nebo snimek)"},
        {"a movie that is the macro, through a link",
         [&](const fs::path &d) {
             fs::create_symlink("klipro.mcr", d / "m.avi");
             movie_named(d, (d / "m.avi").string());
         },
         "animaci $D/m.avi se nepodarilo zapsat: je to jeden ze vstupu (makro nebo snimek)"},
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
        const int first = std::stoi(c.first), last = std::stoi(c.frames);
        for (int k = std::min(first, last); k <= std::max(first, last); ++k) {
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

// The decoded pictures of a movie, one checksum each: equal for two movies
// exactly when every picture is.
std::string picture_sums(const fs::path &movie) {
    return capture("ffmpeg -v error -i " + quoted(movie) + " -f framemd5 -");
}

std::string progress(int total, const fs::path &movie) {
    std::string text;
    for (int k = 1; k <= total; ++k) {
        text += "snimek " + std::to_string(k) + " z " + std::to_string(total) + "\n";
    }
    return text + movie.string() + "\n";
}

// Progress lines lose their estimate of the time left, which varies.
std::string without_time_left(std::string text) {
    for (std::size_t at; (at = text.find(" (zbyva")) != std::string::npos;) {
        text.erase(at, text.find(')', at) + 1 - at);
    }
    return text;
}

// Processes whose command line names anything under `root`: the player's
// ffmpeg does, with the partial movie's name.
std::vector<std::string> processes_under(const fs::path &root) {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            std::to_string(::getpid()) == name) {
            continue;
        }
        std::string command = read_file(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (command.find(root.string()) != std::string::npos) {
            found.push_back(name + ": " + command);
        }
    }
    return found;
}

const std::vector<std::string> kOneProcess = {kPlayer, "-j", "1"};
const std::vector<std::string> kThreeProcesses = {kPlayer, "-j", "3"};
const std::vector<std::string> kThreeRanks = {"mpiexec", "-n", "3", "--oversubscribe", kPlayer};

// Whether the player was built for MPI: only then does it draw in ranks.
bool player_has_mpi() {
    return KLIPRO_PLAYER_MPI != 0;
}

std::vector<double> xs_moving(int k) {
    return {0.2 * k, 2 + 0.2 * k};
}

// Seven pictures of a field that moves right.
std::vector<std::string> moving_series() {
    std::vector<std::string> frames;
    for (int k = 0; k < 7; ++k) {
        const std::vector<double> x = xs_moving(k);
        frames.push_back(frame(x[0], x[1], 0, 1, 41, 21, [k](double at) { return at * at - k; }));
    }
    return frames;
}

// One process, three, and three MPI ranks draw the same pictures, in order,
// and say so picture by picture.
TEST_F(Play, EveryModeDrawsTheSamePictures) {
    series(moving_series());
    const fs::path movie = dir / "movie.avi";
    std::vector<std::vector<std::string>> modes = {kOneProcess, kThreeProcesses};
    const std::string no_mpi =
        player_has_mpi() ? missing({kMpi}) : "the player is built without MPI";
    if (no_mpi.empty()) {
        modes.push_back(kThreeRanks);
    }
    std::string first;
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode[0] + " " + mode[1] + " " + mode[2]);
        fs::remove(movie);
        Outcome played = run(dir, mode);
        ASSERT_EQ(played.status, 0) << played.err;
        EXPECT_EQ(without_time_left(played.err), progress(7, movie));
        EXPECT_EQ(probe(movie),
                  "401," + probe(movie).substr(4, probe(movie).find(',', 4) - 4) + ",7/1,7");
        const std::string sums = picture_sums(movie);
        ASSERT_FALSE(sums.empty());
        if (first.empty()) {
            first = sums;
        }
        EXPECT_EQ(sums, first) << "the pictures differ from those of one process";
        EXPECT_TRUE(fs::is_empty(tmp)) << "left in the temporary directory";
    }
    if (!no_mpi.empty()) {
        GTEST_SKIP() << "MPI ranks not tried: " << no_mpi;
    }
}

// A movie that cannot be written is refused before any drawing in every
// mode, said once, and no rank is left waiting to send its pictures.
TEST_F(Play, UnwritableMovieInEveryMode) {
    series(moving_series());
    std::string text = read_file(dir / "klipro.mcr");
    const std::string movie = (dir / "movie.avi").string() + "'";
    text.replace(text.find(movie), movie.size(), (dir / "nodir" / "movie.avi").string() + "'");
    write_file(dir / "klipro.mcr", text);
    std::vector<std::vector<std::string>> modes = {kOneProcess, kThreeProcesses};
    const std::string no_mpi =
        player_has_mpi() ? missing({kMpi}) : "the player is built without MPI";
    if (no_mpi.empty()) {
        modes.push_back(kThreeRanks);
    }
    const std::string message =
        "animaci " + (dir / "nodir" / "movie.avi").string() + " se nepodarilo zapsat\n";
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode[0] + " " + mode[1] + " " + mode[2]);
        Outcome played = run(dir, mode);
        EXPECT_NE(played.status, 0);
        EXPECT_EQ(played.err.find("snimek"), std::string::npos) << played.err;
        const std::size_t at = played.err.find(message);
        ASSERT_NE(at, std::string::npos) << played.err;
        EXPECT_EQ(played.err.find(message, at + 1), std::string::npos) << "said more than once";
        if (mode[0] != "mpiexec") {
            EXPECT_EQ(played.status, 1);
            EXPECT_EQ(played.err, message);
        }
    }
    if (!no_mpi.empty()) {
        GTEST_SKIP() << "MPI ranks not tried: " << no_mpi;
    }
}

// The same frame as solvers write it: the title first (with a comma and "="
// in it), NODES= and ELEMENTS=, more keys, tabs, plus signs, CRLF.
std::string as_solvers_write(const std::string &text, int k) {
    std::istringstream in(text);
    std::string variables, zone;
    std::getline(in, variables);
    std::getline(in, zone); // "ZONE N=861, E=800, ..."
    const std::string n = zone.substr(7, zone.find(',') - 7);
    const std::size_t e_at = zone.find("E=") + 2;
    const std::string e = zone.substr(e_at, zone.find(',', e_at) - e_at);
    std::string out =
        variables + "\r\nZONE T=\"t = 1, N=9\", STRANDID=1, SOLUTIONTIME=" + std::to_string(k) +
        ", NODES=" + n + ", ELEMENTS=" + e + ", DATAPACKING=POINT, ZONETYPE=FEQUADRILATERAL\r\n";
    int points = std::stoi(n);
    for (std::string line; std::getline(in, line); --points) {
        std::istringstream words(line);
        std::string separator;
        for (std::string word; words >> word;) {
            out += separator + (points > 0 && word[0] != '-' ? "+" + word : word);
            separator = "\t";
        }
        out += "\r\n";
    }
    return out;
}

// The layouts of frame text that solvers write read as the plain one: the
// pictures are the same to the bit.
TEST_F(Play, FrameTextVariantsDrawTheSamePictures) {
    std::vector<std::string> plain = moving_series();
    plain.resize(3);
    series(plain);
    ASSERT_EQ(run(dir, kOneProcess).status, 0);
    const std::string expected = picture_sums(dir / "movie.avi");

    for (std::size_t k = 0; k < plain.size(); ++k) {
        write_file(dir / ("p" + std::to_string(k + 1)),
                   as_solvers_write(plain[k], static_cast<int>(k)));
    }
    ASSERT_NE(read_file(dir / "p1").find("\r\n+0\t+0\t"), std::string::npos)
        << "the first value is written +0";
    Outcome played = run(dir, kOneProcess);
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(picture_sums(dir / "movie.avi"), expected);
}

// The flood is a continuous map over the movie's range, not bands: along a
// row through a field that rises steadily with x, the colour changes a
// little from pixel to pixel and takes many values.
TEST_F(Play, ColoursAreContinuous) {
    series({frame(0, 2, 0, 1, 41, 21, [](double x) { return x; })});
    ASSERT_EQ(run(dir, kOneProcess).status, 0);
    const std::string probed = probe(dir / "movie.avi");
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(probed.c_str(), "%d,%d", &width, &height), 2) << probed;
    const Picture p = picture(dir / "movie.avi", 0, width, height);
    int row = height / 2;
    auto [left, right] = p.first_run(row);
    ASSERT_GT(right - left, 200);
    int largest_step = 0;
    std::vector<int> seen;
    for (int x = left + 2; x + 3 < right; ++x) {
        largest_step = std::max(largest_step, distance(p.at(x, row), p.at(x + 1, row)));
        const Rgb c = p.at(x, row);
        seen.push_back(c.r / 8 * 1024 + c.g / 8 * 32 + c.b / 8);
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_LT(largest_step, 40) << "a band edge";
    EXPECT_GT(seen.size(), 40u) << "too few colours for a continuous map";
}

// Runs of rows (or columns) that hold dark pixels, going outwards from the
// plot box: the axis with its ticks, the numbers, the title.
int dark_runs(const Picture &p, bool along_rows, int from, int to, int across_from, int across_to) {
    int runs = 0;
    bool in_run = false;
    for (int i = from; i != to; i += from < to ? 1 : -1) {
        bool dark = false;
        for (int j = across_from; j < across_to && !dark; ++j) {
            const Rgb c = along_rows ? p.at(j, i) : p.at(i, j);
            dark = c.r + c.g + c.b < 3 * 110;
        }
        runs += dark && !in_run;
        in_run = dark;
    }
    return runs;
}

// At 200 and at 4000 pixels: the exact width, the plot at one scale, and
// below the x axis and left of the y axis the ticks, the numbers and the
// title each apart from the next.
TEST_F(Play, AxesAtNarrowAndWidePictures) {
    for (const std::string width : {"200", "4000"}) {
        SCOPED_TRACE(width);
        fs::remove_all(dir);
        fs::create_directory(dir);
        series({frame(0, 2, 0, 1, 41, 21, [](double x) { return x; })}, width);
        Outcome played = run(dir, kOneProcess);
        ASSERT_EQ(played.status, 0) << played.err;
        const std::string probed = probe(dir / "movie.avi");
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(probed.c_str(), "%d,%d", &w, &h), 2) << probed;
        EXPECT_EQ(w, std::stoi(width));
        const Picture p = picture(dir / "movie.avi", 0, w, h);
        // The plot box: the colours' extent through its middle.
        int row = h / 2;
        for (int y = 0; y < h; ++y) {
            auto [a, b] = p.first_run(y);
            if (b - a > p.first_run(row).second - p.first_run(row).first) {
                row = y;
            }
        }
        const auto [left, right] = p.first_run(row);
        const int column = (left + right) / 2;
        int top = row, bottom = row;
        while (top > 0 && coloured(p.at(column, top - 1))) {
            --top;
        }
        while (bottom + 1 < h && coloured(p.at(column, bottom + 1))) {
            ++bottom;
        }
        EXPECT_NEAR(double(right - left) / (bottom - top + 1), 2.0, 0.05);
        EXPECT_GE(dark_runs(p, true, bottom + 1, h, left, right), 3)
            << "below the x axis: ticks, numbers and title, apart";
        EXPECT_GE(dark_runs(p, false, left - 1, -1, top, bottom + 1), 3)
            << "left of the y axis: ticks, numbers and title, apart";
    }
}

// Whether process `pid` catches `signal` (its handler is installed).
bool catches(pid_t pid, int signal) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
        }
    }
    return false;
}

// The player's processes that `parent` started: mpiexec's ranks.
std::vector<pid_t> players_under(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (command) state ppid ...": the command may hold blanks.
        const std::string stat = read_file(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        std::error_code error;
        if (close == std::string::npos ||
            fs::read_symlink(entry.path() / "exe", error) != fs::path(kPlayer)) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// Interrupted at moments from its first milliseconds to while it draws, in
// every mode: the player stops, ends ffmpeg and removes the partial movie,
// says so and ends with 128 + the signal; nothing but its own lines reach
// the user, and the old movie stays with nothing of the player's beside it,
// in TMPDIR or in the process list.
TEST_F(Play, InterruptionsInEveryMode) {
    // Long enough to be drawing at the latest moment tried: 600 names of
    // one frame.
    series({frame(0, 2, 0, 1, 241, 121, [](double x) { return x; })});
    for (int k = 2; k <= 600; ++k) {
        fs::create_symlink("p1", dir / ("p" + std::to_string(k)));
    }
    ASSERT_EQ(run(dir, {kKlipro, "p", "1", "600", "movie.avi", "4", "7", "401"}).status, 0);
    std::vector<std::vector<std::string>> modes = {kOneProcess, kThreeProcesses};
    const std::string no_mpi =
        player_has_mpi() ? missing({kMpi}) : "the player is built without MPI";
    if (no_mpi.empty()) {
        modes.push_back(kThreeRanks);
    }
    // Milliseconds after the player can take the signal; -1: once it has
    // said that it drew picture 2.
    for (const auto &mode : modes) {
        const bool mpi = mode[0] == "mpiexec";
        for (int signal : {SIGTERM, SIGINT}) {
            for (const int after : {0, 3, 20, 80, -1}) {
                SCOPED_TRACE(mode[0] + " " + mode[1] + " " + mode[2] + ", signal " +
                             std::to_string(signal) + ", after " + std::to_string(after));
                write_file(dir / "movie.avi", "the old movie");
                const std::size_t files = std::distance(fs::directory_iterator(dir), {});
                std::size_t drawn_at_signal = 0;
                Outcome played = run(dir, mode, [&](pid_t pid, const fs::path &err) {
                    const auto give_up =
                        std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    const auto waiting = [&] { return std::chrono::steady_clock::now() < give_up; };
                    if (after < 0) {
                        while (read_file(err).find("snimek 2 z 600") == std::string::npos &&
                               waiting()) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                    } else if (!mpi) {
                        while (!catches(pid, signal) && waiting()) {
                            std::this_thread::yield();
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(after));
                    } else {
                        // Once every rank takes the CONT that mpiexec sends
                        // first: a loaded machine may take a while to start
                        // them.
                        for (;;) {
                            const std::vector<pid_t> ranks = players_under(pid);
                            if (!waiting() || (ranks.size() == 3 &&
                                               std::all_of(ranks.begin(), ranks.end(), [](pid_t r) {
                                                   return catches(r, SIGCONT);
                                               }))) {
                                break;
                            }
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(after));
                    }
                    ::kill(pid, signal);
                    const std::string said = read_file(err);
                    for (std::size_t at = 0; (at = said.find("snimek ", at)) != std::string::npos;
                         ++at) {
                        ++drawn_at_signal;
                    }
                });
                // Every line is progress or the end said; nothing of
                // ffmpeg's reaches the user.
                std::istringstream lines(played.err);
                std::size_t drawn = 0;
                bool said_interrupted = false;
                for (std::string line; std::getline(lines, line);) {
                    if (line.rfind("snimek ", 0) == 0) {
                        ++drawn;
                    } else if (line == "prehravani preruseno") {
                        said_interrupted = true;
                    } else if (!mpi) {
                        ADD_FAILURE() << "unexpected: " << line;
                    }
                }
                EXPECT_TRUE(said_interrupted) << played.err;
                // One process stops within the pictures already on their
                // way; under MPI the signal reaches the ranks only when
                // mpiexec relays it, which a loaded machine may hold up for
                // a few pictures more.
                EXPECT_LE(drawn, drawn_at_signal + (mpi ? 30 : 3))
                    << "pictures drawn after the signal";
                if (mpi) {
                    EXPECT_NE(played.status, 0) << played.err;
                } else {
                    EXPECT_EQ(played.status, 128 + signal) << played.err;
                    const std::string last = "prehravani preruseno\n";
                    EXPECT_TRUE(
                        played.err.size() >= last.size() &&
                        played.err.compare(played.err.size() - last.size(), last.size(), last) == 0)
                        << played.err;
                }
                for (int wait = 0; wait < 30 && !processes_under(root).empty(); ++wait) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                EXPECT_EQ(processes_under(root), std::vector<std::string>{});
                EXPECT_TRUE(read_file(dir / "movie.avi") == "the old movie")
                    << "the old movie was replaced";
                EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), files);
                EXPECT_TRUE(fs::is_empty(tmp)) << "left in the temporary directory";
            }
        }
    }
    if (!no_mpi.empty()) {
        GTEST_SKIP() << "MPI ranks not tried: " << no_mpi;
    }
}

// The files in a directory, sorted.
std::vector<fs::path> listing(const fs::path &dir) {
    std::vector<fs::path> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Killed outright, as a scheduler kills a job, the player leaves its
// partial movie and ffmpeg ends with it; the next run on that movie removes
// the partial one and leaves only the movie.
TEST_F(Play, KilledRunLeavesAPartialMovieThatTheNextRunRemoves) {
    series({frame(0, 2, 0, 1, 241, 121, [](double x) { return x; })});
    for (int k = 2; k <= 600; ++k) {
        fs::create_symlink("p1", dir / ("p" + std::to_string(k)));
    }
    ASSERT_EQ(run(dir, {kKlipro, "p", "1", "600", "movie.avi", "4", "7", "401"}).status, 0);
    write_file(dir / "movie.avi", "the old movie");
    const std::vector<fs::path> before = listing(dir);
    const Outcome killed = run(dir, kOneProcess, [&](pid_t pid, const fs::path &err) {
        while (read_file(err).find("snimek 2 z 600") == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid, SIGKILL);
    });
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    for (int wait = 0; wait < 50 && !processes_under(root).empty(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(processes_under(root), std::vector<std::string>{}) << "ffmpeg outlived the player";
    EXPECT_EQ(listing(dir).size(), before.size() + 1) << "the partial movie stays";
    EXPECT_TRUE(read_file(dir / "movie.avi") == "the old movie");

    ASSERT_EQ(run(dir, {kKlipro, "p", "1", "3", "movie.avi", "4", "7", "401"}).status, 0);
    const Outcome again = run(dir, kOneProcess);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(listing(dir), before) << "the partial movie of the killed run is gone";
    EXPECT_EQ(probe(dir / "movie.avi").substr(probe(dir / "movie.avi").rfind(',')), ",3");
}

// The modes, with MPI where it is installed.
std::vector<std::vector<std::string>> every_mode() {
    std::vector<std::vector<std::string>> modes = {kOneProcess, kThreeProcesses};
    if (missing({kMpi}).empty() && player_has_mpi()) {
        modes.push_back(kThreeRanks);
    }
    return modes;
}

// A movie that cannot be written whole (a file-size limit, a full disk) is
// refused in every mode: ffmpeg itself ends with 0 on a full disk, so only
// a check of what reached the file tells. The old movie stays, with nothing
// beside it.
TEST_F(Play, MovieThatCannotBeWrittenWholeIsRefused) {
    series(moving_series());
    const fs::path movie = dir / "movie.avi";
    const std::string message = "animaci " + movie.string() + " se nepodarilo zapsat\n";
    fs::create_directory(root / "limited");
    write_file(root / "limited" / "ffmpeg", "#!/bin/sh\nulimit -f 16\nexec " +
                                                capture("command -v ffmpeg | tr -d '\\n'") +
                                                " \"$@\"\n");
    fs::permissions(root / "limited" / "ffmpeg", fs::perms(0755));
    for (const auto &mode : every_mode()) {
        SCOPED_TRACE(mode[0] + " " + mode[1] + " " + mode[2]);
        write_file(movie, "the old movie");
        const std::vector<fs::path> before = listing(dir);
        Program program;
        program.argv = mode;
        program.dir = dir;
        program.seconds = 300;
        // ffmpeg writes under a limit of 16 KiB (the movie of seven
        // pictures is larger); the rest of the run, MPI's shared memory
        // among it, writes as it likes.
        program.env = {{"PATH", (root / "limited").string() + ":" + std::getenv("PATH")}};
        const Outcome played = run_program(program);
        EXPECT_NE(played.status, 0);
        if (mode[0] != "mpiexec") {
            EXPECT_EQ(played.status, 1);
            ASSERT_GE(played.err.size(), message.size()) << played.err;
            EXPECT_EQ(played.err.substr(played.err.size() - message.size()), message);
        } else {
            EXPECT_NE(played.err.find(message), std::string::npos) << played.err;
        }
        EXPECT_TRUE(read_file(movie) == "the old movie") << "the old movie was replaced";
        EXPECT_EQ(listing(dir), before) << "something was left beside the movie";
        EXPECT_TRUE(fs::is_empty(tmp)) << "left in the temporary directory";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "not root: no small file system to fill";
    }
    // A full disk: a file system of 100 KiB that the movie does not fit in.
    const fs::path small = root / "small";
    fs::create_directory(small);
    ASSERT_EQ(std::system(("mount -t tmpfs -o size=100k tmpfs " + quoted(small)).c_str()), 0);
    mounted = small;
    std::string text = read_file(dir / "klipro.mcr");
    const std::string from = movie.string() + "'";
    text.replace(text.find(from), from.size(), (small / "movie.avi").string() + "'");
    write_file(dir / "klipro.mcr", text);
    // Pictures of noise, which MPEG-4 cannot make small.
    for (int k = 1; k <= 7; ++k) {
        write_file(dir / ("p" + std::to_string(k)), frame(0, 2, 0, 1, 201, 101, [k](double x) {
                       return std::sin(x * 997.0 * k) * std::cos(x * 113.0);
                   }));
    }
    write_file(small / "movie.avi", "the old movie");
    const Outcome played = run(dir, kOneProcess);
    EXPECT_EQ(played.status, 1) << played.err;
    EXPECT_NE(
        played.err.find("animaci " + (small / "movie.avi").string() + " se nepodarilo zapsat\n"),
        std::string::npos)
        << played.err;
    EXPECT_TRUE(read_file(small / "movie.avi") == "the old movie");
    EXPECT_EQ(listing(small), std::vector<fs::path>{small / "movie.avi"});
}

// A symbolic link named as the movie stays a link, and the movie it leads to
// keeps its mode.
TEST_F(Play, MovieThroughALinkKeepsTheLinkAndTheMode) {
    series(moving_series());
    fs::create_directory(dir / "store");
    write_file(dir / "store" / "real.avi", "the old movie");
    fs::permissions(dir / "store" / "real.avi", fs::perms(0640));
    fs::create_symlink("store/real.avi", dir / "movie.avi");
    const Outcome played = run(dir, kOneProcess);
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_TRUE(fs::is_symlink(dir / "movie.avi"));
    EXPECT_EQ(fs::read_symlink(dir / "movie.avi"), "store/real.avi");
    EXPECT_EQ(fs::status(dir / "store" / "real.avi").permissions(), fs::perms(0640));
    EXPECT_EQ(probe(dir / "movie.avi").substr(probe(dir / "movie.avi").rfind(',')), ",7");
    EXPECT_EQ(listing(dir / "store"), std::vector<fs::path>{dir / "store" / "real.avi"});
}

// The plot box of a picture: the extent of the contour colours, found from
// the longest coloured run of a row and of a column.
struct Box {
    int left = 0, right = 0, top = 0, bottom = 0;
};
Box plot_box(const Picture &p) {
    Box box;
    int longest = -1, row = 0;
    for (int y = 0; y < p.height; ++y) {
        auto [a, b] = p.first_run(y);
        if (b - a > longest) {
            longest = b - a;
            row = y;
            box.left = a;
            box.right = b;
        }
    }
    const int column = (box.left + box.right) / 2;
    box.top = box.bottom = row;
    while (box.top > 0 && coloured(p.at(column, box.top - 1))) {
        --box.top;
    }
    while (box.bottom + 1 < p.height && coloured(p.at(column, box.bottom + 1))) {
        ++box.bottom;
    }
    return box;
}

// --label writes each frame's time above its picture: SOLUTIONTIME where the
// zone line has it, in a band of its own; without it the pictures are as
// they were.
TEST_F(Play, LabelSaysEachFramesTime) {
    std::vector<std::string> frames = moving_series();
    frames.resize(3);
    series(frames);
    // klipro takes its count from the first "=", so the frames it reads
    // come without T= first; the player reads them as solvers write them.
    for (std::size_t k = 0; k < frames.size(); ++k) {
        write_file(dir / ("p" + std::to_string(k + 1)),
                   as_solvers_write(frames[k], static_cast<int>(k)));
    }
    ASSERT_EQ(run(dir, kOneProcess).status, 0);
    const std::string plain = probe(dir / "movie.avi");
    const Outcome labelled = run(dir, {kPlayer, "--label", "-j", "2"});
    ASSERT_EQ(labelled.status, 0) << labelled.err;
    const std::string probed = probe(dir / "movie.avi");
    int width = 0, height = 0, plain_height = 0;
    ASSERT_EQ(std::sscanf(probed.c_str(), "%d,%d", &width, &height), 2) << probed;
    ASSERT_EQ(std::sscanf(plain.c_str(), "%*d,%d", &plain_height), 1) << plain;
    EXPECT_GT(height, plain_height) << "a band for the time";
    // The band: the rows above the plot, across the plot's middle.
    const Picture first = picture(dir / "movie.avi", 0, width, height);
    const Picture second = picture(dir / "movie.avi", 1, width, height);
    const Box box = plot_box(first);
    int dark = 0, differing = 0;
    for (int y = 0; y < box.top - 2; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            const Rgb a = first.at(x, y);
            dark += a.r + a.g + a.b < 3 * 110;
            differing += distance(a, second.at(x, y)) > 60;
        }
    }
    EXPECT_GT(dark, 8) << "no text above the plot";
    EXPECT_GT(differing, 4) << "the times of two frames read alike";
}

// Points whose value is missing (NaN, infinite) are not painted as the top
// of the map: their cells are grey, a colour the map does not hold, and the
// legend stays as the other values make it.
TEST_F(Play, MissingValuesAreGrey) {
    const auto field = [](double x) { return x; };
    series({frame(0, 2, 0, 1, 41, 21, field)});
    ASSERT_EQ(run(dir, kOneProcess).status, 0);
    const std::string probed = probe(dir / "movie.avi");
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(probed.c_str(), "%d,%d", &width, &height), 2) << probed;
    const Picture whole = picture(dir / "movie.avi", 0, width, height);

    // The same frame with the variable missing from x = 0.8 to 1.2, as NaN,
    // inf and -inf: the values there are neither the lowest nor the highest.
    std::string text = frame(0, 2, 0, 1, 41, 21, field);
    std::istringstream in(text);
    std::string out, line;
    for (int n = 0; std::getline(in, line); ++n) {
        double x = 0, y = 0;
        if (n >= 2 && n < 2 + 41 * 21 && std::sscanf(line.c_str(), "%lf %lf", &x, &y) == 2 &&
            x > 0.75 && x < 1.25) {
            const char *missing = n % 3 == 0 ? "nan" : n % 3 == 1 ? "inf" : "-inf";
            std::ostringstream point;
            point << x << ' ' << y << ' ' << missing << ' ' << missing << ' ' << missing << ' '
                  << missing << ' ' << missing;
            line = point.str();
        }
        out += line + "\n";
    }
    write_file(dir / "p1", out);
    const Outcome played = run(dir, kOneProcess);
    ASSERT_EQ(played.status, 0) << played.err;
    const Picture holed = picture(dir / "movie.avi", 0, width, height);
    const Box box = plot_box(whole);
    const int row = (box.top + box.bottom) / 2;
    const int plot_width = box.right - box.left;
    const Rgb grey = holed.at(box.left + plot_width / 2, row);
    EXPECT_TRUE(std::abs(grey.r - grey.g) < 8 && std::abs(grey.g - grey.b) < 8 && grey.r > 100 &&
                grey.r < 200)
        << "not grey: " << grey.r << "," << grey.g << "," << grey.b;
    EXPECT_LT(distance(holed.at(box.left + plot_width * 3 / 4, row),
                       whole.at(box.left + plot_width * 3 / 4, row)),
              10)
        << "the values that are there keep their colours";
    // The legend, right of the plot, is the same to the pixel.
    int differing = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = box.right + 4; x < width; ++x) {
            differing += distance(holed.at(x, y), whole.at(x, y)) > 24;
        }
    }
    EXPECT_EQ(differing, 0) << "the legend changed";
}

// A tall domain and a flat one at 650 pixels: the picture is between half
// the width and the width high, and the plot keeps one scale on both axes,
// standing in the middle or lying across.
TEST_F(Play, TallAndFlatDomainsAreFitted) {
    struct Case {
        double x1, y1;
        const char *name;
    };
    for (const Case &c : {Case{1, 20, "1:20"}, Case{20, 1, "20:1"}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        series({frame(0, c.x1, 0, c.y1, 21, 21, [&](double x) { return x / c.x1; })}, "650");
        const Outcome played = run(dir, kOneProcess);
        ASSERT_EQ(played.status, 0) << played.err;
        const std::string probed = probe(dir / "movie.avi");
        int width = 0, height = 0;
        ASSERT_EQ(std::sscanf(probed.c_str(), "%d,%d", &width, &height), 2) << probed;
        EXPECT_EQ(width, 650);
        EXPECT_GE(height, 325);
        EXPECT_LE(height, 650);
        const Box box = plot_box(picture(dir / "movie.avi", 0, width, height));
        const double across = box.right - box.left, up = box.bottom - box.top + 1;
        EXPECT_NEAR(across / up, c.x1 / c.y1, c.x1 / c.y1 * 0.1) << "one scale on both axes";
        if (c.y1 > c.x1) {
            EXPECT_GT(up, height * 0.7) << "a tall plot as high as the picture allows";
            EXPECT_NEAR((box.left + box.right) / 2.0, width / 2.0, width * 0.1) << "in the middle";
        } else {
            EXPECT_GT(across, width * 0.7) << "a flat plot as wide as the picture allows";
            EXPECT_NEAR((box.top + box.bottom) / 2.0, height / 2.0, height * 0.15)
                << "in the middle";
        }
    }
}

// A width too small for the axes and the legend is refused before drawing,
// naming the smallest that works: that one plays, one less does not.
TEST_F(Play, TooNarrowAWidthNamesTheSmallestThatWorks) {
    const std::string text = frame(0, 2, 0, 1, 5, 3, [](double x) { return x; });
    series({text}, "1");
    write_file(dir / "movie.avi", "the old movie");
    Outcome played = run(dir, kOneProcess);
    EXPECT_EQ(played.status, 1);
    const std::string prefix = "sirka obrazu 1 je pro osy a legendu mala (nejmene ";
    ASSERT_EQ(played.err.substr(0, prefix.size()), prefix) << played.err;
    const int smallest = std::atoi(played.err.c_str() + prefix.size());
    EXPECT_EQ(played.err, prefix + std::to_string(smallest) + " bodu)\n");
    EXPECT_GT(smallest, 50);
    EXPECT_LT(smallest, 400);
    EXPECT_TRUE(read_file(dir / "movie.avi") == "the old movie");

    series({text}, std::to_string(smallest - 1));
    played = run(dir, kOneProcess);
    EXPECT_EQ(played.status, 1);
    EXPECT_EQ(played.err, "sirka obrazu " + std::to_string(smallest - 1) +
                              " je pro osy a legendu mala (nejmene " + std::to_string(smallest) +
                              " bodu)\n");

    series({text}, std::to_string(smallest));
    played = run(dir, kOneProcess);
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.err.find("ERR"), std::string::npos) << played.err;
    EXPECT_EQ(probe(dir / "movie.avi").substr(0, 4), std::to_string(smallest) + ",");
}

// Under MPI a refusal leaves nothing behind either, run after run: every
// rank has cleaned up before mpiexec returns.
TEST_F(Play, RefusalsUnderMpiLeaveNothing) {
    const std::string no_mpi =
        player_has_mpi() ? missing({kMpi}) : "the player is built without MPI";
    if (!no_mpi.empty()) {
        GTEST_SKIP() << no_mpi;
    }
    series(moving_series());
    const std::string macro = read_file(dir / "klipro.mcr");
    std::string unwritable = macro;
    const std::string movie = (dir / "movie.avi").string() + "'";
    unwritable.replace(unwritable.find(movie), movie.size(),
                       (dir / "nodir" / "movie.avi").string() + "'");
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (const bool missing_frame : {true, false}) {
            SCOPED_TRACE(std::string(missing_frame ? "a missing frame" : "an unwritable movie") +
                         ", run " + std::to_string(attempt + 1));
            write_file(dir / "klipro.mcr", missing_frame ? macro : unwritable);
            if (missing_frame) {
                fs::rename(dir / "p5", dir / "p5.away");
            }
            const std::vector<fs::path> before = listing(dir);
            const Outcome played = run(dir, kThreeRanks);
            EXPECT_NE(played.status, 0);
            EXPECT_EQ(played.err.find("prehravani preruseno"), std::string::npos) << played.err;
            EXPECT_TRUE(fs::is_empty(tmp)) << "left in the temporary directory";
            EXPECT_EQ(listing(dir), before);
            EXPECT_EQ(processes_under(root), std::vector<std::string>{});
            if (missing_frame) {
                fs::rename(dir / "p5.away", dir / "p5");
            }
        }
    }
}

// A movie named .mp4 is H.264 in MP4, its index first, so that browsers and
// slides play it; the pictures are the AVI's, within the codecs' loss.
TEST_F(Play, MovieNamedMp4IsH264) {
    series(moving_series(), "402");
    ASSERT_EQ(run(dir, kOneProcess).status, 0);
    std::string text = read_file(dir / "klipro.mcr");
    const std::string avi = (dir / "movie.avi").string() + "'";
    text.replace(text.find(avi), avi.size(), (dir / "movie.mp4").string() + "'");
    write_file(dir / "klipro.mcr", text);
    const Outcome played = run(dir, kThreeProcesses);
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(without_time_left(played.err), progress(7, dir / "movie.mp4"));
    const std::string probed = capture(
        "ffprobe -v error -count_frames -show_entries stream=codec_name,pix_fmt,width,height,"
        "nb_read_frames -show_entries format=format_name -of compact=p=0:nk=1 " +
        quoted(dir / "movie.mp4"));
    const std::string avi_probe = probe(dir / "movie.avi");
    const std::string height = avi_probe.substr(4, avi_probe.find(',', 4) - 4);
    EXPECT_EQ(probed, "h264|402|" + height + "|yuv420p|7\nmov,mp4,m4a,3gp,3g2,mj2\n");
    const std::string bytes = read_file(dir / "movie.mp4");
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat")) << "the index comes first";
    const int width = 402, high = std::stoi(height);
    const Picture in_avi = picture(dir / "movie.avi", 3, width, high);
    const Picture in_mp4 = picture(dir / "movie.mp4", 3, width, high);
    ASSERT_EQ(in_mp4.rgb.size(), in_avi.rgb.size());
    double total = 0;
    for (std::size_t i = 0; i < in_avi.rgb.size(); ++i) {
        total += std::abs(static_cast<unsigned char>(in_avi.rgb[i]) -
                          static_cast<unsigned char>(in_mp4.rgb[i]));
    }
    EXPECT_LT(total / in_avi.rgb.size(), 3.0) << "not the same picture";

    // H.264 in 4:2:0 takes even sizes only.
    series(moving_series(), "401");
    text = read_file(dir / "klipro.mcr");
    text.replace(text.find(avi), avi.size(), (dir / "movie.mp4").string() + "'");
    write_file(dir / "klipro.mcr", text);
    const Outcome odd = run(dir, kOneProcess);
    EXPECT_EQ(odd.status, 1);
    EXPECT_EQ(odd.err, "sirka obrazu 401 je licha; MP4 (H.264) chce sudou sirku\n");
}

// --picture K writes picture K of the movie as a PNG, as the movie has it
// (the movie-wide colour range), and nothing else.
TEST_F(Play, OnePictureAsPng) {
    series(moving_series());
    ASSERT_EQ(run(dir, kOneProcess).status, 0);
    const std::string probed = probe(dir / "movie.avi");
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(probed.c_str(), "%d,%d", &width, &height), 2) << probed;
    fs::create_symlink("p1", dir / "p1.png"); // a frame under a picture's name
    const std::vector<fs::path> before = listing(dir);
    const Outcome drawn = run(dir, {kPlayer, "--picture", "5", "fifth.png"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.err, (dir / "fifth.png").string() + "\n");
    EXPECT_EQ(listing(dir).size(), before.size() + 1);
    const Picture png = picture(dir / "fifth.png", 0, width, height);
    const Picture in_movie = picture(dir / "movie.avi", 4, width, height);
    ASSERT_EQ(png.rgb.size(), in_movie.rgb.size());
    double total = 0;
    for (std::size_t i = 0; i < png.rgb.size(); ++i) {
        total += std::abs(static_cast<unsigned char>(png.rgb[i]) -
                          static_cast<unsigned char>(in_movie.rgb[i]));
    }
    EXPECT_LT(total / png.rgb.size(), 3.0) << "not picture 5 of the movie";
    EXPECT_TRUE(fs::is_empty(tmp));

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{kPlayer, "--picture", "8", "p.png"}, "snimek 8 neni v animaci (ta ma 7 snimku)\n"},
        {{kPlayer, "--picture", "1", "nodir/p.png"},
         "obrazek " + (dir / "nodir" / "p.png").string() + " se nepodarilo zapsat\n"},
        {{kPlayer, "--picture", "3", "klipro.mcr"},
         "obrazek " + (dir / "klipro.mcr").string() + " nema priponu .png\n"},
        {{kPlayer, "--picture", "3", "p1.png"},
         "obrazek " + (dir / "p1.png").string() +
             " se nepodarilo zapsat: je to jeden ze vstupu (makro nebo snimek)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[2]);
        const Outcome refused = run(dir, c.args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, c.message);
        EXPECT_EQ(listing(dir).size(), before.size() + 1);
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// On a terminal: a line for the start and one for the colour range, then
// one progress line rewritten in place, with a bar; in every mode.
TEST_F(Play, ProgressOnATerminal) {
    if (!found("script")) {
        GTEST_SKIP() << "script not found (Debian package bsdutils)";
    }
    series(moving_series());
    std::vector<std::vector<std::string>> modes = {kOneProcess, kThreeProcesses};
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode[1] + " " + mode[2]);
        // script gives the player a pseudo-terminal and passes on its status.
        const Outcome played =
            run(dir, {"script", "-qec", std::string(kPlayer) + " " + mode[1] + " " + mode[2],
                      "/dev/null"});
        ASSERT_EQ(played.status, 0) << played.out;
        std::string shown = played.out;
        shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
        const std::string clear = "\033[K";
        EXPECT_EQ(shown.find("spoustim prehravani " + (dir / "klipro.mcr").string() + "\n"), 0u)
            << shown;
        EXPECT_NE(shown.find(clear + "hledam rozsah barev v 7 snimcich\n"), std::string::npos)
            << shown;
        EXPECT_NE(shown.find(clear + "snimek 1 z 7 [##------------------]" + clear),
                  std::string::npos)
            << shown;
        EXPECT_NE(shown.find(clear + "snimek 7 z 7 [####################]\n" + clear +
                             (dir / "movie.avi").string() + "\n"),
                  std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("snimek 1 z 7\n"), std::string::npos)
            << "a line a picture, as off a terminal";
    }
}

// How often `text` holds `part`.
std::size_t occurrences(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Whichever rank fails, every rank ends soon after: mpiexec ends with a
// status not 0, rank 0 says the failure once, and nothing is left running,
// in TMPDIR or beside the movie. The failures: a frame without cells that
// another rank reads (the first such frame in order is the one said), and
// ffmpeg killed while the movie is being made.
TEST_F(Play, AnyRankFailingEndsEveryRank) {
    const std::string no_mpi =
        player_has_mpi() ? missing({kMpi}) : "the player is built without MPI";
    if (!no_mpi.empty()) {
        GTEST_SKIP() << no_mpi;
    }
    // The macro named on the command line, so that the ranks' command lines
    // name the run's directory, as ffmpeg's does.
    const std::vector<std::string> ranks = {
        "mpiexec", "-n", "3", "--oversubscribe", kPlayer, (dir / "klipro.mcr").string()};
    using Clock = std::chrono::steady_clock;
    const auto seconds_since = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };
    // After a run: nothing of it is left.
    const auto nothing_left = [&](const std::vector<fs::path> &before) {
        for (int wait = 0; wait < 30 && !processes_under(root).empty(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(processes_under(root), std::vector<std::string>{});
        EXPECT_TRUE(read_file(dir / "movie.avi") == "the old movie")
            << "the old movie was replaced";
        EXPECT_EQ(listing(dir), before) << "something was left beside the movie";
        EXPECT_TRUE(fs::is_empty(tmp)) << "left in the temporary directory";
    };

    const std::string no_cells = "VARIABLES = \"x\" \"y\" \"hustota\" \"v1\" \"v2\" \"tlak\" "
                                 "\"mach\"\nZONE N=2, E=0\n0 0 0 0 0 0 0\n1 1 0 0 0 0 0\n";
    // Frame k is read by rank (k - 1) mod 3: p2 by rank 1, p3 by rank 2 and
    // p5 by rank 1 again.
    const std::vector<std::vector<std::string>> spoiled = {{"p2"}, {"p3", "p5"}};
    for (const auto &frames : spoiled) {
        SCOPED_TRACE("no cells in " + frames[0] + (frames.size() > 1 ? " and " + frames[1] : ""));
        series(moving_series());
        for (const std::string &name : frames) {
            write_file(dir / name, no_cells);
        }
        write_file(dir / "movie.avi", "the old movie");
        const std::vector<fs::path> before = listing(dir);
        const Clock::time_point start = Clock::now();
        const Outcome played = run(dir, ranks);
        std::printf("mpiexec ended %.2f s after it started\n", seconds_since(start));
        EXPECT_LT(seconds_since(start), 20.0) << "a rank hung";
        EXPECT_NE(played.status, 0);
        const std::string message =
            "soubor " + (dir / frames[0]).string() + " neobsahuje zadne prvky; neni co kreslit\n";
        EXPECT_EQ(occurrences(played.err, message), 1u) << played.err;
        EXPECT_EQ(occurrences(played.err, "neobsahuje"), 1u) << played.err;
        EXPECT_EQ(played.err.find("snimek"), std::string::npos) << played.err;
        nothing_left(before);
    }

    // ffmpeg as the PATH finds it, noting its process for the test to kill.
    SCOPED_TRACE("ffmpeg killed");
    fs::remove_all(dir);
    fs::create_directory(dir);
    series({frame(0, 2, 0, 1, 241, 121, [](double x) { return x; })});
    for (int k = 2; k <= 600; ++k) {
        fs::create_symlink("p1", dir / ("p" + std::to_string(k)));
    }
    ASSERT_EQ(run(dir, {kKlipro, "p", "1", "600", "movie.avi", "4", "7", "401"}).status, 0);
    write_file(dir / "movie.avi", "the old movie");
    const fs::path noted = root / "noted";
    fs::create_directory(noted);
    write_file(noted / "ffmpeg", "#!/bin/sh\necho $$ > " + quoted(noted / "pid") + "\nexec " +
                                     capture("command -v ffmpeg | tr -d '\\n'") + " \"$@\"\n");
    fs::permissions(noted / "ffmpeg", fs::perms(0755));
    const std::vector<fs::path> before = listing(dir);
    Program program;
    program.argv = ranks;
    program.dir = dir;
    program.seconds = 300;
    program.env = {{"PATH", noted.string() + ":" + std::getenv("PATH")}};
    Clock::time_point killed;
    program.while_running = [&](pid_t, const fs::path &err) {
        const auto give_up = Clock::now() + std::chrono::seconds(60);
        while (read_file(err).find("snimek 2 z 600") == std::string::npos &&
               Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        killed = Clock::now();
        const std::string pid = read_file(noted / "pid");
        ASSERT_FALSE(pid.empty()) << "ffmpeg did not start";
        ::kill(std::stoi(pid), SIGKILL);
    };
    const Outcome played = run_program(program);
    std::printf("mpiexec ended %.2f s after ffmpeg was killed\n", seconds_since(killed));
    EXPECT_LT(seconds_since(killed), 20.0) << "a rank hung";
    EXPECT_NE(played.status, 0);
    const std::string message = "animaci " + (dir / "movie.avi").string() +
                                " se nepodarilo zapsat: ffmpeg byl ukoncen signalem 9\n";
    EXPECT_EQ(occurrences(played.err, message), 1u) << played.err;
    EXPECT_EQ(occurrences(played.err, "se nepodarilo zapsat"), 1u) << played.err;
    EXPECT_LT(occurrences(played.err, "snimek "), 600u) << "the movie went on";
    fs::remove_all(noted);
    nothing_left(before);
}

} // namespace
