# The player's bridge to klipro-frames, which reads frames with klipro's own
# number reading: the movie's colour range in one call, and a frame's arrays
# one after another from a reader that stays.

import math
import os
import subprocess

from klipro_macro import Refusal


def read_exactly(stream, size):
    data = bytearray(size)
    view, done = memoryview(data), 0
    while done < size:
        got = stream.readinto(view[done:])
        if not got:
            return None
        done += got
    return data


class FrameReader:
    """klipro-frames serving one frame after another: points, the variable's
    values and the cells, as arrays."""

    def __init__(self, program, variable):
        self.process = subprocess.Popen(
            [program, "serve", variable], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0
        )

    def ask(self, frame):
        """Asks for a frame; the reader reads it while the one before is
        drawn."""
        self.process.stdin.write(os.fsencode(frame) + b"\n")

    def take(self, frame):
        """The arrays of the frame asked for first of those not yet taken."""
        import numpy

        header = read_exactly(self.process.stdout, 32)
        if header is None:
            raise Refusal("soubor %s se nepodarilo precist" % frame)
        status, points, cells, corners = numpy.frombuffer(header, dtype=numpy.int64)
        if status != 0:
            raise Refusal(bytes(read_exactly(self.process.stdout, int(points)) or b"").decode("utf-8", "replace"))
        body = read_exactly(self.process.stdout, 8 * (points * 4 + cells * corners))
        if body is None:
            raise Refusal("soubor %s se nepodarilo precist" % frame)
        coordinates = numpy.frombuffer(body, dtype=numpy.float64, count=points * 3).reshape(points, 3)
        values = numpy.frombuffer(body, dtype=numpy.float64, count=points, offset=points * 24)
        ids = numpy.frombuffer(body, dtype=numpy.int64, offset=points * 32).reshape(cells, corners)
        return coordinates, values, ids

    def frames(self, frames):
        """The arrays of each frame in turn, the next one asked for before
        this one is handed over."""
        if frames:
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
    if not frames:
        return (math.inf, -math.inf), None
    result = subprocess.run(
        [program, "range", "-j", str(threads), variable] + frames, stdout=subprocess.PIPE, check=False
    )
    words = result.stdout.decode("utf-8", "replace").rstrip("\n").split(" ", 2)
    if words[0] == "ok" and len(words) == 3:
        low, high = float(words[1]), float(words[2])
        return ((low, high) if math.isfinite(low) else (math.inf, -math.inf)), None
    if words[0] == "error" and len(words) == 3:
        return None, (int(words[1]), words[2])
    raise Refusal("snimky se nepodarilo precist (klipro-frames skoncil se stavem %d)" % result.returncode)
