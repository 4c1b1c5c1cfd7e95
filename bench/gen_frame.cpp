// Writes one frame of a 2D flow in klipro's frame layout: an isentropic
// vortex carried by a uniform stream across a rectangular grid.
//
//   gen_frame NX NY TIME DIGITS ELEMENTS
//
// NX x NY grid points on [0, 10] x [-5, 5]; the vortex starts at x = 2 and
// moves with the stream (speed 1), so TIME sets where it is. DIGITS is the
// number of decimals of each value in exponent form (10 gives "%.10E").
// ELEMENTS 1 appends the quadrilateral cells, which Tecplot needs to draw
// contours and klipro never reads; 0 writes the points only.

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: gen_frame NX NY TIME DIGITS ELEMENTS\n");
        return 2;
    }
    const long nx = std::atol(argv[1]);
    const long ny = std::atol(argv[2]);
    const double time = std::atof(argv[3]);
    const int digits = std::atoi(argv[4]);
    const bool elements = std::atoi(argv[5]) != 0;
    if (nx < 2 || ny < 2 || digits < 0 || digits > 17) {
        std::fprintf(stderr, "gen_frame: NX and NY must be at least 2, DIGITS 0 to 17\n");
        return 2;
    }

    constexpr double kPi = 3.14159265358979323846;
    constexpr double gamma = 1.4;
    constexpr double strength = 5.0;
    const double x0 = 2.0 + time;
    const double y0 = 0.0;

    std::printf("VARIABLES = \"x\" \"y\" \"hustota\" \"v1\" \"v2\" \"tlak\" \"mach\"\n");
    std::printf("ZONE N=%ld, E=%ld, ZONETYPE=FEQUADRILATERAL, DATAPACKING=POINT, T=\"t=%g\"\n",
                nx * ny, (nx - 1) * (ny - 1), time);
    for (long j = 0; j < ny; ++j) {
        for (long i = 0; i < nx; ++i) {
            const double x = 10.0 * static_cast<double>(i) / static_cast<double>(nx - 1);
            const double y = -5.0 + 10.0 * static_cast<double>(j) / static_cast<double>(ny - 1);
            const double dx = x - x0;
            const double dy = y - y0;
            const double bump = std::exp(0.5 * (1.0 - dx * dx - dy * dy));
            const double u = 1.0 - strength / (2 * kPi) * dy * bump;
            const double v = strength / (2 * kPi) * dx * bump;
            const double t =
                1.0 - (gamma - 1) * strength * strength / (8 * gamma * kPi * kPi) * bump * bump;
            const double rho = std::pow(t, 1.0 / (gamma - 1));
            const double p = rho * t;
            const double mach = std::sqrt((u * u + v * v) / (gamma * p / rho));
            std::printf("%.*E %.*E %.*E %.*E %.*E %.*E %.*E\n", digits, x, digits, y, digits, rho,
                        digits, u, digits, v, digits, p, digits, mach);
        }
    }
    if (elements) {
        for (long j = 0; j + 1 < ny; ++j) {
            for (long i = 0; i + 1 < nx; ++i) {
                const long a = j * nx + i + 1;
                std::printf("%ld %ld %ld %ld\n", a, a + 1, a + nx + 1, a + nx);
            }
        }
    }
    return 0;
}
