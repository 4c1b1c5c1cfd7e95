#pragma once

// Runs a program in a child process, as the tests of the built tools do:
// its standard output and error go to files, which come back with its exit
// status once it has ended.

#include "test_files.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

struct Outcome {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

struct Program {
    std::vector<std::string> argv; // argv[0]: a path, or a name looked up in PATH
    std::filesystem::path dir;     // the working directory
    // Where the files "stdout" and "stderr" go; the directory above `dir`
    // when empty. They stay there after the run.
    std::filesystem::path output;
    std::vector<std::pair<std::string, std::string>> env; // set for the program
    unsigned seconds = 60; // a program still running then is killed by SIGALRM
    // In the child, in `dir`, just before the program starts; it may
    // _exit(125) when it cannot do its part.
    std::function<void()> in_child;
    // In the parent while the program runs: its pid and the error file.
    std::function<void(pid_t, const std::filesystem::path &err)> while_running;
};

inline Outcome run_program(const Program &program) {
    const std::filesystem::path output =
        program.output.empty() ? program.dir.parent_path() : program.output;
    const std::filesystem::path out = output / "stdout";
    const std::filesystem::path err = output / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        // Descriptors inherited from the test runner would count against
        // limits that `in_child` sets, and keep pipes open.
        ::close_range(3, ~0U, 0);
        if (::chdir(program.dir.c_str()) != 0) {
            ::_exit(125);
        }
        if (program.in_child) {
            program.in_child();
        }
        for (const auto &[name, value] : program.env) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        // The timer survives exec.
        ::alarm(program.seconds);
        std::vector<char *> args;
        for (const std::string &a : program.argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (program.while_running) {
        program.while_running(pid, err);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    outcome.out = read_file(out);
    outcome.err = read_file(err);
    return outcome;
}
