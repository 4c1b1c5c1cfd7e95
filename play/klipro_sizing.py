# How many threads read the colour range and how many processes draw, from
# the machine's cores and memory, the frames' sizes and the picture's width.

import math
import os

# A drawing process's memory besides its frame: ParaView's libraries, the
# render window, the picture.
PROCESS_MEMORY = 400 << 20
# What a picture takes, about, on the development machine (software OpenGL
# on 15 cores): drawing it a few milliseconds, 12 ns for each of its pixels
# and 3 ns for each byte of its frame; ffmpeg's encoding 10 ns a pixel.
PICTURE_SECONDS = 0.002
PICTURE_SECONDS_PER_PIXEL = 1.2e-8
PICTURE_SECONDS_PER_BYTE = 3e-9
ENCODING_SECONDS_PER_PIXEL = 1e-8
# Below SERIAL_SECONDS of drawing, more processes start slower than they
# draw; above, each gets about SECONDS_PER_PROCESS of it.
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


def picture_pixels(width):
    """About the pixels of a picture `width` wide: its height is between
    half the width and the width, most often near 0.9 of it."""
    return width * width * 9 // 10


def default_jobs(sizes, width, core_count, available):
    """As many drawing processes as the pictures keep busy, within
    `core_count` cores and the `available` memory (None: not known). A
    process's start (ParaView, VTK, its first picture) costs about what
    drawing a few hundred milliseconds of pictures does, so a short movie is
    drawn by one; and ffmpeg takes the pictures one by one, so processes
    that together draw faster than it encodes only wait for it."""
    pixels = picture_pixels(width)
    drawing = [PICTURE_SECONDS + PICTURE_SECONDS_PER_PIXEL * pixels + PICTURE_SECONDS_PER_BYTE * size for size in sizes]
    work = sum(drawing)
    if work < SERIAL_SECONDS:
        return 1
    encoding = ENCODING_SECONDS_PER_PIXEL * pixels
    jobs = min(core_count, math.ceil(work / SECONDS_PER_PROCESS), math.ceil(max(drawing) / encoding))
    if available is not None:
        jobs = min(jobs, available // (PROCESS_MEMORY + 3 * max(sizes, default=0)))
    return max(1, jobs)
