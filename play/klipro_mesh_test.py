# A grid's quads as strips, and every other mesh left to be drawn cell by
# cell.

import unittest

try:
    import numpy
except ImportError:
    numpy = None

if numpy is not None:
    from klipro_mesh import grid_strips


def grid_cells(n, rows, first=0):
    """The quads of `rows` rows of cells over rows of `n` points, row by
    row, as solvers write them: a, a + 1, a + 1 + n, a + n."""
    return numpy.array(
        [[a, a + 1, a + 1 + n, a + n] for a in (first + j * n + i for j in range(rows) for i in range(n - 1))],
        dtype=numpy.int64,
    )


@unittest.skipIf(numpy is None, "numpy is not installed for this Python")
class GridStripsTest(unittest.TestCase):
    def test_a_grid_row_by_row(self):
        # 4 points a row, 2 rows of cells: each strip goes up and across,
        # next row's point first, so that each quad is cut from its first
        # corner to its third, as VTK cuts a quad.
        strips = grid_strips(grid_cells(4, 2))
        self.assertEqual(strips.tolist(), [[4, 0, 5, 1, 6, 2, 7, 3], [8, 4, 9, 5, 10, 6, 11, 7]])
        for a, b, c, d in grid_cells(4, 2).tolist():
            row = strips[a // 4].tolist()
            triangles = {tuple(sorted(row[k : k + 3])) for k in range(len(row) - 2)}
            self.assertIn(tuple(sorted((a, b, c))), triangles)
            self.assertIn(tuple(sorted((a, c, d))), triangles)

    def test_a_grid_that_begins_at_another_point(self):
        self.assertEqual(grid_strips(grid_cells(3, 1, first=5)).tolist(), [[8, 5, 9, 6, 10, 7]])

    def test_other_meshes_are_drawn_cell_by_cell(self):
        grid = grid_cells(5, 3)
        swapped = grid.copy()
        swapped[[2, 3]] = swapped[[3, 2]]
        turned = grid[:, [0, 3, 2, 1]]
        cases = [
            ("no cells", grid[:0]),
            ("triangles", numpy.array([[0, 1, 2], [1, 3, 2]], dtype=numpy.int64)),
            ("two cells in another order", swapped),
            ("corners the other way round", turned),
            ("one cell fewer", grid[:-1]),
            ("a corner that names another point", numpy.where(grid == 7, 8, grid)),
            ("a first cell that says rows of one point", numpy.array([[0, 1, 2, 1]], dtype=numpy.int64)),
        ]
        for name, cells in cases:
            with self.subTest(name):
                self.assertIsNone(grid_strips(cells))


if __name__ == "__main__":
    unittest.main()
