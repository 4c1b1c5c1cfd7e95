# The replies of the built klipro-frames serve read with this module's own
# header and layout, so that play/reader/reply.h and klipro_frames.py cannot
# drift apart unseen. KLIPRO_FRAMES names the built program.

import array
import math
import os
import shutil
import subprocess
import tempfile
import unittest

try:  # only FrameReader needs it; the replies are read without it
    import numpy
except ImportError:
    numpy = None

from klipro_frames import REPLY_HEADER, BodyLayout, FrameReader, ReplyHeader, body_layout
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
        reader = FrameReader(PROGRAM, "p")
        self.addCleanup(reader.close)
        frames = reader.frames([self.frame, self.frame, self.zones, self.frame])
        for _ in range(2):
            self.assert_frame(*next(frames))
        with self.assertRaises(Refusal) as refused:
            next(frames)
        self.assertEqual(
            str(refused.exception), "soubor %s ma vic nez jednu zonu; snimek ma byt jedna zona" % self.zones
        )


if __name__ == "__main__":
    unittest.main()
