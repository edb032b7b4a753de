#pragma once
// roadsim-eval run as a user runs it from a shell: arguments in, an exit code and what it
// wrote out. POSIX only (fork and exec).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scratch.hpp"

namespace roadsim::evaltest {

struct Ran {
    int code = -1;  // the exit code; 128 + the signal when a signal ended it
    std::string out;
    std::string err;
};

// Where the standard streams lead: standard input is empty unless named, and the output goes
// through files, so nothing blocks on a full pipe. `out` may name another file (/dev/full).
struct Redirect {
    std::string in = "/dev/null";
    std::string out;
    bool closedPipe = false;  // standard output a pipe whose reading end is closed
};

inline std::string outPath(const Scratch& scratch, const Redirect& redirect) {
    return redirect.out.empty() ? scratch.path("stdout") : redirect.out;
}

// Starts `command` (the program and its first arguments) with `arguments` in `dir` (empty:
// here) and returns its process id.
inline pid_t start(const Scratch& scratch, const std::vector<std::string>& arguments,
                   std::vector<std::string> command = {ROADSIM_EVAL}, const std::string& dir = {},
                   const Redirect& redirect = {}) {
    const std::string out = outPath(scratch, redirect), err = scratch.path("stderr");
    command.insert(command.end(), arguments.begin(), arguments.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(redirect.in.c_str(), O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(126);
        int ends[2];
        if (redirect.closedPipe && (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], 1) < 0))
            _exit(126);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for a program start() started, and reads what it wrote.
inline Ran finish(const Scratch& scratch, pid_t pid, const Redirect& redirect = {}) {
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status)     ? WEXITSTATUS(status)
                     : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                           : -1;
    return {code, redirect.out.empty() ? read(outPath(scratch, redirect)) : std::string(),
            read(scratch.path("stderr"))};
}

inline Ran run(const Scratch& scratch, const std::vector<std::string>& arguments,
               std::vector<std::string> command = {ROADSIM_EVAL}, const std::string& dir = {},
               const Redirect& redirect = {}) {
    return finish(scratch, start(scratch, arguments, std::move(command), dir, redirect), redirect);
}

}  // namespace roadsim::evaltest
