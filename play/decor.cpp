/*
 * Draws the part of a movie's picture that stays the same, plus the time text, and loads the font
 * both use. A Layout gives the positions; Cairo draws black lines and text on a white surface, and
 * the pixels are then copied into a Picture's RGB bytes, where the colour bar is written directly.
 * Drawing text and measuring it go through the same scaled font, so a label is placed by the width
 * it is drawn with. A Font has to be loaded first and has to outlive the measuring functions made
 * from it.
 */
#include "decor.h"

#include "colour_map.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>

// The face, and the options every text is set with: grey anti-aliasing, no
// hinting of outlines or metrics, so that a text's width grows with its
// size alone and no machine's font settings change a picture.
struct Font {
    cairo_font_face_t *face = nullptr;
    cairo_font_options_t *options = nullptr;
};

// Gives up this Font's reference to the face only. Scaled fonts still cached by Cairo may hold
// others, and end_free_type runs when the last one goes.
void FontDeleter::operator()(Font *font) const {
    cairo_font_options_destroy(font->options);
    cairo_font_face_destroy(font->face);
    delete font;
}

namespace {

// What the Cairo face is made from. Cairo may hold the face after the
// Font is gone (its caches), so the face owns these and ends them last.
struct FreeType {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

// Serves both as Cairo's destroy callback and, through FreeTypeDeleter, as the cleanup for a load
// that fails half way, so either pointer may still be null. The face goes before the library,
// because FT_Done_FreeType also ends the faces that belong to it.
void end_free_type(void *data) {
    auto *free_type = static_cast<FreeType *>(data);
    if (free_type->face != nullptr) {
        FT_Done_Face(free_type->face);
    }
    if (free_type->library != nullptr) {
        FT_Done_FreeType(free_type->library);
    }
    delete free_type;
}

struct FreeTypeDeleter {
    void operator()(FreeType *free_type) const { end_free_type(free_type); }
};

// Cairo tells user data apart by the key's address.
const cairo_user_data_key_t kFreeTypeKey{};

struct ScaledFontDeleter {
    void operator()(cairo_scaled_font_t *font) const { cairo_scaled_font_destroy(font); }
};
using ScaledFont = std::unique_ptr<cairo_scaled_font_t, ScaledFontDeleter>;

struct SurfaceDeleter {
    void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct ContextDeleter {
    void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// With an identity transformation one user unit is one pixel, so `size` is the text size in
// pixels. On failure Cairo returns an object carrying an error status, not null.
ScaledFont scaled(const Font &font, int size) {
    cairo_matrix_t matrix;
    cairo_matrix_init_scale(&matrix, size, size);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    return ScaledFont(cairo_scaled_font_create(font.face, &matrix, &identity, font.options));
}

// Sets `labels` with their boxes placed as label_box says: the font's
// ascent and descent centred in the line, on whole pixels.
void show_labels(cairo_t *cr, const Font &font, int size, const std::vector<Label> &labels) {
    const ScaledFont scaled_font = scaled(font, size);
    cairo_set_scaled_font(cr, scaled_font.get());
    cairo_font_extents_t extents;
    cairo_scaled_font_extents(scaled_font.get(), &extents);
    const double line = line_height(size);
    const TextWidth width = measured_in(font);
    for (const Label &label : labels) {
        const Box box = label_box(label, size, width);
        // The space left in the line is split evenly above and below the text. With a line of 20,
        // ascent 13 and descent 3, 4 pixels are left: 2 go above, and the baseline lies 2 + 13 =
        // 15 below the top of the box.
        const double baseline =
            box.top + (line - extents.ascent - extents.descent) / 2 + extents.ascent;
        cairo_move_to(cr, std::round(box.left), std::round(baseline));
        cairo_show_text(cr, label.text.c_str());
    }
}

Surface white_surface(int width, int height) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    Context cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    return surface;
}

// The surface's rows as RGB bytes into the top rows of `picture`. Cairo
// keeps a pixel as a native 32-bit word, red in bits 16 to 23.
void copy_rows(cairo_surface_t *surface, Picture &picture) {
    // Drawing may still be pending in Cairo; the flush puts it into the memory read below.
    cairo_surface_flush(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    // Both loops stop at the smaller of the two sizes, so a surface lower than the picture, such
    // as the time band, replaces the top rows and leaves the rest.
    for (int j = 0; j < height && j < picture.height; ++j) {
        std::uint8_t *out = &picture.rgb[static_cast<std::size_t>(j) * picture.width * 3];
        for (int i = 0; i < width && i < picture.width; ++i) {
            // Copied out as a whole word, so the shifts give the right channels on either byte
            // order: 0x00ff8000 becomes 255, 128, 0.
            std::uint32_t pixel;
            std::memcpy(&pixel, data + static_cast<std::size_t>(j) * stride + 4 * i, sizeof pixel);
            out[3 * i] = static_cast<std::uint8_t>(pixel >> 16);
            out[3 * i + 1] = static_cast<std::uint8_t>(pixel >> 8);
            out[3 * i + 2] = static_cast<std::uint8_t>(pixel);
        }
    }
}

// The bar's value in row `row` of `rows`: the range's high end in the top
// row, its low end in the bottom row, evenly between.
double bar_value(int row, int rows, const ColourRange &range) {
    // The ends are returned as they are, free of rounding. A bar of one row also leaves here,
    // before the division by rows - 1.
    if (row == 0) {
        return range.high;
    }
    if (row == rows - 1) {
        return range.low;
    }
    const double below_top = static_cast<double>(row) / (rows - 1);
    const double span = range.high - range.low;
    // The range can be too wide for a double: from -1.79e308 to 1.79e308 the span is infinite.
    // Halving both ends first keeps the difference finite, and the middle row comes out as 0. For
    // an ordinary range, -0.3 to 0.7 in 11 rows, row 5 gives 0.7 - 0.5 * 1 = 0.2.
    return std::isfinite(span)
               ? range.high - below_top * span
               : 2 * (range.high / 2 - below_top * (range.high / 2 - range.low / 2));
}

void fill_bar(Picture &picture, const Layout &layout) {
    for (int row = 0; row < layout.bar_height; ++row) {
        const Rgb colour =
            jet_colour(bar_value(row, layout.bar_height, layout.colours), layout.colours);
        const int y = layout.bar_top + row;
        for (int x = layout.bar_left; x < layout.bar_left + layout.bar_width; ++x) {
            // Parts of the bar outside the picture are skipped, since the index below would
            // otherwise reach another row or leave the buffer.
            if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) {
                continue;
            }
            std::uint8_t *pixel =
                &picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
            pixel[0] = colour[0];
            pixel[1] = colour[1];
            pixel[2] = colour[2];
        }
    }
}

} // namespace

FontHandle load_font(const std::string &path) {
    // Owns the library and face until Cairo takes them over, so each early return before that
    // frees what was made.
    std::unique_ptr<FreeType, FreeTypeDeleter> free_type(new FreeType);
    if (FT_Init_FreeType(&free_type->library) != 0) {
        return nullptr;
    }
    if (FT_New_Face(free_type->library, path.c_str(), 0, &free_type->face) != 0) {
        // Keeps end_free_type from ending a face that was never opened.
        free_type->face = nullptr;
        return nullptr;
    }
    cairo_font_face_t *face = cairo_ft_font_face_create_for_ft_face(free_type->face, 0);
    // Ties the FreeType objects to the life of the Cairo face. If this fails, the Cairo face is
    // destroyed first and `free_type` still frees its objects on return.
    if (cairo_font_face_set_user_data(face, &kFreeTypeKey, free_type.get(), end_free_type) !=
        CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        return nullptr;
    }
    free_type.release(); // the face ends it
    FontHandle font(new Font);
    font->face = face;
    font->options = cairo_font_options_create();
    cairo_font_options_set_antialias(font->options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(font->options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(font->options, CAIRO_HINT_METRICS_OFF);
    // Making a scaled font once shows here whether Cairo can use the face, so that a caller gets
    // null instead of a font that fails when drawing.
    const ScaledFont probe = scaled(*font, 10);
    if (cairo_scaled_font_status(probe.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    return font;
}

double text_width(const Font &font, const std::string &text, int size) {
    const ScaledFont scaled_font = scaled(font, size);
    cairo_text_extents_t extents;
    cairo_scaled_font_text_extents(scaled_font.get(), text.c_str(), &extents);
    // The advance, not the width of the ink: it counts the space around the glyphs and is 0 for an
    // empty text.
    return extents.x_advance;
}

TextWidth measured_in(const Font &font) {
    // Holds a reference to the font, not a copy.
    return [&font](const std::string &text, int size) { return text_width(font, text, size); };
}

Picture decorated(const Layout &layout, const Font &font) {
    const Surface surface = white_surface(layout.width, layout.height);
    const Context context(cairo_create(surface.get()));
    cairo_t *cr = context.get();
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, layout.line_width);
    // Butt caps end a stroke exactly at its end points, so a line covers no pixels beyond the
    // coordinates in the layout.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (const Line &line : layout.lines) {
        cairo_move_to(cr, line.x0, line.y0);
        cairo_line_to(cr, line.x1, line.y1);
    }
    cairo_stroke(cr);
    show_labels(cr, font, layout.font, layout.labels);

    Picture picture;
    picture.width = layout.width;
    picture.height = layout.height;
    picture.rgb.assign(static_cast<std::size_t>(layout.width) * layout.height * 3, 255);
    copy_rows(surface.get(), picture);
    // After copy_rows, which would overwrite the bar with the surface's white. Written as bytes,
    // the bar keeps the exact colours of jet_colour, without blended edges.
    fill_bar(picture, layout);
    return picture;
}

void draw_time(Picture &picture, const Layout &layout, const Font &font, const std::string &time) {
    // A layout without a time band leaves the picture as it is.
    if (layout.time_band <= 0 || picture.width <= 0) {
        return;
    }
    // The surface is as high as the band and starts white, so copying it wipes the previous time
    // as well. Its row 0 is the picture's row 0, which lets the label keep its layout coordinates.
    const Surface surface = white_surface(picture.width, layout.time_band);
    const Context context(cairo_create(surface.get()));
    cairo_set_source_rgb(context.get(), 0, 0, 0);
    Label label = layout.time;
    label.text = time;
    show_labels(context.get(), font, layout.font, {label});
    copy_rows(surface.get(), picture);
}
