# How many threads read the colour range and how many processes draw, from
# the machine's cores and memory and the frames' sizes.

import math
import os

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


def cores():
    return len(os.sched_getaffinity(0))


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
    jobs = min(cores(), math.ceil(work / SECONDS_PER_PROCESS))
    available = available_memory()
    if available is not None:
        jobs = min(jobs, available // (PROCESS_MEMORY + 3 * max(sizes, default=0)))
    return max(1, jobs)
