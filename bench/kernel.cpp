// Prints the kernel that klipro takes for plain numbers on this processor.

#include "number.h"

#include <cstdio>

int main() {
    std::printf("%s\n", kernel_name(best_kernel()));
    return 0;
}
