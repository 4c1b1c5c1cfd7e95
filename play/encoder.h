#pragma once

// The movie: its target checked, a partial file made beside it, ffmpeg fed
// raw pictures by a thread of its own, the file checked once complete and
// only then renamed over the target. One picture as a PNG is written here,
// without ffmpeg.

#include "picture.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

enum class MovieKind { avi, mp4, png };

// What a movie's name asks for: H.264 in MP4 for a name ending in .mp4, in
// any case; else an AVI of MPEG-4, as Tecplot writes it.
MovieKind movie_kind(const std::string &movie);

// The first refusal of a speed or a picture size that the encoder of `kind`
// cannot take, as the line the user reads; empty when it takes them. Said
// before any frame is read, so only what the macro gives is known here.
std::string encoder_refusal(MovieKind kind, int width, int speed);

// Whether `name` is a program that a look-up in PATH finds, as the encoder
// looks for ffmpeg: so that a missing one is refused before any work.
bool program_on_path(const std::string &name);

// The partial movie, beside the file that a plain open of the movie's name
// would write (through symbolic links, which stay links). It owns that
// file: it is removed when this ends, unless it was renamed into place.
struct PartialMovie {
    std::string shown;   // the movie's name as given, as the user reads it
    std::string what;    // "animaci" or "obrazek", as the user reads it
    std::string target;  // the file that is replaced
    std::string partial; // the file written, beside it
    MovieKind kind = MovieKind::avi;
    bool completed = false;

    PartialMovie() = default;
    PartialMovie(const PartialMovie &) = delete;
    PartialMovie &operator=(const PartialMovie &) = delete;
    ~PartialMovie();
};

// Checks the target and creates the partial file empty, so that a movie
// that cannot be written is refused before anything is drawn. Refuses a
// target that is neither a regular file nor absent, and one that is the
// same file as one of `inputs` (the macro, the frames). Removes partial
// files beside the target that runs now gone have left. On a refusal,
// `refusal` holds the line the user reads and the result is null.
std::unique_ptr<PartialMovie> begin_movie(const std::string &shown, const std::string &what,
                                          MovieKind kind, const std::vector<std::string> &inputs,
                                          std::string &refusal);

// ffmpeg writing `movie` (avi or mp4). Its only child: ended and reaped
// when this is destroyed, whatever happened before.
struct Encoder;
struct EncoderDeleter {
    void operator()(Encoder *encoder) const;
};
using EncoderHandle = std::unique_ptr<Encoder, EncoderDeleter>;

// Starts ffmpeg for pictures of `width` x `height` at `speed` a second.
// Null, with `refusal` set, when it cannot be started. `movie` outlives the
// encoder. ffmpeg is killed when the thread that started it ends, so start
// it from one that outlives the movie (the main thread).
EncoderHandle start_encoder(PartialMovie &movie, int width, int height, int speed,
                            std::string &refusal);

// ffmpeg's process, for the tests that end it by hand.
pid_t encoder_pid(const Encoder &encoder);

// Makes `picture.yuv` from its RGB: YUV 4:2:0 (BT.601, limited range, each
// chroma sample the mean of its 2 x 2 pixels), which ffmpeg encodes without
// converting it. The thread that drew the picture makes it, so that the
// conversions run side by side, and half the bytes go through the pipe.
// With `changed`, only what the plot box covers is converted again where
// `picture.yuv` holds a picture of the same decoration already (every
// buffer the encoder hands back does).
void make_encodable(Picture &picture, const PlotView *changed = nullptr);

// Hands `picture` over to be written, waiting while one picture is still
// waiting; its `yuv` (make_encodable) is what is written. `picture.yuv`
// gets back a buffer of the same size that holds an earlier picture sent
// (or this one). False once writing has failed: the
// caller then stops and asks finish_movie why.
bool send_picture(Encoder &encoder, Picture &picture);

// Ends the movie: waits for every picture to be written and for ffmpeg to
// end, checks that the file holds every picture sent in parts that fill it
// exactly (ffmpeg ends with status 0 on a full disk), and renames it over
// the target with the old target's mode. Empty on success, else the line
// the user reads.
std::string finish_movie(Encoder &encoder);

// Writes `picture` as a PNG into `movie`'s partial file, checks it and
// renames it over the target. Empty on success, else the line the user
// reads.
std::string write_png(PartialMovie &movie, const Picture &picture);

// The pictures an AVI, MP4 or PNG file holds by its own structure, or -1
// when its parts do not fill it exactly (a file cut short).
long pictures_in(const std::string &path, MovieKind kind);
