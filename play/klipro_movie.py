# The movie: ffmpeg fed raw pictures, writing a partial movie beside the
# target that klipro-play removes whatever happens; and the progress lines.

import math
import os
import subprocess
import sys
import time

from klipro_macro import Refusal

# More threads make ffmpeg hardly faster at these sizes, only larger.
ENCODER_THREADS = 4


def say(text):
    print(text, file=sys.stderr, flush=True)


class Progress:
    def __init__(self, total):
        self.total, self.begun, self.done = total, time.monotonic(), 0

    def picture(self):
        self.done += 1
        line = "snimek %d z %d" % (self.done, self.total)
        if 3 <= self.done < self.total:
            left = (time.monotonic() - self.begun) / self.done * (self.total - self.done)
            line += " (zbyva asi %d s)" % math.ceil(left)
        say(line)


class Movie:
    """ffmpeg, fed raw pictures, writing the partial movie."""

    def __init__(self, path, width, height, speed):
        # "file:" keeps ffmpeg from reading any protocol into the path; the
        # pictures come bottom row first, as OpenGL reads them.
        self.encoder = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
             "-s", "%dx%d" % (width, height), "-framerate", str(speed), "-i", "pipe:0", "-vf", "vflip",
             "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", "-vtag", "XVID", "-r", str(speed),
             "-threads", str(ENCODER_THREADS),
             "-f", "avi", "file:" + path],
            stdin=subprocess.PIPE,
        )

    def add(self, picture):
        self.encoder.stdin.write(picture)

    def finish(self):
        self.encoder.stdin.close()
        if self.encoder.wait() != 0:
            raise OSError("ffmpeg failed")

    def stop(self):
        if self.encoder.poll() is None:
            self.encoder.kill()
            self.encoder.wait()


def partial_name(movie):
    directory, base = os.path.split(movie)
    return os.path.join(directory, ".%s.klipro-play.%d" % (base, os.getpid()))


def begin_movie(movie, work):
    """The partial movie, made first so that a movie that cannot be written
    is refused before any drawing; klipro-play is told its name first, so
    that it removes it even after a crash."""
    partial = partial_name(movie)
    with open(os.path.join(work, "partial"), "w") as f:
        f.write(partial)
    try:
        os.close(os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
    except OSError:
        raise Refusal("animaci %s se nepodarilo zapsat" % movie)
    return partial


def remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass
