/*
 * Draws a movie's pictures in parallel and delivers them in order. Each thread takes the next
 * number from a shared counter, draws that picture into its own buffer without the lock, then
 * waits until the shared turn reaches its number. Delivery happens under the lock, so the callback
 * need not be thread-safe. A refusal also waits for its turn, which makes the one reported the
 * first in order.
 */
#include "pipeline.h"

#include "pool.h"
#include "raster.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// What the threads share: whose turn it is to deliver, and whether the
// drawing ends early.
struct Turns {
    std::mutex lock;
    std::condition_variable changed;
    // Counts places in plan.pictures, not frames: with pictures {4}, turn 0 delivers frame 4.
    std::size_t next = 0; // of plan.pictures, to deliver next
    bool ended = false;
    std::string refusal;
};

// A signal handler cannot notify a condition variable, so waiting threads look at stop this often.
constexpr auto kSignalCheck = std::chrono::milliseconds(10);

void draw_share(const DrawPlan &plan, const Deliver &deliver, const std::atomic<int> &stop,
                std::atomic<std::size_t> &next_to_draw, Turns &turns) {
    Picture picture = plan.decorated;
    FrameArrays arrays;
    const Kernel kernel = reading_kernel();
    for (;;) {
        // Numbers are handed out in order, so whatever turn is awaited already belongs to some
        // thread.
        const std::size_t n = next_to_draw.fetch_add(1);
        if (n >= plan.pictures.size() || stop.load() != 0) {
            return;
        }
        const std::size_t index = plan.pictures[n];
        std::string refusal;
        if (const auto &kept = plan.kept[index]) {
            draw_frame({kept->mesh->coordinates, kept->mesh->nodes, kept->mesh->nodes_per_cell,
                        kept->values},
                       plan.view, plan.colours, picture);
            if (plan.label) {
                plan.label(picture, kept->time_label);
            }
        } else {
            ValueRange unused;
            refusal =
                read_frame_arrays(plan.frames[index], plan.variable, kernel, arrays, unused, stop);
            if (refusal.empty()) {
                draw_frame({arrays.coordinates, arrays.nodes, arrays.nodes_per_cell, arrays.values},
                           plan.view, plan.colours, picture);
                if (plan.label) {
                    plan.label(picture, arrays.time_label);
                }
            }
        }
        if (refusal.empty() && plan.finish) {
            plan.finish(picture);
        }
        std::unique_lock<std::mutex> held(turns.lock);
        while (turns.next != n && !turns.ended && stop.load() == 0) {
            turns.changed.wait_for(held, kSignalCheck);
        }
        if (turns.ended || stop.load() != 0) {
            return;
        }
        if (!refusal.empty() && stop.load() == 0) {
            turns.refusal = refusal;
        }
        // When deliver returns false the drawing ends with an empty refusal.
        if (!refusal.empty() || !deliver(index, picture)) {
            turns.ended = true;
            turns.changed.notify_all();
            return;
        }
        ++turns.next;
        // Waiters want different numbers; waking just one could wake the wrong thread.
        turns.changed.notify_all();
    }
}

} // namespace

std::string draw_pictures(const DrawPlan &plan, const Deliver &deliver,
                          const std::atomic<int> &stop) {
    std::atomic<std::size_t> next_to_draw{0};
    Turns turns;
    run_in_pool(plan.threads, plan.pictures.size(),
                [&] { draw_share(plan, deliver, stop, next_to_draw, turns); });
    return turns.refusal;
}
