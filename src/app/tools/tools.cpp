#include "app/tools/tools.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

extern char** environ;

namespace vantrio::tools {
namespace {

constexpr std::size_t kMaxOutput = std::size_t{64} << 20;

std::string system_text(int code) { return std::strerror(code); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace

std::string_view name(Tool tool) {
  switch (tool) {
    case Tool::osascript: return "osascript";
    case Tool::osacompile: return "osacompile";
    case Tool::open: return "open";
    case Tool::pgrep: return "pgrep";
    case Tool::mdfind: return "mdfind";
    case Tool::unzip: return "unzip";
    case Tool::caffeinate: return "caffeinate";
    case Tool::plutil: return "plutil";
    case Tool::scutil: return "scutil";
    case Tool::sh: return "sh";
    case Tool::date: return "date";
  }
  return "?";
}

tl::expected<Ran, std::string> run(Tool tool, std::span<const std::string> args) {
  return run_program(command(tool), args);
}

tl::expected<Ran, std::string> run_program(const Command& command, std::span<const std::string> args) {
  std::vector<char*> argv;
  argv.reserve(command.leading.size() + args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.leading) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Close-on-exec pipes, so that children started at the same time by other threads do not
  // hold our write ends open and keep us reading.
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return tl::make_unexpected(system_text(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return tl::make_unexpected(system_text(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return tl::make_unexpected(system_text(started));
  out_w.reset();
  err_w.reset();

  Ran ran;
  std::array<pollfd, 2> fds{pollfd{out_r.fd, POLLIN, 0}, pollfd{err_r.fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&ran.out, &ran.err};
  int open_ends = 2;
  bool too_much = false;
  char buffer[65536];
  while (open_ends > 0) {
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_ends;
        continue;
      }
      if (sinks[i]->size() + static_cast<std::size_t>(n) > kMaxOutput) {
        too_much = true;
        open_ends = 0;
        break;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (too_much) ::kill(pid, SIGKILL);
  ran.status = wait_for(pid);
  if (too_much) return tl::make_unexpected(std::string("the program sent more than 64 MiB"));
  return ran;
}

}  // namespace vantrio::tools
