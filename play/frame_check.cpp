/*
 * Tries every frame in list order, by file type and then by a real open, and folds the failures
 * into one message.
 */
#include "frame_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Looked at before it is opened, so that no device or FIFO is ever opened.
bool readable_file(const std::string &path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    // Should the path turn into a FIFO after the stat, O_NONBLOCK keeps the open from waiting for
    // a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace

std::string unreadable_frames(const std::vector<std::string> &frames) {
    const std::string *first = nullptr;
    std::size_t unreadable = 0;
    for (const std::string &frame : frames) {
        if (!readable_file(frame)) {
            first = first != nullptr ? first : &frame;
            ++unreadable;
        }
    }
    if (unreadable == 0) {
        return {};
    }
    // A nonzero count means first is set. With b and c unreadable among a, b, c, it names b and
    // reports 2 z 3.
    return "soubor " + *first + " nelze precist; necitelnych snimku je " +
           std::to_string(unreadable) + " z " + std::to_string(frames.size()) +
           ", klipro.mcr se neprehraje";
}
