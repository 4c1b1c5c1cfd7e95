# The replies of the built klipro-frames serve read with this module's own
# header and layout, so that play/reader/reply.h and klipro_frames.py cannot
# drift apart unseen. KLIPRO_FRAMES names the built program.

import array
import io
import math
import os
import shutil
import subprocess
import tempfile
import unittest

try:  # only FrameReader and read_array need it; the replies are read without it
    import numpy
except ImportError:
    numpy = None

from klipro_frames import REPLY_HEADER, BodyLayout, FrameReader, ReplyHeader, body_layout, read_array
from klipro_macro import Refusal

PROGRAM = os.environ.get("KLIPRO_FRAMES")

# Two triangles over a unit square, the variable p with a missing value.
FRAME = (
    'VARIABLES = "x" "y" "p"\n'
    "ZONE N=4, E=2, ZONETYPE=FETRIANGLE, DATAPACKING=POINT\n"
    "0 0 10\n1 0 -2.5\n0.5 1 nan\n1 1 1e22\n"
    "1 2 4\n1 4 3\n"
)
COORDINATES = [[0, 0, 0], [1, 0, 0], [0.5, 1, 0], [1, 1, 0]]
VALUES = [10, -2.5, math.nan, 1e22]
IDS = [[0, 1, 3], [0, 3, 2]]
TWO_ZONES = 'VARIABLES = "x" "y" "p"\nZONE N=1, E=0\n0 0 1\nZONE N=1, E=0\n1 1 2\n'


class BodyLayoutTest(unittest.TestCase):
    def test_offsets_follow_the_counts(self):
        cases = [
            # points, cells, corners: coordinates, values, ids, size in bytes
            ((4, 2, 3), (0, 96, 128, 176)),
            ((4, 1, 4), (0, 96, 128, 160)),
            ((1, 0, 4), (0, 24, 32, 32)),
            ((280, 247, 4), (0, 6720, 8960, 16864)),
        ]
        for (points, cells, corners), layout in cases:
            with self.subTest(points=points, cells=cells, corners=corners):
                self.assertEqual(body_layout(ReplyHeader(0, points, cells, corners)), BodyLayout(*layout))


@unittest.skipIf(not PROGRAM, "KLIPRO_FRAMES is not set")
class ServeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="klipro-frames-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.frame = self.write("frame", FRAME)
        self.zones = self.write("zones", TWO_ZONES)
        self.missing = os.path.join(self.dir, "missing")

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def serve(self, *frames):
        result = subprocess.run(
            [PROGRAM, "serve", "p"],
            input="".join(f + "\n" for f in frames).encode(),
            stdout=subprocess.PIPE,
            check=True,
        )
        return result.stdout

    def assert_frame(self, coordinates, values, ids):
        def same(a, b):  # NaN equal to NaN
            return a == b or (math.isnan(a) and math.isnan(b))

        self.assertEqual([list(map(float, row)) for row in coordinates], COORDINATES)
        self.assertEqual(len(values), len(VALUES))
        self.assertTrue(all(same(float(a), b) for a, b in zip(values, VALUES)), list(values))
        self.assertEqual([list(map(int, row)) for row in ids], IDS)

    def test_replies_decoded_with_the_modules_header(self):
        reply = self.serve(self.frame, self.missing, self.zones)
        at = 0

        header = ReplyHeader._make(REPLY_HEADER.unpack_from(reply, at))
        self.assertEqual(header, ReplyHeader(0, 4, 2, 3))
        at += REPLY_HEADER.size
        layout = body_layout(header)
        body = reply[at : at + layout.size]
        self.assertEqual(len(body), layout.size)
        coordinates = array.array("d", body[layout.coordinates : layout.values])
        values = array.array("d", body[layout.values : layout.ids])
        ids = array.array("q", body[layout.ids : layout.size])
        self.assert_frame([coordinates[k : k + 3] for k in range(0, 12, 3)], values, [ids[0:3], ids[3:6]])
        at += layout.size

        # A refusal: its header, then exactly its message.
        for path, message in [
            (self.missing, "soubor %s se nepodarilo otevrit" % self.missing),
            (self.zones, "soubor %s ma vic nez jednu zonu; snimek ma byt jedna zona" % self.zones),
        ]:
            with self.subTest(path=path):
                header = ReplyHeader._make(REPLY_HEADER.unpack_from(reply, at))
                self.assertEqual(header, ReplyHeader(1, len(message.encode()), 0, 0))
                at += REPLY_HEADER.size
                self.assertEqual(reply[at : at + header.points].decode(), message)
                at += header.points
        self.assertEqual(at, len(reply))

    @unittest.skipIf(numpy is None, "numpy is not installed for this Python")
    def test_frame_reader_as_the_player_runs_it(self):
        moved = self.write("moved", FRAME.replace("1 1 1e22", "1 1.5 1e22"))
        reader = FrameReader(PROGRAM, "p")
        self.addCleanup(reader.close)
        frames = reader.frames([self.frame, self.frame, moved, self.zones, self.frame])
        first = next(frames)
        self.assert_frame(*first)
        points, cells = first[0], first[2]
        # The same mesh again: the very arrays of the frame before.
        again = next(frames)
        self.assert_frame(*again)
        self.assertIs(again[0], points)
        self.assertIs(again[2], cells)
        # A point moved: new points, which the ones before keep out of.
        moved_points, _, moved_cells = next(frames)
        self.assertIsNot(moved_points, points)
        self.assertEqual(moved_points.tolist(), COORDINATES[:3] + [[1, 1.5, 0]])
        self.assertEqual(points.tolist(), COORDINATES)
        self.assertIs(moved_cells, cells)
        with self.assertRaises(Refusal) as refused:
            next(frames)
        self.assertEqual(
            str(refused.exception), "soubor %s ma vic nez jednu zonu; snimek ma byt jedna zona" % self.zones
        )


@unittest.skipIf(numpy is None, "numpy is not installed for this Python")
class ReadArrayTest(unittest.TestCase):
    """An array received while it is compared with the one before, a piece
    at a time."""

    def test_the_array_before_where_the_bytes_are_the_same(self):
        known = numpy.arange(40, dtype=numpy.float64).reshape(10, 4)
        scratch = bytearray(24)  # 3 values: pieces end inside rows
        cases = [
            # name, the bytes received, shape, the array before
            ("the same", known.tobytes(), (10, 4), known),
            ("the first byte differs", b"\x01" + known.tobytes()[1:], (10, 4), known),
            ("one in a middle piece", known.tobytes()[:100] + b"\xff" + known.tobytes()[101:], (10, 4), known),
            ("the last byte", known.tobytes()[:-1] + b"\x00", (10, 4), known),
            ("-0 for 0: other bits", b"\x00" * 7 + b"\x80" + known.tobytes()[8:], (10, 4), known),
            ("another shape", known.tobytes(), (20, 2), known),
            ("none before", known.tobytes(), (10, 4), None),
        ]
        for name, data, shape, before in cases:
            with self.subTest(name):
                stream = io.BytesIO(data + b"after")
                got = read_array(stream, numpy.float64, shape, before, scratch)
                self.assertEqual(got.shape, shape)
                self.assertEqual(got.tobytes(), data)
                if before is not None and data == before.tobytes() and shape == before.shape:
                    self.assertIs(got, before)
                else:
                    self.assertIsNot(got, before)
                self.assertEqual(stream.read(), b"after")
        self.assertEqual(known.tobytes(), numpy.arange(40, dtype=numpy.float64).tobytes())

    def test_a_stream_that_ends_early(self):
        known = numpy.arange(12, dtype=numpy.int64).reshape(4, 3)
        for data in [b"", known.tobytes()[:50], b"\x07" + known.tobytes()[1:50]]:
            for before in [known, None]:
                with self.subTest(length=len(data), before=before is not None):
                    self.assertIsNone(read_array(io.BytesIO(data), numpy.int64, (4, 3), before, bytearray(16)))


if __name__ == "__main__":
    unittest.main()
