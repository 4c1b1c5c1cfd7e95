#pragma once

// The lines of klipro.mcr, written by klipro (macro.cpp) and read back by
// the player (play/macro_read.cpp) from this one table, so that the writer
// and the reader cannot part. A value stands where a line holds a mark;
// blanks at the ends of lines are part of the shape.

#include <cstddef>
#include <iterator>
#include <string_view>

constexpr std::string_view kNumberMark = "{NUMBER}";   // fixed point, six decimals
constexpr std::string_view kIntegerMark = "{INTEGER}"; // decimal
constexpr std::string_view kNameMark = "{NAME}";       // a path, unquoted
constexpr std::string_view kNamesMark = "{NAMES}";     // "name" and a blank, for each frame

constexpr const char *kMacroLines[] = {
    "#!MC 1000",
    "$!READDATASET  '{NAMES}'",
    "READDATAOPTION = NEW",
    "  RESETSTYLE = YES",
    "  INCLUDETEXT = NO",
    "  INCLUDEGEOM = NO",
    "  INCLUDECUSTOMLABELS = NO",
    "  VARLOADMODE = BYNAME",
    "  INITIALPLOTTYPE = CARTESIAN2D  ",
    "  VARNAMELIST = '\"x\" \"y\" \"hustota\" \"v1\" \"v2\" \"tlak\" \"mach\"'",
    "$!FIELDLAYERS SHOWMESH = NO",
    "$!FIELDLAYERS SHOWBOUNDARY = NO",
    "$!GLOBALCONTOUR 1  VAR = {INTEGER}",
    "$!CONTOURLEVELS RESETTONICE",
    "  CONTOURGROUP = 1",
    "  APPROXNUMVALUES = 15",
    "$!FIELDLAYERS SHOWCONTOUR = YES",
    "$!CONTOURLEVELS RESETTONICE",
    "  CONTOURGROUP = 1",
    "  APPROXNUMVALUES = 15  ",
    "$!GLOBALCONTOUR 1  COLORMAPFILTER{COLORMAPDISTRIBUTION = CONTINUOUS}",
    "$!GLOBALCONTOUR 1  LEGEND{SHOW = YES}",
    "$!GLOBALCONTOUR 1  LEGEND{AUTORESIZE = YES}",
    "$!GLOBALCONTOUR 1  LEGEND{XYPOS{X = 100}}",
    "$!GLOBALCONTOUR 1  LEGEND{XYPOS{Y = 50}}",
    "$!TWODAXIS PRESERVEAXISSCALE = YES",
    "$!TWODAXIS XDETAIL{RANGEMIN = {NUMBER}}",
    "$!TWODAXIS XDETAIL{RANGEMAX = {NUMBER}}",
    "$!TWODAXIS YDETAIL{RANGEMIN = {NUMBER}}",
    "$!TWODAXIS YDETAIL{RANGEMAX = {NUMBER}}",
    "$!EXPORTSETUP EXPORTFORMAT = AVI  ",
    "$!EXPORTSETUP IMAGEWIDTH = {INTEGER}",
    "$!EXPORTSETUP ANIMATIONSPEED = {INTEGER}",
    "$!EXPORTSETUP EXPORTFNAME = '{NAME}'",
    "$!ANIMATEZONES ",
    "  START = {INTEGER}",
    "  END = {INTEGER}",
    "  SKIP = 1",
    "  CREATEMOVIEFILE = YES",
    "$!Quit",
};
constexpr int kMacroLineCount = static_cast<int>(std::size(kMacroLines));

// The values of the macro, in the order their marks stand in the lines.
enum MacroValue : std::size_t {
    kFrameNames,
    kContourVariable, // the variable's column from 1: prom + 2
    kXmin,
    kXmax,
    kYmin,
    kYmax,
    kImageWidth,
    kSpeed,
    kMoviePath,
    kStartZone,
    kEndZone,
    kMacroValueCount
};

// The mark at `at` in a line, or empty.
constexpr std::string_view mark_at(std::string_view line, std::size_t at) {
    for (const std::string_view mark : {kNumberMark, kIntegerMark, kNameMark, kNamesMark}) {
        if (line.substr(at, mark.size()) == mark) {
            return mark;
        }
    }
    return {};
}

// The marks in the table, one a value.
constexpr std::size_t macro_mark_count() {
    std::size_t count = 0;
    for (const std::string_view line : kMacroLines) {
        for (std::size_t at = 0; at < line.size(); ++at) {
            count += mark_at(line, at).empty() ? 0 : 1;
        }
    }
    return count;
}
static_assert(macro_mark_count() == kMacroValueCount, "a value for every mark of the lines");
