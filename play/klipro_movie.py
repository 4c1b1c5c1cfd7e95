# The movie: ffmpeg fed raw pictures, writing a partial movie beside the
# target, checked when complete and only then renamed over it; and the
# progress lines. klipro-play removes the partial movie on every ending: this
# side only creates, writes and renames it.

import collections
import math
import os
import struct
import subprocess
import sys
import queue
import tempfile
import threading
import time

from klipro_frames import widen_pipe
from klipro_macro import Refusal

# More threads make ffmpeg hardly faster at these sizes, only larger.
ENCODER_THREADS = 4
# Where the partial movie's name is left for klipro-play, in its scratch
# directory, before the partial movie exists.
PARTIAL_NAME_FILE = "partial"


def on_terminal():
    """Whether the user reads standard error on a terminal. Asked of the
    descriptor: pvbatch puts a sys.stderr of its own in front of it."""
    return os.isatty(2)


def say(text):
    """One line to the user. On a terminal an unfinished progress line is
    cleared first, so that the line stands on its own."""
    clear = "\r\033[K" if on_terminal() else ""
    print(clear + str(text), file=sys.stderr, flush=True)


def is_mp4(movie):
    return movie.lower().endswith(".mp4")


class Progress:
    """Picture k of n, with the time left from the recent rate: on a
    terminal one line rewritten in place with a bar, else a line a picture,
    for scripts and logs."""

    RECENT = 10  # pictures the rate is taken over
    BAR = 20

    def __init__(self, total):
        self.total, self.done, self.times = total, 0, collections.deque(maxlen=self.RECENT + 1)
        self.terminal = on_terminal()
        self.times.append(time.monotonic())

    def seconds_left(self):
        if self.done < 3 or self.done >= self.total or len(self.times) < 2:
            return None
        each = (self.times[-1] - self.times[0]) / (len(self.times) - 1)
        return math.ceil(each * (self.total - self.done))

    def picture(self):
        self.done += 1
        self.times.append(time.monotonic())
        left = self.seconds_left()
        line = "snimek %d z %d" % (self.done, self.total)
        if self.terminal:
            filled = self.BAR * self.done // self.total
            line += " [%s%s]" % ("#" * filled, "-" * (self.BAR - filled))
            if left is not None:
                line += " zbyva asi %d s" % left
            end = "\n" if self.done == self.total else ""
            # Straight to the descriptor: a line without its end must show now.
            os.write(2, ("\r\033[K" + line + end).encode())
        else:
            if left is not None:
                line += " (zbyva asi %d s)" % left
            print(line, file=sys.stderr, flush=True)


class MovieFile:
    """The movie's names: what the macro asks for, the file that a plain
    open of it would write (through symbolic links, which stay links), and
    the partial movie beside that file."""

    def __init__(self, movie, work, what="animaci"):
        self.movie, self.what = movie, what
        self.target = os.path.realpath(movie)
        directory, base = os.path.split(self.target)
        self.partial = os.path.join(directory, ".%s.klipro-play.%d" % (base, os.getpid()))
        with open(os.path.join(work, PARTIAL_NAME_FILE), "w") as f:
            f.write(self.partial)

    def refusal(self):
        return Refusal("%s %s se nepodarilo zapsat" % (self.what, self.movie))


def begin_movie(movie, work, what="animaci"):
    """The partial movie (or picture: `what` names it to the user), made
    first so that a movie that cannot be written is refused before any
    drawing; klipro-play knows its name before it exists, so that it removes
    it whatever ends the run."""
    names = MovieFile(movie, work, what)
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


# What ffmpeg writes, by the kind of file: the AVI the macro asks for
# (MPEG-4 video with the XVID tag, as Tecplot writes it), H.264 in MP4 for
# a name ending in .mp4 (the index first, so that browsers play it as it
# loads), one PNG.
ENCODINGS = {
    "avi": ["-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", "-vtag", "XVID", "-f", "avi"],
    "mp4": ["-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p",
            "-movflags", "+faststart", "-f", "mp4"],
    "png": ["-frames:v", "1", "-c:v", "png", "-f", "image2"],
}


def movie_kind(movie):
    return "mp4" if is_mp4(movie) else "avi"


class Movie:
    """ffmpeg, fed raw pictures, writing the partial movie (or picture). Its
    messages are kept: with -v error, any of them means that something went
    wrong. The pictures are handed to ffmpeg by a thread of their own, one
    waiting at most, so that the next is drawn while ffmpeg takes one."""

    def __init__(self, path, width, height, speed, kind):
        self.path, self.kind, self.sent = path, kind, 0
        self.messages = tempfile.TemporaryFile()
        # "file:" keeps ffmpeg from reading any protocol into the path; the
        # pictures come bottom row first, as OpenGL reads them.
        self.encoder = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
             "-s", "%dx%d" % (width, height), "-framerate", str(speed), "-i", "pipe:0", "-vf", "vflip",
             "-r", str(speed), "-threads", str(ENCODER_THREADS)] + ENCODINGS[kind] + ["file:" + path],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self.messages,
        )
        widen_pipe(self.encoder.stdin)
        self.waiting = queue.Queue(maxsize=1)
        self.failure = None  # the OSError that writing a picture met
        self.writer = threading.Thread(target=self.write_pictures, daemon=True)
        self.writer.start()

    def write_pictures(self):
        for picture in iter(self.waiting.get, None):
            if self.failure is None:
                try:
                    self.encoder.stdin.write(picture)
                except OSError as failure:
                    self.failure = failure

    def add(self, picture):
        """Hands over a copy of `picture`, which the caller may then draw
        over."""
        if self.failure is not None:
            raise self.failure
        self.waiting.put(bytes(picture))
        self.sent += 1

    def end_writing(self):
        """Waits for the pictures handed over to be written, or to fail."""
        if self.writer.is_alive():
            self.waiting.put(None)
            self.writer.join()

    def finish(self):
        """Raises OSError unless the whole movie reached the file: ffmpeg
        ends well and says nothing, and the file holds every picture sent
        in parts that fill it exactly. ffmpeg alone would not tell: it ends
        with status 0 on a full disk."""
        self.end_writing()
        if self.failure is not None:
            raise self.failure
        self.encoder.stdin.close()
        if self.encoder.wait() != 0:
            raise OSError("ffmpeg failed")
        if os.fstat(self.messages.fileno()).st_size > 0:
            raise OSError("ffmpeg reported an error")
        if PICTURES_IN[self.kind](self.path) != self.sent:
            raise OSError("the file does not hold every picture")

    def stop(self):
        if self.encoder.poll() is None:
            self.encoder.kill()  # a write under way fails at once
            self.encoder.wait()
        self.end_writing()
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
    encode(names, width, height, speed, movie_kind(names.movie), pictures, Progress(total))


def write_picture(names, width, height, picture):
    """One picture as a PNG file, written and checked as a movie is."""
    encode(names, width, height, 1, "png", [picture])


def encode(names, width, height, speed, kind, pictures, progress=None):
    movie = Movie(names.partial, width, height, speed, kind)
    try:
        for picture in pictures:
            movie.add(picture)
            if progress is not None:
                progress.picture()
        movie.finish()
        complete_movie(names)
    except OSError:
        raise names.refusal()
    finally:
        movie.stop()
    say(names.movie)


def mp4_pictures(path):
    """The video samples in the MP4 file at `path` (its one track's sample
    table), or None where its boxes do not fill the file exactly."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        boxes = mp4_boxes(f, 0, size)
        if boxes is None:
            return None
        for box in ("moov", "trak", "mdia", "minf", "stbl", "stsz"):
            found = [(begin, end) for kind, begin, end in boxes if kind == box]
            if len(found) != 1:
                return None
            begin, end = found[0]
            if box == "stsz":
                f.seek(begin + 8)  # version and flags, the common size
                data = f.read(4)
                return struct.unpack(">I", data)[0] if len(data) == 4 else None
            boxes = mp4_boxes(f, begin, end)
            if boxes is None:
                return None
    return None


def mp4_boxes(f, begin, end):
    """The boxes in [begin, end) as (type, data begin, end), or None where
    they do not fill it exactly."""
    boxes, offset = [], begin
    while offset + 8 <= end:
        f.seek(offset)
        head = f.read(16)
        box_size, kind = struct.unpack(">I", head[:4])[0], head[4:8].decode("latin-1")
        data = offset + 8
        if box_size == 1 and len(head) == 16:  # a 64-bit size follows
            box_size, data = struct.unpack(">Q", head[8:16])[0], offset + 16
        elif box_size == 0:  # to the end
            box_size = end - offset
        if box_size < data - offset or offset + box_size > end:
            return None
        boxes.append((kind, data, offset + box_size))
        offset += box_size
    return boxes if offset == end else None


def png_pictures(path):
    """1 for a PNG file whose chunks run from its signature to its IEND
    chunk at the very end, else None."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        if f.read(8) != b"\x89PNG\r\n\x1a\n":
            return None
        offset = 8
        while offset + 12 <= size:
            f.seek(offset)
            length, kind = struct.unpack(">I4s", f.read(8))
            offset += 12 + length
            if kind == b"IEND":
                return 1 if offset == size else None
    return None


PICTURES_IN = {"avi": avi_pictures, "mp4": mp4_pictures, "png": png_pictures}
