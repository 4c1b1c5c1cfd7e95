# The steps that every mode of the player shares: the macro read and
# checked, the run's frames, the colour range drawn and the picture's
# layout, and the pictures drawn from frames.

import math
import os
from dataclasses import dataclass

from klipro_layout import MAX_SIDE, layout, margins, room_for_plot, smallest_width
from klipro_macro import Refusal, read_macro
from klipro_movie import is_mp4
from klipro_sizing import frame_sizes


@dataclass(frozen=True)
class Run:
    """What every mode needs once the macro is read."""

    macro: object  # klipro_macro.Macro
    zones: list  # the frames to draw, absolute
    sizes: list  # their sizes in bytes
    reader: str  # klipro-frames
    work: str  # klipro-play's scratch directory


def read_checked_macro(macro_path):
    """The macro, refused before any frame is read where its width is more
    than MPEG-4 can code, or odd for H.264."""
    macro = read_macro(macro_path)
    if macro.width > MAX_SIDE:
        raise Refusal("sirka obrazu %d je vetsi, nez umi zapsat MPEG-4 (nejvys %d bodu)" % (macro.width, MAX_SIDE))
    if is_mp4(macro.movie) and macro.width % 2:
        raise Refusal("sirka obrazu %d je licha; MP4 (H.264) chce sudou sirku" % macro.width)
    return macro


def prepare(macro, env):
    zones = [os.path.abspath(frame) for frame in macro.zones()]
    return Run(macro, zones, frame_sizes(zones), env["KLIPRO_PLAY_READER"], env["KLIPRO_PLAY_WORK"])


def drawn_range(low, high, variable):
    if not (math.isfinite(low) and math.isfinite(high)):
        raise Refusal("promenna %s nema v souborech konecne hodnoty" % variable)
    if low == high:  # one value everywhere: a scale around it
        spread = abs(low) / 10 or 1.0
        return low - spread, high + spread
    return low, high


def picture_plan(run, found):
    """The colour range drawn and the picture's layout, once the frames'
    range is `found`; a width too small for the axes and the legend is
    refused here, before any drawing."""
    macro = run.macro
    colours = drawn_range(*found, macro.variable)
    if not room_for_plot(macro.width, margins(macro.width, macro.y_range, macro.variable, colours)):
        raise Refusal(
            "sirka obrazu %d je pro osy a legendu mala (nejmene %d bodu)"
            % (macro.width, smallest_width(macro.y_range, macro.variable, colours))
        )
    return colours, layout(macro.width, macro.x_range, macro.y_range, macro.variable, colours)


def drawn_pictures(run, colours, plan, share, reader, asked=False):
    """The pictures of `share`, in order; each is drawn over the one before,
    so it must be used before the next is asked for. `asked`: the reader
    has been asked for the first already."""
    from klipro_draw import Scene

    scene = Scene(plan, run.macro.x_range, run.macro.y_range)
    for arrays in reader.frames(share, asked):
        yield scene.draw(*arrays)


def layout_for(run, colours):
    """The layout a drawing process draws on, from the colour range it is
    sent (the player has checked it)."""
    macro = run.macro
    return layout(macro.width, macro.x_range, macro.y_range, macro.variable, colours)
