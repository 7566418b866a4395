/*
 * Runs the demo shell on a thread of its own and talks to it over plain sockets. The constructor
 * points HOME at a fresh folder, starts the thread and learns the port from shell.url; attach then
 * trades the token in that file for the session secret that invoke needs. send composes the
 * request text and raw carries it. HOME belongs to the whole process, so two of these must not
 * live at the same time.
 */
#include "live.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/cli/hub.h"

namespace vantrio::testing {

namespace {

// A file that cannot be opened gives an empty string, which callers see as no port or no token.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

LiveShell::LiveShell(DemoGate* gate) {
  if (const char* h = std::getenv("HOME")) saved_home_ = h;
  // Process id and clock together keep the folder apart from those of other runs and other tests.
  home_ = std::filesystem::temp_directory_path() / ("vantrio-shell-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(home_);
  ::setenv("HOME", home_.c_str(), 1);
  // HOME has to be set before this point, since the shell derives its hub folder from it. The
  // thread fills `handle` through the pointer given to demo_app.
  thread_ = std::thread([this, gate] {
    const auto code = shell::run(demo_app(gate, &handle));
    code_ = code ? *code : -1;
  });
  const auto url = hub() / "shell.url";
  // At most 500 waits of 10 ms, about 5 seconds, so a shell that does not start fails the test and
  // does not hang it.
  for (int i = 0; i < 500 && !std::filesystem::exists(url); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string text = read_file(url);
  const auto colon = text.find("127.0.0.1:");
  if (colon != std::string::npos) port_ = std::atoi(text.c_str() + colon + 10);
  for (int i = 0; i < 500 && handle == nullptr; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(port_, 0) << "no shell.url in " << hub();
}

LiveShell::~LiveShell() {
  // After exit_code() the thread is already joined and the shell is gone, so the handle must not
  // be used again.
  if (thread_.joinable()) {
    if (handle) handle->exit(0);
    thread_.join();
  }
  // With an error code, remove_all reports a failure without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
  // HOME changes back only after the thread has ended. An empty saved value stands for a variable
  // that was not set.
  if (saved_home_.empty()) {
    ::unsetenv("HOME");
  } else {
    ::setenv("HOME", saved_home_.c_str(), 1);
  }
}

int LiveShell::exit_code() {
  // Blocks until something makes the shell quit. The join also ensures that code_ has been written
  // before it is read.
  if (thread_.joinable()) thread_.join();
  return code_;
}

std::filesystem::path LiveShell::hub() const { return *cli::hub_dir(); }

std::string LiveShell::token() const {
  const std::string text = read_file(hub() / "shell.url");
  const auto at = text.find("#launch=");
  // 8 is the length of "#launch=", and the token is the 64 characters after it.
  return at == std::string::npos ? "" : text.substr(at + 8, 64);
}

Reply LiveShell::raw(const std::string& request, const std::string& until, const char* address) const {
  Reply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port_));
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    // The status is still 0, which tells the caller that no connection was made.
    return reply;
  }
  (void)!::write(fd, request.data(), request.size());
  std::string all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop check its deadline of 10 seconds even when the
    // server stays silent.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
    // For streams, which stay open after the awaited text has arrived.
    if (!until.empty() && all.find(until) != std::string::npos) break;
    // A whole reply with a length: done.
    const auto end = all.find("\r\n\r\n");
    if (until.empty() && end != std::string::npos) {
      const auto cl = all.find("Content-Length: ");
      // Requiring cl < end keeps the same words inside a body from counting as the header. The
      // reply is complete at the head, 4 bytes of blank line and the stated length.
      if (cl != std::string::npos && cl < end &&
          all.size() >= end + 4 + static_cast<std::size_t>(std::atoll(all.c_str() + cl + 16))) {
        break;
      }
    }
  }
  ::close(fd);
  const auto end = all.find("\r\n\r\n");
  reply.head = all.substr(0, end);
  reply.body = end == std::string::npos ? "" : all.substr(end + 4);
  if (all.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(all.c_str() + 9);
  return reply;
}

Reply LiveShell::send(const std::string& method, const std::string& path, const std::string& body,
                      const std::string& extra) const {
  // No Host or Origin is added here; a case that needs them passes them in `extra`, and can so
  // leave them out or falsify them.
  std::string request = method + " " + path + " HTTP/1.1\r\n" + extra + "Connection: close\r\n";
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  return raw(request);
}

std::string LiveShell::attach() {
  const auto r = send("POST", "/__shell/attach", "",
                      "Host: " + host() + "\r\nOrigin: " + origin() + "\r\nX-Vantrio-Session: " + token() + "\r\n");
  const auto at = r.body.find("\"session\":\"");
  // 11 is the length of "session":" with its quotes, and the secret is the 64 characters behind
  // it.
  return at == std::string::npos ? "" : r.body.substr(at + 11, 64);
}

Reply LiveShell::invoke(const std::string& secret, int id, const std::string& cmd, const std::string& args) {
  // `args` goes in as raw JSON, while `cmd` is put between quotes without escaping and so must be
  // plain text.
  const std::string body = "{\"window\":\"main\",\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}";
  return send("POST", "/__shell/invoke", body,
              "Host: " + host() + "\r\nOrigin: " + origin() + "\r\nX-Vantrio-Session: " + secret + "\r\n");
}

}  // namespace vantrio::testing
