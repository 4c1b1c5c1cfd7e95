// Whether this process is a rank of an MPI job, told by the environment
// its launcher gives it: read before MPI starts, and in a player built
// without MPI too.

#include "ranks.h"

#include <cstdlib>

bool started_as_rank() {
    // SLURM_STEP_NUM_TASKS, not SLURM_NTASKS: a batch script's own commands
    // see the job's task count too, and are no ranks of srun's.
    for (const char *size :
         {"OMPI_COMM_WORLD_SIZE", "PMIX_SIZE", "PMI_SIZE", "SLURM_STEP_NUM_TASKS"}) {
        const char *value = std::getenv(size);
        if (value != nullptr && std::atoi(value) > 1) {
            return true;
        }
    }
    return false;
}

int rank_in_environment() {
    for (const char *rank : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK", "SLURM_PROCID"}) {
        if (const char *value = std::getenv(rank)) {
            return std::atoi(value);
        }
    }
    return 0;
}
