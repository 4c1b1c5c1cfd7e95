# Draws the pictures with VTK, as ParaView ships it: the data in a renderer
# whose viewport is exactly the plot box, so that what lies outside the fixed
# axes is cut off by the viewport, with no clipping of the mesh; the axes and
# the legend in a renderer beneath it, in pixels, where the layout put them.

import numpy
from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy
from vtkmodules.vtkCommonCore import VTK_ID_TYPE, vtkPoints, vtkUnsignedCharArray
from vtkmodules.vtkCommonDataModel import vtkCellArray, vtkPolyData
from vtkmodules.vtkRenderingCore import (
    vtkActor,
    vtkActor2D,
    vtkColorTransferFunction,
    vtkPolyDataMapper,
    vtkPolyDataMapper2D,
    vtkRenderer,
    vtkRenderWindow,
    vtkTextActor,
)
import vtkmodules.vtkRenderingFreeType  # noqa: F401 (text)
import vtkmodules.vtkRenderingOpenGL2  # noqa: F401 (the render window)

from klipro_mesh import grid_strips

# ParaView's "Jet" colour map, over [-1, 1].
JET = [
    (-1.0, 0.0, 0.0, 0.5625),
    (-0.777778, 0.0, 0.0, 1.0),
    (-0.269841, 0.0, 1.0, 1.0),
    (-0.015873, 0.5, 1.0, 0.5),
    (0.238095, 1.0, 1.0, 0.0),
    (0.746032, 1.0, 0.0, 0.0),
    (1.0, 0.5, 0.0, 0.0),
]
BLACK = (0.0, 0.0, 0.0)
# Cells with a point whose value is missing (NaN or infinite): a neutral
# grey, which the map does not hold.
MISSING = (0.6, 0.6, 0.6)
# Colour bar steps: enough that neighbouring colours cannot be told apart.
BAR_STEPS = 256


def colour_map(low, high):
    colours = vtkColorTransferFunction()
    for at, r, g, b in JET:
        colours.AddRGBPoint(low + (at + 1) / 2 * (high - low), r, g, b)
    colours.ClampingOn()
    return colours


def outline(box, width):
    """The four sides of a line `width` thick around `box`, outside it."""
    left, bottom, w, h = box
    d = (width + 1) / 2
    x0, y0, x1, y1 = left - d, bottom - d, left + w - 1 + d, bottom + h - 1 + d
    return [((x0, y0), (x1, y0)), ((x1, y0), (x1, y1)), ((x1, y1), (x0, y1)), ((x0, y1), (x0, y0))]


def lines_2d(segments, width):
    data = vtkPolyData()
    coords = numpy.array([p for segment in segments for p in segment], dtype=numpy.float64)
    coords = numpy.column_stack([coords + 0.5, numpy.zeros(len(coords))])  # pixel centres
    points = vtkPoints()
    points.SetData(numpy_to_vtk(coords, deep=1))
    ids = numpy.arange(len(coords), dtype=numpy.int64)
    data.SetPoints(points)
    data.SetLines(cell_array(ids.reshape(-1, 2)))
    actor = vtkActor2D()
    mapper = vtkPolyDataMapper2D()
    mapper.SetInputData(data)
    actor.SetMapper(mapper)
    actor.GetProperty().SetColor(*BLACK)
    actor.GetProperty().SetLineWidth(width)
    return actor


def cell_array(cells, shared=False):
    """A vtkCellArray of `cells`, an (n, k) array of point ids: a copy, or,
    `shared`, drawn from `cells` itself, which the caller then keeps as it
    is for as long as the cell array is drawn."""
    count, size = cells.shape
    offsets = numpy.arange(0, count * size + 1, size, dtype=numpy.int64)
    array = vtkCellArray()
    array.SetData(
        numpy_to_vtk(offsets, deep=1, array_type=VTK_ID_TYPE),
        numpy_to_vtk(
            numpy.ascontiguousarray(cells, dtype=numpy.int64).ravel(), deep=0 if shared else 1, array_type=VTK_ID_TYPE
        ),
    )
    return array


def text_actor(text):
    actor = vtkTextActor()
    actor.SetInput(text.text)
    prop = actor.GetTextProperty()
    prop.SetFontFamilyToArial()
    prop.SetFontSize(text.font)
    prop.SetColor(*BLACK)
    {"left": prop.SetJustificationToLeft, "centre": prop.SetJustificationToCentered, "right": prop.SetJustificationToRight}[
        text.align
    ]()
    {
        "bottom": prop.SetVerticalJustificationToBottom,
        "centre": prop.SetVerticalJustificationToCentered,
        "top": prop.SetVerticalJustificationToTop,
    }[text.valign]()
    actor.SetPosition(text.x, text.y)
    return actor


def colour_bar(bar, colour_range, colours):
    """The legend's bar: a strip of quads whose corners carry the values."""
    left, bottom, width, height = bar
    low, high = colour_range
    steps = BAR_STEPS if height > 1 else 1
    ys = bottom + numpy.linspace(0, height, steps + 1)
    coords = numpy.zeros(((steps + 1) * 2, 3))
    coords[0::2, 0], coords[1::2, 0] = left, left + width
    coords[0::2, 1] = coords[1::2, 1] = ys
    values = numpy.repeat(numpy.linspace(low, high, steps + 1), 2)
    i = numpy.arange(steps, dtype=numpy.int64) * 2
    data = vtkPolyData()
    points = vtkPoints()
    points.SetData(numpy_to_vtk(coords, deep=1))
    data.SetPoints(points)
    data.SetPolys(cell_array(numpy.column_stack([i, i + 1, i + 3, i + 2])))
    data.GetPointData().SetScalars(numpy_to_vtk(values, deep=1))
    mapper = vtkPolyDataMapper2D()
    mapper.SetInputData(data)
    mapper.SetLookupTable(colours)
    mapper.SetScalarRange(low, high)
    mapper.ScalarVisibilityOn()
    actor = vtkActor2D()
    actor.SetMapper(mapper)
    return actor


class Scene:
    """One render window that draws any frame on the layout's axes; what
    stays the same from picture to picture is built once."""

    def __init__(self, layout, x_range, y_range):
        self.width, self.height = layout.width, layout.height
        self.window = vtkRenderWindow()
        self.window.SetOffScreenRendering(1)
        self.window.SetSize(self.width, self.height)
        self.window.SetMultiSamples(0)
        self.window.SetNumberOfLayers(2)

        low, high = layout.colour_range
        colours = colour_map(low, high)
        frame = vtkRenderer()
        frame.SetBackground(1.0, 1.0, 1.0)
        frame.SetLayer(0)
        for text in layout.texts:
            frame.AddActor2D(text_actor(text))
        left, bottom, plot_width, plot_height = layout.plot
        # Frames around the plot and the bar, just outside them.
        box = outline(layout.plot, layout.line_width) + outline(layout.bar, layout.line_width)
        frame.AddActor2D(lines_2d(layout.ticks + box, layout.line_width))
        frame.AddActor2D(colour_bar(layout.bar, layout.colour_range, colours))
        self.window.AddRenderer(frame)

        # The plot: its viewport is the plot box, and the camera maps the x
        # range onto its width exactly.
        plot = vtkRenderer()
        plot.SetLayer(1)
        plot.SetViewport(
            left / self.width, bottom / self.height, (left + plot_width) / self.width, (bottom + plot_height) / self.height
        )
        (x0, x1), y0 = x_range, y_range[0]
        camera = plot.GetActiveCamera()
        camera.ParallelProjectionOn()
        centre = ((x0 + x1) / 2, y0 + plot_height / 2 / layout.scale)
        camera.SetFocalPoint(centre[0], centre[1], 0.0)
        camera.SetPosition(centre[0], centre[1], 1.0)
        camera.SetViewUp(0.0, 1.0, 0.0)
        camera.SetParallelScale(plot_height / 2 / layout.scale)
        camera.SetClippingRange(0.5, 1.5)
        self.mesh = vtkPolyData()
        mapper = vtkPolyDataMapper()
        mapper.SetInputData(self.mesh)
        mapper.SetLookupTable(colours)
        mapper.SetScalarRange(low, high)
        mapper.SetColorModeToMapScalars()
        mapper.ScalarVisibilityOn()
        # Colours looked up per pixel, not blended between corners: a
        # continuous map, true inside each cell.
        mapper.InterpolateScalarsBeforeMappingOn()
        actor = vtkActor()
        actor.SetMapper(mapper)
        actor.GetProperty().LightingOff()
        plot.AddActor(actor)
        # The cells of missing values, on the same points, in one colour.
        self.missing = vtkPolyData()
        missing_mapper = vtkPolyDataMapper()
        missing_mapper.SetInputData(self.missing)
        missing_mapper.ScalarVisibilityOff()
        missing_actor = vtkActor()
        missing_actor.SetMapper(missing_mapper)
        missing_actor.GetProperty().SetColor(*MISSING)
        missing_actor.GetProperty().LightingOff()
        plot.AddActor(missing_actor)
        self.low = low
        plot.SetInteractive(0)
        self.plot = plot
        self.window.AddRenderer(plot)
        self.pixels = vtkUnsignedCharArray()
        # The mesh drawn last: its points and cells as given, the cells
        # lacking a value, the values as drawn.
        self.points = self.all_cells = self.lacking = self.values = None
        self.drawn_cells = None  # what VTK draws from, kept as it is

        # Axes, numbers and legend are the same in every picture: drawn once,
        # with the plot box still empty (white), they are kept as the
        # picture, and from then on only the plot box is drawn and read back
        # into it. Software OpenGL pays for every pixel it draws, and text is
        # dear; the pictures are the same to the bit.
        self.window.Render()
        self.window.GetPixelData(0, 0, self.width - 1, self.height - 1, 0, self.pixels, 0)
        self.picture = vtk_to_numpy(self.pixels).reshape(self.height, self.width, 3).copy()
        self.window.RemoveRenderer(frame)
        self.window.SetNumberOfLayers(1)
        plot.SetLayer(0)
        plot.SetBackground(1.0, 1.0, 1.0)
        self.box = (left, bottom, plot_width, plot_height)

    def draw(self, points, values, cells):
        """The picture of one frame: rows of RGB from the bottom one up. The
        points and cells are kept, and must not be written to after; the
        values are needed only during the call."""
        missing = ~numpy.isfinite(values)
        # A cell with a missing corner is not coloured from the others; the
        # missing values themselves are never mapped.
        lacking = missing[cells].any(axis=1) if missing.any() else None
        # Most series keep their mesh from frame to frame, and the reader
        # then hands over the same arrays: only the values are new, and VTK
        # builds no geometry again.
        same_lacking = (
            lacking is None
            if self.lacking is None
            else lacking is not None and numpy.array_equal(lacking, self.lacking)
        )
        if not (points is self.points and cells is self.all_cells and same_lacking):
            self.points, self.all_cells, self.lacking = points, cells, lacking
            if lacking is None:
                coloured_cells, missing_cells = cells, cells[:0]
            else:
                coloured_cells, missing_cells = cells[~lacking], cells[lacking]
            self.values = numpy.empty_like(values)
            vtk_points = vtkPoints()
            vtk_points.SetData(numpy_to_vtk(points, deep=0))
            self.mesh.SetPoints(vtk_points)
            strips = grid_strips(coloured_cells) if lacking is None else None
            if strips is None:
                self.mesh.SetPolys(cell_array(coloured_cells, shared=True))
                self.mesh.SetStrips(vtkCellArray())
            else:
                self.mesh.SetPolys(vtkCellArray())
                self.mesh.SetStrips(cell_array(strips, shared=True))
            self.mesh.GetPointData().SetScalars(numpy_to_vtk(self.values, deep=0))
            self.missing.SetPoints(vtk_points)
            self.missing.SetPolys(cell_array(missing_cells, shared=True))
            self.missing.Modified()
            self.drawn_cells = coloured_cells, missing_cells, strips
        numpy.copyto(self.values, values)
        if lacking is not None:
            self.values[missing] = self.low
        self.mesh.GetPointData().GetScalars().Modified()
        self.mesh.Modified()
        self.window.Render()
        left, bottom, width, height = self.box
        self.window.GetPixelData(left, bottom, left + width - 1, bottom + height - 1, 0, self.pixels, 0)
        self.picture[bottom : bottom + height, left : left + width] = vtk_to_numpy(self.pixels).reshape(
            height, width, 3
        )
        return self.picture.reshape(-1)
