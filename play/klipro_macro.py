# The macro klipro writes, read back as data: every line is checked against
# the shape klipro gives it, values aside; nothing in it is run, and the
# quoted frame names are only opened as files. Pure Python, so that its tests
# run without ParaView.

import math
import re
from dataclasses import dataclass

# What stands for a value in the macro's lines. A frame name or movie path
# as klipro writes it holds no quote, apostrophe or control character.
VALUES = {
    "{NUMBER}": r"([-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?)",
    "{INTEGER}": r"([-+]?[0-9]+)",
    "{NAME}": r"([^\"'\x00-\x1f\x7f]+)",
    "{NAMES}": r"((?:\"[^\"'\x00-\x1f\x7f]+\" )*)",
}
# How a line that does not match is shown to the user.
SHOWN = {"{NUMBER}": "CISLO", "{INTEGER}": "CELE_CISLO", "{NAME}": "CESTA", "{NAMES}": '"SNIMEK" ...'}

# The macro's lines as klipro writes them, the values aside.
LINES = [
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
]
VARIABLES = ["x", "y", "hustota", "v1", "v2", "tlak", "mach"]


def shape_pattern(shape):
    return re.compile("".join(VALUES.get(part) or re.escape(part) for part in re.split("({[A-Z]+})", shape)))


PATTERNS = [shape_pattern(line) for line in LINES]


class Refusal(Exception):
    """One line for the user; the movie is not made."""


class AlreadySaid(Refusal):
    """A refusal that another of the run's processes has said to the user:
    this one ends the same way, saying nothing."""


@dataclass(frozen=True)
class Macro:
    frames: list  # frame names, zone k is frames[k - 1]
    variable: str  # the contour variable's name
    x_range: tuple  # (low, high) as numbers
    y_range: tuple
    width: int
    speed: int
    movie: str
    start: int
    end: int

    def zones(self):
        """The frames to draw, in order."""
        return self.frames[self.start - 1 : self.end]


def parse_macro(text, path):
    """The macro text as klipro writes it, checked line by line, as a Macro.
    Raises Refusal naming the line and what is wrong with it."""
    if "\r" in text:
        raise Refusal(
            "soubor %s ma konce radku CRLF; klipro pise jen LF (prevedte ho napriklad prikazem dos2unix)" % path
        )
    if text.endswith("\n"):  # an editor's final line feed is not a line
        text = text[:-1]
    lines = text.split("\n")
    values = []
    for number, (pattern, shape) in enumerate(zip(PATTERNS, LINES), start=1):
        if number > len(lines):
            raise Refusal("v souboru %s chybi radek %d" % (path, number))
        line = lines[number - 1]
        match = pattern.fullmatch(line)
        if match is None:
            raise Refusal(line_fault(path, number, line, shape, pattern))
        values += match.groups()
    if len(lines) > len(LINES):
        raise Refusal(
            "radek %d souboru %s je navic: klipro za radek %s nic nepise" % (len(LINES) + 1, path, LINES[-1])
        )
    names = re.findall(r"\"([^\"]*)\" ", values[0])
    var, x0, x1, y0, y1, width, speed, movie, start, end = values[1:]
    return checked(
        path,
        names,
        int(var),
        (float(x0), float(x1)),
        (float(y0), float(y1)),
        int(width),
        int(speed),
        movie,
        int(start),
        int(end),
    )


def line_fault(path, number, line, shape, pattern):
    """What is wrong with a line that does not match its shape."""
    stripped = shape.rstrip(" ")
    if stripped != shape and shape_pattern(stripped).fullmatch(line):
        return "radku %d souboru %s chybi mezery na konci, ktere tam klipro pise (odstranil je editor?)" % (
            number,
            path,
        )
    if line != line.rstrip(" ") and pattern.fullmatch(line.rstrip(" ")):
        return "radek %d souboru %s ma na konci mezery navic" % (number, path)
    shown = "".join(SHOWN.get(part, part) for part in re.split("({[A-Z]+})", shape))
    return "radek %d souboru %s neni ve tvaru, ktery zapisuje klipro: ocekava se [%s]" % (number, path, shown)


def checked(path, names, var, x_range, y_range, width, speed, movie, start, end):
    if not 3 <= var <= 7:
        raise Refusal("promenna %d neni 3 az 7 (hustota az mach)" % var)
    if width <= 0:
        raise Refusal("sirka obrazu %d neni kladna" % width)
    if speed <= 0:
        raise Refusal("pocet snimku za vterinu %d neni kladny" % speed)
    for axis, (low, high) in (("x", x_range), ("y", y_range)):
        if not (math.isfinite(low) and math.isfinite(high) and low < high):
            raise Refusal("rozsah osy %s od %s do %s je prazdny" % (axis, number_text(low), number_text(high)))
    if start > end:
        raise Refusal("prvni snimek (zona %d) je za poslednim (zona %d)" % (start, end))
    if not 1 <= start <= end <= len(names):
        raise Refusal("zony %d az %d nejsou mezi 1 a %d (pocet souboru v makru)" % (start, end, len(names)))
    return Macro(names, VARIABLES[var - 1], x_range, y_range, width, speed, movie, start, end)


def number_text(value):
    """A range end as klipro wrote it: six decimals."""
    return "%.6f" % value


def read_macro(path):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "surrogateescape")
    except OSError:
        raise Refusal("soubor %s se nepodarilo otevrit" % path)
    return parse_macro(text, path)
