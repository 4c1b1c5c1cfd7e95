/*
 * Takes a macro from its text to pictures: prepare checks it and fills a Prepared, a pass over the
 * frames finds the range of values, plan_on_range turns both into a DrawPlan, and drawn pictures
 * go to a PNG or an encoder. A refusal travels as the line the user reads, and an empty one lets
 * the run go on. The order is fixed: plan_on_range needs the font that prepare loads, and the
 * Prepared must outlive a plan that draws the time.
 */
#include "steps.h"

std::string prepare(const std::string &macro_path, const std::string &text, bool png, Prepared &p) {
    std::string refusal = parse_macro(text, macro_path, p.macro);
    if (!refusal.empty()) {
        return refusal;
    }
    const Macro &m = p.macro;
    // With `png` set the macro's own movie kind does not count, so the even-width, encoder and
    // ffmpeg tests below are skipped: a width of 641 is refused for an MP4 but not for a PNG.
    p.kind = png ? MovieKind::png : movie_kind(m.movie);
    if (m.width > kMaxSide) {
        return "sirka obrazu " + std::to_string(m.width) +
               " je vetsi, nez umi zapsat MPEG-4 (nejvys " + std::to_string(kMaxSide) + " bodu)";
    }
    if (p.kind == MovieKind::mp4 && m.width % 2 != 0) {
        return "sirka obrazu " + std::to_string(m.width) +
               " je licha; MP4 (H.264) chce sudou sirku";
    }
    if (p.kind != MovieKind::png) {
        refusal = encoder_refusal(p.kind, m.width, m.speed);
        if (!refusal.empty()) {
            return refusal;
        }
        if (!program_on_path("ffmpeg")) {
            return "ffmpeg nebyl nalezen; nainstalujte balicek ffmpeg";
        }
    }
    p.font = load_font(kFontFile);
    if (!p.font) {
        return std::string("pismo ") + kFontFile +
               " se nepodarilo nacist; nainstalujte balicek fonts-dejavu-core";
    }
    p.frames = movie_frames(m);
    p.inputs = p.frames;
    p.inputs.push_back(macro_path);
    return {};
}

std::string read_and_prepare(const std::string &macro_path, bool png, Prepared &p) {
    std::string text;
    const std::string refusal = read_macro_text(macro_path, text);
    return refusal.empty() ? prepare(macro_path, text, png, p) : refusal;
}

std::string write_one_picture(const std::string &macro_path, long number, const std::string &png,
                              unsigned threads, bool show_time, const std::atomic<int> &stop) {
    Prepared p;
    p.show_time = show_time;
    std::string refusal = read_and_prepare(macro_path, true, p);
    if (!refusal.empty()) {
        return refusal;
    }
    // Pictures count from 1, the plan's indices from 0: of 30 frames, number 30 becomes index 29.
    // The test also keeps 0 from wrapping to a huge index in the cast below.
    if (number < 1 || number > static_cast<long>(p.frames.size())) {
        return "snimek " + std::to_string(number) + " neni v animaci (ta ma " +
               std::to_string(p.frames.size()) + " snimku)";
    }
    // Begun before the pass over the frames, so that an output that cannot be begun is refused
    // before the long work.
    std::unique_ptr<PartialMovie> picture_file =
        begin_movie(png, "obrazek", MovieKind::png, p.inputs, refusal);
    if (!picture_file) {
        return refusal;
    }
    RangePass pass = range_pass(p, threads, stop);
    if (!pass.refusal.empty() || stop.load() != 0) {
        return pass.refusal;
    }
    DrawPlan plan;
    Layout layout;
    refusal = plan_on_range(p, pass.found, plan, layout);
    if (!refusal.empty()) {
        return refusal;
    }
    plan.kept = std::move(pass.kept);
    plan.threads = threads;
    plan.pictures = {static_cast<std::size_t>(number - 1)};
    Picture drawn;
    refusal = draw_pictures(
        plan,
        [&](std::size_t, Picture &picture) {
            drawn = picture;
            return true;
        },
        stop);
    // A stop can leave `refusal` empty with nothing drawn, so both are tested before `drawn` is
    // written.
    if (refusal.empty() && stop.load() == 0) {
        refusal = write_png(*picture_file, drawn);
    }
    picture_file.reset();
    if (refusal.empty() && stop.load() == 0) {
        say(png);
    }
    return refusal;
}

RangePass range_pass(const Prepared &p, unsigned threads, const std::atomic<int> &stop) {
    say_range_pass(p.frames.size());
    return colour_range(p.frames, p.macro.variable, threads, kKeepBudget, stop);
}

void say_range_pass(std::size_t frames) {
    if (on_terminal()) {
        say("hledam rozsah barev v " + std::to_string(frames) + " snimcich");
    }
}

std::string plan_on_range(const Prepared &p, const ValueRange &found, DrawPlan &plan,
                          Layout &chosen) {
    const Macro &m = p.macro;
    const std::optional<ColourRange> colours = drawn_range(found.low, found.high);
    if (!colours) {
        return "promenna " + m.variable + " nema v souborech konecne hodnoty";
    }
    const TextWidth width_of = measured_in(*p.font);
    const bool time = p.show_time;
    // The layout is made only where room_for_plot agrees; otherwise `placed` stays empty and the
    // smallest width that would do is worked out for the message.
    const std::optional<Layout> placed =
        room_for_plot(m.width, m.x, m.y, m.variable, *colours, width_of, time)
            ? layout(m.width, m.x, m.y, m.variable, *colours, width_of, time)
            : std::nullopt;
    if (!placed) {
        const int smallest = smallest_width(m.x, m.y, m.variable, *colours, width_of, time);
        return "sirka obrazu " + std::to_string(m.width) + " je pro osy a legendu mala (nejmene " +
               (smallest > 0 ? std::to_string(smallest) : "vic nez " + std::to_string(kMaxSide)) +
               " bodu)";
    }
    chosen = *placed;
    plan.frames = p.frames;
    plan.variable = m.variable;
    plan.view = chosen.plot;
    plan.colours = make_jet_table(*colours);
    plan.decorated = decorated(chosen, *p.font);
    if (time) {
        // The label holds the font by plain pointer, which is why `p` must outlive the plan; the
        // layout is captured by value, so `chosen` need not.
        const Font *font = p.font.get();
        plan.label = [font, chosen](Picture &picture, const std::string &text) {
            draw_time(picture, chosen, *font, text);
        };
    }
    return {};
}

std::function<void(Picture &)> encodable_finish(const Prepared &p, const DrawPlan &plan) {
    if (p.show_time) {
        return [](Picture &picture) { make_encodable(picture); };
    }
    // Copied into the function, so that the address given to make_encodable does not depend on
    // `plan` still being there.
    const PlotView box = plan.view;
    return [box](Picture &picture) { make_encodable(picture, &box); };
}

bool deliver_to_movie(MovieSink &sink, Picture &picture) {
    if (!send_picture(sink.encoder, picture)) {
        return false;
    }
    picture_made(sink.progress);
    return true;
}
