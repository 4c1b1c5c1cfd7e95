#include "colour_range.h"

#include "pool.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

std::size_t bytes_of(const Mesh &mesh) {
    return mesh.coordinates.size() * sizeof(double) + mesh.nodes.size() * sizeof(std::int64_t);
}

bool same_mesh(const Mesh &mesh, const FrameArrays &arrays) {
    return mesh.nodes_per_cell == arrays.nodes_per_cell &&
           mesh.coordinates.size() == arrays.coordinates.size() &&
           mesh.nodes.size() == arrays.nodes.size() &&
           std::memcmp(mesh.coordinates.data(), arrays.coordinates.data(),
                       mesh.coordinates.size() * sizeof(double)) == 0 &&
           std::memcmp(mesh.nodes.data(), arrays.nodes.data(),
                       mesh.nodes.size() * sizeof(std::int64_t)) == 0;
}

// What the pass keeps, shared by its threads.
struct Keeper {
    std::mutex lock;
    std::size_t left;                 // of the budget
    std::shared_ptr<const Mesh> last; // the mesh kept last, which the next frames most likely share
};

// Keeps the frame in `arrays` where it fits, taking its arrays; they are
// left for the next frame otherwise.
std::shared_ptr<const KeptFrame> keep(Keeper &keeper, FrameArrays &arrays) {
    const std::size_t values = arrays.values.size() * sizeof(double);
    // A mesh is compared outside the lock: threads that end their frames
    // together need not wait for each other's comparison of a whole mesh.
    // Two of them may then keep the same new mesh twice, which only costs
    // room.
    std::shared_ptr<const Mesh> last;
    {
        std::lock_guard<std::mutex> held(keeper.lock);
        last = keeper.last;
    }
    const bool shared = last && same_mesh(*last, arrays);
    std::lock_guard<std::mutex> held(keeper.lock);
    auto kept = std::make_shared<KeptFrame>();
    if (shared) {
        if (values > keeper.left) {
            return nullptr;
        }
        kept->mesh = last;
    } else {
        Mesh mesh;
        mesh.nodes_per_cell = arrays.nodes_per_cell;
        const std::size_t mesh_bytes = (arrays.coordinates.size() + arrays.nodes.size()) * 8;
        if (values + mesh_bytes > keeper.left) {
            return nullptr;
        }
        mesh.coordinates = std::move(arrays.coordinates);
        mesh.nodes = std::move(arrays.nodes);
        keeper.left -= bytes_of(mesh);
        keeper.last = std::make_shared<const Mesh>(std::move(mesh));
        kept->mesh = keeper.last;
    }
    keeper.left -= values;
    kept->values = std::move(arrays.values);
    kept->time_label = arrays.time_label;
    return kept;
}

} // namespace

Kernel reading_kernel() {
    Kernel kernel = Kernel::portable;
    choose_kernel(kernel);
    return kernel;
}

std::string read_frame_arrays(const std::string &path, const std::string &variable, Kernel kernel,
                              FrameArrays &arrays, ValueRange &range,
                              const std::atomic<int> &stop) {
    const FrameResult result =
        read_streamed(path, variable, StreamSizes{}, kernel, range, &arrays, &stop);
    if (result.status != FrameStatus::ok) {
        return frame_message(path, result);
    }
    // A zone of points alone has nothing to draw.
    if (arrays.nodes.empty()) {
        return "soubor " + path + " neobsahuje zadne prvky; neni co kreslit";
    }
    return {};
}

RangePass colour_range(const std::vector<std::string> &frames, const std::string &variable,
                       unsigned threads, std::size_t budget, const std::atomic<int> &stop,
                       const std::atomic<std::size_t> *unneeded_from) {
    RangePass pass;
    pass.kept.resize(frames.size());
    std::vector<ValueRange> ranges(frames.size());
    std::vector<std::string> refusals(frames.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_refused{frames.size()};
    Keeper keeper;
    keeper.left = budget;
    const Kernel kernel = reading_kernel();
    const auto work = [&] {
        FrameArrays arrays;
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= frames.size() || i > first_refused.load() || stop.load() != 0 ||
                (unneeded_from != nullptr && i >= unneeded_from->load())) {
                return;
            }
            refusals[i] = read_frame_arrays(frames[i], variable, kernel, arrays, ranges[i], stop);
            if (!refusals[i].empty()) {
                std::size_t seen = first_refused.load();
                while (i < seen && !first_refused.compare_exchange_weak(seen, i)) {
                }
                continue;
            }
            pass.kept[i] = keep(keeper, arrays);
        }
    };
    run_in_pool(threads, frames.size(), work);
    pass.refused = first_refused.load();
    if (pass.refused < frames.size()) {
        pass.refusal = refusals[pass.refused];
        return pass;
    }
    for (const ValueRange &r : ranges) {
        pass.found.low = std::min(pass.found.low, r.low);
        pass.found.high = std::max(pass.found.high, r.high);
    }
    return pass;
}
