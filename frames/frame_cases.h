/*
 * Builds frames as text in memory: a table of small frames, each paired with the arrays or the
 * refusal it must give, and a generator of larger grids with two helpers that change one spot in a
 * text. The small texts are joined from shared names, points and a cell, so a case spells out only
 * what it varies and leaves the rest to the defaults of its types. Those shared strings are built
 * at run time in the order they stand, so they must stay above the table that copies them. Every
 * source that includes the header gets its own copy of the constants.
 */
#pragma once

// Frames as users' solvers write them, each with what the player must read
// from it or the refusal it must get: the cases of the reference reading,
// which the range pass must read alike.

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace frame_cases {

// What a read frame must hold; most cases read the same 2 x 2 grid:
//   3 4     points 1 to 4 at (0,0), (1,0), (0,1), (1,1),
//   1 2     one cell 1 2 4 3, the variable p 10 to 13.
struct Drawn {
    // Cases fill these fields by position, so their order is part of the table: {2, 3, ...} means
    // two cells of three nodes. The defaults describe kPoints and kCell, so changing either string
    // means changing them too.
    std::int64_t cells = 1;
    // `nodes` holds `cells` times this many entries: 1 * 4 for the shared cell, 2 * 3 for the same
    // square cut into two triangles.
    int nodes_per_cell = 4;
    std::vector<double> x = {0, 1, 0, 1};
    std::vector<double> y = {0, 0, 1, 1};
    // One value a point, in the order of the file. Some cases expect NaN here, which is unequal
    // even to itself, so a plain == between two arrays fails on them.
    std::vector<double> value = {10, 11, 12, 13};
    // Counted from 0, while the text counts from 1: the cell 1 2 4 3 becomes 0 1 3 2.
    std::vector<std::int64_t> nodes = {0, 1, 3, 2};
};

// Filled by position with the tail left out: a name and a text alone mean a frame that is read as
// the default grid with the variable p. A new field belongs at the end, or the existing entries
// shift.
struct Case {
    const char *name;
    std::string text;
    // Empty when the frame is read; else its refusal with F for the file.
    std::string refusal = {};
    // A case that sets `variable` has to pass something here first; {} keeps the default grid, as
    // "no such variable" does.
    Drawn drawn = {};
    std::string variable = "p";
};

// Three names make three values a point, so a reader splits the numbers after the header into
// threes. The line feed at the end lets a ZONE line follow directly.
const std::string kNames = "VARIABLES = \"x\" \"y\" \"p\"\n";
// x runs fastest, then y. The four values all differ, so points taken in the wrong order show up
// in `value`.
const std::string kPoints = "0 0 10\n1 0 11\n0 1 12\n1 1 13\n";
// The numbers go round the square, (0,0), (1,0), (1,1), (0,1), hence 4 before 3. When N asks for a
// fifth point, 1 2 4 is read as that point and only the 3 is left, which is why N=5 ends with 0 of
// 1 cells and a huge N with 5 points.
const std::string kCell = "1 2 4 3\n";

// Adds the line feed after `zone` itself. `zone` may hold line feeds of its own, which puts
// further header lines, or a second ZONE, ahead of the points.
inline std::string grid(const std::string &zone) {
    return kNames + zone + "\n" + kPoints + kCell;
}

// Infinity and NaN are accepted as the variable's value but refuse the frame as x or y, so this
// stands only in expected values.
const double kInf = std::numeric_limits<double>::infinity();

// Frames that are read come first, then those refused. The counts in a refusal take in whole
// points or cells only: a file that ends in 0 1 after two full points has 2 of 4. A bad point or
// cell is named by its number from 1. Points are judged before cells and cells before a later
// ZONE, so a text with several faults must expect the earliest one.
const Case kCases[] = {
    {"zone as klipro's examples write it",
     grid("ZONE N=4, E=1, ZONETYPE=FEQUADRILATERAL, DATAPACKING=POINT, T=\"t=0\"")},
    {"NODES and ELEMENTS", grid("ZONE NODES=4, ELEMENTS=1, ZONETYPE=FEQUADRILATERAL, "
                                "DATAPACKING=POINT")},
    {"no T, no ZONETYPE: four nodes a cell", grid("ZONE N=4, E=1")},
    {"T with a comma and = inside its quotes, first",
     grid("ZONE T=\"t=0, E=7, N=9\", N=4, E=1, DATAPACKING=POINT")},
    {"F=FEPOINT and ET=QUADRILATERAL", grid("ZONE N=4, E=1, F=FEPOINT, ET=QUADRILATERAL")},
    {"STRANDID and SOLUTIONTIME",
     grid("ZONE T=\"a\", STRANDID=1, SOLUTIONTIME=0.25, N=4, E=1, ZONETYPE=FEQUADRILATERAL")},
    {"keys in small letters, blanks for commas, spaces around =",
     grid("zone n = 4 e = 1 zonetype = fequadrilateral datapacking = point")},
    {"zone over several lines, names bare and over two lines, a title",
     "TITLE = \"vortex, t = 0\"\nVARIABLES = x, y\n  p\nZONE N=4,\n E=1,\n "
     "DATAPACKING=POINT\n" +
         kPoints + kCell},
    {"a comment line and an unknown key", "# from the solver\n" + kNames +
                                              "ZONE N=4, E=1, C=RED, VARLOCATION=([3]=NODAL)\n" +
                                              kPoints + kCell},
    {"ZONETYPE=FETRIANGLE",
     kNames + "ZONE N=4, E=2, ZONETYPE=FETRIANGLE\n" + kPoints + "1 2 4\n1 4 3\n",
     "",
     {2, 3, {0, 1, 0, 1}, {0, 0, 1, 1}, {10, 11, 12, 13}, {0, 1, 3, 0, 3, 2}}},
    {"ET=TRIANGLE",
     kNames + "ZONE N=4, E=2, F=FEPOINT, ET=TRIANGLE\n" + kPoints + "1 2 4 1 4 3",
     "",
     {2, 3, {0, 1, 0, 1}, {0, 0, 1, 1}, {10, 11, 12, 13}, {0, 1, 3, 0, 3, 2}}},
    {"CRLF", "VARIABLES = \"x\" \"y\" \"p\"\r\nZONE N=4, E=1, T=\"t=0\"\r\n0 0 10\r\n1 0 11\r\n0 1 "
             "12\r\n1 1 13\r\n1 2 4 3\r\n"},
    {"tabs, runs of blanks, a point over two lines, no line feed at the end",
     kNames + "ZONE N=4, E=1\n\t0\t0  10\n   1 0\n11\n0\t\t1 12 \n1 1 13\n\n1\t2 4  3"},
    {"signs, .5, exponents, a first value +0.0000",
     kNames + "ZONE N=4, E=1\n+0.0000 +0.0E0 +1e1\n1E0 +0 .5\n0. +1.0 1e-3\n+1 1 -2.5E+02\n" +
         kCell,
     "",
     {1, 4, {0, 1, 0, 1}, {0, 0, 1, 1}, {10, 0.5, 1e-3, -250}, {0, 1, 3, 2}}},
    {"data from a line that begins with a minus",
     kNames + "ZONE N=4, E=1\n-0.5 0 10\n1 0 11\n0 1 12\n1 1 13\n" + kCell,
     "",
     {1, 4, {-0.5, 1, 0, 1}, {0, 0, 1, 1}, {10, 11, 12, 13}, {0, 1, 3, 2}}},
    {"data from a line that begins with blanks and a point, after a blank line",
     kNames + "ZONE N=4, E=1\n \t\n   .5 0 10\n1 0 11\n0 1 12\n1 1 13\n" + kCell,
     "",
     {1, 4, {0.5, 1, 0, 1}, {0, 0, 1, 1}, {10, 11, 12, 13}, {0, 1, 3, 2}}},
    {"inf and nan as values",
     kNames + "ZONE N=4, E=1\n0 0 inf\n1 0 -INF\n0 1 nan\n1 1 13\n" + kCell,
     "",
     {1,
      4,
      {0, 1, 0, 1},
      {0, 0, 1, 1},
      {kInf, -kInf, std::numeric_limits<double>::quiet_NaN(), 13},
      {0, 1, 3, 2}}},
    {"the variable from further along, x and y not first",
     "VARIABLES = \"r\" \"y\" \"q\" \"x\" \"p\"\nZONE N=4, E=1\n"
     "7 0 8 0 10\n7 0 8 1 11\n7 1 8 0 12\n7 1 8 1 13\n1 2 4 3\n"},
    {"point numbers with a plus, text after the cells",
     kNames + "ZONE N=4, E=1\n" + kPoints + "+1 2 +4 3\nTEXT X=5, T=\"zone\"\nnot read\n"},
    {"other numbers after the cells, a ZONE only after them",
     grid("ZONE N=4, E=1") + "5 6 7 8\nZONE N=1\n"},
    {"ZONE only in quotes and as a value", "TITLE = \"ZONE\"\n" + kNames +
                                               "ZONE T=ZONE, N=4, E=1\n" + kPoints + kCell +
                                               "TEXT T=\"ZONE 2\"\n"},
    {"a header line whose first word only begins like inf or nan",
     "INFINITE = 1\nnano = 2\n" + grid("ZONE N=4, E=1\nInf1 = 3")},
    {"a first point that begins with nan as the variable's value, x and y later",
     "VARIABLES = \"p\" \"x\" \"y\"\nZONE N=4, E=1\nnan 0 0\n-inf 1 0\nNaN 0 1\nINF 1 1\n" + kCell,
     "",
     {1,
      4,
      {0, 1, 0, 1},
      {0, 0, 1, 1},
      {std::numeric_limits<double>::quiet_NaN(), -kInf, std::numeric_limits<double>::quiet_NaN(),
       kInf},
      {0, 1, 3, 2}}},

    {"no zone", kNames + kPoints, "soubor F neobsahuje zadne body"},
    {"a zone without N", grid("ZONE E=1, T=\"a\""), "soubor F neobsahuje zadne body"},
    {"N=0", grid("ZONE N=0, E=0"), "soubor F neobsahuje zadne body"},
    {"N not a count", grid("ZONE N=four, E=1"), "soubor F neobsahuje zadne body"},
    {"no such variable", grid("ZONE N=4, E=1"), "soubor F neobsahuje promennou q", {}, "q"},
    {"no x", "VARIABLES = \"X\" \"y\" \"p\"\nZONE N=4, E=1\n" + kPoints + kCell,
     "soubor F neobsahuje promennou x"},
    {"no VARIABLES", "ZONE N=4, E=1\n" + kPoints + kCell, "soubor F neobsahuje promennou x"},
    {"the file ends inside a point", kNames + "ZONE N=4, E=1\n0 0 10\n1 0 11\n0 1",
     "soubor F ma jen 2 z 4 bodu"},
    {"no data at all", kNames + "ZONE N=4, E=1\n", "soubor F ma jen 0 z 4 bodu"},
    {"text that is no number among the points", kNames + "ZONE N=4, E=1\n0 0 10\n1 0 1x\n",
     "soubor F ma jen 1 z 4 bodu"},
    {"fewer points than N: the cell taken for a fifth point, then none left",
     kNames + "ZONE N=5, E=1\n" + kPoints + kCell, "soubor F ma jen 0 z 1 prvku"},
    {"N far beyond what the file holds", kNames + "ZONE N=1000000000000, E=1\n" + kPoints + kCell,
     "soubor F ma jen 5 z 1000000000000 bodu"},
    {"no cells", kNames + "ZONE N=4, E=1\n" + kPoints, "soubor F ma jen 0 z 1 prvku"},
    {"the file ends inside a cell", kNames + "ZONE N=4, E=2\n" + kPoints + "1 2 4 3\n1 2",
     "soubor F ma jen 1 z 2 prvku"},
    {"text among the cells", kNames + "ZONE N=4, E=2\n" + kPoints + "1 2 4 3\n1 2 x 3\n",
     "soubor F ma jen 1 z 2 prvku"},
    {"point 0", kNames + "ZONE N=4, E=2\n" + kPoints + "1 2 4 3\n1 0 4 3\n",
     "prvek 2 souboru F odkazuje na bod 0, ktery neexistuje"},
    {"a point past N", kNames + "ZONE N=4, E=1\n" + kPoints + "1 2 5 3\n",
     "prvek 1 souboru F odkazuje na bod 5, ktery neexistuje"},
    {"a negative point", kNames + "ZONE N=4, E=1\n" + kPoints + "1 -2 4 3\n",
     "prvek 1 souboru F odkazuje na bod -2, ktery neexistuje"},
    {"a point that is no integer", kNames + "ZONE N=4, E=1\n" + kPoints + "1 2.0 4 3\n",
     "prvek 1 souboru F odkazuje na bod 2.0, ktery neexistuje"},
    {"a point beyond 32 bits", kNames + "ZONE N=4, E=1\n" + kPoints + "1 2 4 99999999999\n",
     "prvek 1 souboru F odkazuje na bod 99999999999, ktery neexistuje"},
    {"DATAPACKING=BLOCK", grid("ZONE N=4, E=1, ZONETYPE=FEQUADRILATERAL, DATAPACKING=BLOCK"),
     "soubor F neni zapsan po bodech s prvky (DATAPACKING=BLOCK)"},
    {"F=FEBLOCK", grid("ZONE T=\"a\", N=4, E=1, F=FEBLOCK"),
     "soubor F neni zapsan po bodech s prvky (F=FEBLOCK)"},
    {"an ordered zone", grid("ZONE I=2, J=2, F=POINT"),
     "soubor F neni zapsan po bodech s prvky (I=2)"},
    {"cells of another shape", grid("ZONE N=4, E=1, ZONETYPE=FEBRICK"),
     "soubor F neni zapsan po bodech s prvky (ZONETYPE=FEBRICK)"},
    // The refusal stays one line: an escaped line feed does not carry a
    // quoted value over it, and control bytes are shown as '?'.
    {"a quoted value with a backslash at the line's end",
     grid("ZONE N=4, E=1, DATAPACKING=\"BLOCK\\\nF=POINT\""),
     "soubor F neni zapsan po bodech s prvky (DATAPACKING=\"BLOCK\\)"},
    {"a quoted value with control bytes", grid("ZONE N=4, E=1, DATAPACKING=\"BL\tO\rCK\""),
     "soubor F neni zapsan po bodech s prvky (DATAPACKING=\"BL?O?CK\")"},

    {"a second zone in the header", grid("ZONE N=4, E=1\nZONE N=4, E=1"),
     "soubor F ma vic nez jednu zonu; snimek ma byt jedna zona"},
    {"a second zone in the header that would refuse by itself",
     grid("ZONE N=4, E=1, T=\"a\" ZONE DATAPACKING=BLOCK"),
     "soubor F ma vic nez jednu zonu; snimek ma byt jedna zona"},
    {"a second zone after the cells", grid("ZONE N=4, E=1") + grid("ZONE N=4, E=1"),
     "soubor F ma vic nez jednu zonu; snimek ma byt jedna zona"},
    {"a second zone after the cells, a comment and a title, in small letters, no line feed",
     grid("ZONE N=4, E=1") + "\r\n# next\nTITLE = \"b\"\n zone t=\"b\"",
     "soubor F ma vic nez jednu zonu; snimek ma byt jedna zona"},
    {"a second zone on the line of the last cell",
     kNames + "ZONE N=4, E=1\n" + kPoints + "1 2 4 3 ZONE N=4, E=1\n" + kPoints + kCell,
     "soubor F ma vic nez jednu zonu; snimek ma byt jedna zona"},
    {"a second zone after points without cells",
     kNames + "ZONE N=4, E=0\n" + kPoints + "ZONE N=4, E=0\n" + kPoints,
     "soubor F ma vic nez jednu zonu; snimek ma byt jedna zona"},

    {"a first point whose x is nan", kNames + "ZONE N=4, E=1\nnan 0 10\n1 0 11\n" + kCell,
     "bod 1 souboru F nema konecne souradnice x a y"},
    {"a first point whose x is NaN, after blanks",
     kNames + "ZONE N=4, E=1\n\t NaN 0 10\n1 0 11\n0 1 12\n1 1 13\n" + kCell,
     "bod 1 souboru F nema konecne souradnice x a y"},
    {"a first point whose x is -inf", kNames + "ZONE N=4, E=1\n-inf 0 10\n" + kCell,
     "bod 1 souboru F nema konecne souradnice x a y"},
    {"a first point whose x is Infinity, the whole frame after it",
     kNames + "ZONE N=4, E=1\nInfinity 0 10\n1 0 11\n0 1 12\n1 1 13\n" + kCell,
     "bod 1 souboru F nema konecne souradnice x a y"},
    {"a first point whose x is nan(1)", kNames + "ZONE N=4, E=1\nnan(1) 0 10\n",
     "bod 1 souboru F nema konecne souradnice x a y"},
    {"a later point whose y is inf", kNames + "ZONE N=4, E=1\n0 0 10\n1 0 11\n0 +inf 12\n",
     "bod 3 souboru F nema konecne souradnice x a y"},
    {"a y of nan where x is not the first column",
     "VARIABLES = \"p\" \"y\" \"x\"\nZONE N=4, E=1\n10 0 0\n11 0 1\n12 1 0\n13 -NAN 1\n" + kCell,
     "bod 4 souboru F nema konecne souradnice x a y"},
    {"an x that overflows to infinity", kNames + "ZONE N=4, E=1\n0 0 10\n1e999 0 11\n",
     "bod 2 souboru F nema konecne souradnice x a y"},
};

// The names match the seven entries of `values` in grid_frame one for one; a name added here
// without a value there would shift every point after the first.
const std::string kNames7 = "VARIABLES = \"x\" \"y\" \"hustota\" \"v1\" \"v2\" \"tlak\" \"mach\"\n";

// An nx x ny grid as bench/gen_frame writes it, each value with `width`
// decimals in exponent form, and its cells.
inline std::string grid_frame(int nx, int ny, int width, const std::string &eol = "\n") {
    // The counts must agree with the two loops below: nx = 4 and ny = 3 give N=12 and E=6. The
    // products are taken in int, so the grid's size must fit one.
    std::string text = kNames7 + "ZONE N=" + std::to_string(nx * ny) +
                       ", E=" + std::to_string((nx - 1) * (ny - 1)) +
                       ", ZONETYPE=FEQUADRILATERAL, DATAPACKING=POINT, T=\"t=0\"" + eol;
    // A number takes at most a sign, a digit, a point, `width` decimals and five characters of
    // exponent, so with the final zero byte widths up to 55 fit. Beyond that snprintf cuts the
    // text short.
    char number[64];
    // Rows on the outside, so that point (i, j) is number j * nx + i + 1, which the cells below
    // count on.
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            // From 0 to 10 along a row: nx = 3 gives 0, 5 and 10. Both nx and ny must be at least
            // 2, since with 1 the division is 0 by 0 and the coordinate becomes NaN.
            const double x = 10.0 * i / (nx - 1);
            const double y = -5.0 + 10.0 * j / (ny - 1);
            // In the order of kNames7. In the first column -x is a negative zero, printed with its
            // minus sign, and the third value runs from 0.5 at (10, 5) to 1.5 at (10, -5).
            const double values[7] = {x, y, 1 - 0.01 * x * y, 1.0 + y, -x, 0.5 * x - y, 0.1 * j};
            for (int v = 0; v < 7; ++v) {
                std::snprintf(number, sizeof number, "%.*E", width, values[v]);
                text += number;
                text += v < 6 ? " " : eol;
            }
        }
    }
    // The last row and column start no cell, which leaves the (nx - 1) * (ny - 1) cells the header
    // announces.
    for (int j = 0; j + 1 < ny; ++j) {
        for (int i = 0; i + 1 < nx; ++i) {
            // The cell's lower left point, counted from 1. With nx = 4, i = 1 and j = 1 it is 6,
            // and the line reads 6 7 11 10, round the cell as in kCell.
            const int a = j * nx + i + 1;
            text += std::to_string(a) + " " + std::to_string(a + 1) + " " +
                    std::to_string(a + nx + 1) + " " + std::to_string(a + nx) + eol;
        }
    }
    return text;
}

// `text` with its last occurrence of `from` made `to`.
inline std::string with_last(std::string text, const std::string &from, const std::string &to) {
    // In a grid's text the end is the last cell, so a short `from` lands there. It is matched as
    // characters, not as a number: "4" is also found inside "14".
    const std::size_t at = text.rfind(from);
    // Without a match the text comes back unchanged and nothing tells the caller, so `from` has to
    // be known to occur.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// `text` with the occurrence of `from` nearest its middle made `to`.
inline std::string with_middle(std::string text, const std::string &from, const std::string &to) {
    // Searches from the middle towards the end, so an occurrence that starts in the first half is
    // passed over, however near. In a grid_frame text the middle falls among the points, whose
    // lines are longer and more numerous than the cells'.
    const std::size_t at = text.find(from, text.size() / 2);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

} // namespace frame_cases
