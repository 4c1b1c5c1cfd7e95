#include "macro.h"

#include <charconv>
#include <string_view>

namespace {

std::string integer(std::int64_t value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}

bool put(std::FILE *out, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

} // namespace

std::string fixed6(double value) {
    char text[400]; // DBL_MAX has 309 digits before the point
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

// One line of code a line of the macro, blanks at the ends of lines
// included, and no line feed after the last.
bool write_macro(std::FILE *out, const Arguments &run, const Extents &extents) {
    bool ok = put(out, "#!MC 1000\n");
    ok = ok && put(out, "$!READDATASET  '");
    // 64 bits, so that an `end` of INT32_MAX cannot wrap the loop.
    for (std::int64_t n = run.start; n <= run.end && ok; ++n) {
        ok = put(out, "\"") && put(out, frame_name(run.cesta, n)) && put(out, "\" ");
    }
    ok = ok && put(out, "'\n");
    std::string tail = "READDATAOPTION = NEW\n";
    tail += "  RESETSTYLE = YES\n";
    tail += "  INCLUDETEXT = NO\n";
    tail += "  INCLUDEGEOM = NO\n";
    tail += "  INCLUDECUSTOMLABELS = NO\n";
    tail += "  VARLOADMODE = BYNAME\n";
    tail += "  INITIALPLOTTYPE = CARTESIAN2D  \n";
    tail += "  VARNAMELIST = '\"x\" \"y\" \"hustota\" \"v1\" \"v2\" \"tlak\" \"mach\"'\n";
    tail += "$!FIELDLAYERS SHOWMESH = NO\n";
    tail += "$!FIELDLAYERS SHOWBOUNDARY = NO\n";
    tail += "$!GLOBALCONTOUR 1  VAR = " + integer(run.prom + 2) + "\n";
    tail += "$!CONTOURLEVELS RESETTONICE\n";
    tail += "  CONTOURGROUP = 1\n";
    tail += "  APPROXNUMVALUES = 15\n";
    tail += "$!FIELDLAYERS SHOWCONTOUR = YES\n";
    tail += "$!CONTOURLEVELS RESETTONICE\n";
    tail += "  CONTOURGROUP = 1\n";
    tail += "  APPROXNUMVALUES = 15  \n";
    tail += "$!GLOBALCONTOUR 1  COLORMAPFILTER{COLORMAPDISTRIBUTION = CONTINUOUS}\n";
    tail += "$!GLOBALCONTOUR 1  LEGEND{SHOW = YES}\n";
    tail += "$!GLOBALCONTOUR 1  LEGEND{AUTORESIZE = YES}\n";
    tail += "$!GLOBALCONTOUR 1  LEGEND{XYPOS{X = 100}}\n";
    tail += "$!GLOBALCONTOUR 1  LEGEND{XYPOS{Y = 50}}\n";
    tail += "$!TWODAXIS PRESERVEAXISSCALE = YES\n";
    tail += "$!TWODAXIS XDETAIL{RANGEMIN = " + fixed6(extents.xmin) + "}\n";
    tail += "$!TWODAXIS XDETAIL{RANGEMAX = " + fixed6(extents.xmax) + "}\n";
    tail += "$!TWODAXIS YDETAIL{RANGEMIN = " + fixed6(extents.ymin) + "}\n";
    tail += "$!TWODAXIS YDETAIL{RANGEMAX = " + fixed6(extents.ymax) + "}\n";
    tail += "$!EXPORTSETUP EXPORTFORMAT = AVI  \n";
    tail += "$!EXPORTSETUP IMAGEWIDTH = " + integer(run.sirka) + "\n";
    tail += "$!EXPORTSETUP ANIMATIONSPEED = " + integer(run.rychlost) + "\n";
    tail += "$!EXPORTSETUP EXPORTFNAME = '" + run.cesvidea + "'\n";
    tail += "$!ANIMATEZONES \n";
    // The data set's zones are numbered from 1, whatever the frames' own
    // numbers: frames 11 to 20 are zones 1 to 10.
    tail += "  START = 1\n";
    tail += "  END = " + integer(std::int64_t{run.end} - run.start + 1) + "\n";
    tail += "  SKIP = 1\n";
    tail += "  CREATEMOVIEFILE = YES\n";
    tail += "$!Quit";
    return ok && put(out, tail);
}

ReplaceStatus save_macro(const Arguments &run, const Extents &extents) {
    return replace_file(kMacroName, [&](std::FILE *out) { return write_macro(out, run, extents); });
}
