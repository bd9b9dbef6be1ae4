#include "child_process.hpp"

#include "../unit/child_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tembril::e2e {

using test::closeFd;

double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

ChildProcess::ChildProcess(ChildOptions options) : options_(std::move(options)) {
  char traceTemplate[] = "/tmp/tembril-trace-XXXXXX";
  int traceFd = mkstemp(traceTemplate);
  if (traceFd < 0) throw std::runtime_error("mkstemp failed");
  ::close(traceFd);
  tracePath_ = traceTemplate;

  // Under ThreadSanitizer a process that ends waits a second for its other
  // threads by default; the program's ends are timed here, so it must not.
  std::string tsanOptions = "TSAN_OPTIONS=atexit_sleep_ms=0";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TSAN_OPTIONS=", 13) == 0) {
      tsanOptions = std::string(*e) + ":atexit_sleep_ms=0";
    } else if (std::strncmp(*e, "TEMBRIL_STANDIN_", 16) != 0) {
      env.emplace_back(*e);
    }
  }
  env.push_back(tsanOptions);
  env.push_back("TEMBRIL_STANDIN_SCENARIO=" + options_.scenario);
  env.push_back("TEMBRIL_STANDIN_TRACE=" + tracePath_);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string path = TEMBRIL_PATH;
  std::vector<std::string> args;
  args.push_back(options_.argv0.empty() ? path : options_.argv0);
  for (const auto& a : options_.args) args.push_back(a);

  // The child starts with the default action for SIGPIPE, whatever this
  // process does with it, so that a broken pipe would really end it.
  started_ = Clock::now();
  const test::Child child = test::spawnChild(path, args, envp.data(), options_.stdinAndStdout);
  pid_ = child.pid;
  stdinFd_ = child.stdinFd;
  stdoutFd_ = child.stdoutFd;
  stderrFd_ = child.stderrFd;
  if (options_.stdinAtEnd) closeStdin();
  if (stdoutFd_ >= 0) stdoutReader_ = std::thread([this] { readStdout(); });
  stderrReader_ = std::thread([this] { readStderr(); });
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !ending_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  closeStdin();
  {
    std::lock_guard lock(mutex_);
    stopStdout_ = true;
  }
  if (stdoutReader_.joinable()) stdoutReader_.join();
  if (stderrReader_.joinable()) stderrReader_.join();
  closeFd(stdoutFd_);
  closeFd(stderrFd_);
  ::unlink(tracePath_.c_str());
}

void ChildProcess::readStdout() {
  char buffer[65536];
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopStdout_) break;
    }
    pollfd p{stdoutFd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 20);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(stdoutFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    stdout_.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  stdoutClosed_ = true;
  changed_.notify_all();
}

void ChildProcess::readStderr() {
  char buffer[4096];
  std::string partial;
  for (;;) {
    ssize_t n = ::read(stderrFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto now = Clock::now();
    std::lock_guard lock(mutex_);
    stderr_.append(buffer, static_cast<std::size_t>(n));
    partial.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = partial.find('\n')) != std::string::npos) {
      lines_.push_back(StatusLine{partial.substr(0, newline), now, stdout_.size()});
      partial.erase(0, newline + 1);
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  if (!partial.empty()) lines_.push_back(StatusLine{partial, Clock::now(), stdout_.size()});
  stderrClosed_ = true;
  changed_.notify_all();
}

std::optional<StatusLine> ChildProcess::waitForLine(const std::function<bool(const std::string&)>& match,
                                                    Clock::duration timeout, std::size_t from) {
  std::unique_lock lock(mutex_);
  auto deadline = Clock::now() + timeout;
  std::size_t next = from;
  for (;;) {
    for (; next < lines_.size(); ++next) {
      if (match(lines_[next].text)) return lines_[next];
    }
    if (stderrClosed_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; next < lines_.size(); ++next) {
        if (match(lines_[next].text)) return lines_[next];
      }
      return std::nullopt;
    }
  }
}

std::optional<StatusLine> ChildProcess::waitForLine(const std::string& exact, Clock::duration timeout) {
  return waitForLine([&](const std::string& line) { return line == exact; }, timeout);
}

bool ChildProcess::waitForStdoutBytes(std::size_t bytes, Clock::duration timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return stdout_.size() >= bytes || stdoutClosed_; }) &&
         stdout_.size() >= bytes;
}

void ChildProcess::writeStdin(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(stdinFd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to the child's stdin failed");
    done += static_cast<std::size_t>(n);
  }
}

void ChildProcess::closeStdin() { closeFd(stdinFd_); }

void ChildProcess::closeStdout() {
  {
    std::lock_guard lock(mutex_);
    stopStdout_ = true;
  }
  if (stdoutReader_.joinable()) stdoutReader_.join();
  closeFd(stdoutFd_);
}

bool ChildProcess::reap() {
  if (ending_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  Ending e;
  if (WIFEXITED(status)) {
    e.exited = true;
    e.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    e.status = WTERMSIG(status);
  }
  ending_ = e;
  // The child's pipes end with it (unless a grandchild kept them: none here).
  if (stderrReader_.joinable()) stderrReader_.join();
  return true;
}

std::optional<Ending> ChildProcess::waitForExit(Clock::duration timeout) {
  if (ending_) return ending_;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (reap()) return ending_;
    if (Clock::now() >= deadline) {
      int status = 0;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      ending_ = Ending{false, SIGKILL};
      return std::nullopt;
    }
    std::this_thread::sleep_for(2ms);
  }
}

bool ChildProcess::runsThrough(Clock::duration period) {
  auto until = Clock::now() + period;
  for (;;) {
    if (reap()) return false;
    if (Clock::now() >= until) return true;
    std::this_thread::sleep_for(2ms);
  }
}

std::vector<StatusLine> ChildProcess::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string ChildProcess::stderrText() {
  std::lock_guard lock(mutex_);
  return stderr_;
}

std::size_t ChildProcess::stdoutBytes() {
  std::lock_guard lock(mutex_);
  return stdout_.size();
}

std::string ChildProcess::stdoutData() {
  std::lock_guard lock(mutex_);
  return stdout_;
}

std::string ChildProcess::trace() {
  std::ifstream in(tracePath_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ChildProcess::sanitizerReport() {
  std::string text = stderrText();
  for (const char* marker : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    if (text.find(marker) != std::string::npos) return text;
  }
  return {};
}

}  // namespace tembril::e2e
