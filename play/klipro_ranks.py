# Drawing under MPI: every rank reads its share of the frames for the colour
# range and draws its share of the pictures; they travel to rank 0, which
# writes the movie. Only rank 0 speaks.

import sys

from klipro_frames import FrameReader, colour_range
from klipro_macro import AlreadySaid, Refusal
from klipro_movie import begin_movie, write_movie
from klipro_sizing import cores
from klipro_steps import drawn_pictures, picture_plan, prepare, read_checked_macro


def play_ranks(macro_path, env, picture=None, play_picture=None):
    """The whole run on this rank. One picture (`picture`: its number and
    file) takes one process: rank 0 draws it with play_picture, and the
    others wait for it at MPI's end."""
    from mpi4py import MPI

    comm = MPI.COMM_WORLD
    rank = comm.Get_rank()
    if picture is not None:
        if rank == 0:
            play_picture(macro_path, *picture, env)
        return
    # The macro as rank 0 reads it, so that every rank plays the same one,
    # and the movie begun there before any rank draws.
    macro = refusal = names = None
    if rank == 0:
        try:
            macro = read_checked_macro(macro_path)
            names = begin_movie(macro.movie, env["KLIPRO_PLAY_WORK"])
        except Refusal as r:
            refusal = str(r)
    macro, refusal = comm.bcast((macro, refusal), root=0)
    if refusal is not None:
        raise Refusal(refusal) if rank == 0 else AlreadySaid()
    run = prepare(macro, env)
    try:
        draw_ranks(comm, run, names, env)
    except Refusal:
        # A refusal comes to every rank alike: only rank 0 says it.
        if rank != 0:
            raise AlreadySaid()
        raise


def draw_ranks(comm, run, names, env):
    """Every rank's part once the macro is known: its share of the colour
    range, then its share of the pictures; rank 0 writes them."""
    rank, size = comm.Get_rank(), comm.Get_size()
    share = list(range(rank, len(run.zones), size))
    local = int(env.get("OMPI_COMM_WORLD_LOCAL_SIZE") or env.get("MPI_LOCALNRANKS") or 1)
    threads = max(1, cores() // local)  # the cores shared by the ranks on this machine
    found, fault = colour_range(run.reader, run.macro.variable, [run.zones[k] for k in share], threads)
    if fault is not None:
        fault = (share[fault[0]], fault[1])
    results = comm.allgather((found, fault))
    faults = [f for _, f in results if f is not None]
    if faults:
        raise Refusal(min(faults)[1])
    found = (min(f[0] for f, _ in results), max(f[1] for f, _ in results))
    colours, plan = picture_plan(run, found)

    reader = FrameReader(run.reader, run.macro.variable)
    try:
        own = drawn_pictures(run, colours, plan, [run.zones[k] for k in share], reader)
        if rank == 0:
            pictures = gathered(comm, own, plan, len(run.zones))
            write_movie(names, plan.width, plan.height, run.macro.speed, pictures, len(run.zones))
        else:
            pending = []
            for picture in own:
                # Two pictures on the way at most: rank 0 takes them in order.
                picture = picture.copy()  # the scene draws the next one over it
                pending.append((comm.Isend(picture, dest=0, tag=0), picture))
                while len(pending) > 2:
                    pending.pop(0)[0].Wait()
            for request, _ in pending:
                request.Wait()
    finally:
        reader.close()


def gathered(comm, own, plan, total):
    """All ranks' pictures in order: this one's (rank 0 draws every size-th)
    as it draws them, the others' from MPI."""
    import numpy

    size = comm.Get_size()
    received = numpy.empty(plan.width * plan.height * 3, dtype=numpy.uint8)
    for k in range(total):
        if k % size == 0:
            yield next(own)
        else:
            comm.Recv(received, source=k % size, tag=0)
            yield received


def finish_mpi():
    """MPI's end, which waits for every rank: no rank's process ends before
    the others are done, so mpiexec never takes one rank's ending for the
    end of the job while the others still clean up."""
    mpi = sys.modules.get("mpi4py.MPI")
    if mpi is not None and not mpi.Is_finalized():
        mpi.Finalize()
