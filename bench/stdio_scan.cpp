// The plain stdio reading the benchmark compares klipro with: the first frame
// read with getc for the skipped stretches and fscanf for every number, the
// way the frame layout is usually described. Prints the four extents as
// klipro writes them into the macro.
//
//   stdio_scan FRAME

#include <cstdio>

namespace {

bool skip_to(std::FILE *in, int delim) {
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) {
            return false;
        }
        if (c == delim || c == 0) {
            return true;
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: stdio_scan FRAME\n");
        return 2;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::printf("soubor %s se nepodarilo otevrit\n", argv[1]);
        return 1;
    }
    int poc = 0;
    double xmin = 0, ymin = 0;
    if (!skip_to(in, '\n') || !skip_to(in, '=') || std::fscanf(in, "%d", &poc) != 1 ||
        !skip_to(in, '\n') || std::fscanf(in, "%lf %lf", &xmin, &ymin) != 2 || !skip_to(in, '\n')) {
        std::printf("chybna data v souboru %s\n", argv[1]);
        return 1;
    }
    double xmax = xmin, ymax = ymin;
    const long long count = 7LL * poc - 7;
    for (long long i = 1; i <= count; ++i) {
        double rpom = 0;
        if (std::fscanf(in, "%lf", &rpom) != 1) {
            break;
        }
        if (i % 7 == 1) {
            xmax = rpom > xmax ? rpom : xmax;
            xmin = rpom < xmin ? rpom : xmin;
        } else if (i % 7 == 2) {
            ymax = rpom > ymax ? rpom : ymax;
            ymin = rpom < ymin ? rpom : ymin;
        }
    }
    std::printf("%lf\n%lf\n%lf\n%lf\n", xmin, xmax, ymin, ymax);
    std::fclose(in);
    return 0;
}
