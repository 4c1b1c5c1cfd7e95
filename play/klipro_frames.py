# The player's bridge to klipro-frames, which reads frames with klipro's own
# number reading: the movie's colour range in one call, and a frame's arrays
# one after another from a reader that stays.

import collections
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
    """`size` bytes from `stream`, into the front of the bytearray `into` if
    given (it must hold them), else into a new one; None if the stream ends
    first."""
    data = bytearray(size) if into is None else into
    view, done = memoryview(data)[:size], 0
    while done < size:
        got = stream.readinto(view[done:])
        if not got:
            return None
        done += got
    return data


class FrameReader:
    """klipro-frames serving one frame after another: points, the variable's
    values and the cells, as arrays. Each frame is received into the same
    buffer, so that a reader holds one frame, whatever their number: the
    arrays of a frame are good until the next is taken."""

    def __init__(self, program, variable):
        self.process = subprocess.Popen(
            [program, "serve", variable], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0
        )
        self.body = bytearray()

    def ask(self, frame):
        """Asks for a frame; the reader reads it while the one before is
        drawn."""
        self.process.stdin.write(os.fsencode(frame) + b"\n")

    def take(self, frame):
        """The arrays of the frame asked for first of those not yet taken."""
        import numpy

        data = read_exactly(self.process.stdout, REPLY_HEADER.size)
        if data is None:
            raise Refusal("soubor %s se nepodarilo precist" % frame)
        header = ReplyHeader._make(REPLY_HEADER.unpack(data))
        if header.status != 0:
            raise Refusal(bytes(read_exactly(self.process.stdout, header.points) or b"").decode("utf-8", "replace"))
        layout = body_layout(header)
        if len(self.body) < layout.size:
            # A new one: the arrays handed out before still look into the
            # old, which cannot be resized under them.
            self.body = bytearray(layout.size)
        body = read_exactly(self.process.stdout, layout.size, self.body)
        if body is None:
            raise Refusal("soubor %s se nepodarilo precist" % frame)
        points, cells, corners = header.points, header.cells, header.corners
        coordinates = numpy.frombuffer(body, dtype=numpy.float64, count=points * 3, offset=layout.coordinates)
        values = numpy.frombuffer(body, dtype=numpy.float64, count=points, offset=layout.values)
        ids = numpy.frombuffer(body, dtype=numpy.int64, count=cells * corners, offset=layout.ids)
        return coordinates.reshape(points, 3), values, ids.reshape(cells, corners)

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
