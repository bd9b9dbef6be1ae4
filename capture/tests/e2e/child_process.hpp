// Runs the capture program as a child process with pipes on its three standard
// streams, records what it writes (with arrival times), and waits for its end.
// Every wait has a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tembril::e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct ChildOptions {
  std::vector<std::string> args;   // arguments after the program name
  std::string argv0;               // program name handed to the child; empty: the path
  std::string scenario;            // stand-in scenario text (empty: defaults)
  bool stdinAtEnd = false;         // standard input already at end of file at start
  // When set: given to the child as both standard input and standard output
  // (one open file description for both, as a terminal or a socket gives);
  // the test then talks to the child through its own end, not through this class.
  int stdinAndStdout = -1;
};

// One line of standard error and when it arrived.
struct StatusLine {
  std::string text;                // without the newline
  Clock::time_point at;
  std::size_t stdoutBytesBefore;   // PCM bytes received before this line
};

// How the child ended.
struct Ending {
  bool exited = false;  // ended by exit status (else by signal)
  int status = -1;      // exit status, or signal number
};

class ChildProcess {
 public:
  explicit ChildProcess(ChildOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  Clock::time_point startedAt() const { return started_; }

  // Waits until a complete stderr line satisfies `match`; returns it, or nothing
  // when the time runs out or stderr ends first. Lines are searched from `from`.
  std::optional<StatusLine> waitForLine(const std::function<bool(const std::string&)>& match,
                                        Clock::duration timeout, std::size_t from = 0);
  std::optional<StatusLine> waitForLine(const std::string& exact, Clock::duration timeout);
  // Waits until at least `bytes` bytes of PCM have arrived.
  bool waitForStdoutBytes(std::size_t bytes, Clock::duration timeout);

  void writeStdin(const std::string& bytes);
  void closeStdin();
  // Stops reading standard output and closes the read end of its pipe.
  void closeStdout();

  // Waits for the child to end; kills it when the time runs out (nothing returned).
  std::optional<Ending> waitForExit(Clock::duration timeout);
  // True when the child is still running after `period`; false as soon as it ends.
  bool runsThrough(Clock::duration period);

  std::vector<StatusLine> lines();
  std::string stderrText();
  std::size_t stdoutBytes();
  std::string stdoutData();
  // The stand-in's record of the platform calls, one per line.
  std::string trace();
  // Standard error text that a sanitizer wrote, if any.
  std::string sanitizerReport();

 private:
  void readStdout();
  void readStderr();
  // Collects the child's end without waiting; true when it has ended.
  bool reap();

  ChildOptions options_;
  std::string tracePath_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  int stderrFd_ = -1;
  Clock::time_point started_;
  std::optional<Ending> ending_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_;
  std::string stderr_;
  std::vector<StatusLine> lines_;
  bool stdoutClosed_ = false;
  bool stderrClosed_ = false;
  bool stopStdout_ = false;
  std::thread stdoutReader_;
  std::thread stderrReader_;
};

// Seconds between two moments, as a double.
double secondsBetween(Clock::time_point a, Clock::time_point b);

}  // namespace tembril::e2e
