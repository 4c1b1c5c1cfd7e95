// Runs the built klipro in fresh temporary directories, under a locale whose
// decimal separator is a comma, and checks what a user sees: standard output,
// standard error, the exit status and the bytes of klipro.mcr.

#include "run_program.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char *kKlipro = KLIPRO_BINARY;
constexpr const char *kTestData = KLIPRO_TEST_DATA;
constexpr const char *kCommaLocale = "cs_CZ.UTF-8";
constexpr const char *kLocales = KLIPRO_TEST_LOCALES; // compiled by the build

const std::string kUsage = "priklad: ./klipro.sh go 1 30 video.avi 3 10 650\n"
                           "Parametry maji vyznam:\n"
                           "go - cesta k datovym souborum (bez -n)\n"
                           "1 30 - prvni a posledni zpracovany datovy soubor\n"
                           "video.avi - cesta k vysledne animaci\n"
                           "3 - cislo promenne (1-hustota, 2-v1, 3-v2, 4-tlak, 5-mach)\n"
                           "10 - pocet snimku za vterinu\n"
                           "650 - sirka obrazu v pixelech\n";

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

struct Limits {
    std::optional<rlim_t> file_size;
    std::optional<rlim_t> open_files;
    std::optional<mode_t> umask;
    bool remove_working_directory = false;
    bool leak_check = true;           // a sanitized build's leak check needs descriptors of its own
    std::vector<std::string> descend; // directories to enter one by one, past PATH_MAX
    bool as_nobody = false;           // when the tests run as root, run klipro as nobody
    std::string binary;               // the klipro to run, if not the built one
    std::function<void(pid_t)> while_running;             // called in the parent while klipro runs
    unsigned seconds = 60;                                // a klipro still running then is killed
    std::vector<std::pair<std::string, std::string>> env; // more environment
};

class Klipro : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "klipro-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        dir = root / "run";
        fs::create_directory(dir);
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs klipro in `where` (the test's run directory unless given).
    Outcome run(const std::vector<std::string> &args, const Limits &limits = {},
                std::optional<fs::path> where = std::nullopt) {
        Program klipro;
        klipro.argv = {limits.binary.empty() ? kKlipro : limits.binary};
        klipro.argv.insert(klipro.argv.end(), args.begin(), args.end());
        klipro.dir = where.value_or(dir);
        klipro.output = root;
        klipro.env = {{"LOCPATH", kLocales}, {"LC_ALL", kCommaLocale}, {"LANG", kCommaLocale}};
        klipro.env.insert(klipro.env.end(), limits.env.begin(), limits.env.end());
        if (!limits.leak_check) {
            klipro.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
        }
        klipro.seconds = limits.seconds;
        klipro.in_child = [&limits, cwd = klipro.dir] {
            for (const std::string &d : limits.descend) {
                if (::chdir(d.c_str()) != 0) {
                    ::_exit(125);
                }
            }
            if (limits.remove_working_directory && ::rmdir(cwd.c_str()) != 0) {
                ::_exit(125);
            }
            if (limits.file_size) {
                rlimit l{*limits.file_size, *limits.file_size};
                ::setrlimit(RLIMIT_FSIZE, &l);
            }
            if (limits.open_files) {
                rlimit l{*limits.open_files, *limits.open_files};
                ::setrlimit(RLIMIT_NOFILE, &l);
            }
            if (limits.umask) {
                ::umask(*limits.umask);
            }
            if (limits.as_nobody && ::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                ::_exit(125);
            }
        };
        if (limits.while_running) {
            klipro.while_running = [&limits](pid_t pid, const fs::path &) {
                limits.while_running(pid);
            };
        }
        return run_program(klipro);
    }

    void put_frame(const std::string &name, const std::string &text) {
        write_file(dir / name, text);
    }
    void put_example_frame() { fs::copy_file(fs::path(kTestData) / "go1", dir / "go1"); }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string macro() const { return read_file(dir / "klipro.mcr"); }

    fs::path root;
    fs::path dir;
};

const std::vector<std::string> kExample = {"go", "1", "3", "anim.avi", "3", "10", "650"};
const std::string kSmallFrame = "t\nN=2\n1 2 0 0 0 0 0\n3 4 0 0 0 0 0\n";

// klipro is run with LOCPATH set to the build's locales; the locale must
// really be there and really use a decimal comma, or the tests prove nothing.
// Asked of locale(1) in a child: loading a locale in this process would keep
// glibc's caches alive to the end, which a leak check reports.
TEST(Environment, DecimalCommaLocaleIsThere) {
    const std::string command = "LOCPATH='" + std::string(kLocales) + "' LC_ALL=" + kCommaLocale +
                                " locale decimal_point 2>&1";
    std::FILE *answer = ::popen(command.c_str(), "r");
    ASSERT_NE(answer, nullptr);
    char text[256] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, answer);
    ::pclose(answer);
    EXPECT_EQ(std::string(text, n), ",\n")
        << kCommaLocale << " is missing from " << kLocales
        << "; the build compiles it with localedef from the sources of Debian's locales package";
}

TEST_F(Klipro, WritesTheExampleMacroByteForByte) {
    put_example_frame();
    Outcome got = run(kExample);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
    const std::string golden = read_file(fs::path(kTestData) / "go_1_3.mcr");
    EXPECT_EQ(macro(), replace_all(golden, "@DIR@", dir.string()));
    EXPECT_EQ(entries(), (std::vector<std::string>{"go1", "klipro.mcr"}));
}

// The seven arguments are klipro's whole interface: a KLIPRO_KERNEL in the
// environment, whatever it names, changes nothing.
TEST_F(Klipro, ReadsNoEnvironment) {
    put_example_frame();
    ASSERT_EQ(run(kExample).status, 0);
    const std::string chosen = macro();
    for (const std::string name : {"portable", "avx512", "avx3", "jadro s mezerou"}) {
        SCOPED_TRACE(name);
        write_file(dir / "klipro.mcr", "old");
        Limits named;
        named.env = {{"KLIPRO_KERNEL", name}};
        Outcome got = run(kExample, named);
        EXPECT_EQ(got.status, 0) << got.out;
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(macro(), chosen);
    }
}

TEST_F(Klipro, UsageMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string head;
    };
    const std::string count = "malo parametru!";
    const std::vector<Case> cases = {
        {{}, count},
        {{"go", "1", "3", "anim.avi", "3", "10"}, count},
        {{"go", "1", "3", "anim.avi", "3", "10", "650", "extra"}, count},
        {{"x'", "0", "0", "a\nb", "0", "0"}, count},
        {{"go", "0", "3", "anim.avi", "3", "10", "650"}, "druhy parametr musi byt cislo."},
        {{"go", "x", "y", "anim.avi", "3", "10", "650"}, "druhy parametr musi byt cislo."},
        {{"go", "2147483648", "3", "anim.avi", "3", "10", "650"}, "druhy parametr musi byt cislo."},
        {{"go", "1", "", "anim.avi", "3", "10", "650"}, "treti parametr musi byt cislo."},
        {{"go", "1", "3", "anim.avi", "6", "10", "650"}, "paty parametr musi byt cislo."},
        {{"go", "1", "3", "anim.avi", "0", "10", "650"}, "paty parametr musi byt cislo."},
        {{"go", "1", "3", "anim.avi", "-1", "10", "650"}, "paty parametr musi byt cislo."},
        {{"go", "1", "3", "anim.avi", "3", "0", "650"}, "sesty parametr musi byt cislo."},
        {{"go", "1", "3", "anim.avi", "3", "10", "abc"}, "sedmy parametr musi byt cislo."},
        {{"go", "1", "3", "anim.avi", "3", "10", "-9999999999"}, "sedmy parametr musi byt cislo."},
        // No frame to play: refused before any file is opened or written.
        {{"go", "3", "1", "anim.avi", "3", "10", "650"},
         "treti parametr nesmi byt mensi nez druhy."},
        // A refused path is named as completed ($D the working directory),
        // its control characters shown as '?'.
        {{"g'o", "0", "3", "anim.avi", "3", "10", "650"},
         "cesta k datovym souborum $D/g'o nesmi obsahovat apostrof, uvozovky ani ridici znaky."},
        {{"go\n$!SYSTEM \"rm -rf ~\"", "1", "3", "anim.avi", "3", "10", "650"},
         "cesta k datovym souborum $D/go?$!SYSTEM \"rm -rf ~\" nesmi obsahovat apostrof, uvozovky "
         "ani ridici znaky."},
        {{"go", "1", "3", "a'\n$!SYSTEM 'touch x'", "3", "10", "650"},
         "cesta k vysledne animaci $D/a'?$!SYSTEM 'touch x' nesmi obsahovat apostrof, uvozovky ani "
         "ridici znaky."},
        {{"go", "1", "3", "anim\".avi", "0", "0", "0"},
         "cesta k vysledne animaci $D/anim\".avi nesmi obsahovat apostrof, uvozovky ani ridici "
         "znaky."},
    };
    put_frame("go1", kSmallFrame);
    write_file(dir / "klipro.mcr", "old");
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) {
            shown += "[" + a + "]";
        }
        Outcome got = run(c.args);
        EXPECT_EQ(got.status, 2) << shown;
        std::string head = c.head;
        if (const std::size_t at = head.find("$D"); at != std::string::npos) {
            head.replace(at, 2, dir.string());
        }
        EXPECT_EQ(got.out, head + " " + kUsage) << shown;
        EXPECT_EQ(got.err, "") << shown;
        EXPECT_EQ(macro(), "old") << shown;
        EXPECT_EQ(entries(), (std::vector<std::string>{"go1", "klipro.mcr"})) << shown;
    }
}

// An option is one argument like any other: not seven.
TEST_F(Klipro, OptionsAreNotSevenArguments) {
    for (const std::string option : {"--help", "--version", "-h"}) {
        Outcome got = run({option});
        EXPECT_EQ(got.status, 2) << option;
        EXPECT_EQ(got.out, "malo parametru! " + kUsage) << option;
        EXPECT_EQ(got.err, "") << option;
        EXPECT_TRUE(entries().empty()) << option;
    }
}

TEST_F(Klipro, AcceptsLenientAndOddValues) {
    put_frame("go-3", kSmallFrame);
    // Lenient numbers, negative frame numbers, negative speed and width,
    // blanks and UTF-8 in the movie path.
    Outcome got = run({"go", "-3x", " -2", "m\xc3\xa9 video.avi", "5x", "-10", "-650"});
    ASSERT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(got.out, "");
    const std::string text = macro();
    EXPECT_NE(text.find("$!READDATASET  '\"" + dir.string() + "/go-3\" \"" + dir.string() +
                        "/go-2\" '\n"),
              std::string::npos);
    EXPECT_NE(text.find("VAR = 7\n"), std::string::npos);
    EXPECT_NE(text.find("IMAGEWIDTH = -650\n$!EXPORTSETUP ANIMATIONSPEED = -10\n"),
              std::string::npos);
    EXPECT_NE(text.find("EXPORTFNAME = '" + dir.string() + "/m\xc3\xa9 video.avi'\n"),
              std::string::npos);
    EXPECT_NE(text.find("  START = 1\n  END = 2\n"), std::string::npos);
}

TEST_F(Klipro, FrameFailures) {
    struct Case {
        const char *name;
        std::optional<std::string> frame; // none: no go1 at all
        std::string message;
    };
    const std::string name = (dir / "go1").string();
    const std::vector<Case> cases = {
        {"missing frame", std::nullopt, "soubor " + name + " se nepodarilo otevrit\n"},
        {"one line", std::string("VARIABLES = x y\n"), "neocekavany konec souboru " + name + "\n"},
        {"count line not ended", std::string("t\nN=3"), "neocekavany konec souboru " + name + "\n"},
        {"no count", std::string("t\nN=many\n1 2\n"), "chybna data v souboru " + name + "\n"},
        {"one number for the first point", std::string("t\nN=1\n1\n"),
         "chybna data v souboru " + name + "\n"},
        {"no finite y", std::string("t\nN=2\n1 nan\n2 inf 0 0 0 0 0\n"),
         "chybna data v souboru " + name + "\n"},
    };
    for (const Case &c : cases) {
        fs::remove(dir / "go1");
        if (c.frame) {
            put_frame("go1", *c.frame);
        }
        write_file(dir / "klipro.mcr", "old");
        Outcome got = run(kExample);
        EXPECT_EQ(got.status, 1) << c.name;
        EXPECT_EQ(got.out, c.message) << c.name;
        EXPECT_EQ(got.err, "") << c.name;
        EXPECT_EQ(macro(), "old") << c.name;
    }
}

TEST_F(Klipro, NoMacroWhenTheScanFails) {
    Outcome got = run(kExample);
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(entries().empty());
}

TEST_F(Klipro, DirectoryAsTheFirstFrameIsAReadFailure) {
    fs::create_directory(dir / "go1");
    Outcome got = run(kExample);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "soubor " + (dir / "go1").string() + " se nepodarilo precist\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"go1"});
}

TEST_F(Klipro, FailedWriteLeavesTheOldMacroIntact) {
    put_example_frame();
    write_file(dir / "klipro.mcr", "old macro");
    Limits small;
    small.file_size = 200;
    Outcome got = run(kExample, small);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "soubor klipro.mcr se nepodarilo zapsat\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(macro(), "old macro");
    EXPECT_EQ(entries(), (std::vector<std::string>{"go1", "klipro.mcr"}));
}

TEST_F(Klipro, NoFileForTheMacroIsAnOpenFailure) {
    put_example_frame();
    // Standard streams and the frame file take descriptors 0 to 3.
    Limits few;
    few.open_files = 4;
    few.leak_check = false;
    Outcome got = run(kExample, few);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "soubor klipro.mcr se nepodarilo otevrit\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"go1"});
}

TEST_F(Klipro, PermissionsOfANewAndOfAReplacedMacro) {
    put_example_frame();
    Limits mask;
    mask.umask = 027;
    ASSERT_EQ(run(kExample, mask).status, 0);
    EXPECT_EQ(fs::status(dir / "klipro.mcr").permissions(), fs::perms(0640));

    fs::permissions(dir / "klipro.mcr", fs::perms(0604));
    ASSERT_EQ(run(kExample, mask).status, 0);
    EXPECT_EQ(fs::status(dir / "klipro.mcr").permissions(), fs::perms(0604));
}

// klipro.mcr is replaced only where a plain open for writing would succeed.
TEST_F(Klipro, MacroThatMayNotBeWrittenIsLeftAlone) {
    put_example_frame();
    write_file(dir / "klipro.mcr", "old macro");
    fs::permissions(dir / "klipro.mcr", fs::perms(0444));
    // nobody (when root runs the tests) must be able to enter and write here.
    fs::permissions(root, fs::perms(0755));
    fs::permissions(dir, fs::perms(0777));
    Limits nobody;
    nobody.as_nobody = true;
    // nobody may not reach the build tree: a copy of klipro it can run.
    nobody.binary = (root / "klipro").string();
    fs::copy_file(kKlipro, nobody.binary);
    fs::permissions(nobody.binary, fs::perms(0755));
    Outcome got = run(kExample, nobody);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "soubor klipro.mcr se nepodarilo otevrit\n");
    EXPECT_EQ(macro(), "old macro");
    EXPECT_EQ(entries(), (std::vector<std::string>{"go1", "klipro.mcr"}));

    // A directory, and a FIFO that nobody reads (which must not hang).
    for (bool directory : {true, false}) {
        fs::remove(dir / "klipro.mcr");
        if (directory) {
            fs::create_directory(dir / "klipro.mcr");
        } else {
            ASSERT_EQ(::mkfifo((dir / "klipro.mcr").c_str(), 0644), 0);
        }
        Limits bound;
        bound.seconds = 5;
        got = run(kExample, bound);
        EXPECT_EQ(got.status, 1) << directory;
        EXPECT_EQ(got.out, "soubor klipro.mcr se nepodarilo otevrit\n") << directory;
        EXPECT_EQ(entries(), (std::vector<std::string>{"go1", "klipro.mcr"}));
        fs::remove(dir / "klipro.mcr");
    }
}

// A klipro.mcr that is a symbolic link is written through, as a plain open
// writes: the link stays, its final target gets the macro.
TEST_F(Klipro, MacroThroughSymbolicLinks) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> links; // link, what it points to
        std::string target;                                     // file that gets the macro
    };
    const std::vector<Case> cases = {
        {"relative link into a subdirectory", {{"klipro.mcr", "sub/real.mcr"}}, "sub/real.mcr"},
        {"chain of links",
         {{"klipro.mcr", "l2"}, {"l2", "sub/l3"}, {"sub/l3", "real.mcr"}},
         "sub/real.mcr"},
        {"absolute link", {{"klipro.mcr", (dir / "sub/real.mcr").string()}}, "sub/real.mcr"},
        {"dangling link", {{"klipro.mcr", "sub/new.mcr"}}, "sub/new.mcr"},
    };
    put_example_frame();
    ASSERT_EQ(run(kExample).status, 0);
    const std::string expected = macro();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "sub");
        fs::create_directory(dir / "sub");
        if (c.name != "dangling link") {
            write_file(dir / c.target, "old macro");
        }
        for (const auto &[link, to] : c.links) {
            fs::remove(dir / link);
            fs::create_symlink(to, dir / link);
        }
        ASSERT_EQ(run(kExample).status, 0);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "klipro.mcr")));
        EXPECT_EQ(read_file(dir / c.target), expected);
        for (const fs::path &d : {dir, dir / "sub"}) {
            for (const auto &e : fs::directory_iterator(d)) {
                EXPECT_NE(e.path().filename().string().rfind(".klipro.mcr.", 0), 0u)
                    << "temporary file left: " << e.path();
            }
        }
        for (const auto &link : c.links) {
            fs::remove(dir / link.first);
        }
    }
}

// Stopped while it writes a huge macro, klipro removes its temporary file
// and ends by the signal; the old macro stays exactly as it was.
TEST_F(Klipro, InterruptedWriteLeavesNoTemporaryFile) {
    put_example_frame();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        write_file(dir / "klipro.mcr", "old macro");
        Limits interrupted;
        interrupted.while_running = [this, signal](pid_t pid) {
            // Wait until the temporary file holds a megabyte of frame names.
            for (int tries = 0; tries < 10000; ++tries) {
                bool big = false;
                for (const auto &e : fs::directory_iterator(dir)) {
                    std::error_code error;
                    big |= e.path().filename().string().rfind(".klipro.mcr.", 0) == 0 &&
                           fs::file_size(e.path(), error) > (1u << 20);
                }
                if (big) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::kill(pid, signal);
        };
        Outcome got = run({"go", "1", "2000000000", "v.avi", "3", "10", "650"}, interrupted);
        EXPECT_EQ(got.status, 128 + signal);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(macro(), "old macro");
        EXPECT_EQ(entries(), (std::vector<std::string>{"go1", "klipro.mcr"}));
    }
}

TEST_F(Klipro, UnreadableWorkingDirectory) {
    Limits gone;
    gone.remove_working_directory = true;
    Outcome got = run(kExample, gone);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "pracovni adresar se nepodarilo zjistit\n");
    EXPECT_EQ(got.err, "");
}

TEST_F(Klipro, WorkingDirectoryAndPrefixOfAnyLength) {
    fs::path deep = dir;
    for (int i = 0; i < 12; ++i) {
        deep /= std::string(60, static_cast<char>('a' + i));
    }
    fs::create_directories(deep);
    const std::string prefix =
        std::string(200, 'q') + "/" + std::string(200, 'r') + "/" + std::string(200, 'p');
    fs::create_directories(deep / std::string(200, 'q') / std::string(200, 'r'));
    write_file(deep / (prefix + "2147483646"), kSmallFrame);
    Outcome got = run({prefix, "2147483646", "2147483647", "v.avi", "1", "10", "650"}, {}, deep);
    ASSERT_EQ(got.status, 0) << got.out;
    const std::string text = read_file(deep / "klipro.mcr");
    const std::string name = (deep / prefix).string();
    EXPECT_GT(name.size(), 1300u);
    EXPECT_NE(
        text.find("$!READDATASET  '\"" + name + "2147483646\" \"" + name + "2147483647\" '\n"),
        std::string::npos);
    EXPECT_NE(text.find("  START = 1\n  END = 2\n"), std::string::npos);
}

TEST_F(Klipro, WorkingDirectoryLongerThanPathMax) {
    // Built one level at a time: the whole path is too long for mkdir.
    Limits deep;
    const std::string level(250, 'd');
    std::string path;
    int fd = ::open(dir.c_str(), O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        const int next = ::openat(fd, level.c_str(), O_DIRECTORY);
        ::close(fd);
        fd = next;
        deep.descend.push_back(level);
        path += "/" + level;
    }
    ::close(fd);
    put_example_frame();
    const std::string prefix = (dir / "go").string();
    Outcome got = run({prefix, "1", "1", "v.avi", "3", "10", "650"}, deep);
    ASSERT_EQ(got.status, 0) << got.out;
    // klipro.mcr is in the deep directory; read it through a descriptor walk.
    fd = ::open(dir.c_str(), O_DIRECTORY);
    for (const std::string &d : deep.descend) {
        const int next = ::openat(fd, d.c_str(), O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    const int macro_fd = ::openat(fd, "klipro.mcr", O_RDONLY);
    ::close(fd);
    ASSERT_GE(macro_fd, 0);
    std::string text(1 << 16, '\0');
    text.resize(static_cast<std::size_t>(::read(macro_fd, text.data(), text.size())));
    ::close(macro_fd);
    EXPECT_NE(text.find("EXPORTFNAME = '" + dir.string() + path + "/v.avi'\n"), std::string::npos);

    // A relative prefix there: the frame's absolute name is too long to
    // open, yet the frame is read.
    fd = ::open(dir.c_str(), O_DIRECTORY);
    for (const std::string &d : deep.descend) {
        const int next = ::openat(fd, d.c_str(), O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    const int frame_fd = ::openat(fd, "go1", O_WRONLY | O_CREAT, 0644);
    ::close(fd);
    ASSERT_GE(frame_fd, 0);
    ASSERT_EQ(::write(frame_fd, kSmallFrame.data(), kSmallFrame.size()),
              static_cast<ssize_t>(kSmallFrame.size()));
    ::close(frame_fd);
    got = run({"go", "1", "1", "v.avi", "3", "10", "650"}, deep);
    EXPECT_EQ(got.status, 0) << got.out;
}

TEST_F(Klipro, WorkingDirectoryThatWouldBreakTheQuotes) {
    const fs::path odd = root / "o'neil";
    fs::create_directory(odd);
    Outcome got = run(kExample, {}, odd);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "cesta k datovym souborum " + (odd / "go").string() +
                           " nesmi obsahovat apostrof, uvozovky ani ridici znaky. " + kUsage)
        << "names the completed path, whose apostrophe the user did not type";
}

TEST_F(Klipro, RelativePathsUpward) {
    write_file(root / "go1", kSmallFrame);
    Outcome got = run({"../go", "1", "1", "../v.avi", "1", "10", "650"});
    ASSERT_EQ(got.status, 0) << got.out;
    const std::string text = macro();
    EXPECT_NE(text.find("'\"" + dir.string() + "/../go1\" '"), std::string::npos);
    EXPECT_NE(text.find("EXPORTFNAME = '" + dir.string() + "/../v.avi'"), std::string::npos);
}

TEST_F(Klipro, OnlyTheFirstFrameIsOpened) {
    // Opening a FIFO for reading would wait for a writer that never comes.
    put_frame("go5", kSmallFrame);
    ASSERT_EQ(::mkfifo((dir / "go6").c_str(), 0644), 0);
    Outcome got = run({"go", "5", "7", "v.avi", "1", "10", "650"});
    ASSERT_EQ(got.status, 0) << got.out;
    EXPECT_NE(macro().find("go5\" \"" + dir.string() + "/go6\" \"" + dir.string() + "/go7\" '"),
              std::string::npos);
}

// Liveness: these finish at once, or the alarm ends them within seconds and
// the test fails.
TEST_F(Klipro, HugeCountWithAShortFrame) {
    put_frame("go1", "t\nN=2000000000\n1 2 0 0 0 0 0\n-3 9 0 0 0 0 0\n5 -4 0 0 0");
    Limits bound;
    bound.seconds = 3;
    Outcome got = run({"go", "1", "1", "v.avi", "1", "10", "650"}, bound);
    ASSERT_EQ(got.status, 0) << got.out;
    EXPECT_NE(macro().find("RANGEMIN = -3.000000}\n$!TWODAXIS XDETAIL{RANGEMAX = 5.000000}\n"
                           "$!TWODAXIS YDETAIL{RANGEMIN = -4.000000}\n$!TWODAXIS "
                           "YDETAIL{RANGEMAX = 9.000000}"),
              std::string::npos);
}

// A frame that arrives through a pipe in small pieces, one 16 MB digit run
// among its values: each piece must not make the scan start that number
// again.
TEST_F(Klipro, NumberArrivingInSmallPiecesThroughAPipe) {
    ASSERT_EQ(::mkfifo((dir / "go1").c_str(), 0644), 0);
    Limits bound;
    bound.seconds = 5;
    // A klipro killed by the alarm must fail the test, not end it by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::thread feeder([this] {
        const int fd = ::open((dir / "go1").c_str(), O_WRONLY);
        if (fd < 0) {
            return;
        }
        const std::string head = "t\nN=2\n1 2\n";
        const std::string piece(4096, '7');
        bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
        for (int i = 0; ok && i < 4096; ++i) {
            ok = ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
        }
        const std::string tail = "e-16777210 3 0 0 0 0 0\n";
        if (ok) {
            ok = ::write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
        }
        ::close(fd);
    });
    Outcome got = run({"go", "1", "1", "v.avi", "1", "10", "650"}, bound);
    feeder.join();
    ASSERT_EQ(got.status, 0) << got.out;
    EXPECT_NE(macro().find("RANGEMIN = 1.000000}\n$!TWODAXIS XDETAIL{RANGEMAX = 777777.777778}"),
              std::string::npos)
        << macro();
}

} // namespace
