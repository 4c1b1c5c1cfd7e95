/*
 * Checks how a file name is completed to a full path, how a range of a string is replaced, and
 * which names are accepted for a macro. Both path and replace change their first argument in
 * place, so the tests hand them a fresh copy of each text.
 */
#include "path.h"

#include <gtest/gtest.h>

namespace {

TEST(Path, CompletesAgainstTheWorkingDirectory) {
    struct Case {
        const char *working_directory;
        const char *text;
        const char *completed;
    };
    // A leading slash leaves the text alone. A full stop that stands alone or before a slash is
    // replaced by the directory, so ./go becomes /data/run/go; other texts get the directory and a
    // slash in front. Nothing is tidied up, hence //go under the root.
    const Case cases[] = {
        {"/data/run", "/tmp/go", "/tmp/go"},
        {"/data/run", "./go", "/data/run/go"},
        {"/data/run", "go", "/data/run/go"},
        {"/data/run", "video.avi", "/data/run/video.avi"},
        {"/data/run", ".", "/data/run"},
        {"/data/run", "", "/data/run/"},
        {"/data/run", "sub/../go", "/data/run/sub/../go"},
        {"/data/run", "./", "/data/run/"},
        {"/data/run", "dir//go/", "/data/run/dir//go/"},
        // A full stop followed by anything but a slash is an ordinary relative path.
        {"/data/run", "../go", "/data/run/../go"},
        {"/data/run", ".go", "/data/run/.go"},
        {"/data/run", "..", "/data/run/.."},
        {"/", "go", "//go"},
        {"/", "./go", "//go"},
        {"/", ".", "/"},
        {"/data/run", "smer s mezerou/go", "/data/run/smer s mezerou/go"},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        path(text, c.working_directory);
        EXPECT_EQ(text, c.completed) << "'" << c.text << "' in " << c.working_directory;
    }
}

TEST(Path, WorkingDirectoryOfAnyLength) {
    const std::string working_directory = "/" + std::string(3000, 'd');
    std::string text = "go";
    path(text, working_directory);
    EXPECT_EQ(text, working_directory + "/go");
}

TEST(Replace, ShrinksGrowsInsertsAndDeletes) {
    struct Case {
        const char *text;
        std::size_t from;
        std::size_t to;
        const char *with;
        const char *result;
    };
    // The range excludes its end: 1 to 5 of abcdef takes out bcde and leaves aXf, and equal bounds
    // insert without removing anything.
    const Case cases[] = {
        {"abc", 0, 1, "XYZ", "XYZbc"}, {"abcd", 1, 3, "", "ad"},     {"", 0, 0, "ab", "ab"},
        {"abc", 3, 3, "de", "abcde"},  {"abcdef", 1, 5, "X", "aXf"}, {"abc", 0, 3, "xyz", "xyz"},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        replace(text, c.from, c.to, c.with);
        EXPECT_EQ(text, c.result) << c.text << " [" << c.from << "," << c.to << ") by " << c.with;
    }
}

TEST(SafeInMacro, RefusesWhatWouldEndAQuotedName) {
    EXPECT_TRUE(safe_in_macro("/data/run/go"));
    EXPECT_TRUE(safe_in_macro("/data/run with blanks/go"));
    EXPECT_TRUE(safe_in_macro("/data/b\xc4\x9bh/\xff~$`;\\go"));
    for (const char *bad : {"/a'b", "/a\"b", "/a\nb", "/a\rb", "/a\tb", "/a\x7f", "/a\x01"}) {
        EXPECT_FALSE(safe_in_macro(bad)) << bad;
    }
    // The length is given because a string made from the bare literal would stop at the zero byte
    // and lose the byte under test.
    EXPECT_FALSE(safe_in_macro(std::string("/a\0b", 4)));
}

} // namespace
