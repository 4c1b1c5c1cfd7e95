# Where everything in a picture goes: the plot box, the axes with their ticks
# and numbers, and the legend. Pure Python, so that its tests run without
# ParaView; the drawing only puts things where this says.
#
# Pixel coordinates have their origin at the picture's bottom left corner,
# as VTK's display coordinates do.

import math
from dataclasses import dataclass

# MPEG-4 Part 2 cannot code a side over 8191 pixels, and even sizes are
# safest for its 4:2:0 colour planes.
MAX_SIDE = 8190

# Text sizes estimated from the font size, on the safe side for the sans
# serif font VTK draws with: digits, point and minus are at most 0.56 of the
# size wide; a line is at most 1.2 sizes high.
CHAR_WIDTH = 0.6
LINE_HEIGHT = 1.2


def text_width(text, font):
    return math.ceil(len(text) * CHAR_WIDTH * font)


def text_height(font):
    return math.ceil(LINE_HEIGHT * font)


def nice_levels(low, high, approx=15):
    """Round values across [low, high], about `approx` of them, as Tecplot's
    RESETTONICE picks contour levels: the step is a power of ten times 1, 2,
    2.5 or 5, the one whose count of values comes closest to `approx`.
    Returns the values and the printf format of their labels."""
    if not high > low:
        return [low], "%g"
    best = None
    exponent = math.floor(math.log10((high - low) / approx))
    for e in (exponent - 1, exponent, exponent + 1):
        for mantissa, extra_decimal in ((1, 0), (2, 0), (2.5, 1), (5, 0)):
            step = mantissa * 10.0**e
            first, last = math.ceil(low / step), math.floor(high / step)
            count = last - first + 1
            if count >= 1 and (best is None or abs(count - approx) < abs(best[0] - approx)):
                best = (count, step, first, max(0, extra_decimal - e))
    count, step, first, decimals = best
    return [(first + i) * step for i in range(count)], label_format(step, decimals, first, count)


def label_format(step, decimals, first, count):
    largest = max(abs(first * step), abs((first + count - 1) * step))
    if decimals > 6 or largest >= 1e6:
        return "%.3e"
    return "%%.%df" % decimals


def label(value, fmt):
    text = fmt % value
    # No "-0.0" for a value that is zero but for rounding.
    if text.startswith("-") and float(text) == 0:
        text = text[1:]
    return text


def axis_ticks(low, high, length, room):
    """Round tick values in [low, high] on an axis `length` pixels long, as
    many as fit with `room(labels)` pixels between neighbours' centres, and
    their labels. Tries ever coarser round steps until the labels fit."""
    span = high - low
    exponent = math.floor(math.log10(span)) - 2
    for e in range(exponent, exponent + 6):
        for mantissa, extra_decimal in ((1, 0), (2, 0), (2.5, 1), (5, 0)):
            step = mantissa * 10.0**e
            first, last = math.ceil(low / step - 1e-9), math.floor(high / step + 1e-9)
            count = last - first + 1
            if count < 2 and step < span:
                continue
            fmt = label_format(step, max(0, extra_decimal - e), first, max(count, 1))
            values = [(first + i) * step for i in range(count)]
            labels = [label(v, fmt) for v in values]
            if count <= 1 or step / span * length >= room(labels):
                return values, labels
    return [], []


@dataclass(frozen=True)
class Text:
    text: str
    x: int  # the anchor, in pixels
    y: int
    align: str  # "left", "centre" or "right" of the anchor
    valign: str  # "top", "centre" or "bottom" of the anchor
    font: int

    def box(self):
        """(left, bottom, right, top) that the text stays inside."""
        w, h = text_width(self.text, self.font), text_height(self.font)
        left = {"left": self.x, "centre": self.x - w / 2, "right": self.x - w}[self.align]
        bottom = {"bottom": self.y, "centre": self.y - h / 2, "top": self.y - h}[self.valign]
        return (left, bottom, left + w, bottom + h)


def apart(a, b):
    """Boxes (left, bottom, right, top) with at least a pixel between them."""
    return a[2] < b[0] or b[2] < a[0] or a[3] < b[1] or b[3] < a[1]


@dataclass(frozen=True)
class Layout:
    width: int
    height: int
    plot: tuple  # (left, bottom, width, height) of the plot box
    scale: float  # pixels per unit, the same on both axes
    line_width: int  # of the axes, the ticks and the frames, in pixels
    ticks: list  # ((x0, y0), (x1, y1)) line segments: axis ticks and the bar's
    texts: list  # Text: tick numbers, axis titles, the legend's title and numbers
    bar: tuple  # (left, bottom, width, height) of the colour bar
    colour_range: tuple  # (low, high) the bar spans


@dataclass(frozen=True)
class Margins:
    font: int
    tick: int  # tick length, outwards from the axis
    gap: int  # between a tick and its number, a number and a title
    line: int  # a line of text's height
    left: int  # the y axis's numbers and title
    right: int  # the legend
    top: int
    bottom: int  # the x axis's numbers and title
    levels: list  # the legend's values and their labels
    level_labels: list
    bar_width: int


def margins(width, y_range, variable, colour_range):
    """The room around the plot area at `width` pixels."""
    font = max(8, round(width / 48))
    tick = max(3, round(font * 0.4))
    gap = max(2, round(font * 0.3))
    line = text_height(font)
    y0, y1 = y_range

    low, high = colour_range
    levels, fmt = nice_levels(low, high)
    level_labels = [label(v, fmt) for v in levels]
    bar_width = max(6, round(font * 1.2))
    # The legend's column: bar, ticks, numbers; its title above the bar.
    legend_width = max(bar_width + tick + gap + max(text_width(t, font) for t in level_labels), text_width(variable, font))
    right = legend_width + 2 * font

    # y numbers are not known before the plot's height, nor that before the
    # room they take: estimate the room with numbers of the y range's size,
    # then check it.
    sample = axis_ticks(y0, y1, 1e9, lambda labels: 0)[1]
    y_label_width = max(text_width(t, font) for t in sample + [label(y0, "%g"), label(y1, "%g")])
    left = font + text_width("y", font) + gap + y_label_width + gap + tick
    top = line + gap + line // 2 + gap  # the legend's title above half the top number
    bottom = tick + gap + line + gap + line + gap  # x numbers, then the title x
    return Margins(font, tick, gap, line, left, right, top, bottom, levels, level_labels, bar_width)


def room_for_plot(width, m):
    """Whether the plot area left at `width` is large enough to read: a few
    characters each way, whatever the domain's shape."""
    return width - m.left - m.right >= 4 * m.font and math.ceil(width / 2) - m.top - m.bottom >= 2 * m.font


def smallest_width(y_range, variable, colour_range):
    """The narrowest picture whose axes and legend leave room for a plot;
    None when not even MAX_SIDE does."""
    for width in range(1, MAX_SIDE + 1):
        if room_for_plot(width, margins(width, y_range, variable, colour_range)):
            return width
    return None


def layout(width, x_range, y_range, variable, colour_range):
    """Everything's place in a picture `width` pixels wide whose plot box
    shows x_range by y_range at one scale, with a legend of `variable` over
    colour_range. The width must leave room for a plot (room_for_plot)."""
    m = margins(width, y_range, variable, colour_range)
    font, tick, gap, line = m.font, m.tick, m.gap, m.line
    left, right, top, bottom = m.left, m.right, m.top, m.bottom
    levels, level_labels, bar_width = m.levels, m.level_labels, m.bar_width
    (x0, x1), (y0, y1) = x_range, y_range
    low, high = colour_range

    plot_width = width - left - right
    scale = plot_width / (x1 - x0)
    plot_height = max(1, round((y1 - y0) * scale))
    height = top + plot_height + bottom
    height += height % 2
    # A picture as high as the domain asks, kept between half the width and
    # the width: a tall domain then stands in the middle of the plot area at
    # the scale its height allows, a flat one lies across it.
    lowest, highest = math.ceil(width / 2), width + width % 2
    plot_left, plot_bottom, area_width, area_height = left, bottom, plot_width, plot_height
    if not lowest <= height <= highest:
        height = min(max(height, lowest), highest)
        height += height % 2
        area_height = height - top - bottom
        scale = min(plot_width / (x1 - x0), area_height / (y1 - y0))
        fitted_width = max(1, min(plot_width, round((x1 - x0) * scale)))
        plot_height = max(1, min(area_height, round((y1 - y0) * scale)))
        plot_left += (plot_width - fitted_width) // 2
        plot_bottom += (area_height - plot_height) // 2
        plot_width = fitted_width

    def x_pixel(x):
        return plot_left + (x - x0) * scale

    def y_pixel(y):
        return plot_bottom + (y - y0) * scale

    ticks, texts = [], []
    # Neighbouring numbers keep at least two characters' width between them,
    # and ticks no closer than a few characters, so that an axis has some
    # five to ten of them as a plot's axes do.
    x_values, x_labels = axis_ticks(
        x0, x1, plot_width, lambda labels: max(max(text_width(t, font) for t in labels) + 2 * CHAR_WIDTH * font, 5 * font)
    )
    bar_left = left + area_width + font
    bar = (bar_left, bottom, bar_width, area_height)
    bar_box = (bar_left - font // 2, bottom, bar_left + bar_width, bottom + area_height)
    for value, text in zip(x_values, x_labels):
        px = round(x_pixel(value))
        ticks.append(((px, plot_bottom), (px, plot_bottom - tick)))
        number = Text(text, px, plot_bottom - tick - gap, "centre", "top", font)
        # Below a flat plot the bar reaches lower than the plot: the last
        # number may run into it, and then only its tick is drawn.
        if apart(number.box(), bar_box):
            texts.append(number)
    y_values, y_labels = axis_ticks(y0, y1, plot_height, lambda labels: 2.5 * line)
    x_boxes = [t.box() for t in texts]
    for value, text in zip(y_values, y_labels):
        py = round(y_pixel(value))
        ticks.append(((plot_left, py), (plot_left - tick, py)))
        number = Text(text, plot_left - tick - gap, py, "right", "centre", font)
        # In the corner the lowest y number can run into the first x
        # number: then only its tick is drawn.
        if all(apart(number.box(), box) for box in x_boxes):
            texts.append(number)
    texts.append(
        Text("x", round(plot_left + plot_width / 2), plot_bottom - tick - gap - line - gap, "centre", "top", font)
    )
    y_title_right = plot_left - tick - gap - max([text_width(t, font) for t in y_labels] or [0]) - gap - 1
    texts.append(Text("y", y_title_right, round(plot_bottom + plot_height / 2), "right", "centre", font))

    # The legend right of the plot area: a bar as high as the area, its
    # numbers at the levels, as many as fit one line apart.
    # The title above the bar, clear of the top number, which stands half a
    # line above the bar's top.
    texts.append(Text(variable, bar_left, bottom + area_height + line // 2 + gap, "left", "bottom", font))
    if high > low:
        every = (
            max(1, math.ceil((line + gap) / max(1e-9, area_height * (levels[1] - levels[0]) / (high - low))))
            if len(levels) > 1
            else 1
        )
        for i, (value, text) in enumerate(zip(levels, level_labels)):
            if i % every:
                continue
            py = round(bottom + (value - low) / (high - low) * area_height)
            ticks.append(((bar_left + bar_width, py), (bar_left + bar_width + tick, py)))
            texts.append(Text(text, bar_left + bar_width + tick + gap, py, "left", "centre", font))
    else:
        py = round(bottom + area_height / 2)
        texts.append(Text(level_labels[0], bar_left + bar_width + tick + gap, py, "left", "centre", font))
    # Lines as thick, for the picture's size, as one pixel is at 650.
    line_width = max(1, round(width / 650))
    return Layout(
        width, height, (plot_left, plot_bottom, plot_width, plot_height), scale, line_width, ticks, texts, bar, (low, high)
    )
