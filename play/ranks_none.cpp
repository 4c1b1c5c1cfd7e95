// A player built without MPI's development files: started as one of
// several ranks, it refuses rather than make the whole movie in each.

#include "ranks.h"

#include "progress.h"

int play_as_rank(int &, char **&, const RankRun &, const std::atomic<int> &) {
    if (rank_in_environment() == 0) {
        say("klipro-play je sestaven bez MPI: spustte ho bez mpiexec, nebo ho sestavte s balickem "
            "libopenmpi-dev");
    }
    return 1;
}
