#include "macro.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kHeader = "#!MC 1000\n$!READDATASET  '";

constexpr std::string_view kTailStart = "'\n"
                                        "READDATAOPTION = NEW\n"
                                        "  RESETSTYLE = YES\n"
                                        "  INCLUDETEXT = NO\n"
                                        "  INCLUDEGEOM = NO\n"
                                        "  INCLUDECUSTOMLABELS = NO\n"
                                        "  VARLOADMODE = BYNAME\n"
                                        "  INITIALPLOTTYPE = CARTESIAN2D  \n"
                                        "  VARNAMELIST = '\"x\" \"y\" \"hustota\" \"v1\" \"v2\" "
                                        "\"tlak\" \"mach\"'\n"
                                        "$!FIELDLAYERS SHOWMESH = NO\n"
                                        "$!FIELDLAYERS SHOWBOUNDARY = NO\n"
                                        "$!GLOBALCONTOUR 1  VAR = ";

constexpr std::string_view kContourStyle = "\n"
                                           "$!CONTOURLEVELS RESETTONICE\n"
                                           "  CONTOURGROUP = 1\n"
                                           "  APPROXNUMVALUES = 15\n"
                                           "$!FIELDLAYERS SHOWCONTOUR = YES\n"
                                           "$!CONTOURLEVELS RESETTONICE\n"
                                           "  CONTOURGROUP = 1\n"
                                           "  APPROXNUMVALUES = 15  \n"
                                           "$!GLOBALCONTOUR 1  "
                                           "COLORMAPFILTER{COLORMAPDISTRIBUTION = CONTINUOUS}\n"
                                           "$!GLOBALCONTOUR 1  LEGEND{SHOW = YES}\n"
                                           "$!GLOBALCONTOUR 1  LEGEND{AUTORESIZE = YES}\n"
                                           "$!GLOBALCONTOUR 1  LEGEND{XYPOS{X = 100}}\n"
                                           "$!GLOBALCONTOUR 1  LEGEND{XYPOS{Y = 50}}\n"
                                           "$!TWODAXIS PRESERVEAXISSCALE = YES\n"
                                           "$!TWODAXIS XDETAIL{RANGEMIN = ";

std::string integer(std::int64_t value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}

bool put(std::FILE *out, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// The permissions klipro.mcr is to have: those of the file it replaces, as
// when a file is cut and rewritten; for a new file, those of a plain create.
bool keep_permissions(int fd) {
    struct stat old;
    if (::stat(kMacroName, &old) != 0 || !S_ISREG(old.st_mode)) {
        return true;
    }
    return ::fchmod(fd, old.st_mode & 0777) == 0;
}

// Creates a new file beside klipro.mcr that nobody else can have opened.
int create_temporary(std::string &name) {
    const std::string base = "." + std::string(kMacroName) + "." + integer(::getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = base + integer(attempt);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

} // namespace

std::string fixed6(double value) {
    char text[400]; // DBL_MAX has 309 digits before the point
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

bool write_macro(std::FILE *fw, const Arguments &run, const Extents &extents) {
    bool ok = put(fw, kHeader);
    // 64 bits, so that an `end` of INT32_MAX cannot wrap the loop.
    for (std::int64_t n = run.start; n <= run.end && ok; ++n) {
        ok = put(fw, "\"") && put(fw, frame_name(run.cesta, n)) && put(fw, "\" ");
    }
    const std::string tail =
        std::string(kTailStart) + integer(run.prom + 2) + std::string(kContourStyle) +
        fixed6(extents.xmin) + "}\n$!TWODAXIS XDETAIL{RANGEMAX = " + fixed6(extents.xmax) +
        "}\n$!TWODAXIS YDETAIL{RANGEMIN = " + fixed6(extents.ymin) +
        "}\n$!TWODAXIS YDETAIL{RANGEMAX = " + fixed6(extents.ymax) +
        "}\n$!EXPORTSETUP EXPORTFORMAT = AVI  \n$!EXPORTSETUP IMAGEWIDTH = " + integer(run.sirka) +
        "\n$!EXPORTSETUP ANIMATIONSPEED = " + integer(run.rychlost) +
        "\n$!EXPORTSETUP EXPORTFNAME = '" + run.cesvidea +
        "'\n$!ANIMATEZONES \n  START = " + integer(run.start) + "\n  END = " + integer(run.end) +
        "\n  SKIP = 1\n  CREATEMOVIEFILE = YES\n$!Quit";
    return ok && put(fw, tail);
}

SaveStatus save_macro(const Arguments &run, const Extents &extents) {
    std::string temporary;
    int fd = create_temporary(temporary);
    if (fd < 0) {
        return SaveStatus::open_failed;
    }
    bool ok = keep_permissions(fd);
    std::FILE *fw = ::fdopen(fd, "w");
    if (fw == nullptr) {
        ::close(fd);
        ok = false;
    } else {
        ok = write_macro(fw, run, extents) && ok;
        ok = std::fflush(fw) == 0 && ok;
        ok = std::fclose(fw) == 0 && ok;
    }
    if (!ok || std::rename(temporary.c_str(), kMacroName) != 0) {
        ::unlink(temporary.c_str());
        return SaveStatus::write_failed;
    }
    return SaveStatus::ok;
}
