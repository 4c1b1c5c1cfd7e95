// klipro: writes klipro.mcr, a Tecplot macro that animates a series of 2D
// flow frames with the axes fixed to the first frame's extents.

#include "args.h"
#include "chars.h"
#include "frame.h"
#include "macro.h"
#include "plain_numbers.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// Exit statuses: a usage message, any other failure.
constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;

constexpr std::string_view kUsage = "priklad: ./klipro.sh go 1 30 video.avi 3 10 650\n"
                                    "Parametry maji vyznam:\n"
                                    "go - cesta k datovym souborum (bez -n)\n"
                                    "1 30 - prvni a posledni zpracovany datovy soubor\n"
                                    "video.avi - cesta k vysledne animaci\n"
                                    "3 - cislo promenne (1-hustota, 2-v1, 3-v2, 4-tlak, 5-mach)\n"
                                    "10 - pocet snimku za vterinu\n"
                                    "650 - sirka obrazu v pixelech\n";

std::string_view usage_head(ArgumentFault fault) {
    switch (fault) {
    case ArgumentFault::count:
        return "malo parametru!";
    case ArgumentFault::unsafe_prefix:
        return "cesta k datovym souborum";
    case ArgumentFault::start:
        return "druhy parametr musi byt cislo.";
    case ArgumentFault::end:
        return "treti parametr musi byt cislo.";
    case ArgumentFault::unsafe_movie:
        return "cesta k vysledne animaci";
    case ArgumentFault::prom:
        return "paty parametr musi byt cislo.";
    case ArgumentFault::rychlost:
        return "sesty parametr musi byt cislo.";
    case ArgumentFault::order:
        return "treti parametr nesmi byt mensi nez druhy.";
    case ArgumentFault::sirka:
    case ArgumentFault::none:
        break;
    }
    return "sedmy parametr musi byt cislo.";
}

int say(std::string_view message, int status) {
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fflush(stdout);
    return status;
}

// A refused path is named as completed: the apostrophe may come from the
// working directory, not from what the user typed.
int usage(ArgumentFault fault, const Arguments &run) {
    std::string head(usage_head(fault));
    if (fault == ArgumentFault::unsafe_prefix || fault == ArgumentFault::unsafe_movie) {
        head += " " +
                on_one_line(fault == ArgumentFault::unsafe_prefix ? run.cesta : run.cesvidea) +
                " nesmi obsahovat apostrof, uvozovky ani ridici znaky.";
    }
    return say(head + " " + std::string(kUsage), kUsageStatus);
}

int file_failure(const std::string &name, std::string_view what) {
    return say("soubor " + name + " " + std::string(what) + "\n", kFailureStatus);
}

// A build that names a kernel runs it on any processor: where that one lacks
// its instructions, the run says so instead of crashing.
int kernel_failure(std::string_view name) {
    return say("jadro " + std::string(name) + " tento procesor neumi\n", kFailureStatus);
}

} // namespace

int main(int argc, char **argv) {
    // Past a file size limit, a write must fail and be reported rather than
    // kill the run and leave the temporary macro file behind.
    std::signal(SIGXFSZ, SIG_IGN);

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() != kArgumentCount) {
        return usage(ArgumentFault::count, Arguments{});
    }
    std::error_code error;
    const std::string working_directory = std::filesystem::current_path(error).native();
    if (error || working_directory.empty()) {
        return say("pracovni adresar se nepodarilo zjistit\n", kFailureStatus);
    }
    Arguments run;
    ArgumentFault fault = parse_arguments(args, working_directory, run);
    if (fault != ArgumentFault::none) {
        return usage(fault, run);
    }
    // Chosen once, before any text is read: the widest this processor has,
    // or the one the build names.
    Kernel kernel = Kernel::portable;
    const KernelFault kernel_fault = choose_kernel(kernel);
    if (kernel_fault != KernelFault::none) {
        return kernel_failure(kernel_name(best_kernel()));
    }

    const std::string first_frame = frame_name(run.cesta, run.start);
    int frame_fd = ::open(first_frame.c_str(), O_RDONLY | O_CLOEXEC);
    if (frame_fd < 0 && errno == ENAMETOOLONG && !args[0].empty() && args[0].front() != '/') {
        // Too long as an absolute name (a working directory past PATH_MAX):
        // the same file, named relative to the working directory.
        frame_fd =
            ::open(frame_name(std::string(args[0]), run.start).c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (frame_fd < 0) {
        return file_failure(first_frame, "se nepodarilo otevrit");
    }
    const ScanResult scan = scan_frame_file(frame_fd, kFrameBufferSize, kernel);
    switch (scan.status) {
    case ScanStatus::ok:
        break;
    case ScanStatus::unexpected_end:
        return say("neocekavany konec souboru " + first_frame + "\n", kFailureStatus);
    case ScanStatus::read_failed:
        return file_failure(first_frame, "se nepodarilo precist");
    case ScanStatus::bad_data:
        return say("chybna data v souboru " + first_frame + "\n", kFailureStatus);
    }

    switch (save_macro(run, scan.extents)) {
    case ReplaceStatus::ok:
        break;
    case ReplaceStatus::open_failed:
        return file_failure(kMacroName, "se nepodarilo otevrit");
    case ReplaceStatus::write_failed:
        return file_failure(kMacroName, "se nepodarilo zapsat");
    }
    ::close(frame_fd);
    return 0;
}
