// Prints the mean absolute difference of two pictures of the same size,
// red, green and blue each, on the scale of 0 to 255:
//
//   picture_difference A.ppm B.ppm
//
// The pictures are binary PPM files (P6, 8 bits a channel), as ffmpeg
// writes them with -c:v ppm. Pictures of different sizes are refused
// (status 1): the caller scales one to the other's size first.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct Ppm {
    long width = 0;
    long height = 0;
    std::string pixels; // RGB, row by row
};

// The next number of the header, past blanks and # comments.
bool header_number(const std::string &text, std::size_t &at, long &value) {
    for (;;) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        if (at < text.size() && text[at] == '#') {
            while (at < text.size() && text[at] != '\n') {
                ++at;
            }
            continue;
        }
        break;
    }
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) {
        return false;
    }
    value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) &&
           value < 1000000) {
        value = value * 10 + (text[at++] - '0');
    }
    return true;
}

bool read_ppm(const char *path, Ppm &picture) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 2;
    long depth = 0;
    if (text.compare(0, 2, "P6") != 0 || !header_number(text, at, picture.width) ||
        !header_number(text, at, picture.height) || !header_number(text, at, depth) ||
        depth != 255 || picture.width < 1 || picture.height < 1 || at >= text.size()) {
        return false;
    }
    ++at; // the one blank after the depth
    const std::size_t bytes = static_cast<std::size_t>(picture.width * picture.height * 3);
    if (text.size() - at < bytes) {
        return false;
    }
    picture.pixels = text.substr(at, bytes);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: picture_difference A.ppm B.ppm\n");
        return 2;
    }
    Ppm a, b;
    for (int i : {1, 2}) {
        if (!read_ppm(argv[i], i == 1 ? a : b)) {
            std::fprintf(stderr, "picture_difference: %s is no 8-bit binary PPM\n", argv[i]);
            return 2;
        }
    }
    if (a.width != b.width || a.height != b.height) {
        std::fprintf(stderr, "picture_difference: %ldx%ld and %ldx%ld differ in size\n", a.width,
                     a.height, b.width, b.height);
        return 1;
    }
    double sum[3] = {0, 0, 0};
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        sum[i % 3] += std::abs(static_cast<unsigned char>(a.pixels[i]) -
                               static_cast<unsigned char>(b.pixels[i]));
    }
    const double count = static_cast<double>(a.width * a.height);
    std::printf("%.2f %.2f %.2f\n", sum[0] / count, sum[1] / count, sum[2] / count);
    return 0;
}
