# The player reads back what klipro writes: klipro's real macros for several
# argument sets, and the same macros edited as editors and hands edit them.
# Without ParaView; KLIPRO_BINARY names the built klipro.

import os
import shutil
import subprocess
import tempfile
import unittest

from klipro_macro import Macro, Refusal, parse_macro

KLIPRO = os.environ.get("KLIPRO_BINARY")
FRAME = 'VARIABLES = "x" "y"\nZONE N=2, E=0\n-1.5 -2 0 0 0 0 0\n2.25 3 0 0 0 0 0\n'


@unittest.skipIf(not KLIPRO, "KLIPRO_BINARY is not set")
class MacroTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="klipro-macro-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def klipro(self, *args):
        """The macro klipro writes for `args`, in a directory with frames
        go-2 to go12."""
        for n in range(-2, 13):
            with open(os.path.join(self.dir, "go%d" % n), "w") as f:
                f.write(FRAME)
        subprocess.run([KLIPRO] + list(args), cwd=self.dir, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.dir, "klipro.mcr"), encoding="utf-8") as f:
            return f.read()

    def test_klipros_macros_read_back(self):
        d = self.dir
        cases = [
            # arguments, frames, variable, width, speed, movie, first and last zone
            (["go", "1", "3", "anim.avi", "3", "10", "650"], ["go1", "go2", "go3"], "v2", 650, 10, "anim.avi", 1, 3),
            (["go", "1", "1", "m.avi", "1", "25", "1920"], ["go1"], "hustota", 1920, 25, "m.avi", 1, 1),
            (["go", "1", "12", "a b.avi", "5", "7", "401"], ["go%d" % n for n in range(1, 13)], "mach", 401, 7, "a b.avi", 1, 12),
            (["./go", "1", "2", "x.avi", "4", "1", "200"], ["go1", "go2"], "tlak", 200, 1, "x.avi", 1, 2),
        ]
        for args, frames, variable, width, speed, movie, first, last in cases:
            with self.subTest(args=args):
                text = self.klipro(*args)
                zones_named = ["%s/%s" % (d, f) for f in frames]
                macro = parse_macro(text, "klipro.mcr")
                self.assertEqual(
                    macro,
                    Macro(zones_named, variable, (-1.5, 2.25), (-2.0, 3.0), width, speed, "%s/%s" % (d, movie), 1, len(frames)),
                )
                self.assertEqual(macro.zones(), zones_named)

    def test_what_klipro_writes_but_cannot_be_played(self):
        # klipro takes these; the player says why it cannot play them. Zones
        # are frame numbers, and the data set holds zones 1 to N only.
        cases = [
            (["go", "1", "3", "m.avi", "3", "-10", "650"], "pocet snimku za vterinu -10 neni kladny"),
            (["go", "1", "3", "m.avi", "3", "10", "-650"], "sirka obrazu -650 neni kladna"),
            (["go", "3", "1", "m.avi", "3", "10", "650"], "prvni snimek (zona 3) je za poslednim (zona 1)"),
            (["go", "5", "8", "m.avi", "3", "10", "650"], "zony 5 az 8 nejsou mezi 1 a 4 (pocet souboru v makru)"),
            (["go", "-2", "1", "m.avi", "3", "10", "650"], "zony -2 az 1 nejsou mezi 1 a 4 (pocet souboru v makru)"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                with self.assertRaises(Refusal) as refused:
                    parse_macro(self.klipro(*args), "klipro.mcr")
                self.assertEqual(str(refused.exception), message)

    def test_edited_macros_are_refused_with_the_reason(self):
        text = self.klipro("go", "1", "3", "anim.avi", "3", "10", "650")
        crlf = "soubor klipro.mcr ma konce radku CRLF; klipro pise jen LF (prevedte ho napriklad prikazem dos2unix)"

        def stripped(n):
            return "radku %d souboru klipro.mcr chybi mezery na konci, ktere tam klipro pise (odstranil je editor?)" % n

        def shape(n, expected):
            return "radek %d souboru klipro.mcr neni ve tvaru, ktery zapisuje klipro: ocekava se [%s]" % (n, expected)

        cases = [
            ("CRLF line ends", text.replace("\n", "\r\n"), crlf),
            ("trailing blanks stripped", "\n".join(line.rstrip(" ") for line in text.split("\n")), stripped(9)),
            ("trailing blanks stripped below line 9", text.replace("EXPORTFORMAT = AVI  ", "EXPORTFORMAT = AVI"), stripped(31)),
            ("one blank stripped", text.replace("$!ANIMATEZONES \n", "$!ANIMATEZONES\n"), stripped(35)),
            ("a blank added", text.replace("SKIP = 1\n", "SKIP = 1 \n"), "radek 38 souboru klipro.mcr ma na konci mezery navic"),
            ("a command added", text.replace("$!Quit", '$!SYSTEM "rm -rf ~"\n$!Quit'), shape(40, "$!Quit")),
            ("a keyword changed", text.replace("SHOWMESH = NO", "SHOWMESH = YES"), shape(11, "$!FIELDLAYERS SHOWMESH = NO")),
            ("a number that is none", text.replace("VAR = 5", "VAR = five"), shape(13, "$!GLOBALCONTOUR 1  VAR = CELE_CISLO")),
            ("a range that is none", text.replace("RANGEMIN = -1.5", "RANGEMIN = x"), shape(27, "$!TWODAXIS XDETAIL{RANGEMIN = CISLO}")),
            ("a quote in a name", text.replace("go2", 'go"2'), shape(2, "$!READDATASET  '\"SNIMEK\" ...'")),
            ("a line more", text + "\n$!Quit", "radek 41 souboru klipro.mcr je navic: klipro za radek $!Quit nic nepise"),
            ("cut short", text[: text.index("  SKIP")], "v souboru klipro.mcr chybi radek 38"),
            ("an empty x range", text.replace("RANGEMAX = 2.250000", "RANGEMAX = -1.500000"), "rozsah osy x od -1.500000 do -1.500000 je prazdny"),
            ("a variable out of range", text.replace("VAR = 5", "VAR = 2"), "promenna 2 neni 3 az 7 (hustota az mach)"),
        ]
        for name, edited, message in cases:
            with self.subTest(name):
                with self.assertRaises(Refusal) as refused:
                    parse_macro(edited, "klipro.mcr")
                self.assertEqual(str(refused.exception), message)

    def test_a_final_line_feed_is_allowed(self):
        text = self.klipro("go", "1", "3", "anim.avi", "3", "10", "650")
        self.assertEqual(parse_macro(text + "\n", "m"), parse_macro(text, "m"))


if __name__ == "__main__":
    unittest.main()
