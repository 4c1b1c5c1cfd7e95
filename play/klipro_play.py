# Plays klipro.mcr with ParaView's VTK: run by pvbatch from klipro-play.
#
#   pvbatch klipro_play.py MACRO JOBS       the movie, drawn in JOBS processes
#   pvbatch klipro_play.py MACRO JOBS K PNG picture K of the movie, as a PNG
#
# Under MPI (KLIPRO_PLAY_MPI=1) every rank runs the first form: each draws
# its share of the pictures and rank 0 writes the movie. Frames are read by
# klipro-frames (KLIPRO_PLAY_READER), the same reading for the colour range
# and for the pictures. Messages go to standard error, one line each, in the
# tool's language. A signal ends this process at once, with no traceback:
# klipro-play stops all of the player's processes and cleans up after them.
#
# The steps of a run, in every mode: the macro read and checked, the movie
# begun, the colour range over all frames, the picture's layout, the
# pictures drawn (here, in drawing processes or in MPI ranks) and written.

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from klipro_frames import FrameReader, colour_range_found, start_colour_range  # noqa: E402
from klipro_macro import AlreadySaid, Refusal  # noqa: E402
from klipro_movie import begin_movie, on_terminal, say, write_movie, write_picture  # noqa: E402
from klipro_sizing import available_memory, cores, default_jobs  # noqa: E402
from klipro_steps import drawn_pictures, layout_for, picture_plan, prepare, read_checked_macro  # noqa: E402


def play_here(macro_path, jobs, env):
    """One machine: the colour range, then the pictures in `jobs` drawing
    processes (this one when 1), in order into ffmpeg."""
    from klipro_drawers import relayed, start_drawers

    run = prepare(read_checked_macro(macro_path), env)
    jobs = min(jobs or default_jobs(run.sizes, run.macro.width, cores(), available_memory()), len(run.zones))

    def draw_share(colours, share, reader):
        return drawn_pictures(run, colours, layout_for(run, colours), share, reader, asked=True)

    # The drawing processes start first: their start-up (ParaView, VTK, the
    # reader and its first frame) takes as long as the colour range, which
    # they then wait for.
    drawers = start_drawers(run, jobs, draw_share) if jobs > 1 else []
    reader = None
    try:
        names = begin_movie(run.macro.movie, run.work)
        reading = start_colour_range_here(run)
        total = len(run.zones)
        if drawers:
            colours, plan = colours_and_plan(run, reading)
            pictures = relayed(drawers, colours, plan.width * plan.height * 3, total)
        else:
            # Meanwhile the drawing is loaded and the first frame read.
            reader = FrameReader(run.reader, run.macro.variable)
            reader.ask(run.zones[0])
            import klipro_draw  # noqa: F401

            colours, plan = colours_and_plan(run, reading)
            pictures = drawn_pictures(run, colours, plan, run.zones, reader, asked=True)
        write_movie(names, plan.width, plan.height, run.macro.speed, pictures, total)
    finally:
        if reader is not None:
            reader.close()
        for drawer in drawers:
            drawer.stop()


def start_colour_range_here(run):
    if on_terminal():
        say("hledam rozsah barev v %d snimcich" % len(run.zones))
    # A thread a core: each streams its frames through a buffer of its own.
    return start_colour_range(run.reader, run.macro.variable, run.zones, cores())


def colours_and_plan(run, reading):
    """The movie-wide colour range and the layout, once `reading` (every
    frame read) is through."""
    found, fault = colour_range_found(reading)
    if fault is not None:
        raise Refusal(fault[1])
    return picture_plan(run, found)


def play_picture(macro_path, number, png, env):
    """Picture `number` of the movie, as the movie has it, into `png`."""
    run = prepare(read_checked_macro(macro_path), env)
    if not 1 <= number <= len(run.zones):
        raise Refusal("snimek %d neni v animaci (ta ma %d snimku)" % (number, len(run.zones)))
    names = begin_movie(png, run.work, "obrazek")
    colours, plan = colours_and_plan(run, start_colour_range_here(run))
    reader = FrameReader(run.reader, run.macro.variable)
    try:
        picture = next(drawn_pictures(run, colours, plan, [run.zones[number - 1]], reader))
        write_picture(names, plan.width, plan.height, picture)
    finally:
        reader.close()


def run(argv, env):
    # Default dispositions from the very start: klipro-play ends this
    # process with a signal and cleans up itself. A pipe whose reader has
    # gone is an error to handle, not an end.
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    from klipro_ranks import finish_mpi, play_ranks

    try:
        picture = (int(argv[3]), argv[4]) if len(argv) > 4 else None
        if env.get("KLIPRO_PLAY_MPI") == "1":
            play_ranks(argv[1], env, picture, play_picture)
        elif picture:
            play_picture(argv[1], *picture, env)
        else:
            play_here(argv[1], int(argv[2]), env)
        status = 0
    except AlreadySaid:
        status = 1
    except Refusal as refusal:
        say(refusal)
        status = 1
    except BrokenPipeError:
        status = 1
    # Under MPI every rank ends here alike, so that all of them end together.
    finish_mpi()
    return status


if __name__ == "__main__":
    status = run(sys.argv, os.environ)
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    except OSError:
        pass
    # Straight out: the teardown of VTK's windows has nothing to add and can
    # complain about the X server going away.
    os._exit(status)
