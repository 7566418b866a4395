// The window shell's real path, over loopback HTTP as the desktop page uses it: an invoke
// posted and its answer read from the event stream (round trips per second), and events sent by
// the application read from the stream (events per second).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/cli/hub.h"
#include "app/shell/app.h"

namespace {

using namespace vantrio;

class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
  }
  ~Connection() { ::close(fd_); }
  void write(const std::string& text) {
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  }
  // Reads until `marker` has arrived; answers the bytes before it and drops them with it.
  std::string read_until(const std::string& marker) {
    for (;;) {
      if (const auto at = buffer_.find(marker); at != std::string::npos) {
        std::string before = buffer_.substr(0, at);
        buffer_.erase(0, at + marker.size());
        return before;
      }
      char chunk[8192];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) std::abort();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

struct Running {
  std::filesystem::path home;
  std::thread loop;
  shell::Handle* handle = nullptr;
  int port = 0;
  std::string secret;

  Running() {
    home = std::filesystem::temp_directory_path() / ("vantrio-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    shell::App app;
    app.config.main = shell::Window{"main", "index.html", "Vantrio", 960, 680, 720, 480};
    app.config.capability_windows = {"main"};
    app.config.pages = shell::pages();
    app.setup = [this](shell::Handle& h) { handle = &h; };
    app.invoke = [](shell::Handle&, shell::Invoke call) { call.reply(std::string("\"kernel 46\"")); };
    loop = std::thread([app = std::move(app)]() mutable { (void)shell::run(std::move(app)); });
    const auto url_file = *cli::hub_dir() / "shell.url";
    while (!std::filesystem::exists(url_file) || handle == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(url_file);
    std::string url;
    in >> url;
    port = std::atoi(url.c_str() + url.find("127.0.0.1:") + 10);
    const std::string token = url.substr(url.find("#launch=") + 8);
    Connection attach(port);
    attach.write(post("/__shell/attach", "", token, true));
    attach.read_until("\"session\":\"");
    secret = attach.read_until("\"");
  }
  ~Running() {
    handle->exit(0);
    loop.join();
    std::filesystem::remove_all(home);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string post(const std::string& path, const std::string& body, const std::string& key, bool close) const {
    return "POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host() +
           "\r\nX-Vantrio-Session: " + key + "\r\nContent-Length: " + std::to_string(body.size()) +
           (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
  }
  std::string stream() const {
    return "GET /__shell/stream HTTP/1.1\r\nHost: " + host() + "\r\nX-Vantrio-Session: " + secret + "\r\n\r\n";
  }
};

Running& running() {
  static Running r;
  return r;
}

void BM_InvokeRoundTrip(benchmark::State& state) {
  Running& r = running();
  Connection stream(r.port);
  stream.write(r.stream());
  stream.read_until("\"kind\":\"snapshot\"");
  auto calls = std::make_unique<Connection>(r.port);
  int id = 0;
  for (auto _ : state) {
    ++id;
    // The server keeps a connection for a thousand requests.
    if (id % 900 == 0) calls = std::make_unique<Connection>(r.port);
    const std::string body = "{\"window\":\"main\",\"id\":" + std::to_string(id) + ",\"cmd\":\"kernel\"}";
    calls->write(r.post("/__shell/invoke", body, r.secret, false));
    calls->read_until("HTTP/1.1 202");
    stream.read_until("\"id\":" + std::to_string(id) + ",\"ok\":true");
  }
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(id), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InvokeRoundTrip)->UseRealTime();

void BM_EventsThroughTheStream(benchmark::State& state) {
  Running& r = running();
  Connection stream(r.port);
  stream.write(r.stream());
  stream.read_until("\"kind\":\"snapshot\"");
  std::int64_t sent = 0;
  for (auto _ : state) {
    ++sent;
    r.handle->emit("hub", "{\"state\":\"progress\",\"detail\":\"" + std::to_string(sent) + "\"}");
    stream.read_until("\"detail\":\"" + std::to_string(sent) + "\"");
  }
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventsThroughTheStream)->UseRealTime();

}  // namespace
