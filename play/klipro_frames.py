# The player's bridge to klipro-frames, which reads frames with klipro's own
# number reading: the movie's colour range in one call, and a frame's arrays
# one after another from a reader that stays.

import collections
import fcntl
import math
import os
import struct
import subprocess

from klipro_macro import Refusal

# The header of each reply of klipro-frames serve, as play/reader/reply.h
# declares it: four int64 in the machine's byte order. For a refusal,
# `points` is the length of the message that follows.
REPLY_HEADER = struct.Struct("=4q")
ReplyHeader = collections.namedtuple("ReplyHeader", "status points cells corners")

# Where a frame's arrays begin in the body after its header, in bytes, and
# the body's size: points x, y, 0 triples and points values as float64, then
# cells rows of corners int64 point numbers.
BodyLayout = collections.namedtuple("BodyLayout", "coordinates values ids size")


def body_layout(header):
    values = 8 * 3 * header.points
    ids = values + 8 * header.points
    return BodyLayout(0, values, ids, ids + 8 * header.cells * header.corners)


def read_exactly(stream, size, into=None):
    """`size` bytes from `stream`, into the front of `into` if given (a
    writable buffer that holds them), else into a new bytearray; None if the
    stream ends first."""
    data = bytearray(size) if into is None else into
    view, done = memoryview(data).cast("B")[:size], 0
    while done < size:
        got = stream.readinto(view[done:])
        if not got:
            return None
        done += got
    return data


# What a pipe of the player's holds at most: a frame or a picture passes in
# fewer and larger pieces, with fewer switches between the processes on
# either end. Linux lets anybody ask for as much as this by default.
PIPE_BYTES = 1 << 20


def widen_pipe(pipe):
    """Makes `pipe` (a file object of one) hold PIPE_BYTES where the system
    allows; it works as it is otherwise."""
    try:
        fcntl.fcntl(pipe.fileno(), fcntl.F_SETPIPE_SZ, PIPE_BYTES)
    except (AttributeError, OSError):
        pass


# The piece of a mesh received at a time while it is compared with the
# frame before's.
COMPARED_BYTES = 1 << 20


def read_array(stream, dtype, shape, known, scratch):
    """An array of `shape` from `stream`: `known` itself where the bytes are
    the same as its own (a mesh that the frames share), so that no room is
    taken for them; else a new array. None if the stream ends first."""
    import numpy

    size = int(numpy.prod(shape)) * numpy.dtype(dtype).itemsize
    if known is None or known.shape != tuple(shape) or known.dtype != dtype:
        array = numpy.empty(shape, dtype)
        return array if read_exactly(stream, size, array) is not None else None
    known_bytes = known.reshape(-1).view(numpy.uint8)
    done = 0
    while done < size:
        n = min(len(scratch), size - done)
        if read_exactly(stream, n, scratch) is None:
            return None
        piece = numpy.frombuffer(scratch, numpy.uint8, n)
        if not numpy.array_equal(piece, known_bytes[done : done + n]):
            array = numpy.empty(shape, dtype)
            into = array.reshape(-1).view(numpy.uint8)
            into[:done] = known_bytes[:done]
            into[done : done + n] = piece
            rest = memoryview(array).cast("B")[done + n :]
            return array if read_exactly(stream, size - done - n, rest) is not None else None
        done += n
    return known


class FrameReader:
    """klipro-frames serving one frame after another: points, the variable's
    values and the cells, as arrays. A reader holds one frame, whatever
    their number: the values are received into the same array each time,
    good until the next frame is taken, and points and cells the same as
    the frame before's are not received into new arrays but are those very
    arrays, which nobody writes to."""

    def __init__(self, program, variable):
        self.process = subprocess.Popen(
            [program, "serve", variable], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0
        )
        widen_pipe(self.process.stdout)
        self.points = self.values = self.cells = None  # of the frame taken last
        self.scratch = bytearray(COMPARED_BYTES)

    def ask(self, frame):
        """Asks for a frame; the reader reads it while the one before is
        drawn."""
        self.process.stdin.write(os.fsencode(frame) + b"\n")

    def take(self, frame):
        """The arrays of the frame asked for first of those not yet taken."""
        data = read_exactly(self.process.stdout, REPLY_HEADER.size)
        if data is None:
            raise Refusal("soubor %s se nepodarilo precist" % frame)
        header = ReplyHeader._make(REPLY_HEADER.unpack(data))
        if header.status != 0:
            raise Refusal(bytes(read_exactly(self.process.stdout, header.points) or b"").decode("utf-8", "replace"))
        if not self.receive(header):
            self.points = self.values = self.cells = None
            raise Refusal("soubor %s se nepodarilo precist" % frame)
        return self.points, self.values, self.cells

    def receive(self, header):
        """The body after `header`, in the order body_layout gives; False if
        the reply ends first."""
        import numpy

        stream, points = self.process.stdout, header.points
        self.points = read_array(stream, numpy.float64, (points, 3), self.points, self.scratch)
        if self.points is None:
            return False
        if self.values is None or len(self.values) != points:
            self.values = numpy.empty(points)
        if read_exactly(stream, 8 * points, self.values) is None:
            return False
        self.cells = read_array(stream, numpy.int64, (header.cells, header.corners), self.cells, self.scratch)
        return self.cells is not None

    def frames(self, frames, asked=False):
        """The arrays of each frame in turn, the next one asked for before
        this one is handed over, each good until the next is taken; `asked`
        when the first has been asked for already (while the colour range
        was found)."""
        if frames and not asked:
            self.ask(frames[0])
        for k, frame in enumerate(frames):
            if k + 1 < len(frames):
                self.ask(frames[k + 1])
            yield self.take(frame)

    def close(self):
        # Its output too: a reply to a frame asked for but not taken (after a
        # refusal) would keep it waiting to write.
        self.process.stdin.close()
        self.process.stdout.close()
        self.process.wait()


def colour_range(program, variable, frames, threads):
    """(low, high) of the variable's finite values over the frames, or the
    refusal of the first frame that cannot be drawn, with its index."""
    return colour_range_found(start_colour_range(program, variable, frames, threads))


def start_colour_range(program, variable, frames, threads):
    """The colour range's reading, started: other work goes on meanwhile,
    and colour_range_found waits for it."""
    if not frames:
        return None
    return subprocess.Popen([program, "range", "-j", str(threads), variable] + frames, stdout=subprocess.PIPE)


def colour_range_found(reading):
    if reading is None:
        return (math.inf, -math.inf), None
    with reading:
        out = reading.stdout.read()
    words = out.decode("utf-8", "replace").rstrip("\n").split(" ", 2)
    if words[0] == "ok" and len(words) == 3:
        low, high = float(words[1]), float(words[2])
        return ((low, high) if math.isfinite(low) else (math.inf, -math.inf)), None
    if words[0] == "error" and len(words) == 3:
        return None, (int(words[1]), words[2])
    raise Refusal("snimky se nepodarilo precist (klipro-frames skoncil se stavem %d)" % reading.returncode)
