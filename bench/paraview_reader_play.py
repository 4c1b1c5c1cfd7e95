# The player as it was before klipro-frames and the drawing processes, kept
# to measure the new one against: ParaView's own Tecplot reader, a pass of
# it over every frame for the colour range and another to draw, the exact
# box Clip of every frame, and SaveScreenshot's PNGs piped to ffmpeg, all in
# one process. Only what plays a macro is left (the checks and the clean-up
# on signals are gone). Run it as the old klipro-play did:
#
#   xvfb-run -a -s "-screen 0 8192x8192x24 -noreset" pvbatch paraview_reader_play.py MACRO

import math
import os
import re
import subprocess
import sys
import tempfile

VARIABLES = ["x", "y", "hustota", "v1", "v2", "tlak", "mach"]


class Macro:
    """What the benchmark's macros say, read by the lines klipro writes them
    on: it plays klipro's own macros only, and checks nothing."""

    def __init__(self, text):
        lines = text.split("\n")
        self.frames = re.findall(r'"([^"]*)" ', lines[1])
        value = lambda number: lines[number - 1].split("= ", 1)[1].rstrip("} ")
        self.variable = VARIABLES[int(value(13)) - 1]
        self.x_range = (float(value(27)), float(value(28)))
        self.y_range = (float(value(29)), float(value(30)))
        self.width, self.speed = int(value(32)), int(value(33))
        self.movie = value(34).strip("'")
        self.start, self.end = int(value(36)), int(value(37))

    def zones(self):
        return self.frames[self.start - 1 : self.end]


def read_macro(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return Macro(f.read())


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


def render(macro, movie, picture_path):
    """Draws the macro's zones into `movie`."""
    names, name = macro.zones(), macro.variable
    from paraview import simple as pv

    reader = pv.TecplotReader(FileNames=[names[0]])

    def load(frame):
        reader.FileNames = [frame]
        reader.UpdatePipeline()
        return reader.PointData.GetArray(name).GetRange()

    # One colour scale for the whole movie: the variable's range over all zones.
    low, high = math.inf, -math.inf
    for frame in names:
        frame_low, frame_high = load(frame)
        low, high = min(low, frame_low), max(high, frame_high)
    levels, step, label = nice_levels(low, high)

    (x0, x1), (y0, y1) = macro.x_range, macro.y_range
    width = macro.width
    # Plot box and the room around it: y numbers on the left, the legend on
    # the right, x numbers below; one unit as long on both axes.
    left, right, top, bottom = round(0.13 * width), round(0.24 * width), round(0.07 * width), round(0.11 * width)
    plot_width = max(1, width - left - right)
    scale = plot_width / (x1 - x0)  # pixels per unit
    height = max(1, round((y1 - y0) * scale)) + top + bottom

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

    encoder = subprocess.Popen(
        ["ffmpeg", "-v", "error", "-y", "-f", "image2pipe", "-framerate", str(macro.speed),
         "-c:v", "png", "-i", "pipe:0", "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p",
         "-vtag", "XVID", "-r", str(macro.speed), "-f", "avi", "file:" + movie],
        stdin=subprocess.PIPE)
    total = len(names)
    for k, frame in enumerate(names, start=1):
        load(frame)
        pv.Render(view)
        pv.SaveScreenshot(picture_path, view, ImageResolution=[width, height])
        with open(picture_path, "rb") as f:
            encoder.stdin.write(f.read())
        print("snimek %d z %d" % (k, total), file=sys.stderr, flush=True)
    encoder.stdin.close()
    return encoder.wait()


def main(argv):
    macro = read_macro(argv[1])
    with tempfile.TemporaryDirectory(prefix="klipro-bench.") as work:
        status = render(macro, macro.movie, os.path.join(work, "snimek.png"))
    print(macro.movie, file=sys.stderr, flush=True)
    return status


if __name__ == "__main__":
    status = main(sys.argv)
    sys.stderr.flush()
    # Straight out, as the old player did: ParaView's teardown of its views
    # has nothing to add and can complain about the X server going away.
    os._exit(status)
