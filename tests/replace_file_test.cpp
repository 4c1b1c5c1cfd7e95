/*
 * Checks replace_file by its effects on disk: the content, permissions and directory entries left
 * behind, along with the returned status. The fixture moves the process into a new temporary
 * directory, so relative names such as "out.txt" land there. Writer is handed over as the callback
 * and looks at the target's directory in the middle of the write, the only moment the temporary
 * file can be observed.
 */
#include "replace_file.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// replace_file works in the working directory: each test has a fresh one.
class ReplaceFile : public ::testing::Test {
  protected:
    void SetUp() override {
        before = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "klipro-replace-XXXXXX").string();
        // mkdtemp fills in the X's within the string itself, so `dir` can be taken from `pattern`
        // only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::current_path(dir);
    }
    void TearDown() override {
        // Leave the directory before deleting it, or the process would be left with a working
        // directory that no longer exists.
        fs::current_path(before);
        fs::remove_all(dir);
    }

    static std::vector<std::string> entries(const fs::path &d) {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(d)) {
            names.push_back(e.path().filename().string());
        }
        // directory_iterator gives no fixed order; sorting makes the lists comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path before;
    fs::path dir;
};

// A writer that puts `text`, and says whether the directory of `target`
// held exactly one temporary file, named after `name`, while it wrote.
struct Writer {
    std::string text;
    fs::path target_dir;
    std::string name;
    bool beside = false;

    bool operator()(std::FILE *out) {
        // For "out.txt" and pid 42 this is ".out.txt.42."; the last dot keeps pid 421 from
        // matching.
        const std::string prefix = "." + name + "." + std::to_string(::getpid()) + ".";
        int temporaries = 0;
        for (const auto &e : fs::directory_iterator(target_dir)) {
            temporaries += e.path().filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
        }
        beside = temporaries == 1;
        return std::fputs(text.c_str(), out) >= 0;
    }
};

TEST_F(ReplaceFile, NewFileAndReplacedFile) {
    // Passed by std::ref below, since `beside` set on a copy would be lost.
    Writer first{"first", dir, "out.txt"};
    ASSERT_EQ(replace_file("out.txt", std::ref(first)), ReplaceStatus::ok);
    EXPECT_TRUE(first.beside);
    EXPECT_EQ(read_file("out.txt"), "first");

    // The permissions of the file replaced stay.
    fs::permissions("out.txt", fs::perms(0604));
    Writer second{"second", dir, "out.txt"};
    ASSERT_EQ(replace_file("out.txt", std::ref(second)), ReplaceStatus::ok);
    EXPECT_EQ(read_file("out.txt"), "second");
    // 0604 differs from the usual 0644 or 0600 of a newly created file, so a match means the mode
    // was carried over.
    EXPECT_EQ(fs::status("out.txt").permissions(), fs::perms(0604));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.txt"});
}

TEST_F(ReplaceFile, FailedWriteReplacesNothing) {
    write_file("out.txt", "old");
    ASSERT_EQ(replace_file("out.txt", [](std::FILE *) { return false; }),
              ReplaceStatus::write_failed);
    EXPECT_EQ(read_file("out.txt"), "old");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.txt"});
}

TEST_F(ReplaceFile, DirectoryIsNotOpened) {
    fs::create_directory("out.txt");
    // The status alone would not show whether the writer ran.
    bool called = false;
    EXPECT_EQ(replace_file("out.txt",
                           [&called](std::FILE *) {
                               called = true;
                               return true;
                           }),
              ReplaceStatus::open_failed);
    EXPECT_FALSE(called);
    EXPECT_TRUE(fs::is_directory("out.txt"));
}

// Through a link the final target is written, and the temporary file
// stands beside it, so that the rename stays on its file system.
TEST_F(ReplaceFile, ThroughSymbolicLinksTheTemporaryStandsBesideTheTarget) {
    fs::create_directory("sub");
    write_file("sub/real.txt", "old");
    fs::create_symlink("sub/real.txt", "out.txt");
    // The directory is the target's, but the temporary file is named after the link: ".out.txt.",
    // not ".real.txt.".
    Writer writer{"new", dir / "sub", "out.txt"};
    ASSERT_EQ(replace_file("out.txt", std::ref(writer)), ReplaceStatus::ok);
    EXPECT_TRUE(writer.beside);
    // symlink_status does not follow the link, so this fails if the rename replaced the link
    // itself.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status("out.txt")));
    EXPECT_EQ(read_file("sub/real.txt"), "new");
    EXPECT_EQ(entries(dir / "sub"), std::vector<std::string>{"real.txt"});
}

} // namespace
