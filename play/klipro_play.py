# Plays klipro.mcr with ParaView's VTK: run by pvbatch from klipro-play.
#
#   pvbatch klipro_play.py MACRO JOBS       the movie, drawn in JOBS processes
#
# Under MPI (KLIPRO_PLAY_MPI=1) every rank runs the first form: each draws
# its share of the pictures and rank 0 writes the movie. Frames are read by
# klipro-frames (KLIPRO_PLAY_READER), the same reading for the colour range
# and for the pictures. Messages go to standard error, one line each, in the
# tool's language. A signal ends this process at once, with no traceback:
# klipro-play stops all of the player's processes and cleans up after them.

import json
import math
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from klipro_frames import FrameReader, colour_range, read_exactly  # noqa: E402
from klipro_layout import MAX_SIDE, layout  # noqa: E402
from klipro_macro import Refusal, read_macro  # noqa: E402
from klipro_movie import Movie, Progress, begin_movie, remove, say  # noqa: E402

# A drawing process's memory besides its frame: ParaView's libraries, the
# render window, the picture.
PROCESS_MEMORY = 400 << 20
# What drawing a picture takes, about, on the development machine: a few
# milliseconds, and 3 ms for every megabyte of its frame. Below
# SERIAL_SECONDS of drawing, more processes start slower than they draw;
# above, each gets about SECONDS_PER_PROCESS of it.
PICTURE_SECONDS = 0.005
PICTURE_SECONDS_PER_BYTE = 3e-9
SERIAL_SECONDS = 0.4
SECONDS_PER_PROCESS = 0.1


def drawn_range(low, high, variable):
    if not (math.isfinite(low) and math.isfinite(high)):
        raise Refusal("promenna %s nema v souborech konecne hodnoty" % variable)
    if low == high:  # one value everywhere: a scale around it
        spread = abs(low) / 10 or 1.0
        return low - spread, high + spread
    return low, high


def picture_layout(macro, colours):
    return layout(macro.width, macro.x_range, macro.y_range, macro.variable, colours)


def check_size(width, height=None):
    """A picture larger than MPEG-4 can code is refused before any drawing;
    its width first, before the colour range that its height waits for."""
    if height is None and width > MAX_SIDE:
        raise Refusal("sirka obrazu %d je vetsi, nez umi zapsat MPEG-4 (nejvys %d bodu)" % (width, MAX_SIDE))
    if height is not None and (width > MAX_SIDE or height > MAX_SIDE):
        raise Refusal(
            "obraz %d x %d bodu je vetsi, nez umi zapsat MPEG-4 (nejvys %d bodu na kazde strane)"
            % (width, height, MAX_SIDE)
        )


def available_memory():
    """What the machine can still give, in bytes; None where it does not say."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) << 10
    except OSError:
        pass
    return None


def frame_sizes(frames):
    """Each frame's size in bytes (0 for what is no file: the reader says
    what is wrong with it)."""
    return [os.path.getsize(f) if os.path.isfile(f) else 0 for f in frames]


def range_threads(sizes, cores, sharing=1):
    """Threads for the colour range: one a core, as far as half the memory
    still free (shared by `sharing` ranks on this machine) holds a frame for
    each (its text and its arrays, one and a half times its size)."""
    available = available_memory()
    if available is None:
        return cores
    return max(1, min(cores, available // 2 // sharing // max(1, 3 * max(sizes, default=0) // 2)))


def default_jobs(sizes):
    """As many drawing processes as cores and memory allow, but only as many
    as the pictures keep busy: a process's start (ParaView, VTK, its first
    picture) costs about what drawing a few hundred milliseconds of pictures
    does, so a short movie is drawn by one."""
    work = sum(PICTURE_SECONDS + size * PICTURE_SECONDS_PER_BYTE for size in sizes)
    if work < SERIAL_SECONDS:
        return 1
    jobs = min(len(os.sched_getaffinity(0)), math.ceil(work / SECONDS_PER_PROCESS))
    available = available_memory()
    if available is not None:
        jobs = min(jobs, available // (PROCESS_MEMORY + 3 * max(sizes, default=0)))
    return max(1, jobs)


def drawn_pictures(macro, colours, share, reader):
    """The pictures of `share`, in order; each is drawn over the one before,
    so it must be used before the next is asked for."""
    from klipro_draw import Scene

    scene = Scene(picture_layout(macro, colours), macro.x_range, macro.y_range)
    for arrays in reader.frames(share):
        yield scene.draw(*arrays)


def write_movie(macro, plan, partial, pictures, total):
    """The movie of `pictures`, written into `partial` and renamed over its
    target once complete; a picture that is not drawn (a refusal, a signal)
    leaves the old movie as it was."""
    movie = Movie(partial, plan.width, plan.height, macro.speed)
    progress = Progress(total)
    try:
        for picture in pictures:
            movie.add(picture)
            progress.picture()
        movie.finish()
        os.replace(partial, macro.movie)
    except OSError:
        remove(partial)
        raise Refusal("animaci %s se nepodarilo zapsat" % macro.movie)
    except BaseException:
        remove(partial)
        raise
    finally:
        movie.stop()
    say(macro.movie)


def play(macro_path, jobs, env):
    """One machine: the colour range, then the pictures in `jobs` drawing
    processes (this one when 1), in order into ffmpeg."""
    work, reader_program = env["KLIPRO_PLAY_WORK"], env["KLIPRO_PLAY_READER"]
    macro = read_macro(macro_path)
    check_size(macro.width)
    zones = [os.path.abspath(frame) for frame in macro.zones()]
    sizes = frame_sizes(zones)
    jobs = min(jobs or default_jobs(sizes), len(zones))
    # The drawing processes start first: their start-up (ParaView, VTK, the
    # reader) takes as long as the colour range, which they then wait for.
    drawers = start_drawers(macro, zones, jobs, env) if jobs > 1 else []
    partial = None
    try:
        partial = begin_movie(macro.movie, work)
        threads = range_threads(sizes, len(os.sched_getaffinity(0)))
        found, fault = colour_range(reader_program, macro.variable, zones, threads)
        if fault is not None:
            raise Refusal(fault[1])
        colours = drawn_range(*found, macro.variable)
        plan = picture_layout(macro, colours)
        check_size(plan.width, plan.height)
        if drawers:
            write_movie(macro, plan, partial, relayed(drawers, colours, plan, len(zones)), len(zones))
        else:
            reader = FrameReader(reader_program, macro.variable)
            try:
                write_movie(macro, plan, partial, drawn_pictures(macro, colours, zones, reader), len(zones))
            finally:
                reader.close()
    except BaseException:
        if partial is not None:
            remove(partial)
        raise
    finally:
        for drawer in drawers:
            drawer.stop()


def relayed(drawers, colours, plan, total):
    """The drawing processes' pictures, in order: the k-th comes from drawer
    k mod N."""
    order = (json.dumps(colours) + "\n").encode()
    for drawer in drawers:
        drawer.colours.write(order)
        drawer.colours.close()
    size = plan.width * plan.height * 3
    for k in range(total):
        picture = read_exactly(drawers[k % len(drawers)].pictures, size)
        if picture is None:
            raise Refusal(None)  # the drawing process said why
        yield picture
    for drawer in drawers:
        if drawer.wait() != 0:
            raise Refusal(None)


class Drawer:
    """A drawing process, forked from this one once ParaView is loaded (so
    that it starts at once): it takes the colour range from `colours` and
    puts its pictures on `pictures`."""

    def __init__(self, pid, colours, pictures):
        self.pid, self.colours, self.pictures, self.status = pid, colours, pictures, None

    def wait(self):
        if self.status is None:
            self.status = os.waitstatus_to_exitcode(os.waitpid(self.pid, 0)[1])
        return self.status

    def stop(self):
        if not self.colours.closed:
            self.colours.close()  # told nothing, it ends at once
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.wait()
        self.pictures.close()


def start_drawers(macro, zones, jobs, env):
    drawers = []
    for index in range(jobs):
        colours_out, colours_in = os.pipe()
        pictures_out, pictures_in = os.pipe()
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                # Only its own ends: another drawer's open in here would keep
                # that one from seeing the end of its colours.
                for drawer in drawers:
                    drawer.colours.close()
                    drawer.pictures.close()
                os.close(colours_in)
                os.close(pictures_out)
                draw(macro, zones[index::jobs], os.fdopen(colours_out, "rb"), os.fdopen(pictures_in, "wb"), env)
                status = 0
            except Refusal as refusal:
                if refusal.args and refusal.args[0] is not None:
                    say(refusal)
            except BaseException:
                pass
            finally:
                os._exit(status)
        os.close(colours_out)
        os.close(pictures_in)
        drawers.append(Drawer(pid, os.fdopen(colours_in, "wb"), os.fdopen(pictures_out, "rb")))
    return drawers


def draw(macro, share, colours, pictures, env):
    """A drawing process: the pictures of `share`, once the colour range
    comes."""
    reader = FrameReader(env["KLIPRO_PLAY_READER"], macro.variable)
    try:
        import klipro_draw  # noqa: F401 (loaded while the colour range is found)

        order = colours.readline()
        if order:  # else the movie was refused
            for picture in drawn_pictures(macro, tuple(json.loads(order)), share, reader):
                pictures.write(picture)
            pictures.flush()
    finally:
        reader.close()


def play_mpi(macro_path, env):
    """Under MPI: every rank reads its share for the colour range and draws
    its share of the pictures; they travel to rank 0, which writes the movie.
    Only rank 0 speaks."""
    from mpi4py import MPI

    comm = MPI.COMM_WORLD
    rank = comm.Get_rank()
    work = env["KLIPRO_PLAY_WORK"]
    # The macro as rank 0 reads it, so that every rank plays the same one,
    # and the movie begun there before any rank draws.
    macro = refusal = partial = None
    if rank == 0:
        try:
            macro = read_macro(macro_path)
            check_size(macro.width)
            partial = begin_movie(macro.movie, work)
        except Refusal as r:
            refusal = str(r)
    macro, refusal = comm.bcast((macro, refusal), root=0)
    if refusal is not None:
        raise Refusal(refusal if rank == 0 else None)
    try:
        draw_ranks(comm, macro, partial, env)
    except BaseException as failure:
        if partial is not None:
            remove(partial)
        # A refusal comes to every rank alike: only rank 0 says it.
        if isinstance(failure, Refusal) and rank != 0:
            raise Refusal(None)
        raise


def draw_ranks(comm, macro, partial, env):
    """Every rank's part once the macro is known: its share of the colour
    range, then its share of the pictures; rank 0 writes them into
    `partial`."""
    rank, size = comm.Get_rank(), comm.Get_size()
    reader_program = env["KLIPRO_PLAY_READER"]

    zones = [os.path.abspath(frame) for frame in macro.zones()]
    share_of = list(range(rank, len(zones), size))
    local = int(env.get("OMPI_COMM_WORLD_LOCAL_SIZE") or env.get("MPI_LOCALNRANKS") or 1)
    threads = range_threads(frame_sizes(zones), max(1, len(os.sched_getaffinity(0)) // local), local)
    found, fault = colour_range(reader_program, macro.variable, [zones[k] for k in share_of], threads)
    if fault is not None:
        fault = (share_of[fault[0]], fault[1])
    results = comm.allgather((found, fault))
    faults = [f for _, f in results if f is not None]
    if faults:
        raise Refusal(min(faults)[1])
    low = min(f[0] for f, _ in results)
    high = max(f[1] for f, _ in results)
    colours = drawn_range(low, high, macro.variable)
    plan = picture_layout(macro, colours)
    check_size(plan.width, plan.height)

    reader = FrameReader(reader_program, macro.variable)
    try:
        own = drawn_pictures(macro, colours, [zones[k] for k in share_of], reader)
        if rank == 0:
            write_movie(macro, plan, partial, gathered(comm, own, plan, len(zones)), len(zones))
        else:
            pending = []
            for picture in own:
                # Two pictures on the way at most: rank 0 takes them in order.
                picture = picture.copy()  # the scene draws the next one over it
                pending.append((comm.Isend(picture, dest=0, tag=0), picture))
                while len(pending) > 2:
                    pending.pop(0)[0].Wait()
            for request, _ in pending:
                request.Wait()
    finally:
        reader.close()


def gathered(comm, own, plan, total):
    """All ranks' pictures in order: this one's (rank 0 draws every size-th)
    as it draws them, the others' from MPI."""
    import numpy

    size = comm.Get_size()
    received = numpy.empty(plan.width * plan.height * 3, dtype=numpy.uint8)
    for k in range(total):
        if k % size == 0:
            yield next(own)
        else:
            comm.Recv(received, source=k % size, tag=0)
            yield received


def finish_mpi():
    mpi = sys.modules.get("mpi4py.MPI")
    if mpi is not None and not mpi.Is_finalized():
        mpi.Finalize()


def run(argv, env):
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)
    try:
        if env.get("KLIPRO_PLAY_MPI") == "1":
            play_mpi(argv[1], env)
        else:
            play(argv[1], int(argv[2]), env)
        finish_mpi()
        return 0
    except Refusal as refusal:
        if refusal.args and refusal.args[0] is not None:
            say(refusal)
        # Under MPI every rank refuses alike, so all of them end together.
        finish_mpi()
        return 1
    except BrokenPipeError:
        return 1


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
