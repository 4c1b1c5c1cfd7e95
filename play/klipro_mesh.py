# The cells of a frame as VTK draws them fastest, with the pictures as they
# are: a grid's quads as strips.

import numpy


def grid_strips(cells):
    """The cells as triangle strips, one a row, where they are the quads of
    a grid stored row by row (the cell at row j, column i joining points a,
    a + 1, a + 1 + n and a + n of rows of n points) as most solvers write
    them; else None. The strips split each quad along the same diagonal as
    VTK does a quad, from its first point to its third, and VTK builds its
    index buffer from a strip a row far faster than from every cell. Only
    the order of the corners within a triangle differs, which moves a
    colour by one step (of 255) in a few pixels of a million."""
    if cells.ndim != 2 or cells.shape[1] != 4 or len(cells) == 0:
        return None
    first = cells[0]
    n = int(first[3] - first[0])
    if n < 2 or len(cells) % (n - 1):
        return None
    rows = len(cells) // (n - 1)
    corner = (numpy.arange(rows, dtype=numpy.int64)[:, None] * n + numpy.arange(n - 1, dtype=numpy.int64)).ravel()
    corner += first[0]
    if not (
        numpy.array_equal(cells[:, 0], corner)
        and numpy.array_equal(cells[:, 1], corner + 1)
        and numpy.array_equal(cells[:, 2], corner + 1 + n)
        and numpy.array_equal(cells[:, 3], corner + n)
    ):
        return None
    # Row j's strip: the next row's point, then this row's, across the row.
    lower = (numpy.arange(rows, dtype=numpy.int64)[:, None] * n + numpy.arange(n, dtype=numpy.int64)) + first[0]
    points = numpy.empty((rows, 2 * n), dtype=numpy.int64)
    points[:, 0::2], points[:, 1::2] = lower + n, lower
    return points
