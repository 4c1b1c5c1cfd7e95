# Drawing in several processes on one machine: each is forked from the
# player once ParaView is loaded (so that it starts at once), draws every
# N-th picture and hands them back through a pipe, in order.

import json
import os
import signal

from klipro_frames import FrameReader, read_exactly, widen_pipe
from klipro_macro import AlreadySaid, Refusal
from klipro_movie import say


class Drawer:
    """A drawing process: it takes the colour range from `colours` and puts
    its pictures on `pictures`."""

    def __init__(self, pid, colours, pictures):
        self.pid, self.colours, self.pictures, self.status = pid, colours, pictures, None

    def wait(self):
        if self.status is None:
            self.status = os.waitstatus_to_exitcode(os.waitpid(self.pid, 0)[1])
        return self.status

    def stop(self):
        if not self.colours.closed:
            self.colours.close()  # told nothing, it ends at once
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.wait()
        self.pictures.close()


def start_drawers(run, jobs, draw_pictures):
    """`jobs` drawing processes, each running draw_pictures(share, colours,
    reader) for its share of the zones once the colour range comes."""
    drawers = []
    for index in range(jobs):
        colours_out, colours_in = os.pipe()
        pictures_out, pictures_in = os.pipe()
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                # Only its own ends: another drawer's open in here would keep
                # that one from seeing the end of its colours.
                for drawer in drawers:
                    drawer.colours.close()
                    drawer.pictures.close()
                os.close(colours_in)
                os.close(pictures_out)
                draw(run, run.zones[index::jobs], os.fdopen(colours_out, "rb"), os.fdopen(pictures_in, "wb"),
                     draw_pictures)
                status = 0
            except AlreadySaid:
                pass
            except Refusal as refusal:
                say(refusal)
            except BaseException:
                pass
            finally:
                os._exit(status)
        os.close(colours_out)
        os.close(pictures_in)
        pictures = os.fdopen(pictures_out, "rb")
        widen_pipe(pictures)
        drawers.append(Drawer(pid, os.fdopen(colours_in, "wb"), pictures))
    return drawers


def draw(run, share, colours, pictures, draw_pictures):
    """A drawing process: the pictures of `share`, once the colour range
    comes."""
    reader = FrameReader(run.reader, run.macro.variable)
    try:
        # While the colour range is found: the drawing loaded, the first
        # frame read.
        if share:
            reader.ask(share[0])
        import klipro_draw  # noqa: F401

        order = colours.readline()
        if order:  # else the movie was refused
            for picture in draw_pictures(tuple(json.loads(order)), share, reader):
                pictures.write(picture)
            pictures.flush()
    finally:
        reader.close()


def relayed(drawers, colours, picture_size, total):
    """The drawing processes' pictures, in order: the k-th comes from drawer
    k mod N."""
    order = (json.dumps(colours) + "\n").encode()
    for drawer in drawers:
        drawer.colours.write(order)
        drawer.colours.close()
    for k in range(total):
        picture = read_exactly(drawers[k % len(drawers)].pictures, picture_size)
        if picture is None:
            raise AlreadySaid()  # the drawing process said why
        yield picture
    for drawer in drawers:
        if drawer.wait() != 0:
            raise AlreadySaid()
