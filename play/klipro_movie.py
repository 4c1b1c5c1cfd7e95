# The movie: ffmpeg fed raw pictures, writing a partial movie beside the
# target, checked when complete and only then renamed over it; and the
# progress lines. klipro-play removes the partial movie on every ending: this
# side only creates, writes and renames it.

import math
import os
import struct
import subprocess
import sys
import tempfile
import time

from klipro_macro import Refusal

# More threads make ffmpeg hardly faster at these sizes, only larger.
ENCODER_THREADS = 4
# Where the partial movie's name is left for klipro-play, in its scratch
# directory, before the partial movie exists.
PARTIAL_NAME_FILE = "partial"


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


class MovieFile:
    """The movie's names: what the macro asks for, the file that a plain
    open of it would write (through symbolic links, which stay links), and
    the partial movie beside that file."""

    def __init__(self, movie, work):
        self.movie = movie
        self.target = os.path.realpath(movie)
        directory, base = os.path.split(self.target)
        self.partial = os.path.join(directory, ".%s.klipro-play.%d" % (base, os.getpid()))
        with open(os.path.join(work, PARTIAL_NAME_FILE), "w") as f:
            f.write(self.partial)

    def refusal(self):
        return Refusal("animaci %s se nepodarilo zapsat" % self.movie)


def begin_movie(movie, work):
    """The partial movie, made first so that a movie that cannot be written
    is refused before any drawing; klipro-play knows its name before it
    exists, so that it removes it whatever ends the run."""
    names = MovieFile(movie, work)
    try:
        os.close(os.open(names.partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
    except OSError:
        raise names.refusal()
    return names


def complete_movie(names):
    """Renames the checked partial movie over the target, with the mode the
    target had, as when a file is rewritten in place."""
    try:
        old = os.stat(names.target)
        if (old.st_mode & 0o170000) == 0o100000:
            os.chmod(names.partial, old.st_mode & 0o777)
    except FileNotFoundError:
        pass
    os.replace(names.partial, names.target)


class Movie:
    """ffmpeg, fed raw pictures, writing the partial movie. Its messages are
    kept: with -v error, any of them means that something went wrong."""

    def __init__(self, path, width, height, speed):
        self.path, self.sent = path, 0
        self.messages = tempfile.TemporaryFile()
        # "file:" keeps ffmpeg from reading any protocol into the path; the
        # pictures come bottom row first, as OpenGL reads them.
        self.encoder = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
             "-s", "%dx%d" % (width, height), "-framerate", str(speed), "-i", "pipe:0", "-vf", "vflip",
             "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", "-vtag", "XVID", "-r", str(speed),
             "-threads", str(ENCODER_THREADS),
             "-f", "avi", "file:" + path],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self.messages,
        )

    def add(self, picture):
        self.encoder.stdin.write(picture)
        self.sent += 1

    def finish(self):
        """Raises OSError unless the whole movie reached the file: ffmpeg
        ends well and says nothing, and the file holds every picture sent
        in chunks that fill it exactly. ffmpeg alone would not tell: it ends
        with status 0 on a full disk."""
        self.encoder.stdin.close()
        if self.encoder.wait() != 0:
            raise OSError("ffmpeg failed")
        if os.fstat(self.messages.fileno()).st_size > 0:
            raise OSError("ffmpeg reported an error")
        if avi_pictures(self.path) != self.sent:
            raise OSError("the movie does not hold every picture")

    def stop(self):
        if self.encoder.poll() is None:
            self.encoder.kill()
            self.encoder.wait()
        self.messages.close()


def avi_pictures(path):
    """The video chunks in the AVI file at `path`, or None where its RIFF
    chunks do not fill the file exactly (a file cut short). Each RIFF holds
    a movi list of chunks ('00dc' for a picture)."""
    size = os.path.getsize(path)
    pictures = 0
    with open(path, "rb") as f:
        offset = 0
        while offset < size:
            f.seek(offset)
            head = f.read(12)
            if len(head) < 12 or head[:4] != b"RIFF":
                return None
            (riff_size,) = struct.unpack("<I", head[4:8])
            end = offset + 8 + riff_size
            if end > size:
                return None
            found = movi_pictures(f, offset + 12, end)
            if found is None:
                return None
            pictures += found
            offset = end + (riff_size & 1)
        return pictures if offset == size else None


def movi_pictures(f, begin, end):
    """The video chunks of the movi lists among the chunks in [begin, end)."""
    pictures, offset = 0, begin
    while offset + 8 <= end:
        f.seek(offset)
        head = f.read(12)
        chunk_id, chunk_size = head[:4], struct.unpack("<I", head[4:8])[0]
        chunk_end = offset + 8 + chunk_size
        if chunk_end > end:
            return None
        if chunk_id == b"LIST" and head[8:12] == b"movi":
            inner = offset + 12
            while inner + 8 <= chunk_end:
                f.seek(inner)
                inner_head = f.read(8)
                inner_size = struct.unpack("<I", inner_head[4:8])[0]
                if inner_head[2:4] in (b"dc", b"db"):
                    pictures += 1
                inner += 8 + inner_size + (inner_size & 1)
            if inner != chunk_end:
                return None
        offset = chunk_end + (chunk_size & 1)
    return pictures if offset == end else None


def write_movie(names, width, height, speed, pictures, total):
    """The movie of `pictures` (`total` of them), written into the partial
    movie and renamed over its target once complete and checked. A picture
    that is not drawn (a refusal, a signal) leaves the old movie as it was."""
    movie = Movie(names.partial, width, height, speed)
    progress = Progress(total)
    try:
        for picture in pictures:
            movie.add(picture)
            progress.picture()
        movie.finish()
        complete_movie(names)
    except OSError:
        raise names.refusal()
    finally:
        movie.stop()
    say(names.movie)
