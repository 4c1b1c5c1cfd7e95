// Prints the kernel that klipro takes for plain numbers on this processor,
// with KLIPRO_KERNEL in the environment as klipro reads it.

#include "plain_numbers.h"

#include <cstdio>
#include <cstdlib>

int main() {
    const char *asked = std::getenv("KLIPRO_KERNEL");
    Kernel kernel = Kernel::portable;
    if (choose_kernel(asked == nullptr ? "" : asked, kernel) != KernelFault::none) {
        std::printf("none: %s\n", asked != nullptr ? asked : kernel_name(best_kernel()));
        return 1;
    }
    std::printf("%s\n", kernel_name(kernel));
    return 0;
}
