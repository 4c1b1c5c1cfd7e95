# The picture's layout at every width users ask for: nothing overlaps,
# nothing leaves the picture, one scale on both axes. Without ParaView.

import itertools
import unittest

from klipro_layout import MAX_SIDE, Text, apart, label, layout, margins, nice_levels, room_for_plot, smallest_width

RANGES = [
    # x range, y range, colour range: the example series, small numbers,
    # large numbers with a negative colour range, a tall plot, a flat one,
    # and domains of 1:20 and 20:1.
    ((0.0, 10.0), (-5.0, 5.0), (-0.73696, 0.73724)),
    ((-0.003, 0.012), (0.0, 0.005), (1e-06, 3.2e-06)),
    ((100000.0, 300000.0), (-20000.0, 50000.0), (-1250000.0, -3.5)),
    ((0.0, 1.0), (0.0, 3.0), (0.8, 1.25)),
    ((0.0, 40.0), (0.0, 1.0), (0.0, 7.0)),
    ((0.0, 1.0), (0.0, 20.0), (0.0, 1.0)),
    ((0.0, 20.0), (0.0, 1.0), (0.0, 1.0)),
]
WIDTHS = list(range(200, 4001, 50)) + [201, 333, 649, 651, 1023, 2047, 3999]


def inside(box, width, height):
    return box[0] >= 0 and box[1] >= 0 and box[2] <= width and box[3] <= height


class LayoutTest(unittest.TestCase):
    def test_nothing_overlaps_or_leaves_the_picture(self):
        for (x_range, y_range, colours), width in itertools.product(RANGES, WIDTHS):
            with self.subTest(width=width, x=x_range, y=y_range):
                plan = layout(width, x_range, y_range, "hustota", colours)
                self.assertEqual(plan.width, width)
                self.assertEqual(plan.height % 2, 0)
                left, bottom, plot_width, plot_height = plan.plot
                plot = (left - plan.line_width, bottom - plan.line_width, left + plot_width, bottom + plot_height)
                bl, bb, bw, bh = plan.bar
                bar = (bl - plan.line_width, bb - plan.line_width, bl + bw, bb + bh)
                self.assertTrue(apart(plot, bar))
                boxes = [t.box() for t in plan.texts]
                for text, box in zip(plan.texts, boxes):
                    self.assertTrue(inside(box, plan.width, plan.height), text)
                    self.assertTrue(apart(box, plot), text)
                    self.assertTrue(apart(box, bar), text)
                for (a, box_a), (b, box_b) in itertools.combinations(zip(plan.texts, boxes), 2):
                    self.assertTrue(apart(box_a, box_b), (a, b))
                self.assertTrue(inside(bar, plan.width, plan.height))
                self.assertTrue(inside(plot, plan.width, plan.height))

    def test_one_scale_on_both_axes_and_round_ticks(self):
        for (x_range, y_range, colours), width in itertools.product(RANGES, [200, 650, 4000]):
            with self.subTest(width=width, x=x_range, y=y_range):
                plan = layout(width, x_range, y_range, "v2", colours)
                _, bottom, plot_width, plot_height = plan.plot
                self.assertLessEqual(abs(plot_width - (x_range[1] - x_range[0]) * plan.scale), 0.5)
                self.assertLessEqual(abs(plot_height - (y_range[1] - y_range[0]) * plan.scale), 0.5)
                below = [t for t in plan.texts if t.valign == "top" and t.text != "x"]
                beside = [t for t in plan.texts if t.align == "right" and t.text != "y"]
                line = 1.2 * plan.texts[0].font
                # Six-digit numbers on a plot 70 pixels wide, or any on a
                # tall domain's narrow plot: room for one.
                wide = width >= 400 and plot_width >= 12 * plan.texts[0].font
                self.assertGreaterEqual(len(below), 2 if wide else 1, "x numbers")
                # The lowest may give way to the first x number; a plot a
                # few lines high has room for two more.
                if plot_height >= 6 * line:
                    self.assertGreaterEqual(len(beside), 2, "y numbers")
                for t in below + beside:
                    float(t.text)  # every tick label is a plain number

    def test_the_legend_lists_the_levels_with_its_title_above(self):
        plan = layout(650, (0.0, 10.0), (-5.0, 5.0), "v2", (-0.73696, 0.73724))
        _, _, _, top_of_bar = (plan.bar[0], plan.bar[1], 0, plan.bar[1] + plan.bar[3])
        numbers = [t.text for t in plan.texts if t.align == "left" and t.valign == "centre"]
        self.assertEqual(numbers, ["%.1f" % (v / 10) for v in range(-7, 8)])
        title = [t for t in plan.texts if t.text == "v2"][0]
        self.assertGreater(title.box()[1], top_of_bar)

    def test_any_shape_fits_between_half_the_width_and_the_width(self):
        # A domain's shape no longer sets the picture's height: a tall one
        # stands in the middle, a flat one lies across, each as large as
        # the plot area allows.
        cases = [
            # x range, y range, width, the plot's side that fills the area
            ((0.0, 1.0), (0.0, 20.0), 650, "height"),
            ((0.0, 1.0), (0.0, 20.0), 200, "height"),
            ((0.0, 1.0), (0.0, 20.0), MAX_SIDE, "height"),
            ((0.0, 20.0), (0.0, 1.0), 650, "width"),
            ((0.0, 20.0), (0.0, 1.0), MAX_SIDE, "width"),
        ]
        for x_range, y_range, width, filled in cases:
            with self.subTest(x=x_range, y=y_range, width=width):
                plan = layout(width, x_range, y_range, "v2", (0.0, 1.0))
                m = margins(width, y_range, "v2", (0.0, 1.0))
                self.assertEqual(plan.width, width)
                self.assertTrue(width / 2 <= plan.height <= width, plan.height)
                left, bottom, plot_width, plot_height = plan.plot
                area_width, area_height = width - m.left - m.right, plan.height - m.top - m.bottom
                if filled == "height":
                    self.assertEqual(plot_height, area_height)
                    self.assertLessEqual(abs(left - m.left - (area_width - plot_width) / 2), 1, "centred")
                else:
                    self.assertEqual(plot_width, area_width)
                    self.assertLessEqual(abs(bottom - m.bottom - (area_height - plot_height) / 2), 1, "centred")
                self.assertEqual(plan.bar[3], area_height, "the legend as high as the area")

    def test_the_smallest_width(self):
        for x_range, y_range, colours in RANGES:
            with self.subTest(x=x_range, y=y_range):
                smallest = smallest_width(y_range, "hustota", colours)
                self.assertTrue(100 < smallest <= 200, smallest)
                for width in (1, 2, 50, smallest - 1):
                    self.assertFalse(room_for_plot(width, margins(width, y_range, "hustota", colours)), width)
                plan = layout(smallest, x_range, y_range, "hustota", colours)
                boxes = [t.box() for t in plan.texts]
                for box_a, box_b in itertools.combinations(boxes, 2):
                    self.assertTrue(apart(box_a, box_b))
                for box in boxes:
                    self.assertTrue(inside(box, plan.width, plan.height))


class LevelsTest(unittest.TestCase):
    def test_round_levels_near_fifteen(self):
        cases = [
            # low, high, levels, label format
            (-0.73696, 0.73724, [v / 10 for v in range(-7, 8)], "%.1f"),
            (0.0, 1.0, [v / 10 for v in range(0, 11)], "%.1f"),
            (0.0, 7.0, [v / 2 for v in range(0, 15)], "%.1f"),
            (1e-06, 3.2e-06, [1e-06 + 2e-07 * v for v in range(12)], "%.3e"),
            (0.0, 3e6, [v * 2e5 for v in range(0, 16)], "%.3e"),
            (95.0, 105.0, [95.0 + v for v in range(11)], "%.0f"),
        ]
        for low, high, levels, fmt in cases:
            with self.subTest(low=low, high=high):
                got, got_fmt = nice_levels(low, high)
                self.assertEqual(got_fmt, fmt)
                self.assertTrue(all(low <= v <= high for v in got))
                self.assertLessEqual(abs(len(got) - 15), 4)
                self.assertEqual(len(got), len(levels))
                for a, b in zip(got, levels):
                    self.assertAlmostEqual(a, b, delta=abs(b) * 1e-9 + 1e-15)

    def test_no_negative_zero(self):
        self.assertEqual(label(-1e-17, "%.1f"), "0.0")
        self.assertEqual(label(-0.05, "%.2f"), "-0.05")

    def test_text_box(self):
        self.assertEqual(Text("10", 100, 50, "centre", "top", 10).box(), (94.0, 38, 106.0, 50))


if __name__ == "__main__":
    unittest.main()
