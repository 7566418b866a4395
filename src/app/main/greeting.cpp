#include "app/main/greeting.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/hub/url.h"
#include "app/main/newer.h"
#include "app/tools/tools.h"
#include "engine_core/reference/unicode.h"

namespace vantrio::main {

namespace {

// An answer longer than this is no version; reading stops there.
constexpr std::size_t kMaxAnswer = 256;

int remaining(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A connected socket, or nothing. The connect itself is bounded: a listener whose backlog is
// full would otherwise hold the start-up for ever.
std::optional<int> connect_to(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& path = socket.native();
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) {
      ::close(fd);
      return std::nullopt;
    }
    // Linux answers EAGAIN when the backlog is full: wait for room, within the bound.
    const auto until = std::chrono::steady_clock::now() + kGreetingWait;
    bool connected = false;
    while (!connected) {
      if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        connected = ::poll(&p, 1, remaining(until)) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
                    error == 0;
        break;
      }
      if (remaining(until) == 0) break;
      ::usleep(20000);
      connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      if (!connected && errno != EAGAIN && errno != EINPROGRESS) break;
    }
    if (!connected) {
      ::close(fd);
      return std::nullopt;
    }
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Up to the first line feed, the end, a failure or the deadline; what came by then.
std::string read_answer(int fd) {
  const auto until = std::chrono::steady_clock::now() + kGreetingWait;
  std::string answer;
  char buffer[128];
  while (answer.size() < kMaxAnswer) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view got(buffer, static_cast<std::size_t>(n));
    const std::size_t lf = got.find('\n');
    answer.append(got.substr(0, lf));
    if (lf != std::string_view::npos) break;
  }
  if (!engine_core::unicode::is_valid_utf8(answer)) return {};
  return std::string(hub::trim(answer));
}

}  // namespace

bool greet(const std::filesystem::path& socket) {
  const auto fd = connect_to(socket);
  if (!fd) return false;
  if (!hub::send_all(*fd, fmt::format("vantrio://hello?version={}\n", kVersion))) {
    ::close(*fd);
    return false;
  }
  const std::string answer = read_answer(*fd);
  if (!answer.empty()) {
    // Only a well-formed version can be newer, so the answer placed in the script is digits
    // and dots.
    if (newer(kVersion, answer)) {
      const std::string script = fmt::format(
          "display alert \"Vantrio\" message \"An older Vantrio ({}) is running. Quit it to use this version ({}).\"",
          answer, kVersion);
      (void)tools::run(tools::Tool::osascript, std::vector<std::string>{"-e", script});
    }
  } else if (const auto second = connect_to(socket)) {
    (void)hub::send_all(*second, "vantrio://ribbon?action=vtPane\n");
    ::close(*second);
  }
  ::close(*fd);
  return true;
}

}  // namespace vantrio::main
