# Plays klipro.mcr with ParaView: run by pvbatch from klipro-play.
#
#   pvbatch klipro_play.py MACRO
#
# The macro is data. Every line is checked against the shape klipro writes,
# values aside; nothing in it is run, and the quoted frame names are only
# opened as files. Messages go to standard error, one line each, in the
# tool's language.

import math
import os
import re
import signal
import subprocess
import sys
import tempfile

# What stands for a value in the macro's lines. A frame name or movie path
# as klipro writes it holds no quote, apostrophe or control character.
VALUES = {
    "{NUMBER}": r"([-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?)",
    "{INTEGER}": r"([-+]?[0-9]+)",
    "{NAME}": r"([^\"'\x00-\x1f\x7f]+)",
    "{NAMES}": r"((?:\"[^\"'\x00-\x1f\x7f]+\" )*)",
}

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


class Refusal(Exception):
    """One line for the user; the movie is not made."""


class Interrupted(Exception):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def read_macro(path):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "surrogateescape")
    except OSError:
        raise Refusal("soubor %s se nepodarilo otevrit" % path)
    if text.endswith("\n"):  # an editor's final line feed is not a line
        text = text[:-1]
    lines = text.split("\n")
    patterns = [
        "".join(VALUES.get(part) or re.escape(part) for part in re.split("({[A-Z]+})", line))
        for line in LINES
    ]
    values = []
    for number, pattern in enumerate(patterns, start=1):
        if number > len(lines):
            raise Refusal("v souboru %s chybi radek %d" % (path, number))
        match = re.fullmatch(pattern, lines[number - 1])
        if match is None:
            raise Refusal("radek %d souboru %s neni ve tvaru, ktery zapisuje klipro" % (number, path))
        values += match.groups()
    if len(lines) > len(patterns):
        raise Refusal("radek %d souboru %s neni ve tvaru, ktery zapisuje klipro" % (len(patterns) + 1, path))
    names = re.findall(r"\"([^\"]*)\" ", values[0])
    var, x0, x1, y0, y1, width, speed, movie, start, end = values[1:]
    return {
        "names": names,
        "var": int(var),
        "x": (x0, x1),
        "y": (y0, y1),
        "width": int(width),
        "speed": int(speed),
        "movie": movie,
        "start": int(start),
        "end": int(end),
    }


def check_settings(macro):
    if not 3 <= macro["var"] <= 7:
        raise Refusal("promenna %d neni 3 az 7 (hustota az mach)" % macro["var"])
    if macro["width"] <= 0:
        raise Refusal("sirka obrazu %d neni kladna" % macro["width"])
    if macro["speed"] <= 0:
        raise Refusal("pocet snimku za vterinu %d neni kladny" % macro["speed"])
    for axis in "xy":
        low, high = map(float, macro[axis])
        if not (math.isfinite(low) and math.isfinite(high) and low < high):
            raise Refusal("rozsah osy %s od %s do %s je prazdny" % ((axis,) + macro[axis]))
    count, start, end = len(macro["names"]), macro["start"], macro["end"]
    if not 1 <= start <= end <= count:
        raise Refusal("zony %d az %d nejsou mezi 1 a %d (pocet souboru v makru)" % (start, end, count))
    # Every frame, before ParaView starts: its start takes seconds.
    for frame in macro["names"]:
        try:
            check_frame(frame, VARIABLES[macro["var"] - 1])
        except OSError:
            raise Refusal("soubor %s se nepodarilo otevrit" % frame)


def check_frame(frame, name):
    """The header of a frame, before ParaView's reader sees it: that reader
    runs away on a frame whose header promises points that never come.
    OSError when the frame cannot be read."""
    header = []
    with open(frame, "rb") as f:
        for line in f:
            text = line.decode("latin-1").strip()
            if text[:1] in tuple("0123456789+-."):
                break
            header.append(text)
        else:
            raise Refusal("soubor %s neobsahuje zadne body" % frame)
    text = " ".join(header)
    names = re.search(r"VARIABLES\s*=(.*?)(\bZONE\b|$)", text, re.IGNORECASE)
    zone = re.search(r"\bZONE\b(.*)", text, re.IGNORECASE)
    if zone is None:
        raise Refusal("soubor %s neobsahuje zadne body" % frame)
    sizes = dict((k.upper(), int(v)) for k, v in re.findall(r"\b([NIJK])\s*=\s*([0-9]+)", zone.group(1), re.IGNORECASE))
    points = sizes.get("N", sizes.get("I", 0) * sizes.get("J", 1) * sizes.get("K", 1))
    if points == 0:
        raise Refusal("soubor %s neobsahuje zadne body" % frame)
    if names is None or name not in re.findall(r"\"([^\"]*)\"", names.group(1)):
        raise Refusal("soubor %s neobsahuje promennou %s" % (frame, name))


def nice_levels(low, high, approx=15):
    """Round contour levels across [low, high], about `approx` of them, as
    Tecplot's RESETTONICE picks them: the step is a power of ten times 1, 2,
    2.5 or 5, the one whose count of levels comes closest to `approx`.
    Returns the levels, the step and the printf format of their labels."""
    if not high > low:
        return [low], abs(low) / 10 or 1.0, "%g"
    best = None
    exponent = math.floor(math.log10((high - low) / approx))
    for e in (exponent - 1, exponent, exponent + 1):
        for mantissa, extra_decimal in ((1, 0), (2, 0), (2.5, 1), (5, 0)):
            step = mantissa * 10.0**e
            first, last = math.ceil(low / step), math.floor(high / step)
            count = last - first + 1
            if count >= 1 and (best is None or abs(count - approx) < abs(best[0] - approx)):
                best = (count, step, first, max(0, extra_decimal - e))
    count, step, first, decimals = best
    levels = [(first + i) * step for i in range(count)]
    if decimals > 6 or max(abs(v) for v in levels) >= 1e6:
        return levels, step, "%.3e"
    return levels, step, "%%.%df" % decimals


def main(argv):
    path = argv[1]
    # klipro-play's own directory, which it removes whatever happens here.
    work = os.environ.get("KLIPRO_PLAY_WORK") or tempfile.mkdtemp(prefix="klipro-play.")
    macro = read_macro(path)
    check_settings(macro)
    name = VARIABLES[macro["var"] - 1]

    # The partial movie is made first, so that a movie that cannot be written
    # is refused before any drawing; klipro-play is told its name first, so
    # that it removes it even after a crash of ParaView.
    movie = macro["movie"]
    directory, base = os.path.split(movie)
    partial = os.path.join(directory, ".%s.klipro-play.%d" % (base, os.getpid()))
    with open(os.path.join(work, "partial"), "w") as f:
        f.write(partial)
    try:
        os.close(os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
    except OSError:
        raise Refusal("animaci %s se nepodarilo zapsat" % movie)
    try:
        render(macro, name, partial, picture_path=os.path.join(work, "snimek.png"))
        os.replace(partial, movie)
    except OSError:
        remove(partial)
        raise Refusal("animaci %s se nepodarilo zapsat" % movie)
    except BaseException:
        remove(partial)
        raise
    print(movie, file=sys.stderr, flush=True)


def remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def render(macro, name, partial, picture_path):
    """Draws zones START to END into the movie `partial`."""
    names, start, end = macro["names"], macro["start"], macro["end"]
    # ParaView is loaded only for a macro that passed: its start takes seconds.
    from paraview import simple as pv

    reader = pv.TecplotReader(FileNames=[names[0]])

    def load(frame):
        reader.FileNames = [frame]
        reader.UpdatePipeline()
        info = reader.GetDataInformation()
        if info.GetNumberOfPoints() == 0:
            raise Refusal("soubor %s neobsahuje zadne body" % frame)
        array = reader.PointData.GetArray(name)
        if array is None:
            raise Refusal("soubor %s neobsahuje promennou %s" % (frame, name))
        return array.GetRange()

    # One colour scale for the whole movie: the variable's range over all zones.
    low, high = math.inf, -math.inf
    for frame in names:
        frame_low, frame_high = load(frame)
        low, high = min(low, frame_low), max(high, frame_high)
    if not (math.isfinite(low) and math.isfinite(high)):
        raise Refusal("promenna %s nema v souborech konecne hodnoty" % name)
    levels, step, label = nice_levels(low, high)

    (x0, x1), (y0, y1) = map(float, macro["x"]), map(float, macro["y"])
    width = macro["width"]
    # Plot box and the room around it: y numbers on the left, the legend on
    # the right, x numbers below; one unit as long on both axes.
    left, right, top, bottom = round(0.13 * width), round(0.24 * width), round(0.07 * width), round(0.11 * width)
    plot_width = max(1, width - left - right)
    scale = plot_width / (x1 - x0)  # pixels per unit
    height = max(1, round((y1 - y0) * scale)) + top + bottom

    # Only what lies inside the fixed ranges is drawn, as in a plot whose
    # axes are fixed: a frame that moves out leaves that part empty.
    clip = pv.Clip(Input=reader)
    clip.ClipType = "Box"
    clip.ClipType.Position = [x0, y0, -1.0]
    clip.ClipType.Length = [x1 - x0, y1 - y0, 2.0]
    clip.Exact = 1
    clip.Invert = 1

    view = pv.CreateView("RenderView")
    view.ViewSize = [width, height]
    view.OrientationAxesVisibility = 0
    view.UseColorPaletteForBackground = 0
    view.Background = [1.0, 1.0, 1.0]

    label_size = max(8, round(width / 48))
    black = [0.0, 0.0, 0.0]
    axes = view.AxesGrid
    axes.Visibility = 1
    axes.UseCustomBounds = 1
    axes.CustomBounds = [x0, x1, y0, y1, 0.0, 0.0]
    axes.FacesToRender = 4  # the x-y face
    axes.AxesToLabel = 3  # x along the bottom edge, y along the left one
    axes.XTitle, axes.YTitle = "x", "y"
    axes.GridColor = black
    for a in "XY":
        for part in ("Label", "Title"):
            setattr(axes, a + part + "Color", black)
            setattr(axes, a + part + "FontSize", label_size)

    shown = pv.Show(clip, view)
    shown.Representation = "Surface"
    # After the first render, which fits the camera to the data: the fixed
    # ranges map to the plot box.
    pv.Render(view)
    view.CameraParallelProjection = 1
    centre_x = x0 + (width / 2 - left) / scale
    centre_y = y0 + (height / 2 - bottom) / scale
    view.CameraPosition = [centre_x, centre_y, 10.0]
    view.CameraFocalPoint = [centre_x, centre_y, 0.0]
    view.CameraViewUp = [0.0, 1.0, 0.0]
    view.CameraParallelScale = height / 2 / scale
    pv.ColorBy(shown, ("POINTS", name))
    lut = pv.GetColorTransferFunction(name)
    lut.ApplyPreset("Jet", True)
    lut.AutomaticRescaleRangeMode = "Never"
    # Filled bands between the round levels, and one band beyond each end
    # level, so every band edge lies on a level.
    lut.RescaleTransferFunction(levels[0] - step, levels[-1] + step)
    lut.Discretize = 1
    lut.NumberOfTableValues = len(levels) + 1
    bar = pv.GetScalarBar(lut, view)
    bar.Title, bar.ComponentTitle = name, ""
    bar.Orientation = "Vertical"
    bar.WindowLocation = "Any Location"
    bar.Position = [1.0 - (right - round(0.05 * width)) / width, bottom / height]
    bar.ScalarBarLength = max(0.2, 1.0 - (top + bottom) / height)
    bar.TitleColor = bar.LabelColor = black
    bar.TitleFontSize = bar.LabelFontSize = label_size
    bar.UseCustomLabels = 1
    bar.CustomLabels = levels
    bar.AddRangeLabels = 0
    bar.LabelFormat = label
    bar.Visibility = 1

    # "file:" keeps ffmpeg from reading any protocol into the path.
    encoder = subprocess.Popen(
        ["ffmpeg", "-v", "error", "-y", "-f", "image2pipe", "-framerate", str(macro["speed"]),
         "-c:v", "png", "-i", "pipe:0", "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p",
         "-vtag", "XVID", "-r", str(macro["speed"]), "-f", "avi", "file:" + partial],
        stdin=subprocess.PIPE)
    try:
        total = end - start + 1
        for k in range(start, end + 1):
            load(names[k - 1])
            pv.Render(view)
            pv.SaveScreenshot(picture_path, view, ImageResolution=[width, height])
            with open(picture_path, "rb") as f:
                encoder.stdin.write(f.read())
            print("snimek %d z %d" % (k - start + 1, total), file=sys.stderr, flush=True)
        encoder.stdin.close()
        if encoder.wait() != 0:
            raise OSError("ffmpeg failed")
    finally:
        if encoder.poll() is None:
            encoder.kill()
            encoder.wait()


def interrupt(signum, frame):
    raise Interrupted(signum)


def run(argv):
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, interrupt)
    try:
        main(argv)
        return 0
    except Refusal as refusal:
        print(refusal, file=sys.stderr, flush=True)
        return 1
    except Interrupted as interrupted:
        print("prehravani preruseno", file=sys.stderr, flush=True)
        return 128 + interrupted.signum


if __name__ == "__main__":
    status = run(sys.argv)
    sys.stdout.flush()
    sys.stderr.flush()
    # Straight out: ParaView's teardown of its views has nothing to add and
    # can complain about the X server going away.
    os._exit(status)
