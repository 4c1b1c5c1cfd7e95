# The default number of drawing processes, against series whose best number
# was measured on the development machine (bench/play.sh).

import unittest

from klipro_sizing import default_jobs

GIB = 1 << 30


class DefaultJobsTest(unittest.TestCase):
    def test_as_many_as_the_pictures_keep_busy(self):
        cases = [
            # name, frame sizes in bytes, width, cores, memory available: jobs
            ("30 small frames: one process starts soonest", [5_000] * 30, 650, 15, 16 * GIB, 1),
            # 2 were as fast as 15, since ffmpeg encodes as fast as 2 draw.
            ("500 frames of 20 x 20: ffmpeg's pace", [30_000] * 500, 650, 15, 16 * GIB, 2),
            ("40 frames of 300 x 300", [13_000_000] * 40, 650, 15, 16 * GIB, 12),
            ("10 frames of 1000 x 1000, wide pictures: every core", [147_000_000] * 10, 1280, 15, 16 * GIB, 15),
            ("the same on 4 cores", [147_000_000] * 10, 1280, 4, 16 * GIB, 4),
            ("the same in 2 GiB: what the memory holds", [147_000_000] * 10, 1280, 15, 2 * GIB, 2),
            ("too little memory for even one: one all the same", [147_000_000] * 10, 1280, 15, 100 << 20, 1),
            ("memory not known", [13_000_000] * 40, 650, 15, None, 12),
            ("no frames", [], 650, 15, 16 * GIB, 1),
        ]
        for name, sizes, width, cores, available, jobs in cases:
            with self.subTest(name):
                self.assertEqual(default_jobs(sizes, width, cores, available), jobs)


if __name__ == "__main__":
    unittest.main()
