#include "layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace {

// About as many levels as Tecplot's RESETTONICE picks for a legend.
constexpr double kLevelCount = 15;
// Beyond this many steps from zero, neighbouring multiples are too few
// units in the last place apart to be counted from a quotient, or told
// apart by the digits the step asks for.
constexpr double kMaxSteps = 1e14;
// A double's 17 significant digits, in exponent form.
constexpr int kMostDecimals = 16;
constexpr double kMantissas[] = {1, 2, 2.5, 5};
// The plot area holds four lines of numbers and their gaps each way, so
// that an axis along it finds two round ticks at least a line apart.
constexpr int kLinesInArea = 4;

// A round step: a mantissa of 1, 2, 2.5 or 5 times a power of ten, kept
// apart so that a step near the double's limit needs no double of its own.
struct Step {
    double mantissa = 1;
    int exponent = 0;
};

// The power of ten at or below 10^`log`.
int magnitude(double log) {
    return static_cast<int>(std::floor(log));
}

double ten_to(int exponent) {
    return std::pow(10.0, exponent);
}

// `value` / step. Powers of ten to 10^22 are exact, so that ordinary steps
// divide correctly rounded; a power a double cannot hold is split.
double in_steps(double value, Step step) {
    int e = step.exponent;
    for (; e > 300; e -= 300) {
        value /= 1e300;
    }
    for (; e < -300; e += 300) {
        value *= 1e300;
    }
    value = e < 0 ? value * ten_to(-e) : value / ten_to(e);
    return value / step.mantissa;
}

// The double nearest `k` steps, zero without a sign. k times the mantissa
// is exact (|k| is under kMaxSteps), and so are powers of ten to 10^22: one
// rounding then makes it the nearest. Beyond, it is read from its decimal
// text, which rounds it as well.
double steps_value(double k, Step step) {
    constexpr int kExactPowers = 22;
    if (std::abs(step.exponent) <= kExactPowers) {
        const double multiple = k * step.mantissa;
        const double power = ten_to(std::abs(step.exponent));
        return (step.exponent < 0 ? multiple / power : multiple * power) + 0.0;
    }
    const long long tenths = std::llround(k * step.mantissa * 10);
    const std::string text = std::to_string(tenths) + "e" + std::to_string(step.exponent - 1);
    double value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec ==
        std::errc::result_out_of_range) {
        return step.exponent > 0 ? std::copysign(HUGE_VAL, k) : 0.0;
    }
    return value + 0.0;
}

// The multiples of `step` from `low` to `high`; empty when they cannot be
// counted exactly. The count of steps only finds them: whether one lies
// within the range is asked of the doubles, so that a round end (0.3 read
// from text, 3 steps of 0.1 correctly rounded) is one of them.
std::vector<double> multiples(double low, double high, Step step) {
    const double lo = in_steps(low, step);
    const double hi = in_steps(high, step);
    if (!(std::abs(lo) < kMaxSteps && std::abs(hi) < kMaxSteps)) {
        return {};
    }
    std::vector<double> values;
    for (double k = std::ceil(lo) - 1; k <= std::floor(hi) + 1; ++k) {
        const double value = steps_value(k, step);
        if (low <= value && value <= high) {
            values.push_back(value);
        }
    }
    return values;
}

std::string without_minus_zero(std::string text) {
    const std::string mantissa = text.substr(0, text.find('e'));
    if (!text.empty() && text[0] == '-' &&
        mantissa.find_first_of("123456789") == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

// `value` with `decimals` decimals, fixed or in exponent form (as printf's
// %f and %e, whatever the locale); zero in exponent form as plain "0".
std::string printed(double value, bool fixed, int decimals) {
    if (!fixed && value == 0) {
        return "0";
    }
    char text[800]; // the longest fixed text of a double with every decimal it may get
    const auto format = fixed ? std::chars_format::fixed : std::chars_format::scientific;
    const auto end = std::to_chars(text, text + sizeof text, value, format, decimals).ptr;
    return without_minus_zero(std::string(text, end));
}

// The shortest text that reads back as `value`.
std::string exact_text(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value + 0.0).ptr;
    return without_minus_zero(std::string(text, end));
}

std::vector<std::string> texts_of(const std::vector<double> &values, bool fixed, int decimals) {
    std::vector<std::string> texts;
    for (double value : values) {
        texts.push_back(printed(value, fixed, decimals));
    }
    return texts;
}

std::size_t longest(const std::vector<std::string> &texts) {
    std::size_t most = 0;
    for (const std::string &text : texts) {
        most = std::max(most, text.size());
    }
    return most;
}

bool neighbours_differ(const std::vector<std::string> &texts) {
    return std::adjacent_find(texts.begin(), texts.end()) == texts.end();
}

// The labels of `values`, multiples of `step`, with the digits the step
// needs: fixed decimals while they are few and the numbers short, as the
// old pictures had them; else the shorter of fixed and exponent form.
// Where neighbours would still read alike, more digits, up to a double's.
std::vector<std::string> step_labels(const std::vector<double> &values, Step step) {
    const int extra = step.mantissa == 2.5 ? 1 : 0;
    const int fixed_decimals = std::max(0, extra - step.exponent);
    double largest = 0;
    int exponent_decimals = 0;
    for (double value : values) {
        largest = std::max(largest, std::abs(value));
        if (value != 0) {
            const int digits = magnitude(std::log10(std::abs(value))) - step.exponent + extra;
            exponent_decimals = std::max(exponent_decimals, digits);
        }
    }
    exponent_decimals = std::min(exponent_decimals, kMostDecimals);
    bool fixed = true;
    int decimals = fixed_decimals;
    std::vector<std::string> texts = texts_of(values, fixed, decimals);
    if (!(fixed_decimals <= 6 && largest < 1e6)) {
        std::vector<std::string> exponent_form = texts_of(values, false, exponent_decimals);
        if (longest(exponent_form) <= longest(texts)) {
            texts = exponent_form;
            fixed = false;
            decimals = exponent_decimals;
        }
    }
    while (!neighbours_differ(texts) && (fixed || decimals < kMostDecimals)) {
        if (fixed) {
            fixed = false;
            decimals = exponent_decimals;
        } else {
            ++decimals;
        }
        texts = texts_of(values, fixed, decimals);
    }
    return texts;
}

double half_span(double low, double high) {
    return high / 2 - low / 2;
}

// (a - b) * factor, exact as a double's difference is where it does not
// overflow, and by halves where it does.
double scaled_difference(double a, double b, double factor) {
    const double difference = a - b;
    return std::isfinite(difference) ? difference * factor : (a / 2 - b / 2) * (2 * factor);
}

struct Ticks {
    std::vector<double> values;
    std::vector<std::string> texts;
};

// Round levels across the colour range as Tecplot's RESETTONICE picks
// them: the step whose count of levels comes closest to kLevelCount. When
// no round step can be counted (a range of a few units in the last place),
// the range's two ends.
Ticks nice_levels(const ColourRange &colours) {
    const double half = half_span(colours.low, colours.high);
    const int exponent = magnitude(std::log10(half) + std::log10(2 / kLevelCount));
    Step best;
    std::vector<double> best_values;
    for (int e = exponent - 1; e <= exponent + 1; ++e) {
        for (double mantissa : kMantissas) {
            const Step step{mantissa, e};
            std::vector<double> values = multiples(colours.low, colours.high, step);
            const double miss = std::abs(static_cast<double>(values.size()) - kLevelCount);
            const double best_miss =
                std::abs(static_cast<double>(best_values.size()) - kLevelCount);
            if (!values.empty() && (best_values.empty() || miss < best_miss)) {
                best = step;
                best_values = std::move(values);
            }
        }
    }
    if (best_values.size() < 2) {
        return {{colours.low, colours.high}, {exact_text(colours.low), exact_text(colours.high)}};
    }
    std::vector<std::string> texts = step_labels(best_values, best);
    return {std::move(best_values), std::move(texts)};
}

// The round steps an axis may take, finest first: from a thousandth of
// its range to well over the range.
std::vector<Step> axis_steps(AxisRange axis) {
    const int exponent = magnitude(std::log10(half_span(axis.low, axis.high)) + std::log10(2.0));
    std::vector<Step> steps;
    for (int e = exponent - 2; e <= exponent + 3; ++e) {
        for (double mantissa : kMantissas) {
            steps.push_back({mantissa, e});
        }
    }
    return steps;
}

// Pixels between neighbouring ticks `step` apart at `scale` pixels a unit.
double spacing(Step step, double scale) {
    return scale / in_steps(1.0, step);
}

// What a picture's size makes of its parts.
struct Sizes {
    int font = 8;
    int line = 10;
    int tick = 3;  // a tick's length beyond the frame
    int gap = 2;   // between a tick and its number, a number and a title
    int frame = 1; // the width of lines
    int bar_width = 10;
    int band = 0; // the time's band across the top
    // From the plot box's bottom to the top of the x numbers: beyond the
    // ticks, and beyond the lowest y number, centred on the bottom frame.
    int below = 6;
};

Sizes sizes_at(int width, bool with_time) {
    Sizes s;
    s.font = std::max(8, static_cast<int>(std::lround(width / 48.0)));
    s.line = line_height(s.font);
    s.tick = std::max(3, static_cast<int>(std::lround(s.font * 0.4)));
    s.gap = std::max(2, static_cast<int>(std::lround(s.font * 0.3)));
    // As thick, for the picture's size, as one pixel is at 650.
    s.frame = std::max(1, static_cast<int>(std::lround(width / 650.0)));
    s.bar_width = std::max(6, static_cast<int>(std::lround(s.font * 1.2)));
    s.band = with_time ? s.line + s.gap : 0;
    s.below = std::max(s.frame + s.tick + s.gap, (s.frame + s.line + 1) / 2 + 1);
    return s;
}

int lowest_height(int width) {
    const int half = (width + 1) / 2;
    return half + half % 2;
}

int highest_height(int width) {
    return width - width % 2;
}

bool finite_range(double low, double high) {
    return std::isfinite(low) && std::isfinite(high) && half_span(low, high) > 0;
}

// An axis also needs its pixels a unit to be a double.
bool axis_range(AxisRange axis) {
    return finite_range(axis.low, axis.high) &&
           std::isfinite(kMaxSide / half_span(axis.low, axis.high));
}

// The room around the plot area at one width, and what decides it.
struct Margins {
    Sizes sizes;
    int left = 0, right = 0, top = 0, bottom = 0;
    Ticks levels;
};

// The room above and below the area, which no text's width changes.
Margins upright_margins(int width, bool with_time) {
    Margins m;
    const Sizes &s = m.sizes = sizes_at(width, with_time);
    // Above the area: a gap, the legend's title, a gap, and half the line
    // of the top level's number, centred on the bar's top row.
    m.top = s.gap + s.line + s.gap + (s.line + 1) / 2;
    // Below it: the frame, the ticks, the x numbers and the title x.
    m.bottom = s.below + s.line + s.gap + s.line + s.gap;
    return m;
}

// Whether the area is high enough even in the lowest picture.
bool room_upright(int width, const Margins &m) {
    const Sizes &s = m.sizes;
    const int area_height = lowest_height(width) - s.band - m.top - m.bottom;
    return area_height >= kLinesInArea * (s.line + s.gap);
}

// The room beside the area, for the legend and the y axis.
void add_side_margins(Margins &m, int width, AxisRange y, const std::string &variable,
                      const ColourRange &colours, const TextWidth &text_width) {
    const Sizes &s = m.sizes;
    m.levels = nice_levels(colours);
    double level_width = 0;
    for (const std::string &text : m.levels.texts) {
        level_width = std::max(level_width, text_width(text, s.font));
    }
    // The legend right of the plot area's frame: the bar in its frame, the
    // ticks and numbers, the title above as wide as it is.
    const double legend = std::max(s.frame + s.bar_width + s.frame + s.tick + s.gap + level_width,
                                   text_width(variable, s.font));
    m.right = static_cast<int>(std::ceil(s.frame + s.font + legend + s.font));

    // The y numbers depend on the plot's height, which is not known before
    // the room they take: the left margin holds those of every step that
    // the highest plot could take, and the range's ends.
    double number_width =
        std::max(text_width(exact_text(y.low), s.font), text_width(exact_text(y.high), s.font));
    const int tallest = highest_height(width) - s.band - m.top - m.bottom;
    if (tallest > 0) {
        const double scale = tallest / 2.0 / half_span(y.low, y.high);
        for (Step step : axis_steps(y)) {
            if (spacing(step, scale) < s.line + s.gap) {
                continue;
            }
            const std::vector<double> values = multiples(y.low, y.high, step);
            if (values.size() < 2) {
                continue;
            }
            for (const std::string &text : step_labels(values, step)) {
                number_width = std::max(number_width, text_width(text, s.font));
            }
        }
    }
    m.left = static_cast<int>(std::ceil(s.font + text_width("y", s.font) + s.font + number_width +
                                        s.gap + s.tick + s.frame));
}

// The margins, and whether they leave room for a plot; the widths of texts
// are measured only when the height leaves room.
bool room(int width, AxisRange y, const std::string &variable, const ColourRange &colours,
          const TextWidth &text_width, bool with_time, Margins &m) {
    if (width < 2 || width > kMaxSide || !axis_range(y) ||
        !finite_range(colours.low, colours.high)) {
        return false;
    }
    m = upright_margins(width, with_time);
    if (!room_upright(width, m)) {
        return false;
    }
    add_side_margins(m, width, y, variable, colours, text_width);
    return width - m.left - m.right >= 4 * m.sizes.font;
}

bool apart(const Box &a, const Box &b) {
    return a.right + 1 <= b.left || b.right + 1 <= a.left || a.bottom + 1 <= b.top ||
           b.bottom + 1 <= a.top;
}

Box line_box(const Line &line, double width) {
    const double half = line.x0 == line.x1 ? width / 2 : 0;
    const double across = line.y0 == line.y1 ? width / 2 : 0;
    return {std::min(line.x0, line.x1) - half, std::min(line.y0, line.y1) - across,
            std::max(line.x0, line.x1) + half, std::max(line.y0, line.y1) + across};
}

// Where a stroke `width` wide and centred on `at` covers whole pixels:
// the `width` pixels nearest it.
double crisp(double at, int width) {
    return std::round(at - width / 2.0) + width / 2.0;
}

// The picture being laid out, and what already takes room in it.
struct Scene {
    Layout &layout;
    const TextWidth &text_width;
    std::vector<Box> taken;

    Box box(const Label &label) const { return label_box(label, layout.font, text_width); }

    bool fits(const Label &label) const {
        const Box b = box(label);
        if (b.left < 0 || b.top < 0 || b.right > layout.width || b.bottom > layout.height) {
            return false;
        }
        return std::all_of(taken.begin(), taken.end(),
                           [&](const Box &other) { return apart(b, other); });
    }

    void add(const Label &label) {
        taken.push_back(box(label));
        layout.labels.push_back(label);
    }

    void add(const Line &line) {
        taken.push_back(line_box(line, layout.line_width));
        layout.lines.push_back(line);
    }

    void add_frame(int left, int top, int width, int height) {
        const double f = layout.line_width;
        const double right = left + width, bottom = top + height;
        add(Line{left - f, top - f / 2, right + f, top - f / 2});
        add(Line{left - f, bottom + f / 2, right + f, bottom + f / 2});
        add(Line{left - f / 2, top - f, left - f / 2, bottom + f});
        add(Line{right + f / 2, top - f, right + f / 2, bottom + f});
    }
};

// One way to label an axis: the values that get a tick, and the numbers.
struct Attempt {
    std::vector<double> ticks;
    std::vector<Label> labels;
};

// The attempt with only the numbers that find room; its ticks stay.
Attempt fitted(Attempt attempt, const Scene &scene) {
    std::vector<Label> kept;
    for (const Label &label : attempt.labels) {
        if (scene.fits(label)) {
            kept.push_back(label);
        }
    }
    attempt.labels = std::move(kept);
    return attempt;
}

// The first attempt that keeps two numbers; else the one keeping most.
struct Choice {
    std::optional<Attempt> best;

    bool take(Attempt attempt) {
        const bool enough = attempt.labels.size() >= 2;
        if (!best || attempt.labels.size() > best->labels.size()) {
            best = std::move(attempt);
        }
        return enough;
    }
};

// Where the plot box lies, and where the tick of a value stands: on the
// pixels nearest the value, or on the frame when the value is within half
// a pixel of the box's edge, as the range's ends are.
struct Plot {
    PlotView view;
    int frame = 1;

    double x(double v) const {
        const double at = view.left + scaled_difference(v, view.x_low, view.scale);
        return on_pixels(at, view.left, view.left + view.width);
    }
    double y(double v) const {
        const double at = view.top + view.height - scaled_difference(v, view.y_low, view.scale);
        return on_pixels(at, view.top, view.top + view.height);
    }
    double on_pixels(double at, int low, int high) const {
        if (at < low + 0.5) {
            return low - frame / 2.0;
        }
        if (at > high - 0.5) {
            return high + frame / 2.0;
        }
        return crisp(at, frame);
    }
};

// The x axis's ticks and numbers below the plot: the finest round step
// whose numbers stand well apart, else merely apart; else the range's
// ends, their numbers turned inwards, else outwards.
Attempt x_axis(AxisRange x, const Plot &plot, const Sizes &s, const Scene &scene) {
    const double top = plot.view.top + plot.view.height + s.below;
    const TextWidth &width = scene.text_width;
    const double narrowest = width("0", s.font);
    Choice choice;
    for (int pass = 0; pass < 2; ++pass) {
        for (Step step : axis_steps(x)) {
            const double apart_by = spacing(step, plot.view.scale);
            if (apart_by < narrowest + s.gap) {
                continue;
            }
            const std::vector<double> values = multiples(x.low, x.high, step);
            if (values.size() < 2) {
                continue;
            }
            const std::vector<std::string> texts = step_labels(values, step);
            double widest = 0;
            for (const std::string &text : texts) {
                widest = std::max(widest, width(text, s.font));
            }
            const double wanted =
                pass == 0 ? std::max(widest + 1.2 * s.font, 5.0 * s.font) : widest + s.gap;
            if (apart_by < wanted) {
                continue;
            }
            Attempt attempt{values, {}};
            for (std::size_t i = 0; i < values.size(); ++i) {
                attempt.labels.push_back(
                    {texts[i], plot.x(values[i]), top, Align::centre, VAlign::top});
            }
            if (choice.take(fitted(attempt, scene))) {
                return *choice.best;
            }
        }
    }
    const std::string low = exact_text(x.low), high = exact_text(x.high);
    const double left = plot.x(x.low), right = plot.x(x.high);
    const Attempt inwards{{x.low, x.high},
                          {{low, left, top, Align::left, VAlign::top},
                           {high, right, top, Align::right, VAlign::top}}};
    const double off = s.frame / 2.0 + 1;
    const Attempt outwards{{x.low, x.high},
                           {{low, left - off, top, Align::right, VAlign::top},
                            {high, right + off, top, Align::left, VAlign::top}}};
    for (const Attempt &attempt : {inwards, outwards}) {
        // Turned inwards, the two must also keep apart from each other.
        Attempt kept = fitted(attempt, scene);
        if (kept.labels.size() == 2 &&
            !apart(scene.box(kept.labels[0]), scene.box(kept.labels[1]))) {
            kept.labels.pop_back();
        }
        if (choice.take(kept)) {
            break;
        }
    }
    return *choice.best;
}

// The y axis's ticks and numbers left of the plot, chosen as the x axis's.
Attempt y_axis(AxisRange y, const Plot &plot, const Sizes &s, const Scene &scene) {
    const double right = plot.view.left - s.frame - s.tick - s.gap;
    Choice choice;
    for (int pass = 0; pass < 2; ++pass) {
        const double wanted = pass == 0 ? 2.5 * s.line : s.line + s.gap;
        for (Step step : axis_steps(y)) {
            if (spacing(step, plot.view.scale) < wanted) {
                continue;
            }
            const std::vector<double> values = multiples(y.low, y.high, step);
            if (values.size() < 2) {
                continue;
            }
            const std::vector<std::string> texts = step_labels(values, step);
            Attempt attempt{values, {}};
            for (std::size_t i = 0; i < values.size(); ++i) {
                attempt.labels.push_back(
                    {texts[i], right, plot.y(values[i]), Align::right, VAlign::centre});
            }
            if (choice.take(fitted(attempt, scene))) {
                return *choice.best;
            }
        }
    }
    const std::string low = exact_text(y.low), high = exact_text(y.high);
    const double bottom = plot.y(y.low), top = plot.y(y.high);
    const Attempt inwards{{y.low, y.high},
                          {{low, right, bottom, Align::right, VAlign::bottom},
                           {high, right, top, Align::right, VAlign::top}}};
    const double off = s.frame / 2.0 + 1;
    const Attempt outwards{{y.low, y.high},
                           {{low, right, bottom + off, Align::right, VAlign::top},
                            {high, right, top - off, Align::right, VAlign::bottom}}};
    for (const Attempt &attempt : {inwards, outwards}) {
        Attempt kept = fitted(attempt, scene);
        if (kept.labels.size() == 2 &&
            !apart(scene.box(kept.labels[0]), scene.box(kept.labels[1]))) {
            kept.labels.pop_back();
        }
        if (choice.take(kept)) {
            break;
        }
    }
    return *choice.best;
}

// The legend: the bar right of the plot area, as high as it, filled from
// the low colour at its bottom row to the high one at its top row; the
// levels' numbers as many as fit a line apart; the title above.
void add_legend(Scene &scene, const Sizes &s, const Ticks &levels, const std::string &variable) {
    Layout &l = scene.layout;
    const ColourRange &c = l.colours;
    const double half = half_span(c.low, c.high);
    const auto row = [&](double v) {
        const double below_top = std::isfinite(c.high - c.low) ? (c.high - v) / (c.high - c.low)
                                                               : (c.high / 2 - v / 2) / half;
        const double at = l.bar_top + 0.5 + below_top * (l.bar_height - 1);
        return std::min(std::max(at, l.bar_top + 0.5), l.bar_top + l.bar_height - 0.5);
    };
    std::size_t every = 1;
    if (levels.values.size() >= 2) {
        const double apart_by = row(levels.values[0]) - row(levels.values[1]);
        const double steps = std::ceil((s.line + s.gap) / std::max(apart_by, 1e-3));
        every = static_cast<std::size_t>(std::max(1.0, steps));
    }
    const double bar_right = l.bar_left + l.bar_width;
    for (std::size_t i = 0; i < levels.values.size(); i += every) {
        const double at = row(levels.values[i]);
        scene.add(
            Line{bar_right, crisp(at, s.frame), bar_right + s.frame + s.tick, crisp(at, s.frame)});
        scene.add(Label{levels.texts[i], bar_right + s.frame + s.tick + s.gap, at, Align::left,
                        VAlign::centre});
    }
    scene.add(Label{variable, static_cast<double>(l.bar_left - s.frame),
                    l.bar_top + 0.5 - s.line / 2.0 - s.gap, Align::left, VAlign::bottom});
}

// The layout, and the fewest numbers either axis got.
std::optional<Layout> laid_out(int width, AxisRange x, AxisRange y, const std::string &variable,
                               const ColourRange &colours, const TextWidth &text_width,
                               bool with_time, std::size_t &fewest) {
    Margins m;
    if (!axis_range(x) || !room(width, y, variable, colours, text_width, with_time, m)) {
        return std::nullopt;
    }
    const Sizes &s = m.sizes;
    Layout l;
    l.width = width;
    l.font = s.font;
    l.line_width = s.frame;
    l.colours = colours;
    l.time_band = s.band;

    // As high as the domain asks at the area's width, kept between half the
    // width and the width: a tall domain then stands in the middle of the
    // area at the scale its height allows, a flat one lies across it.
    const double half_x = half_span(x.low, x.high), half_y = half_span(y.low, y.high);
    const int area_width = width - m.left - m.right;
    const double natural = std::max(1.0, std::round(half_y / half_x * area_width));
    const double wanted = std::min(s.band + m.top + natural + m.bottom, 2.0 * kMaxSide);
    l.height = static_cast<int>(
        std::min(std::max(wanted, 1.0 * lowest_height(width)), 1.0 * highest_height(width)));
    l.height += l.height % 2;
    const int area_top = s.band + m.top;
    const int area_height = l.height - area_top - m.bottom;

    PlotView &view = l.plot;
    view.scale = std::min(area_width / 2.0 / half_x, area_height / 2.0 / half_y);
    // A range thinner than a pixel still gets one: its centre is then the
    // range's middle, which the cells cover.
    const auto pixels = [&](double half, int most) {
        return static_cast<int>(
            std::min(std::max(std::round(half * view.scale * 2), 1.0), 1.0 * most));
    };
    view.width = pixels(half_x, area_width);
    view.height = pixels(half_y, area_height);
    view.left = m.left + (area_width - view.width) / 2;
    view.top = area_top + (area_height - view.height) / 2;
    view.x_low = x.low / 2 + x.high / 2 - view.width / (2 * view.scale);
    view.y_low = y.low / 2 + y.high / 2 - view.height / (2 * view.scale);
    const Plot plot{view, s.frame};

    l.bar_left = m.left + area_width + s.frame + s.font + s.frame;
    l.bar_top = area_top;
    l.bar_width = s.bar_width;
    l.bar_height = area_height;
    l.time = {"", view.left + view.width / 2.0, s.gap / 2.0, Align::centre, VAlign::top};

    Scene scene{l, text_width, {}};
    scene.add_frame(view.left, view.top, view.width, view.height);
    scene.taken.push_back({1.0 * view.left, 1.0 * view.top, 1.0 * view.left + view.width,
                           1.0 * view.top + view.height});
    scene.add_frame(l.bar_left, l.bar_top, l.bar_width, l.bar_height);
    scene.taken.push_back({1.0 * l.bar_left, 1.0 * l.bar_top, 1.0 * l.bar_left + l.bar_width,
                           1.0 * l.bar_top + l.bar_height});
    add_legend(scene, s, m.levels, variable);

    const double box_bottom = view.top + view.height;
    const Attempt ys = y_axis(y, plot, s, scene);
    double numbers_left = view.left - s.frame - s.tick - s.gap;
    for (const Label &label : ys.labels) {
        scene.add(label);
        numbers_left = std::min(numbers_left, scene.taken.back().left);
    }
    for (double value : ys.ticks) {
        const double at = plot.y(value);
        scene.add(Line{1.0 * (view.left - s.frame - s.tick), at, 1.0 * view.left, at});
    }
    // An em from the numbers, so that it does not read as one of them.
    scene.add(Label{"y", numbers_left - s.font, view.top + view.height / 2.0, Align::right,
                    VAlign::centre});

    const Attempt xs = x_axis(x, plot, s, scene);
    for (const Label &label : xs.labels) {
        scene.add(label);
    }
    for (double value : xs.ticks) {
        const double at = plot.x(value);
        scene.add(Line{at, box_bottom, at, box_bottom + s.frame + s.tick});
    }
    scene.add(Label{"x", view.left + view.width / 2.0, box_bottom + s.below + s.line + s.gap,
                    Align::centre, VAlign::top});
    fewest = std::min(xs.labels.size(), ys.labels.size());
    return l;
}

} // namespace

int line_height(int size) {
    return (12 * size + 9) / 10;
}

Box label_box(const Label &label, int size, const TextWidth &text_width) {
    const double width = text_width(label.text, size);
    const double height = line_height(size);
    const double left = label.align == Align::left     ? label.x
                        : label.align == Align::centre ? label.x - width / 2
                                                       : label.x - width;
    const double top = label.valign == VAlign::top      ? label.y
                       : label.valign == VAlign::centre ? label.y - height / 2
                                                        : label.y - height;
    return {left, top, left + width, top + height};
}

std::optional<ColourRange> drawn_range(double low, double high) {
    if (!(std::isfinite(low) && std::isfinite(high) && low <= high)) {
        return std::nullopt;
    }
    if (half_span(low, high) > 0) {
        return ColourRange{low, high};
    }
    // One value everywhere (or two a least step apart, which no scale can
    // tell apart): a scale around it, kept within the doubles.
    const double middle = low / 2 + high / 2;
    double spread = std::abs(middle) / 10;
    if (spread == 0) {
        spread = 1;
    }
    constexpr double kLargest = std::numeric_limits<double>::max();
    return ColourRange{std::max(middle - spread, -kLargest), std::min(middle + spread, kLargest)};
}

bool room_for_plot(int width, AxisRange y, const std::string &variable, const ColourRange &colours,
                   const TextWidth &text_width, bool with_time) {
    Margins m;
    return room(width, y, variable, colours, text_width, with_time, m);
}

int smallest_width(AxisRange y, const std::string &variable, const ColourRange &colours,
                   const TextWidth &text_width, bool with_time) {
    for (int width = 1; width <= kMaxSide; ++width) {
        if (room_for_plot(width, y, variable, colours, text_width, with_time)) {
            return width;
        }
    }
    return 0;
}

std::optional<Layout> layout(int width, AxisRange x, AxisRange y, const std::string &variable,
                             const ColourRange &colours, const TextWidth &text_width,
                             bool with_time) {
    std::size_t fewest = 0;
    return laid_out(width, x, y, variable, colours, text_width, with_time, fewest);
}

bool room_for_plot(int width, AxisRange x, AxisRange y, const std::string &variable,
                   const ColourRange &colours, const TextWidth &text_width, bool with_time) {
    std::size_t fewest = 0;
    return laid_out(width, x, y, variable, colours, text_width, with_time, fewest) && fewest >= 2;
}

int smallest_width(AxisRange x, AxisRange y, const std::string &variable,
                   const ColourRange &colours, const TextWidth &text_width, bool with_time) {
    for (int width = 1; width <= kMaxSide; ++width) {
        if (room_for_plot(width, x, y, variable, colours, text_width, with_time)) {
            return width;
        }
    }
    return 0;
}
