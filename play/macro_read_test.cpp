// klipro's own macros read back, and each way a macro can be spoiled by
// hand refused with the line that names it.

#include "macro_read.h"

#include "run_program.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Tests run klipro itself in a fresh temporary directory and then edit the text it wrote, so the
// lines being checked come from klipro and not from a copy kept here. The directory starts with
// one data file, go1; a test that needs other frames adds them.
class MacroRead : public ::testing::Test {
  protected:
    // mkdtemp writes the directory's name over the X's in place, hence the non-const pattern. The
    // two nodes of go1 give the ranges expected in the macro: x from -1.5 to 3 and y from 2 to
    // 4.25.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "klipro-macro-read-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        write_file(dir / "go1", "VARIABLES = \"x\" \"y\"\nZONE N=2\n-1.5 2 0 0 0 0 0\n"
                                "3 4.25 0 0 0 0 0\n");
    }
    void TearDown() override { fs::remove_all(dir); }

    // klipro's macro for `args` (after the prefix go).
    std::string klipro_macro(const std::vector<std::string> &args) {
        // After the prefix come the first and last frame, the movie, the variable, the speed and
        // the width. klipro leaves klipro.mcr in dir, so a test can also read it there by path.
        Program program;
        program.argv = {KLIPRO_BINARY, "go"};
        program.argv.insert(program.argv.end(), args.begin(), args.end());
        program.dir = dir;
        const Outcome made = run_program(program);
        EXPECT_EQ(made.out, "");
        return read_file(dir / "klipro.mcr");
    }

    fs::path dir;
};

TEST_F(MacroRead, KliprosMacroReadsAsWritten) {
    Macro m;
    const std::string path = (dir / "klipro.mcr").string();
    // Only go1 exists here although three frames are listed: parsing takes the names as text and
    // needs none of the files. The path serves the messages alone.
    ASSERT_EQ(parse_macro(klipro_macro({"1", "3", "v.avi", "3", "10", "650"}), path, m), "");
    const std::string d = dir.string();
    // klipro was given the bare prefix go, yet the macro names its frames, and below the movie, by
    // absolute path.
    EXPECT_EQ(m.frames, (std::vector<std::string>{d + "/go1", d + "/go2", d + "/go3"}));
    EXPECT_EQ(m.variable, "v2");
    EXPECT_EQ(m.x.low, -1.5);
    EXPECT_EQ(m.x.high, 3.0);
    EXPECT_EQ(m.y.low, 2.0);
    EXPECT_EQ(m.y.high, 4.25);
    EXPECT_EQ(m.width, 650);
    EXPECT_EQ(m.speed, 10);
    EXPECT_EQ(m.movie, d + "/v.avi");
    EXPECT_EQ(m.start, 1);
    EXPECT_EQ(m.end, 3);
    // Zones 1 to 3 cover the whole list, so the movie's frames are the listed ones.
    EXPECT_EQ(movie_frames(m), m.frames);
    EXPECT_EQ(read_macro(path, m), "");
}

TEST_F(MacroRead, SpoiledMacrosAreRefusedByLine) {
    // This macro has 40 lines, $!Quit being the last; the line numbers in the messages below count
    // on that.
    const std::string good = klipro_macro({"1", "4", "movie.avi", "4", "7", "401"});
    const std::string path = "M";
    struct Case {
        std::string from, to; // the edit
        std::string message;
    };
    // Shape comes before value: 99999999999 does not fit an int and is refused like 4x1, while
    // 1e999 passes as a number, becomes inf and fails only as a range. Cutting the last three of
    // 40 lines makes 38 the first one missing. Zones 5 to 9 are five for four frames, so they are
    // not taken for an older macro's own frame numbers.
    const std::vector<Case> cases = {
        {"$!Quit", "$!SYSTEM \"touch ran\"\n$!Quit",
         "radek 40 souboru M neni ve tvaru, ktery zapisuje klipro: ocekava se [$!Quit]"},
        {"SHOWMESH = NO", "SHOWMESH = YES",
         "radek 11 souboru M neni ve tvaru, ktery zapisuje klipro: ocekava se "
         "[$!FIELDLAYERS SHOWMESH = NO]"},
        {"IMAGEWIDTH = 401", "IMAGEWIDTH = 4x1",
         "radek 32 souboru M neni ve tvaru, ktery zapisuje klipro: ocekava se "
         "[$!EXPORTSETUP IMAGEWIDTH = CELE_CISLO]"},
        {"IMAGEWIDTH = 401", "IMAGEWIDTH = 99999999999",
         "radek 32 souboru M neni ve tvaru, ktery zapisuje klipro: ocekava se "
         "[$!EXPORTSETUP IMAGEWIDTH = CELE_CISLO]"},
        {"/go2\" ", "/go2\"", // a name run into the next
         "radek 2 souboru M neni ve tvaru, ktery zapisuje klipro: ocekava se "
         "[$!READDATASET  '\"SNIMEK\" ...']"},
        {"$!Quit", "$!Quit\n$!Quit",
         "radek 41 souboru M je navic: klipro za radek $!Quit nic nepise"},
        {"CARTESIAN2D  \n", "CARTESIAN2D\n",
         "radku 9 souboru M chybi mezery na konci, ktere tam klipro pise (odstranil je editor?)"},
        {"SHOWMESH = NO\n", "SHOWMESH = NO  \n", "radek 11 souboru M ma na konci mezery navic"},
        {"\n  SKIP = 1\n  CREATEMOVIEFILE = YES\n$!Quit", "", "v souboru M chybi radek 38"},
        {"\n", "\r\n",
         "soubor M ma konce radku CRLF; klipro pise jen LF (prevedte ho napriklad prikazem "
         "dos2unix)"},
        {"IMAGEWIDTH = 401", "IMAGEWIDTH = 0", "sirka obrazu 0 neni kladna"},
        {"ANIMATIONSPEED = 7", "ANIMATIONSPEED = -7", "pocet snimku za vterinu -7 neni kladny"},
        {"VAR = 6", "VAR = 2", "promenna 2 neni 3 az 7 (hustota az mach)"},
        {"RANGEMAX = 3.000000", "RANGEMAX = -1.500000",
         "rozsah osy x od -1.500000 do -1.500000 je prazdny"},
        {"RANGEMIN = 2.000000", "RANGEMIN = 1e999", "rozsah osy y od inf do 4.250000 je prazdny"},
        {"END = 4", "END = 5", "zony 1 az 5 nejsou mezi 1 a 4 (pocet souboru v makru)"},
        {"START = 1", "START = 0", "zony 0 az 4 nejsou mezi 1 a 4 (pocet souboru v makru)"},
        {"START = 1\n  END = 4", "START = 5\n  END = 9",
         "zony 5 az 9 nejsou mezi 1 a 4 (pocet souboru v makru)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        std::string text = good;
        // Only the first match is edited, so from must first occur at the line meant. The
        // assertion catches an edit that no longer finds its text, which would otherwise test the
        // unspoiled macro.
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        // The CRLF case has to change all line ends, not just the first.
        if (c.from == "\n") {
            // The step of 2 passes the new pair: a newline at 10 becomes CR at 10 and LF at 11,
            // and the search goes on from 12. A step of 1 would find the same LF again without
            // end.
            for (std::size_t p = 0; (p = text.find('\n', p)) != std::string::npos; p += 2) {
                text.replace(p, 1, "\r\n");
            }
        } else {
            text.replace(at, c.from.size(), c.to);
        }
        Macro m;
        EXPECT_EQ(parse_macro(text, path, m), c.message);
    }
}

// A series from any frame: klipro numbers the zones from 1; a macro written
// before it did, with the frames' own numbers as zones, plays all its
// frames; one with the first zone after the last is refused.
TEST_F(MacroRead, ZonesOfASeriesFromAnyFrame) {
    // Copies of go1 will do, since only the numbers in the names matter here.
    for (int k = 11; k <= 14; ++k) {
        write_file(dir / ("go" + std::to_string(k)), read_file(dir / "go1"));
    }
    const std::string text = klipro_macro({"11", "14", "v.avi", "3", "10", "650"});
    // The edits below search for this exact text and replace its 22 characters, so it must be
    // there first.
    ASSERT_NE(text.find("  START = 1\n  END = 4\n"), std::string::npos);
    std::string older = text;
    older.replace(older.find("  START = 1\n  END = 4\n"), 22, "  START = 11\n  END = 14\n");
    // Zones 11 to 14 are four for four listed frames and come out as 1 to 4, the same result as
    // from the new numbering.
    for (const std::string &macro_text : {text, older}) {
        Macro m;
        ASSERT_EQ(parse_macro(macro_text, "M", m), "");
        EXPECT_EQ(m.start, 1);
        EXPECT_EQ(m.end, 4);
        ASSERT_EQ(movie_frames(m).size(), 4u);
        EXPECT_EQ(movie_frames(m).front(), (dir / "go11").string());
    }
    // Both 3 and 1 lie within the four frames, so what is refused is their order and not their
    // range.
    std::string reversed = text;
    reversed.replace(reversed.find("  START = 1\n  END = 4\n"), 22, "  START = 3\n  END = 1\n");
    Macro m;
    EXPECT_EQ(parse_macro(reversed, "M", m), "prvni snimek (zona 3) je za poslednim (zona 1)");
}

// A macro that is not there says how to make one; any other that cannot be
// read is only named.
TEST_F(MacroRead, MissingMacroAndDirectory) {
    Macro m;
    const fs::path none = dir / "none.mcr";
    EXPECT_EQ(read_macro(none.string(), m),
              "soubor " + none.string() +
                  " neexistuje; makro vytvori nejprve klipro, napriklad: klipro go 1 30 "
                  "video.avi 3 10 650");
    // A directory exists but cannot be read as a macro, so the advice to run klipro would be wrong
    // here.
    EXPECT_EQ(read_macro(dir.string(), m), "soubor " + dir.string() + " se nepodarilo otevrit");
    // A missing parent directory counts as a missing macro too. The text sought starts after
    // "soubor ", 7 characters, and the path.
    EXPECT_EQ(read_macro((dir / "x" / "m.mcr").string(), m).find(" neexistuje; "),
              (dir / "x" / "m.mcr").string().size() + 7);
}

// The check before playing takes only the lines' shapes: values that the
// player would refuse to draw are Tecplot's to judge.
TEST_F(MacroRead, FramesOfAMacroWhoseValuesThePlayerRefuses) {
    std::string text = klipro_macro({"1", "4", "v.avi", "3", "10", "650"});
    // The upper end falls below the lower one, -1.5, but the line keeps its shape; 19 is the
    // length of the text replaced.
    text.replace(text.find("RANGEMAX = 3.000000"), 19, "RANGEMAX = -9.000000");
    const fs::path path = dir / "klipro.mcr";
    write_file(path, text);
    std::vector<std::string> frames;
    EXPECT_EQ(read_macro_frames(path.string(), frames), "");
    EXPECT_EQ(frames.size(), 4u);
    Macro m;
    // The same file fails once the values are checked as well.
    EXPECT_NE(read_macro(path.string(), m), "");
    // The first line alone is accepted, so the refusal names the second as missing.
    write_file(path, "#!MC 1000\n");
    EXPECT_EQ(read_macro_frames(path.string(), frames),
              "v souboru " + path.string() + " chybi radek 2");
}

} // namespace
