// Runs a helper program with its standard streams on pipes, with time limits
// on every wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tembril::test {

struct Child {
    pid_t pid = -1;
    int stdinFd = -1;   // write end, or -1
    int stdoutFd = -1;  // read end
    int stderrFd = -1;  // read end
};

// Starts the program at `path` with the argument vector `argv` (program name
// included) and the environment `envp` (null: this process's), with stdin,
// stdout and stderr on new pipes. With `stdinAndStdout` set, the child gets that
// descriptor as both standard input and standard output instead (the two then
// share one open file description) and Child has no pipe for them. The child
// starts with the default action for SIGPIPE and no blocked signals, whatever
// this process does. Throws when the child cannot be started.
Child spawnChild(const std::string& path, const std::vector<std::string>& argv, char* const* envp,
                 int stdinAndStdout = -1);

// Starts `argv` (the program's path first) with this process's environment.
Child spawnChild(const std::vector<std::string>& argv);

// Closes one of the parent's pipe ends (and sets it to -1).
void closeFd(int& fd);

// Reads what arrives on `fd` until `done(text)` holds, end of file, or the time
// limit. Appends to `text`; returns whether `done` held.
template <class Done>
bool readUntil(int fd, std::string& text, std::chrono::milliseconds limit, Done done);

// Reads until end of file or the time limit; true on end of file.
bool readToEnd(int fd, std::string& text, std::chrono::milliseconds limit);

// Reads at most `max` bytes that are available within `limit`; false at end of file.
bool readSome(int fd, std::string& text, std::size_t max, std::chrono::milliseconds limit);

// Waits for the child to end; the raw wait status, or none when the time
// limit passed (the child is then killed).
std::optional<int> waitChild(pid_t pid, std::chrono::milliseconds limit);

}  // namespace tembril::test

#include "child_process_impl.hpp"
