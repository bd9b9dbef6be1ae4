#include "zenity.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "vesk/jni/mutf8.hpp"

extern char** environ;

namespace vesk::picker {
namespace {

// Length of the Unicode White_Space character at the start of `text`, or 0.
std::size_t white_space_at(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) return 0;
  unsigned char c = byte(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (text.size() < 3) return 0;
  unsigned cp = ((c & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
  if ((c & 0xF0) != 0xE0) return 0;
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
      cp == 0x205F || cp == 0x3000) {
    return 3;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_at(text)) text.remove_prefix(n);
  // Walk back to the start of each trailing character and test it.
  for (;;) {
    std::size_t start = text.size();
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) break;
    --start;
    std::string_view last = text.substr(start);
    if (white_space_at(last) != last.size()) break;
    text.remove_suffix(last.size());
  }
  return text;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace

std::vector<std::string> zenity_arguments(DialogOperation operation, const DialogRequest& request) {
  std::vector<std::string> arguments{"--no-markup", "--file-selection"};
  switch (operation) {
    case DialogOperation::Open:
      break;
    case DialogOperation::OpenMultiple:
      arguments.emplace_back("--multiple");
      break;
    case DialogOperation::Folder:
      arguments.emplace_back("--directory");
      break;
    case DialogOperation::Save:
      arguments.emplace_back("--save");
      arguments.emplace_back("--confirm-overwrite");
      break;
  }
  for (const DialogFilter& filter : request.filters) {
    std::string spec = filter.name + " | ";
    for (std::size_t i = 0; i < filter.extensions.size(); ++i) {
      if (i > 0) spec += ' ';
      spec += "*.";
      spec += filter.extensions[i];
    }
    arguments.emplace_back("--file-filter");
    arguments.push_back(std::move(spec));
  }
  if (request.file_name) {
    arguments.emplace_back("--filename");
    arguments.push_back(*request.file_name);
  }
  return arguments;
}

std::optional<std::string> zenity_answer(std::string_view output, bool succeeded) {
  if (!vesk::jni::is_valid_utf8(output)) return std::nullopt;
  if (!succeeded && output.empty()) return std::nullopt;  // cancelled
  return std::string(trim_white_space(output));
}

std::vector<NativePath> split_zenity_paths(std::string_view answer) {
  std::vector<NativePath> paths;
  for (;;) {
    std::size_t bar = answer.find('|');
    paths.emplace_back(answer.substr(0, bar));
    if (bar == std::string_view::npos) break;
    answer.remove_prefix(bar + 1);
  }
  return paths;
}

std::optional<std::string> run_zenity(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>("zenity"));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;

  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  // The child starts with no blocked signals and SIGPIPE at its default,
  // whatever the calling thread of the host had set.
  SpawnAttributes attributes;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "zenity", actions.get(), attributes.get(), argv.data(), environ);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }

  int status = 0;
  auto wait_for_child = [pid, &status] {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  std::thread waiter;
  try {
    waiter = std::thread(wait_for_child);
  } catch (const std::system_error&) {
    // No thread to be had: the child is waited for here once its output ends.
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  if (waiter.joinable()) {
    waiter.join();
  } else {
    wait_for_child();
  }
  bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return zenity_answer(output, succeeded);
}

}  // namespace vesk::picker
