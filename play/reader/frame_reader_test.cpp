// Runs the built klipro-frames in a fresh directory, as the player does, and
// checks what it writes byte for byte: the line of `range`, the binary
// replies of `serve`, and the exit status.

#include "run_program.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char *kFrames = KLIPRO_FRAMES;
constexpr const char *kExamples = KLIPRO_EXAMPLES;

// Runs klipro-frames with `args` in `dir`, `input` on its standard input.
Outcome run(const fs::path &dir, const std::vector<std::string> &args,
            const std::string &input = {}) {
    const fs::path in = dir.parent_path() / "stdin";
    write_file(in, input);
    std::vector<std::string> argv{kFrames};
    argv.insert(argv.end(), args.begin(), args.end());
    Program program;
    program.argv = argv;
    program.dir = dir;
    program.in_child = [in] { ::dup2(::open(in.c_str(), O_RDONLY), 0); };
    return run_program(program);
}

class FrameReader : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "frame_reader_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        dir = root / "run";
        fs::create_directory(dir);
        for (int i = 1; i <= 30; ++i) {
            const std::string name = "go" + std::to_string(i);
            fs::copy_file(fs::path(kExamples) / name, dir / name);
        }
        // Two small frames whose every value is known.
        write_file(dir / "quad", "VARIABLES = \"x\" \"y\" \"p\"\r\n"
                                 "ZONE N=4, E=1, ZONETYPE=FEQUADRILATERAL, T=\"t=0, a\"\r\n"
                                 "+0.0000 0 10\r\n1 0 0.1\r\n0 1 -2.5E+02\r\n1 .5 1e22\r\n"
                                 "1 2 4 3\r\n");
        write_file(dir / "tri", "VARIABLES = x, y, p\nZONE NODES=3, ELEMENTS=1, ET=TRIANGLE\n"
                                "0\t0\t1e-3\n1 0 inf\n0 1 nan\n3 1 2\n");
        write_file(dir / "nothing", "VARIABLES = x, y, p\nZONE N=2, E=0\n0 0 nan\n1 1 -inf\n");
        // Frames the reader refuses though each zone alone would be read.
        write_file(dir / "zones",
                   "VARIABLES = x, y, p\nZONE N=1, E=0\n0 0 1\nZONE N=1, E=0\n1 1 2\n");
        write_file(dir / "nan_x", "VARIABLES = x, y, p\nZONE N=2, E=0\nnan 0 1\n1 1 2\n");
        write_file(dir / "inf_y", "VARIABLES = x, y, p\nZONE N=2, E=0\n0 0 1\n1 -inf 2\n");
        // Refused only at its last byte, so that it is still being read
        // when a frame after it has long been refused.
        std::string late = "VARIABLES = x, y, hustota\nZONE N=200000, E=1\n";
        for (int i = 0; i < 200000; ++i) {
            late += "0.125 0.25 0.5\n";
        }
        write_file(dir / "late", late + "1 2 3");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
    fs::path dir;
};

std::vector<std::string> examples() {
    std::vector<std::string> names;
    for (int i = 1; i <= 30; ++i) {
        names.push_back("go" + std::to_string(i));
    }
    return names;
}

struct RangeCase {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    int status;
};

std::vector<std::string> with(std::vector<std::string> args,
                              const std::vector<std::string> &frames) {
    args.insert(args.end(), frames.begin(), frames.end());
    return args;
}

TEST_F(FrameReader, Range) {
    const std::vector<std::string> all = examples();
    // The examples with a frame refused late at 3, one refused at once at
    // 20 and one without the variable at 25.
    std::vector<std::string> refused = all;
    refused.insert(refused.begin() + 3, "late");
    refused.insert(refused.begin() + 20, "missing");
    refused.insert(refused.begin() + 25, "quad");
    const RangeCase cases[] = {
        // The extremes of the 30 example frames, as Python's float() reads
        // their values.
        {"hustota of the examples", with({"range", "hustota"}, all), "ok 0.55108 1\n", 0},
        {"mach of the examples, one thread", with({"range", "-j", "1", "mach"}, all),
         "ok 0.19417 1.554\n", 0},
        {"v2 of the examples, more threads than frames", with({"range", "-j", "64", "v2"}, all),
         "ok -0.73902 0.73902\n", 0},
        {"shortest forms, infinities and nan left out",
         {"range", "-j3", "p", "quad", "tri", "nothing"},
         "ok -250 1e+22\n",
         0},
        {"no finite value at all", {"range", "p", "nothing", "nothing"}, "ok nan nan\n", 0},
        {"the first refused in argument order, not in time",
         with({"range", "-j", "8", "hustota"}, refused), "error 3 soubor late ma jen 0 z 1 prvku\n",
         1},
        {"the same with one thread", with({"range", "-j", "1", "hustota"}, refused),
         "error 3 soubor late ma jen 0 z 1 prvku\n", 1},
        {"a missing frame named as the path was given",
         {"range", "-j", "4", "hustota", "go1", "./nic/go2", "go3"},
         "error 1 soubor ./nic/go2 se nepodarilo otevrit\n",
         1},
        {"a variable one frame lacks",
         {"range", "p", "quad", "go1"},
         "error 1 soubor go1 neobsahuje promennou p\n",
         1},
        {"a frame of two zones",
         {"range", "p", "quad", "zones", "tri"},
         "error 1 soubor zones ma vic nez jednu zonu; snimek ma byt jedna zona\n",
         1},
        {"a first point whose x is nan",
         {"range", "-j", "2", "p", "nan_x", "quad"},
         "error 0 bod 1 souboru nan_x nema konecne souradnice x a y\n",
         1},
    };
    for (const RangeCase &c : cases) {
        const Outcome o = run(dir, c.args);
        EXPECT_EQ(o.out, c.out) << c.name;
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.err, "") << c.name;
    }
}

TEST_F(FrameReader, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"draw", "p", "go1"},
        {"range"},
        {"range", "p"},
        {"range", "-j", "0", "p", "go1"},
        {"range", "-j", "x", "p", "go1"},
        {"range", "-j"},
        {"serve"},
        {"serve", "p", "go1"},
    };
    for (const std::vector<std::string> &args : cases) {
        std::string shown;
        for (const std::string &a : args) {
            shown += " " + a;
        }
        const Outcome o = run(dir, args);
        EXPECT_EQ(o.status, 2) << shown;
        EXPECT_EQ(o.out, "") << shown;
        EXPECT_FALSE(o.err.empty()) << shown;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << shown;
    }
}

// The bytes of replies, put together from the values as the player reads
// them.
struct Reply {
    std::string bytes;
    template <typename T> Reply &add(std::initializer_list<T> values) {
        for (T v : values) {
            bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
        }
        return *this;
    }
};

TEST_F(FrameReader, Serve) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string refusal = "soubor missing se nepodarilo otevrit";
    Reply quad, tri, missing, bad;
    quad.add<std::int64_t>({0, 4, 1, 4})
        .add<double>({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0.5, 0})
        .add<double>({10, 0.1, -250, 1e22})
        .add<std::int64_t>({0, 1, 3, 2});
    tri.add<std::int64_t>({0, 3, 1, 3})
        .add<double>({0, 0, 0, 1, 0, 0, 0, 1, 0})
        .add<double>({1e-3, inf, nan})
        .add<std::int64_t>({2, 0, 1});
    missing.add<std::int64_t>({1, static_cast<std::int64_t>(refusal.size()), 0, 0});
    missing.bytes += refusal;
    const std::string no_p = "soubor go1 neobsahuje promennou p";
    bad.add<std::int64_t>({1, static_cast<std::int64_t>(no_p.size()), 0, 0});
    bad.bytes += no_p;

    const Outcome o = run(dir, {"serve", "p"}, "quad\nmissing\ntri\ngo1\nquad");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    // Compared as bytes, nan too: the reader passes on the quiet nan that
    // from_chars gives for "nan".
    EXPECT_TRUE(o.out == quad.bytes + missing.bytes + tri.bytes + bad.bytes + quad.bytes);

    const Outcome none = run(dir, {"serve", "p"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
}

// Refusals are replies like any other: the reader goes on with the next
// frame.
TEST_F(FrameReader, ServeRefusals) {
    struct Refused {
        const char *frame;
        std::string message;
    };
    const Refused cases[] = {
        {"zones", "soubor zones ma vic nez jednu zonu; snimek ma byt jedna zona"},
        {"nan_x", "bod 1 souboru nan_x nema konecne souradnice x a y"},
        {"inf_y", "bod 2 souboru inf_y nema konecne souradnice x a y"},
        {"./zones", "soubor ./zones ma vic nez jednu zonu; snimek ma byt jedna zona"},
    };
    std::string input;
    Reply expected;
    for (const Refused &c : cases) {
        input += std::string(c.frame) + "\n";
        expected.add<std::int64_t>({1, static_cast<std::int64_t>(c.message.size()), 0, 0});
        expected.bytes += c.message;
    }
    expected.add<std::int64_t>({0, 3, 1, 3})
        .add<double>({0, 0, 0, 1, 0, 0, 0, 1, 0})
        .add<double>({1e-3, std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::quiet_NaN()})
        .add<std::int64_t>({2, 0, 1});
    const Outcome o = run(dir, {"serve", "p"}, input + "tri\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.out == expected.bytes);
}

// A real frame served whole: the sizes its header gives, and the extremes
// of its values those that range finds.
TEST_F(FrameReader, ServeExample) {
    const Outcome o = run(dir, {"serve", "mach"}, "go30\n");
    ASSERT_EQ(o.out.size(), 32u + 280 * 32 + 247 * 4 * 8);
    std::int64_t header[4];
    std::memcpy(header, o.out.data(), sizeof header);
    EXPECT_EQ(std::vector<std::int64_t>(header, header + 4),
              (std::vector<std::int64_t>{0, 280, 247, 4}));
    std::vector<double> values(280);
    std::memcpy(values.data(), o.out.data() + 32 + 280 * 24, 280 * 8);
    const Outcome r = run(dir, {"range", "mach", "go30"});
    std::istringstream line(r.out);
    std::string ok;
    double low = 0, high = 0;
    line >> ok >> low >> high;
    EXPECT_EQ(ok, "ok");
    EXPECT_EQ(low, *std::min_element(values.begin(), values.end()));
    EXPECT_EQ(high, *std::max_element(values.begin(), values.end()));
}

// The player may stop reading replies at any time: the reader then ends
// quietly, with no message and not by SIGPIPE.
TEST_F(FrameReader, ServeReaderGone) {
    std::string paths;
    for (int i = 0; i < 2000; ++i) {
        paths += "go" + std::to_string(i % 30 + 1) + "\n";
    }
    write_file(root / "stdin", paths);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::open((root / "stdin").c_str(), O_RDONLY), 0);
        ::dup2(pipe_fds[1], 1);
        ::dup2(::open((root / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        ::close(pipe_fds[0]);
        ::alarm(60);
        ::execl(kFrames, kFrames, "serve", "hustota", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // Part of the first reply, however the pipe hands it over.
    char some[100];
    std::size_t got = 0;
    while (got < sizeof some) {
        const ssize_t n = ::read(pipe_fds[0], some + got, sizeof some - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, sizeof some);
    ::close(pipe_fds[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    EXPECT_EQ(read_file(root / "stderr"), "");
}

} // namespace
