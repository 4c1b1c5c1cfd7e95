// The movie file and ffmpeg, with the real ffmpeg: movies checked as a
// viewer would (ffprobe, pixels that ffmpeg takes out), the targets that are
// refused and left as they were, the partial files, and ffmpeg's end
// whatever happens to it.

#include "encoder.h"

#include "run_program.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One pixel as three bytes in the order `Picture::rgb` holds them, so the helpers can append or
// compare the members one after another.
struct Rgb {
    std::uint8_t r, g, b;
};

// The colours differ by well over 20 in at least one channel, the tolerance that the decoded
// pixels are compared with, so swapped halves cannot pass for each other.
constexpr Rgb kRed{220, 30, 30};
constexpr Rgb kGreen{30, 200, 40};
constexpr Rgb kBlue{20, 40, 210};
constexpr Rgb kWhite{255, 255, 255};

// The top half one colour, the bottom half another: a picture upside down
// shows.
Picture halves(int width, int height, Rgb top, Rgb bottom) {
    // `rgb` starts empty because the loop appends to it; reserving the full size first avoids
    // growing the buffer pixel by pixel.
    Picture picture{width, height, {}, {}};
    picture.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // Rows below `height / 2` take the top colour. With a height of 48 that is rows 0 to 23,
        // and rows 24 to 47 take the bottom one; an odd height gives its middle row to the bottom.
        const Rgb c = y < height / 2 ? top : bottom;
        for (int x = 0; x < width; ++x) {
            picture.rgb.insert(picture.rgb.end(), {c.r, c.g, c.b});
        }
    }
    // This has to follow the filling of `rgb`, since it derives `yuv` from it and `yuv` is what
    // send_picture writes.
    make_encodable(picture);
    return picture;
}

// Pixels that no encoder squeezes much: a movie of them is large.
Picture noise(int width, int height, unsigned seed) {
    Picture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3), {}};
    for (std::uint8_t &byte : picture.rgb) {
        // A linear congruential step that wraps modulo 2^32, which is well defined for unsigned.
        // Bits 16 to 23 are taken because the lowest bits of such a sequence repeat quickly. The
        // same seed gives the same picture: seed 1 becomes 1103527590, whose first byte is 198.
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    make_encodable(picture);
    return picture;
}

std::string strip(std::string text) {
    // Takes off a whole run of line ends, so "\r\n" goes too. The test for empty comes first
    // because back() on an empty string is undefined.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
    // again. `from` must not be empty, as an empty string is found at every position.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The partial file of `base` that process `pid` makes, as the player names it.
std::string partial_of(const std::string &base, pid_t pid) {
    const std::string number = std::to_string(pid);
    // A file name may have 255 bytes. The leading dot and ".klipro-play." take 14 and the pid its
    // digits, so a pid of 1234 leaves 237 bytes of `base`: a name of 240 bytes loses its last
    // three, while "movie.avi" stays whole.
    return "." + base.substr(0, 255 - 14 - number.size()) + ".klipro-play." + number;
}

// A process that has ended and been reaped: its pid is no one's.
pid_t ended_pid() {
    // The child leaves through _exit, so it runs none of the test program's exit handlers and
    // flushes none of its buffered output a second time.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    // Waiting reaps the child. Until then it would be a zombie, and its pid would still count as
    // an existing process.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// Whether `pid` is gone and reaped (not a zombie of ours).
bool reaped(pid_t pid) {
    int status = 0;
    // With WNOHANG, waitpid gives 0 for a child still running and the pid for a zombie; only a
    // child already waited for gives -1 with ECHILD. On a zombie the answer is false, but this
    // call then reaps it, so a second call would say true.
    return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

std::size_t open_descriptors() {
    // The count includes the descriptor that the iteration itself opens. Since every count has it,
    // two counts can be compared directly.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Every entry under `root` with its type and, for a file, its mode and
// bytes; links are not followed (some lead nowhere, or round).
void take_snapshot(const fs::path &root, const std::string &prefix,
                   std::map<std::string, std::string> &entries) {
    // The directory is read in no particular order; the map sorts the names, so two snapshots of
    // equal trees compare equal.
    for (const auto &e : fs::directory_iterator(root)) {
        const std::string name = prefix + e.path().filename().string();
        // symlink_status describes the link itself. Plain status would follow it and throw on the
        // loop of links that one of the refused targets is made of.
        const fs::file_status s = fs::symlink_status(e.path());
        std::string what = std::to_string(static_cast<int>(s.type()));
        // Only regular files are read. Opening a FIFO here would block until someone wrote to it,
        // so for a FIFO, socket or device the type alone is recorded.
        if (s.type() == fs::file_type::regular) {
            what +=
                " " + std::to_string(static_cast<int>(s.permissions())) + " " + read_file(e.path());
        } else if (s.type() == fs::file_type::symlink) {
            what += " " + fs::read_symlink(e.path()).string();
        }
        entries[name] = what;
        // The type came from symlink_status, so a link to a directory is not entered. The prefix
        // keeps entries of the same name in different directories apart.
        if (s.type() == fs::file_type::directory) {
            take_snapshot(e.path(), name + "/", entries);
        }
    }
}

std::map<std::string, std::string> snapshot(const fs::path &root) {
    std::map<std::string, std::string> entries;
    take_snapshot(root, "", entries);
    return entries;
}

// Gives each test two fresh directories, one for the movie and one for tools, and puts back PATH
// and any mount afterwards. Tests judge leftovers by taking a snapshot of `dir`, so whatever else
// they create belongs in `tools`.
class EncoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // As the player does: a write to a dead ffmpeg fails, not the process.
        std::signal(SIGPIPE, SIG_IGN);
        // mkdtemp writes the name it chose over the X's, so the pattern has to be a string of its
        // own that can be modified, and it is the directory's path afterwards.
        std::string pattern = (fs::temp_directory_path() / "klipro-encoder-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // The tools' output and programs apart, so that `dir` holds only
        // what the movie leaves.
        pattern = (fs::temp_directory_path() / "klipro-encoder-tools-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        tools = pattern;
        const char *path = std::getenv("PATH");
        // The value is copied because a later setenv may invalidate the pointer from getenv. A
        // missing PATH becomes an empty string, as a std::string cannot be made from null.
        old_path = path != nullptr ? path : "";
    }

    void TearDown() override {
        ::setenv("PATH", old_path.c_str(), 1);
        // The unmounting comes before the removal of `dir`, because a directory with a file system
        // mounted on it cannot be removed. An empty `mounted` means that the test mounted nothing.
        if (!mounted.empty()) {
            ::umount2(mounted.c_str(), 0);
        }
        fs::remove_all(dir);
        fs::remove_all(tools);
    }

    // Asks for both tools, even for tests that use only one of them. Tests that get false skip
    // themselves.
    static bool need_ffmpeg() { return program_on_path("ffmpeg") && program_on_path("ffprobe"); }

    // Runs a tool of ffmpeg's; its output, or "" when it fails.
    std::string run(const std::vector<std::string> &argv) const {
        Program program;
        program.argv = argv;
        program.dir = dir;
        program.output = tools;
        const Outcome outcome = run_program(program);
        // A failed tool yields an empty string, which matches none of the expected probes or
        // pixels, so the failure shows in the comparison that follows.
        return outcome.status == 0 ? outcome.out : "";
    }

    std::string probe(const fs::path &movie) const {
        // -count_frames makes ffprobe decode the stream, so the last field is the number of
        // pictures a decoder delivers and not one taken from a header. With csv=p=0 the line is
        // values only, such as "h264,avc1,64,48,yuv420p,10/1,3".
        return strip(run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries",
                          "stream=codec_name,codec_tag_string,width,height,pix_fmt,r_frame_rate,"
                          "nb_read_frames",
                          "-of", "csv=p=0", movie.string()}));
    }

    // The first picture of `movie` as ffmpeg takes it out, rows of RGB.
    std::string first_picture(const fs::path &movie) const {
        // The "file:" prefix keeps a colon in the name from being read as a protocol. The raw
        // rgb24 output has no header or padding, so its size is exactly width x height x 3.
        return run({"ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + movie.string(),
                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    }

    // The movie of `pictures` at `name`: "" when written, else the refusal.
    static std::string movie_of(const fs::path &name, const std::vector<Picture> &pictures,
                                int speed, const std::vector<std::string> &inputs = {}) {
        std::string refusal;
        // `movie` is declared before `encoder`, so on each return ffmpeg is ended first and the
        // partial file removed after it. start_encoder requires this order, since the encoder goes
        // on using the movie.
        auto movie =
            begin_movie(name.string(), "animaci", movie_kind(name.string()), inputs, refusal);
        if (movie == nullptr) {
            return refusal;
        }
        // The first picture sets the size for the whole movie. at(0) throws on an empty list, so
        // at least one picture is needed.
        EncoderHandle encoder =
            start_encoder(*movie, pictures.at(0).width, pictures.at(0).height, speed, refusal);
        if (encoder == nullptr) {
            return refusal;
        }
        // Each picture is copied, because send_picture exchanges its `yuv` buffer and the caller's
        // list is const.
        for (Picture picture : pictures) {
            // A failed send only ends the loop. The reason comes from finish_movie, which is
            // called either way.
            if (!send_picture(*encoder, picture)) {
                break;
            }
        }
        return finish_movie(*encoder);
    }

    // A tiny file system, so that a movie fills it; false where mounting
    // is not allowed.
    bool mount_tmpfs(const fs::path &at, const char *options, unsigned long flags = 0) {
        fs::create_directory(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", flags, options) != 0) {
            return false;
        }
        // Set only once the mount has succeeded, so TearDown unmounts nothing that was never
        // mounted. It holds one path, hence one mount per test.
        mounted = at;
        return true;
    }

    // Puts a program named ffmpeg that runs `script` first in PATH.
    void fake_ffmpeg(const std::string &script) {
        // create_directory accepts a directory that is already there, so a test may call this once
        // per case; the script is overwritten each time, and PATH is built from `old_path`, so it
        // does not grow.
        fs::create_directory(tools / "fake");
        write_file(tools / "fake" / "ffmpeg", "#!/bin/sh\n" + script + "\n");
        // Without an execute bit the look-up in PATH would pass over the script and could find the
        // real ffmpeg behind it.
        fs::permissions(tools / "fake" / "ffmpeg", fs::perms(0755));
        ::setenv("PATH", ((tools / "fake").string() + ":" + old_path).c_str(), 1);
    }

    fs::path dir;
    fs::path tools;
    // The mount point that TearDown unmounts, or empty when there is none.
    fs::path mounted;
    // PATH as it was before the test, used both to restore it and to put the fake program in front
    // of it.
    std::string old_path;
};

// The dot belongs to the ending, so a bare "mp4" is an AVI, and only the last ending counts, so
// "movie.mp4.avi" is one too.
TEST(EncoderKind, Mp4OnlyForAnMp4Name) {
    const struct {
        const char *name;
        MovieKind kind;
    } cases[] = {
        {"movie.mp4", MovieKind::mp4},     {"Run.MP4", MovieKind::mp4}, {"a/b.Mp4", MovieKind::mp4},
        {"movie.avi", MovieKind::avi},     {"movie", MovieKind::avi},   {"mp4", MovieKind::avi},
        {"movie.mp4.avi", MovieKind::avi},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(movie_kind(c.name), c.kind) << c.name;
    }
}

TEST(EncoderRefusal, TheEncodersLimits) {
    // The cases sit on the limits: the largest value taken, with an empty refusal, and one just
    // above it. A width of 8190 passes for an AVI and 8191 does not; a speed of 1000 passes and
    // 1001 does not.
    const struct {
        MovieKind kind;
        int width, speed;
        const char *refusal;
    } cases[] = {
        {MovieKind::avi, 8190, 1000, ""},
        {MovieKind::avi, 8191, 25,
         "sirka obrazu 8191 je vetsi, nez umi zapsat MPEG-4 (nejvys 8190 bodu)"},
        {MovieKind::avi, 401, 1001,
         "pocet snimku za vterinu 1001 je vic, nez umi zapsat AVI (nejvys 1000)"},
        {MovieKind::mp4, 16254, 1001000, ""},
        {MovieKind::mp4, 16256, 25,
         "sirka obrazu 16256 je vetsi, nez umi zapsat ffmpeg do MP4 (nejvys 16254 bodu)"},
        {MovieKind::mp4, 400, 1001001,
         "pocet snimku za vterinu 1001001 je vic, nez umi zapsat ffmpeg do MP4 (nejvys 1001000)"},
        {MovieKind::png, 32767, 1, ""},
        {MovieKind::png, 32768, 1,
         "sirka obrazu 32768 je vetsi, nez umi zapsat knihovna Cairo (nejvys 32767 bodu)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(encoder_refusal(c.kind, c.width, c.speed), c.refusal)
            << c.width << " " << c.speed;
    }
}

TEST_F(EncoderTest, MoviesAsAViewerSeesThem) {
    if (!need_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg or ffprobe not found (Debian package ffmpeg)";
    }
    const struct {
        const char *name;
        int width, speed;
        const char *probed;
    } cases[] = {
        {"movie.avi", 65, 10, "mpeg4,XVID,65,48,yuv420p,10/1,3"}, // an odd width too
        {"Movie.MP4", 64, 10, "h264,avc1,64,48,yuv420p,10/1,3"},
        // the fastest each takes
        {"fast.avi", 64, 1000, "mpeg4,XVID,64,48,yuv420p,1000/1,3"},
        {"fast.mp4", 64, 1001000, "h264,avc1,64,48,yuv420p,1001000/1,3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path movie = dir / c.name;
        // Counted before the movie and again after it, so a pipe end or file that the encoder left
        // open shows as a difference.
        const std::size_t descriptors = open_descriptors();
        ASSERT_EQ(movie_of(movie,
                           {halves(c.width, 48, kRed, kBlue), halves(c.width, 48, kGreen, kWhite),
                            halves(c.width, 48, kBlue, kRed)},
                           c.speed),
                  "");
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_EQ(probe(movie), c.probed);
        EXPECT_EQ(pictures_in(movie.string(), movie_kind(c.name)), 3);

        // The top row comes first: red above, blue below.
        const std::string rgb = first_picture(movie);
        // Must hold before any pixel is looked at, because `near` indexes the bytes without
        // checking bounds.
        ASSERT_EQ(rgb.size(), std::size_t(c.width) * 48 * 3);
        // Compares one pixel with a tolerance of 20 a channel, since the codec and the YUV
        // conversion both lose precision. A pixel starts at (y x width + x) x 3: with width 65, x
        // 32 and y 5 that is byte 1071.
        auto near = [&](int x, int y, Rgb want) {
            const auto *p = reinterpret_cast<const std::uint8_t *>(rgb.data()) +
                            (std::size_t(y) * c.width + x) * 3;
            return std::abs(p[0] - want.r) < 20 && std::abs(p[1] - want.g) < 20 &&
                   std::abs(p[2] - want.b) < 20;
        };
        // Rows 5 and 42 lie far from the border at row 24, where compression and shared chroma
        // samples can blend the two colours.
        EXPECT_TRUE(near(c.width / 2, 5, kRed));
        EXPECT_TRUE(near(c.width / 2, 42, kBlue));
    }

    // The MP4's index comes before its pictures.
    const std::string mp4 = read_file(dir / "Movie.MP4");
    std::vector<std::string> boxes;
    // Walks the top-level boxes of the MP4. Each begins with a big-endian size of four bytes,
    // which counts the 8-byte header, and a type of four letters; adding the size leads to the
    // next box.
    for (std::size_t at = 0; at + 8 <= mp4.size();) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(mp4.data() + at);
        // The first byte is widened before the shift, as a value of 128 or more shifted by 24
        // would not fit an int. The bytes 0, 0, 0, 32 give 32.
        const std::size_t size = std::size_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        boxes.push_back(mp4.substr(at + 4, 4));
        // A size of 0 would leave `at` where it is and the loop would never end; any size below 8
        // could not even cover the header.
        ASSERT_GE(size, 8u);
        at += size;
    }
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    // Both must be found before they are compared: a missing mdat would be end(), and every moov
    // would then seem to precede it.
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);
}

TEST_F(EncoderTest, PngHoldsThePixels) {
    if (!need_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not found (Debian package ffmpeg)";
    }
    Picture picture{7, 3, {}, {}};
    for (int i = 0; i < 7 * 3 * 3; ++i) {
        // The values wrap at 256: 11, 48, 85 and so on, with 233 at index 6 followed by 14.
        // Neighbouring bytes differ, so swapped channels or shifted rows would show. A row is 21
        // bytes, not a multiple of four, so row padding left in the data would show as well.
        picture.rgb.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    }
    const fs::path png = dir / "Picture.PNG";
    std::string refusal;
    auto movie = begin_movie(png.string(), "obrazek", MovieKind::png, {}, refusal);
    ASSERT_NE(movie, nullptr) << refusal;
    // `yuv` is empty here: the PNG is made from `rgb` alone, so make_encodable is not needed.
    ASSERT_EQ(write_png(*movie, picture), "");
    // Destroys the movie after its success; the finished file has to survive this, because the
    // partial name is no longer its own.
    movie.reset();
    EXPECT_EQ(pictures_in(png.string(), MovieKind::png), 1);
    // PNG loses nothing, so the bytes are compared exactly, unlike the movies' pixels.
    EXPECT_EQ(first_picture(png), std::string(picture.rgb.begin(), picture.rgb.end()));
    EXPECT_EQ(snapshot(dir).size(), 1u);
}

TEST_F(EncoderTest, PicturesInCountsOnlyAFileFilledExactly) {
    if (!need_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not found (Debian package ffmpeg)";
    }
    ASSERT_EQ(
        movie_of(dir / "m.avi", {halves(32, 16, kRed, kBlue), halves(32, 16, kBlue, kRed)}, 5), "");
    ASSERT_EQ(movie_of(dir / "m.mp4",
                       {halves(32, 16, kRed, kBlue), halves(32, 16, kBlue, kRed),
                        halves(32, 16, kGreen, kRed)},
                       5),
              "");
    std::string refusal;
    auto png = begin_movie((dir / "m.png").string(), "obrazek", MovieKind::png, {}, refusal);
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(write_png(*png, halves(32, 16, kRed, kBlue)), "");

    const struct {
        const char *name;
        MovieKind kind;
        long pictures;
    } cases[] = {
        {"m.avi", MovieKind::avi, 2}, {"m.mp4", MovieKind::mp4, 3}, {"m.png", MovieKind::png, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = read_file(dir / c.name);
        EXPECT_EQ(pictures_in((dir / c.name).string(), c.kind), c.pictures);
        // One byte less and one byte more are both tried, so a check that merely tolerates
        // trailing data, or one that only looks for a minimum size, would fail.
        write_file(dir / "cut", whole.substr(0, whole.size() - 1));
        EXPECT_EQ(pictures_in((dir / "cut").string(), c.kind), -1);
        write_file(dir / "longer", whole + '\0');
        EXPECT_EQ(pictures_in((dir / "longer").string(), c.kind), -1);
    }
    EXPECT_EQ(pictures_in((dir / "absent").string(), MovieKind::avi), -1);
}

TEST_F(EncoderTest, TheOldModeStays) {
    if (!need_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not found (Debian package ffmpeg)";
    }
    write_file(dir / "movie.avi", "old");
    // A mode that a newly created file would hardly get by itself, so finding it afterwards means
    // it was carried over from the old target.
    fs::permissions(dir / "movie.avi", fs::perms(0640));
    ASSERT_EQ(movie_of(dir / "movie.avi", {halves(32, 16, kRed, kBlue)}, 5), "");
    EXPECT_EQ(fs::status(dir / "movie.avi").permissions(), fs::perms(0640));
    EXPECT_EQ(pictures_in((dir / "movie.avi").string(), MovieKind::avi), 1);
}

TEST_F(EncoderTest, ALinkStaysALink) {
    if (!need_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not found (Debian package ffmpeg)";
    }
    fs::create_directories(dir / "links");
    fs::create_directories(dir / "real");
    write_file(dir / "real" / "dest.avi", "old");
    fs::permissions(dir / "real" / "dest.avi", fs::perms(0600));
    // A chain; the relative link leads from its own directory.
    fs::create_symlink("links/movie.avi", dir / "movie.avi");
    // The text of a relative link counts from the directory that holds the link. Followed from
    // `dir` instead, it would lead outside the test's directory.
    fs::create_symlink("../real/dest.avi", dir / "links" / "movie.avi");
    // One whose destination does not exist yet.
    fs::create_symlink("real/new.avi", dir / "new.avi");

    std::string refusal;
    auto movie = begin_movie((dir / "movie.avi").string(), "animaci", MovieKind::avi, {}, refusal);
    ASSERT_NE(movie, nullptr) << refusal;
    // The target is the link's directory joined with the link's text, without tidying away "..",
    // so the expected path is spelled the same way.
    EXPECT_EQ(movie->target, (dir / "links" / "../real/dest.avi").string());
    // The partial file lies in the destination's directory, not beside the link, so that the
    // rename stays within one file system.
    EXPECT_EQ(fs::path(movie->partial).parent_path(), dir / "links" / "../real");
    // Removes the partial file before movie_of begins the same movie, whose partial name would be
    // the same, as the process is the same.
    movie.reset();

    for (const char *name : {"movie.avi", "new.avi"}) {
        ASSERT_EQ(movie_of(dir / name, {halves(32, 16, kRed, kBlue)}, 5), "") << name;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "movie.avi"));
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "movie.avi"));
    EXPECT_TRUE(fs::is_symlink(dir / "new.avi"));
    EXPECT_EQ(pictures_in((dir / "real" / "dest.avi").string(), MovieKind::avi), 1);
    EXPECT_EQ(pictures_in((dir / "real" / "new.avi").string(), MovieKind::avi), 1);
    EXPECT_EQ(fs::status(dir / "real" / "dest.avi").permissions(), fs::perms(0600));
    // Exactly dest.avi and new.avi: neither this process's partial file nor a second copy is left.
    EXPECT_EQ(snapshot(dir / "real").size(), 2u);
}

TEST_F(EncoderTest, TargetsRefusedAndLeftAsTheyWere) {
    // "$D" stands for the case's directory and is replaced in both the name and the expected
    // refusal just before they are used.
    const std::string plain = "animaci $D/movie.avi se nepodarilo zapsat";
    const std::string not_a_file = plain + ": neni to obycejny soubor";
    const std::string an_input = plain + ": je to jeden ze vstupu (makro nebo snimek)";
    // Declared outside the table because the lambda that makes the socket captures it by
    // reference, and the loop closes it once the case is done.
    int socket_fd = -1;
    const struct {
        const char *what;
        // Left empty where the target needs no preparation, which is why the loop tests it before
        // the call.
        std::function<void(const fs::path &)> make;
        std::string refusal;
        // The default for cases that give only three values; the others name their own target.
        std::string shown = "$D/movie.avi";
    } cases[] = {
        {"a directory", [](const fs::path &d) { fs::create_directory(d / "movie.avi"); },
         not_a_file},
        {"a device",
         {},
         "animaci /dev/null se nepodarilo zapsat: neni to obycejny soubor",
         "/dev/null"},
        {"a link to a device",
         [](const fs::path &d) { fs::create_symlink("/dev/null", d / "movie.avi"); }, not_a_file},
        {"a FIFO", [](const fs::path &d) { ::mkfifo((d / "movie.avi").c_str(), 0644); },
         not_a_file},
        {"a socket",
         [&socket_fd](const fs::path &d) {
             socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = (d / "movie.avi").string();
             // sun_path is a short fixed array. A strict less-than leaves room for the final zero,
             // which the zeroed structure already holds. An ASSERT in the lambda leaves only the
             // lambda, so the case itself goes on.
             ASSERT_LT(path.size(), sizeof address.sun_path);
             path.copy(address.sun_path, path.size());
             // bind is what creates the socket's entry in the directory, and closing the
             // descriptor does not remove it.
             ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr *>(&address), sizeof address),
                       0);
         },
         not_a_file},
        {"the macro",
         {},
         "animaci $D/klipro.mcr se nepodarilo zapsat: je to jeden ze vstupu "
         "(makro nebo snimek)",
         "$D/klipro.mcr"},
        {"a link to a frame", [](const fs::path &d) { fs::create_symlink("p2", d / "movie.avi"); },
         an_input},
        {"a hard link to a frame",
         [](const fs::path &d) { fs::create_hard_link(d / "p1", d / "movie.avi"); }, an_input},
        {"a missing directory",
         {},
         "animaci $D/nodir/movie.avi se nepodarilo zapsat",
         "$D/nodir/movie.avi"},
        {"a file in the way of the directory",
         {},
         "animaci $D/p1/movie.avi se nepodarilo zapsat",
         "$D/p1/movie.avi"},
        {"a loop of links",
         [](const fs::path &d) {
             // The two links name each other, so following them never reaches a file and there is
             // no destination to replace.
             fs::create_symlink("other.avi", d / "movie.avi");
             fs::create_symlink("movie.avi", d / "other.avi");
         },
         plain},
        {"a name that ends in a slash", {}, "animaci $D/ se nepodarilo zapsat", "$D/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a directory of its own, removed at the end of the round, so nothing made
        // for one target is seen by the next.
        const fs::path d = dir / "case";
        fs::create_directory(d);
        write_file(d / "klipro.mcr", "the macro");
        write_file(d / "p1", "frame 1");
        write_file(d / "p2", "frame 2");
        if (c.make) {
            c.make(d);
        }
        // Taken after `make`, so any difference later is the work of begin_movie alone. It covers
        // the bytes and modes of the inputs too.
        const auto before = snapshot(d);
        const std::string shown = replace_all(c.shown, "$D", d.string());
        std::string refusal;
        auto movie = begin_movie(
            shown, "animaci", MovieKind::avi,
            {(d / "klipro.mcr").string(), (d / "p1").string(), (d / "p2").string()}, refusal);
        EXPECT_EQ(movie, nullptr);
        EXPECT_EQ(refusal, replace_all(c.refusal, "$D", d.string()));
        EXPECT_EQ(snapshot(d), before);
        // Only the socket case opens a descriptor; setting it back to -1 keeps the following cases
        // from closing that number again.
        if (socket_fd >= 0) {
            ::close(socket_fd);
            socket_fd = -1;
        }
        fs::remove_all(d);
    }
}

TEST_F(EncoderTest, APictureNeedsAPngName) {
    const struct {
        const char *name;
        bool taken;
    } cases[] = {{"p.png", true}, {"p.PnG", true}, {"p.jpg", false}, {"png", false}};
    for (const auto &c : cases) {
        const std::string shown = (dir / c.name).string();
        std::string refusal;
        auto movie = begin_movie(shown, "obrazek", MovieKind::png, {}, refusal);
        // Each movie ends with its round without being completed, so the accepted names leave
        // nothing behind either, as the empty snapshot after the loop confirms.
        EXPECT_EQ(movie != nullptr, c.taken) << c.name;
        EXPECT_EQ(refusal, c.taken ? "" : "obrazek " + shown + " nema priponu .png");
    }
    EXPECT_TRUE(snapshot(dir).empty());
}

TEST_F(EncoderTest, AnUnwritableDirectoryIsRefused) {
    const fs::path locked = dir / "locked";
    if (::geteuid() == 0) {
        // Permissions do not stop root; a read-only file system does.
        if (!mount_tmpfs(locked, "size=64k", MS_RDONLY)) {
            GTEST_SKIP() << "mounting a tmpfs is not allowed here";
        }
    } else {
        fs::create_directory(locked);
        // With no write permission on the directory, the partial file cannot be created in it.
        fs::permissions(locked, fs::perms(0555));
    }
    std::string refusal;
    const std::string shown = (locked / "movie.avi").string();
    EXPECT_EQ(begin_movie(shown, "animaci", MovieKind::avi, {}, refusal), nullptr);
    EXPECT_EQ(refusal, "animaci " + shown + " se nepodarilo zapsat");
    EXPECT_TRUE(fs::is_empty(locked));
}

TEST_F(EncoderTest, NamesThatWork) {
    if (!need_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not found (Debian package ffmpeg)";
    }
    const std::string names[] = {
        std::string(236, 'm') + ".avi", // the partial file's name is cut to fit
        "\xff\xfe not utf-8.avi",
        "-a name: with a colon.mp4",
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string refusal;
        auto movie = begin_movie((dir / name).string(), "animaci", movie_kind(name), {}, refusal);
        ASSERT_NE(movie, nullptr) << refusal;
        const std::string partial = fs::path(movie->partial).filename().string();
        EXPECT_LE(partial.size(), 255u);
        // The name is computed here independently. The first name has 240 bytes, so a pid of two
        // or more digits already cuts it.
        EXPECT_EQ(partial, partial_of(name, ::getpid()));
        EXPECT_TRUE(fs::exists(movie->partial));
        movie.reset();
        EXPECT_TRUE(snapshot(dir).empty());
        ASSERT_EQ(movie_of(dir / name, {halves(32, 16, kRed, kBlue)}, 5), "");
        EXPECT_EQ(pictures_in((dir / name).string(), movie_kind(name)), 1);
        // Clears the finished movie, because the next round expects an empty directory once its
        // own partial file is gone.
        fs::remove(dir / name);
    }
}

TEST_F(EncoderTest, OnlyPartialFilesOfEndedRunsAreRemoved) {
    const pid_t ended = ended_pid();
    // The parent is a process that certainly runs and is not this one, so its partial file must be
    // taken for one in use.
    const pid_t alive = ::getppid();
    // The long name takes the search through the shortened form of partial names, where comparing
    // with the whole target name would find nothing.
    for (const std::string &base : {std::string("movie.avi"), std::string(240, 'm')}) {
        SCOPED_TRACE(base.size());
        const std::string stale = partial_of(base, ended);
        std::string not_a_number = stale;
        // The last digit becomes a letter, so what follows the final dot is no longer a pid.
        not_a_number.back() = 'x';
        // Names that come close to a stale one but must stay: a living process's, another movie's,
        // one without a valid pid and one without the leading dot.
        const std::vector<std::string> kept = {
            partial_of(base, alive), partial_of("other.avi", ended), not_a_number,
            stale.substr(1), // not hidden
        };
        for (const std::string &name : kept) {
            write_file(dir / name, "kept");
            ASSERT_TRUE(fs::exists(dir / name)) << name;
        }
        write_file(dir / stale, "stale");
        // Left by an earlier process with this one's pid.
        write_file(dir / partial_of(base, ::getpid()), "stale");
        std::string refusal;
        auto movie = begin_movie((dir / base).string(), "animaci", MovieKind::avi, {}, refusal);
        ASSERT_NE(movie, nullptr) << refusal;
        EXPECT_FALSE(fs::exists(dir / stale));
        // The earlier file under this process's own pid held "stale"; the new movie must start
        // empty, not with those bytes.
        EXPECT_EQ(read_file(movie->partial), "");
        for (const std::string &name : kept) {
            EXPECT_TRUE(fs::exists(dir / name)) << name;
            // Removed by hand, so that the empty snapshot at the end speaks only of what
            // begin_movie and the movie left.
            fs::remove(dir / name);
        }
        movie.reset();
        EXPECT_TRUE(snapshot(dir).empty());
    }
}

TEST_F(EncoderTest, AKilledFfmpegIsNamedAndReaped) {
    if (!need_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not found (Debian package ffmpeg)";
    }
    // The writer fails on a dead ffmpeg whether or not SIGPIPE is ignored.
    for (const auto pipe_signal : {SIG_IGN, SIG_DFL}) {
        SCOPED_TRACE(pipe_signal == SIG_IGN ? "SIGPIPE ignored" : "SIGPIPE as it comes");
        std::signal(SIGPIPE, pipe_signal);
        const std::string shown = (dir / "movie.avi").string();
        std::string refusal;
        auto movie = begin_movie(shown, "animaci", MovieKind::avi, {}, refusal);
        ASSERT_NE(movie, nullptr) << refusal;
        EncoderHandle encoder = start_encoder(*movie, 64, 48, 5, refusal);
        ASSERT_NE(encoder, nullptr) << refusal;
        const pid_t pid = encoder_pid(*encoder);
        EXPECT_EQ(::getpgid(pid), pid); // out of the terminal's reach
        Picture picture = halves(64, 48, kRed, kBlue);
        ASSERT_TRUE(send_picture(*encoder, picture));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // Once the pipe has no reader, writing fails.
        for (int i = 0; i < 1000 && send_picture(*encoder, picture); ++i) {
        }
        EXPECT_EQ(finish_movie(*encoder),
                  "animaci " + shown + " se nepodarilo zapsat: ffmpeg byl ukoncen signalem 9");
        encoder.reset();
        EXPECT_TRUE(reaped(pid));
        // The partial file belongs to the movie, not to the encoder: it is still there after the
        // encoder has gone and is removed with the movie.
        EXPECT_TRUE(fs::exists(movie->partial));
        movie.reset();
        EXPECT_TRUE(snapshot(dir).empty());
    }
    std::signal(SIGPIPE, SIG_IGN);
}

TEST_F(EncoderTest, AMovieLeftUnfinishedEndsFfmpeg) {
    if (!need_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not found (Debian package ffmpeg)";
    }
    write_file(dir / "movie.avi", "old");
    const std::size_t descriptors = open_descriptors();
    std::string refusal;
    auto movie = begin_movie((dir / "movie.avi").string(), "animaci", MovieKind::avi, {}, refusal);
    ASSERT_NE(movie, nullptr) << refusal;
    // A picture of this size is 1572864 bytes as YUV 4:2:0, far beyond what a pipe holds by
    // default.
    EncoderHandle encoder = start_encoder(*movie, 1024, 1024, 5, refusal);
    ASSERT_NE(encoder, nullptr) << refusal;
    const pid_t pid = encoder_pid(*encoder);
    // A stopped ffmpeg reads nothing: the first picture, larger than the
    // pipe, holds the writer in its write, and the second waits.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    int status = 0;
    // kill only sends the signal. WUNTRACED makes waitpid return once the child has actually
    // stopped, so no byte is read after this point.
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    // Two pictures are the most that can be sent here: one is being written and one waits, and a
    // third call would block for good.
    for (int i = 0; i < 2; ++i) {
        Picture picture = halves(1024, 1024, kRed, kBlue);
        ASSERT_TRUE(send_picture(*encoder, picture));
        EXPECT_EQ(picture.rgb.size(), 1024u * 1024 * 3);
    }
    // Ends the encoder without finish_movie, with its thread stuck in a write. A stopped process
    // does not act on SIGTERM until it is continued, whereas SIGKILL ends it at once.
    encoder.reset();
    EXPECT_TRUE(reaped(pid));
    movie.reset();
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(read_file(dir / "movie.avi"), "old");
    EXPECT_EQ(snapshot(dir).size(), 1u);
}

TEST_F(EncoderTest, WhatFfmpegSaysAndLeaves) {
    const std::string plain = "animaci $D/movie.avi se nepodarilo zapsat";
    const struct {
        const char *what;
        // `cat` reads every picture, so the writer itself does not fail and the outcome depends on
        // the status, the message or the file alone.
        const char *script;
        std::string refusal;
    } cases[] = {
        {"a failure", "cat > /dev/null; exit 1", plain},
        {"a message, though it ends well", "cat > /dev/null; echo 'Error writing' >&2", plain},
        {"an empty file, though it ends well", "cat > /dev/null", plain},
        {"a signal", "kill -TERM $$", plain + ": ffmpeg byl ukoncen signalem 15"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake_ffmpeg(c.script);
        write_file(dir / "movie.avi", "old");
        // Two things beyond the exit status count as failure: any message on the error output, and
        // a file that does not hold the two pictures sent.
        EXPECT_EQ(movie_of(dir / "movie.avi",
                           {halves(32, 16, kRed, kBlue), halves(32, 16, kBlue, kRed)}, 5),
                  replace_all(c.refusal, "$D", dir.string()));
        EXPECT_EQ(read_file(dir / "movie.avi"), "old");
        EXPECT_EQ(snapshot(dir).size(), 1u);
    }
}

TEST_F(EncoderTest, NoFfmpegIsSaidSo) {
    fs::create_directory(tools / "empty");
    ::setenv("PATH", (tools / "empty").c_str(), 1);
    EXPECT_FALSE(program_on_path("ffmpeg"));
    // A name with a slash is checked as a path, without PATH, so the shell is found although PATH
    // leads to an empty directory.
    EXPECT_TRUE(program_on_path("/bin/sh"));
    EXPECT_FALSE(program_on_path((dir / "absent").string()));
    std::string refusal;
    // begin_movie does not need ffmpeg; the lack of it is reported by start_encoder, and the
    // partial file made in between is still removed.
    auto movie = begin_movie((dir / "movie.avi").string(), "animaci", MovieKind::avi, {}, refusal);
    ASSERT_NE(movie, nullptr) << refusal;
    EXPECT_EQ(start_encoder(*movie, 32, 16, 5, refusal), nullptr);
    EXPECT_EQ(refusal, "ffmpeg nebyl nalezen; nainstalujte balicek ffmpeg");
    movie.reset();
    EXPECT_TRUE(snapshot(dir).empty());
}

TEST_F(EncoderTest, AFullDiskLeavesTheOldFile) {
    if (!need_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not found (Debian package ffmpeg)";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a small file system to fill needs root to mount";
    }
    const fs::path small = dir / "small";
    if (!mount_tmpfs(small, "size=64k")) {
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    }
    for (const char *name : {"movie.avi", "movie.mp4", "picture.png"}) {
        SCOPED_TRACE(name);
        const fs::path target = small / name;
        write_file(target, "old");
        // movie_kind knows only AVI and MP4, so the PNG is told apart by its extension first.
        const MovieKind kind =
            fs::path(name).extension() == ".png" ? MovieKind::png : movie_kind(name);
        std::string refusal;
        auto movie = begin_movie(target.string(), kind == MovieKind::png ? "obrazek" : "animaci",
                                 kind, {}, refusal);
        ASSERT_NE(movie, nullptr) << refusal;
        const std::string expected = (kind == MovieKind::png ? "obrazek " : "animaci ") +
                                     target.string() + " se nepodarilo zapsat";
        if (kind == MovieKind::png) {
            // The pixels are 196608 bytes that hardly compress, about three times what the file
            // system can hold.
            EXPECT_EQ(write_png(*movie, noise(256, 256, 1)), expected);
        } else {
            // The encoder lives only in this block, so ffmpeg has ended before `movie` is reset
            // and its partial file removed.
            EncoderHandle encoder = start_encoder(*movie, 128, 128, 5, refusal);
            ASSERT_NE(encoder, nullptr) << refusal;
            for (unsigned i = 0; i < 20; ++i) {
                Picture picture = noise(128, 128, i);
                // Writing may fail before all 20 pictures are sent or only at the end, depending
                // on ffmpeg; finish_movie has to give the same line in both cases.
                if (!send_picture(*encoder, picture)) {
                    break;
                }
            }
            EXPECT_EQ(finish_movie(*encoder), expected);
        }
        movie.reset();
        EXPECT_EQ(read_file(target), "old");
        EXPECT_EQ(snapshot(small).size(), 1u);
        // Frees the space, so each kind starts with the same nearly empty file system.
        fs::remove(target);
    }
}

} // namespace
