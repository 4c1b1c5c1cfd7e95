// Prints the kernel that klipro, built alike, takes for plain numbers on
// this processor.

#include "plain_numbers.h"

#include <cstdio>

int main() {
    Kernel kernel = Kernel::portable;
    if (choose_kernel(kernel) != KernelFault::none) {
        std::printf("none: %s\n", kernel_name(best_kernel()));
        return 1;
    }
    std::printf("%s\n", kernel_name(kernel));
    return 0;
}
