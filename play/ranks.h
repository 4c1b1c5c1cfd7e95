#pragma once

// A movie made by the ranks of an MPI job, on as many machines as the
// launcher gives: every rank reads its share of the frames for the colour
// range and draws its share of the pictures, and rank 0 writes the movie.
// One machine pays nothing for it: MPI is started only in a process that
// mpiexec or srun started as one of several ranks.

#include <atomic>
#include <optional>
#include <string>

// Whether this process is one of several ranks of a job, by the
// environment that mpiexec and srun give their processes.
bool started_as_rank();

// This process's rank by that environment (0 outside a job), so that only
// rank 0 speaks even before MPI starts.
int rank_in_environment();

struct RankRun {
    std::string macro;           // absolute
    std::optional<long> picture; // --picture K: rank 0 draws it, the others wait
    std::string picture_file;    // absolute
    unsigned threads = 0;        // a rank's; 0: the cores it shares with the ranks beside it
    bool show_time = false;      // --label
};

// The whole run as one rank; the exit status. `stop` is the signal that
// ends the run, or 0.
int play_as_rank(int &argc, char **&argv, const RankRun &run, const std::atomic<int> &stop);
