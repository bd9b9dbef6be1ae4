#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tembril::test {

Child spawnChild(const std::vector<std::string>& argv) { return spawnChild(argv.at(0), argv, nullptr); }

Child spawnChild(const std::string& path, const std::vector<std::string>& argv, char* const* envp,
                 int stdinAndStdout) {
    const bool shared = stdinAndStdout >= 0;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2];
    if ((!shared && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, shared ? stdinAndStdout : in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, shared ? stdinAndStdout : out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child starts with default signal handling whatever the test runner set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), envp != nullptr ? envp : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int* fd : {&in[0], &out[1], &err[1]}) {
        closeFd(*fd);
    }
    if (rc != 0) {
        for (int* fd : {&in[1], &out[0], &err[0]}) {
            closeFd(*fd);
        }
        throw std::runtime_error("posix_spawn failed");
    }
    return Child{pid, in[1], out[0], err[0]};
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool readSome(int fd, std::string& text, std::size_t max, std::chrono::milliseconds limit) {
    if (fd < 0) {
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (ready <= 0) {
        return true;  // nothing within the limit; not the end
    }
    std::string chunk(max, '\0');
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n <= 0) {
        return n < 0 && (errno == EINTR || errno == EAGAIN);
    }
    text.append(chunk.data(), static_cast<std::size_t>(n));
    return true;
}

bool readToEnd(int fd, std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        if (!readSome(fd, text, 65536, left)) {
            return true;
        }
    }
}

std::optional<int> waitChild(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return status;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace tembril::test
