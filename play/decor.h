#pragma once

// What is the same in every picture of a movie, drawn once with Cairo: the
// axes, their numbers and titles, the legend and its bar, on white, with
// the plot box left white for the cells. Text is set in one font loaded
// from its file, with fixed hinting and anti-aliasing, so that a picture
// does not depend on the machine's font configuration.

#include "layout.h"
#include "picture.h"

#include <memory>
#include <string>

struct Font;
struct FontDeleter {
    void operator()(Font *font) const;
};
using FontHandle = std::unique_ptr<Font, FontDeleter>;

// DejaVu Sans, where fonts-dejavu-core puts it.
constexpr const char *kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The font in the file at `path`; null when it cannot be loaded.
FontHandle load_font(const std::string &path);

// The width in pixels of `text` set at `size` pixels.
double text_width(const Font &font, const std::string &text, int size);

// A TextWidth for the layout that measures in `font`, which must outlive it.
TextWidth measured_in(const Font &font);

// The picture of `layout` with everything but the cells.
Picture decorated(const Layout &layout, const Font &font);

// Writes `time` into the layout's time band of `picture`, over whatever
// stood there.
void draw_time(Picture &picture, const Layout &layout, const Font &font, const std::string &time);
