// The movie made by the ranks of an MPI job. Rank r reads frames r, r +
// size, ... for the colour range and draws the same pictures; rank 0 hands
// every picture to the movie in order, its own as they are drawn and the
// others' as they come.
//
// Only a rank's main thread talks MPI, while threads of its own read and
// draw. Every wait of the main thread looks and sleeps by turns, so that a
// waiting rank takes no core and still sees a signal or the run's end at
// once. After each step the ranks agree on how it ended: the first refusal
// in order, said by rank 0, and any rank's signal end every rank alike.
//
// In the colour range's pass a rank that refuses a frame tells the
// others, which then read no frame after it. In the drawing each rank
// sends rank 0 its pictures in order; in place of the next one its
// refusal, when it has a frame that it cannot draw; and last DONE with the
// signal that stopped it (0 for none). Rank 0 sends each rank one END with
// the run's status: once the movie is written, or as soon as the run
// cannot go on (a refusal, the movie failing, a signal). A rank stops on
// END; rank 0 takes and drops whatever a rank still sends until its DONE.
// So every message is received, and no rank waits for one that never
// comes.

#include "ranks.h"

#include "steps.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sched.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum Tag : int { kFrameRefused = 1, kPicture, kRefusal, kDone, kEnd };

// Between two looks at what MPI has brought.
constexpr auto kPoll = std::chrono::milliseconds(1);

struct Job {
    int rank = 0;
    int size = 1;
};

void complete(std::vector<MPI_Request> &requests) {
    for (;;) {
        int done = 0;
        MPI_Testall(static_cast<int>(requests.size()), requests.data(), &done, MPI_STATUSES_IGNORE);
        if (done != 0) {
            return;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

void complete(MPI_Request &request) {
    std::vector<MPI_Request> one = {request};
    complete(one);
    request = MPI_REQUEST_NULL;
}

void send(const void *data, std::size_t bytes, int to, int tag) {
    MPI_Request request;
    MPI_Isend(data, static_cast<int>(bytes), MPI_BYTE, to, tag, MPI_COMM_WORLD, &request);
    complete(request);
}

// Whether a message from `source` with `tag` (or any: MPI_ANY_SOURCE,
// MPI_ANY_TAG) has come; `found` tells of the first.
bool arrived(int source, int tag, MPI_Status &found) {
    int flag = 0;
    MPI_Iprobe(source, tag, MPI_COMM_WORLD, &flag, &found);
    return flag != 0;
}

// Receives the message that `found` tells of into `bytes`.
void receive(const MPI_Status &found, std::vector<std::uint8_t> &bytes) {
    int count = 0;
    MPI_Get_count(&found, MPI_BYTE, &count);
    bytes.resize(static_cast<std::size_t>(count));
    MPI_Request request;
    MPI_Irecv(bytes.data(), count, MPI_BYTE, found.MPI_SOURCE, found.MPI_TAG, MPI_COMM_WORLD,
              &request);
    complete(request);
}

void broadcast(std::vector<int> &values, int root) {
    MPI_Request request;
    MPI_Ibcast(values.data(), static_cast<int>(values.size()), MPI_INT, root, MPI_COMM_WORLD,
               &request);
    complete(request);
}

void broadcast(std::string &text, int root) {
    std::vector<int> length = {static_cast<int>(text.size())};
    broadcast(length, root);
    text.resize(static_cast<std::size_t>(length[0]));
    MPI_Request request;
    MPI_Ibcast(text.data(), length[0], MPI_CHAR, root, MPI_COMM_WORLD, &request);
    complete(request);
}

constexpr long kNowhere = LONG_MAX;

// How a step ended on a rank, and once agreed, on all.
struct StepEnd {
    std::string refusal; // the first this rank met, or empty
    long place = 0;      // its place in the order the user reads refusals in
    int signal = 0;      // that stopped the rank, or 0
    ValueRange found;    // of the colour range
};

bool failed(const StepEnd &end) {
    return end.signal != 0 || !end.refusal.empty();
}

// Every rank's end of a step put together: the first refusal in order (of
// equal places, the lowest rank's), which the rank that met it tells all;
// the largest signal, so that a signal anywhere ends all; the range over
// all frames.
StepEnd agree(const Job &job, const StepEnd &mine) {
    struct {
        long place;
        int rank;
    } first_here{mine.refusal.empty() ? kNowhere : mine.place, job.rank}, first{};
    StepEnd all;
    std::vector<MPI_Request> requests(4);
    MPI_Iallreduce(&first_here, &first, 1, MPI_LONG_INT, MPI_MINLOC, MPI_COMM_WORLD, &requests[0]);
    MPI_Iallreduce(&mine.signal, &all.signal, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD, &requests[1]);
    MPI_Iallreduce(&mine.found.low, &all.found.low, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD,
                   &requests[2]);
    MPI_Iallreduce(&mine.found.high, &all.found.high, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD,
                   &requests[3]);
    complete(requests);
    if (first.place != kNowhere) {
        all.refusal = mine.refusal;
        all.place = first.place;
        broadcast(all.refusal, first.rank);
    }
    return all;
}

// The sum of every rank's `count`.
long total(long count) {
    long sum = 0;
    MPI_Request request;
    MPI_Iallreduce(&count, &sum, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD, &request);
    complete(request);
    return sum;
}

// The colour range's pass over this rank's share of the movie's frames
// (frame i of the movie is share[(i - rank) / size]). The ranks tell each
// other of the frame each refused, so that none reads on past it: no later
// frame can be the first refused.
RangePass share_range(const Job &job, const std::vector<std::string> &share,
                      const std::string &variable, unsigned threads, const std::atomic<int> &stop) {
    const long size = job.size;
    const long rank = job.rank;
    std::atomic<std::size_t> unneeded{share.size()};
    long heard = 0;
    const auto hear = [&](const MPI_Status &found) {
        long place = 0;
        MPI_Request request;
        MPI_Irecv(&place, 1, MPI_LONG, found.MPI_SOURCE, kFrameRefused, MPI_COMM_WORLD, &request);
        complete(request);
        const std::size_t before =
            place > rank ? static_cast<std::size_t>((place - rank + size - 1) / size) : 0;
        unneeded.store(std::min(unneeded.load(), before));
        ++heard;
    };
    RangePass pass;
    std::atomic<bool> passed{false};
    const auto pass_share = [&] {
        pass = colour_range(share, variable, threads, kKeepBudget, stop, &unneeded);
        passed.store(true);
    };
    std::thread reading;
    try {
        reading = std::thread(pass_share);
    } catch (const std::system_error &) {
        pass_share();
    }
    MPI_Status found;
    while (!passed.load()) {
        if (arrived(MPI_ANY_SOURCE, kFrameRefused, found)) {
            hear(found);
        } else {
            std::this_thread::sleep_for(kPoll);
        }
    }
    if (reading.joinable()) {
        reading.join();
    }
    const bool refused = !pass.refusal.empty();
    const long place = rank + static_cast<long>(pass.refused) * size;
    if (refused) {
        std::vector<MPI_Request> told;
        for (int r = 0; r < job.size; ++r) {
            if (r != job.rank) {
                told.emplace_back();
                MPI_Isend(&place, 1, MPI_LONG, r, kFrameRefused, MPI_COMM_WORLD, &told.back());
            }
        }
        complete(told);
    }
    // Every rank hears every other's word before the pass ends, so that
    // none is left over for the drawing.
    const long to_hear = total(refused ? 1 : 0) - (refused ? 1 : 0);
    while (heard < to_hear) {
        if (arrived(MPI_ANY_SOURCE, kFrameRefused, found)) {
            hear(found);
        } else {
            std::this_thread::sleep_for(kPoll);
        }
    }
    return pass;
}

// The run's end on this rank: rank 0 says why; the status.
int ended(const Job &job, const StepEnd &end) {
    if (end.signal != 0) {
        if (job.rank == 0) {
            say("prehravani preruseno");
        }
        return 128 + end.signal;
    }
    if (!end.refusal.empty()) {
        if (job.rank == 0) {
            say(end.refusal);
        }
        return 1;
    }
    return 0;
}

unsigned cores_here() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
    return 1;
}

// Ranks on this machine, as the launcher tells each.
unsigned ranks_here() {
    for (const char *name : {"OMPI_COMM_WORLD_LOCAL_SIZE", "MPI_LOCALNRANKS"}) {
        if (const char *value = std::getenv(name); value != nullptr && std::atoi(value) > 0) {
            return static_cast<unsigned>(std::atoi(value));
        }
    }
    return 1;
}

// A rank's threads: as asked, else its share of the machine's cores, and
// no more than the cores the launcher lets it run on.
unsigned rank_threads(const RankRun &run) {
    if (run.threads > 0) {
        return run.threads;
    }
    const unsigned machine = static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    return std::max(1u, std::min(machine / ranks_here(), cores_here()));
}

// --picture on rank 0, as one machine draws it: the others only wait, so
// it takes all the cores it may run on.
int draw_one_picture(const RankRun &run, const std::atomic<int> &stop) {
    const Job alone;
    const unsigned threads = run.threads > 0 ? run.threads : cores_here();
    return ended(alone, {write_one_picture(run.macro, *run.picture, run.picture_file, threads,
                                           run.show_time, stop),
                         0,
                         stop.load(),
                         {}});
}

int picture_as_rank(const Job &job, const RankRun &run, const std::atomic<int> &stop) {
    std::vector<int> status = {0};
    if (job.rank == 0) {
        status[0] = draw_one_picture(run, stop);
    }
    broadcast(status, 0);
    return status[0];
}

// A rank's pictures as the encoder takes them (Picture::yuv), handed over
// one at a time from the threads that draw them to the rank's main thread:
// that is all rank 0 needs of a picture, and half the bytes of its RGB.
struct Handover {
    std::mutex lock;
    std::condition_variable changed;
    bool full = false; // `yuv` waits to be taken; else it is a buffer for the next
    std::vector<std::uint8_t> yuv;
    bool drawn = false;       // the drawing has ended
    std::string refusal;      // its refusal
    std::atomic<int> halt{0}; // stops the drawing
};

void halt(Handover &h) {
    std::lock_guard<std::mutex> held(h.lock);
    h.halt.store(1);
    h.changed.notify_all();
}

void drawing_ended(Handover &h, const std::string &refusal) {
    std::lock_guard<std::mutex> held(h.lock);
    h.drawn = true;
    h.refusal = refusal;
    h.changed.notify_all();
}

// Draws plan.pictures in threads of their own, handing them over in order.
std::thread start_drawing(const DrawPlan &plan, Handover &h) {
    const auto hand_over = [&h](std::size_t, Picture &picture) {
        std::unique_lock<std::mutex> held(h.lock);
        h.changed.wait(held, [&h] { return !h.full || h.halt.load() != 0; });
        if (h.halt.load() != 0) {
            return false;
        }
        std::swap(h.yuv, picture.yuv);
        h.full = true;
        h.changed.notify_all();
        return true;
    };
    try {
        return std::thread(
            [&plan, &h, hand_over] { drawing_ended(h, draw_pictures(plan, hand_over, h.halt)); });
    } catch (const std::system_error &) {
        drawing_ended(h, "nepodarilo se spustit vlakno, ktere kresli obrazky");
        return {};
    }
}

void stop_drawing(Handover &h, std::thread &drawer) {
    halt(h);
    if (drawer.joinable()) {
        drawer.join();
    }
}

// Takes the picture handed over into `into`, whose buffer goes back for
// the next; false when none waits.
bool take(Handover &h, Picture &into) {
    if (!h.full) {
        return false;
    }
    std::swap(into.yuv, h.yuv);
    h.full = false;
    h.changed.notify_all();
    return true;
}

// Waits for END from rank 0 where `end` does not hold its status yet.
void wait_for_end(std::vector<std::uint8_t> &end) {
    MPI_Status found;
    while (end.empty() && !arrived(0, kEnd, found)) {
        std::this_thread::sleep_for(kPoll);
    }
    if (end.empty()) {
        receive(found, end);
    }
}

// A rank but 0: draws its pictures and sends them to rank 0, until they are
// all sent or the run ends. The run's status, as rank 0 tells it.
int send_pictures(const DrawPlan &plan, const std::atomic<int> &stop) {
    Handover h;
    std::thread drawer = start_drawing(plan, h);
    Picture sent;
    MPI_Request sending = MPI_REQUEST_NULL;
    std::vector<std::uint8_t> end; // END's status, once it came
    for (;;) {
        MPI_Status found;
        if (end.empty() && arrived(0, kEnd, found)) {
            receive(found, end);
        }
        if (!end.empty() || stop.load() != 0) {
            halt(h);
        }
        // A picture on its way is sent whole: rank 0 takes or drops it.
        if (sending != MPI_REQUEST_NULL) {
            int done = 0;
            MPI_Test(&sending, &done, MPI_STATUS_IGNORE);
            if (done == 0) {
                std::this_thread::sleep_for(kPoll);
                continue;
            }
        }
        if (h.halt.load() != 0) {
            break;
        }
        std::unique_lock<std::mutex> held(h.lock);
        if (take(h, sent)) {
            held.unlock();
            MPI_Isend(sent.yuv.data(), static_cast<int>(sent.yuv.size()), MPI_BYTE, 0, kPicture,
                      MPI_COMM_WORLD, &sending);
        } else if (h.drawn) {
            break;
        } else {
            h.changed.wait_for(held, kPoll);
        }
    }
    stop_drawing(h, drawer);
    if (!h.refusal.empty()) {
        send(h.refusal.data(), h.refusal.size(), 0, kRefusal);
    }
    const std::uint8_t signal = static_cast<std::uint8_t>(stop.load());
    send(&signal, 1, 0, kDone);
    wait_for_end(end);
    return end[0];
}

std::string ended_early(int rank) {
    return "proces MPI " + std::to_string(rank) + " skoncil driv, nez poslal vsechny obrazky";
}

// Rank 0's next own picture into `into`, or why there is none.
StepEnd take_own(Handover &h, Picture &into, const std::atomic<int> &stop) {
    std::unique_lock<std::mutex> held(h.lock);
    for (;;) {
        if (stop.load() != 0) {
            return {{}, 0, stop.load(), {}};
        }
        if (take(h, into)) {
            return {};
        }
        if (h.drawn) {
            return {h.refusal.empty() ? ended_early(0) : h.refusal, 0, 0, {}};
        }
        h.changed.wait_for(held, kPoll);
    }
}

// The next picture from rank `owner` into `into`, or why there is none.
// `done` notes a rank that has said it is done.
StepEnd take_from(int owner, Picture &into, std::vector<bool> &done, const std::atomic<int> &stop) {
    MPI_Status found;
    while (!arrived(owner, MPI_ANY_TAG, found)) {
        if (stop.load() != 0) {
            return {{}, 0, stop.load(), {}};
        }
        std::this_thread::sleep_for(kPoll);
    }
    if (found.MPI_TAG == kPicture) {
        receive(found, into.yuv);
        return {};
    }
    std::vector<std::uint8_t> bytes;
    receive(found, bytes);
    if (found.MPI_TAG == kRefusal) {
        return {std::string(bytes.begin(), bytes.end()), 0, 0, {}};
    }
    done[static_cast<std::size_t>(owner)] = true;
    if (bytes.at(0) != 0) {
        return {{}, 0, bytes[0], {}};
    }
    return {ended_early(owner), 0, 0, {}};
}

// Every picture of the movie to the encoder in order, until one cannot be.
StepEnd take_pictures(const Job &job, const DrawPlan &plan, Handover &h, MovieSink &sink,
                      std::vector<bool> &done, const std::atomic<int> &stop) {
    Picture own;
    Picture received;
    for (std::size_t k = 0; k < plan.frames.size(); ++k) {
        const int owner = static_cast<int>(k % static_cast<std::size_t>(job.size));
        Picture &next = owner == 0 ? own : received;
        const StepEnd taken =
            owner == 0 ? take_own(h, own, stop) : take_from(owner, received, done, stop);
        if (failed(taken)) {
            return taken;
        }
        // A failed write is told by finish_movie.
        if (!deliver_to_movie(sink, next)) {
            return {};
        }
    }
    return {};
}

// Tells every other rank the run's `status`, and takes whatever they still
// send until each is done.
void end_ranks(const Job &job, int status, std::vector<bool> &done) {
    const std::uint8_t byte = static_cast<std::uint8_t>(status);
    std::vector<MPI_Request> ends;
    for (int r = 1; r < job.size; ++r) {
        ends.emplace_back();
        MPI_Isend(&byte, 1, MPI_BYTE, r, kEnd, MPI_COMM_WORLD, &ends.back());
    }
    std::vector<std::uint8_t> dropped;
    while (std::count(done.begin() + 1, done.end(), false) > 0) {
        MPI_Status found;
        if (arrived(MPI_ANY_SOURCE, MPI_ANY_TAG, found)) {
            receive(found, dropped);
            if (found.MPI_TAG == kDone) {
                done[static_cast<std::size_t>(found.MPI_SOURCE)] = true;
            }
        } else {
            std::this_thread::sleep_for(kPoll);
        }
    }
    complete(ends);
}

// Rank 0 once every rank has its plan: the movie made of all pictures.
// The movie and the encoder are gone, and the end said, before any other
// rank is told: so a signal's kill that follows finds nothing left.
int make_movie(const Job &job, const Prepared &p, const DrawPlan &plan,
               std::unique_ptr<PartialMovie> &movie, EncoderHandle &encoder,
               const std::atomic<int> &stop) {
    Handover h;
    std::thread drawer = start_drawing(plan, h);
    std::vector<bool> done(static_cast<std::size_t>(job.size), false);
    MovieSink sink{*encoder, start_progress(static_cast<int>(plan.frames.size()))};
    StepEnd end = take_pictures(job, plan, h, sink, done, stop);
    halt(h);
    end.signal = std::max(end.signal, stop.load());
    if (!failed(end)) {
        end.refusal = finish_movie(*encoder);
    }
    encoder.reset();
    movie.reset();
    end.signal = std::max(end.signal, stop.load());
    const int status = ended(job, end);
    if (status == 0) {
        say(p.macro.movie);
    }
    end_ranks(job, status, done);
    stop_drawing(h, drawer);
    return status;
}

int movie_as_rank(const Job &job, const RankRun &run, const std::atomic<int> &stop) {
    // Rank 0 reads and checks the macro and begins the movie before any
    // frame is read, so that a movie that cannot be written is refused at
    // once; the others play the macro it read.
    std::string text;
    Prepared p;
    p.show_time = run.show_time;
    std::unique_ptr<PartialMovie> movie;
    StepEnd mine;
    if (job.rank == 0) {
        mine.refusal = read_macro_text(run.macro, text);
        if (mine.refusal.empty()) {
            mine.refusal = prepare(run.macro, text, false, p);
        }
        if (mine.refusal.empty()) {
            movie = begin_movie(p.macro.movie, "animaci", p.kind, p.inputs, mine.refusal);
        }
    }
    mine.signal = stop.load();
    StepEnd step = agree(job, mine);
    if (failed(step)) {
        return ended(job, step);
    }
    broadcast(text, 0);
    // The movie's own checks are rank 0's, which alone writes it: the other
    // ranks' machines need no ffmpeg.
    mine = {};
    if (job.rank != 0) {
        mine.refusal = prepare(run.macro, text, true, p);
    }
    mine.signal = stop.load();
    step = agree(job, mine);
    if (failed(step)) {
        return ended(job, step);
    }

    const std::size_t frames = p.frames.size();
    const std::size_t size = static_cast<std::size_t>(job.size);
    const std::size_t rank = static_cast<std::size_t>(job.rank);
    std::vector<std::string> share;
    for (std::size_t i = rank; i < frames; i += size) {
        share.push_back(p.frames[i]);
    }
    const unsigned threads = rank_threads(run);
    if (job.rank == 0) {
        say_range_pass(frames);
    }
    RangePass pass = share_range(job, share, p.macro.variable, threads, stop);
    mine = {pass.refusal, static_cast<long>(rank + pass.refused * size), stop.load(), pass.found};
    step = agree(job, mine);
    if (failed(step)) {
        return ended(job, step);
    }

    DrawPlan plan;
    Layout layout;
    mine = {plan_on_range(p, step.found, plan, layout), 0, 0, {}};
    // Rank 0 takes the others' pictures as of its own size.
    std::vector<int> shape = {layout.width, layout.height};
    broadcast(shape, 0);
    if (mine.refusal.empty() && (shape[0] != layout.width || shape[1] != layout.height)) {
        mine.refusal = "obrazky procesu MPI by mely ruzne rozmery; maji vsechny stroje stejne "
                       "pismo " +
                       std::string(kFontFile) + "?";
    }
    EncoderHandle encoder;
    if (mine.refusal.empty() && job.rank == 0) {
        encoder = start_encoder(*movie, layout.width, layout.height, p.macro.speed, mine.refusal);
    }
    mine.signal = stop.load();
    step = agree(job, mine);
    if (failed(step)) {
        return ended(job, step);
    }

    plan.kept.resize(frames);
    for (std::size_t j = 0; j < pass.kept.size(); ++j) {
        plan.kept[rank + j * size] = std::move(pass.kept[j]);
    }
    plan.threads = threads;
    plan.finish = encodable_finish(p, plan);
    for (std::size_t k = rank; k < frames; k += size) {
        plan.pictures.push_back(k);
    }
    if (job.rank != 0) {
        return send_pictures(plan, stop);
    }
    return make_movie(job, p, plan, movie, encoder, stop);
}

} // namespace

// LeakSanitizer asks this at the end of a build checked for leaks. OpenMPI
// leaves behind memory of its own, which would be reported on every rank
// (and its components are unloaded by then, so that no suppression can
// name them): a rank is not checked. The player is checked without MPI.
extern "C" int __lsan_is_turned_off() {
    return started_as_rank() ? 1 : 0;
}

int play_as_rank(int &argc, char **&argv, const RankRun &run, const std::atomic<int> &stop) {
    // Only the main thread talks MPI.
    int provided = MPI_THREAD_SINGLE;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    Job job;
    MPI_Comm_rank(MPI_COMM_WORLD, &job.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &job.size);
    int status = 1;
    if (provided < MPI_THREAD_FUNNELED) {
        if (job.rank == 0) {
            say("MPI teto instalace neumi procesy s vlakny (MPI_THREAD_FUNNELED)");
        }
    } else if (run.picture) {
        status = picture_as_rank(job, run, stop);
    } else {
        status = movie_as_rank(job, run, stop);
    }
    MPI_Finalize();
    return status;
}
