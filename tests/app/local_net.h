#pragma once
// Loopback servers for the tests of the HTTP client's users: a self-signed certificate made on
// the spot (for localhost and 127.0.0.1), and a gate that counts the connections made to a
// server and passes their bytes through, so a test can tell that nothing connected.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace vantrio::testing {

struct TlsFiles {
  std::filesystem::path cert;  // PEM; also the one certificate a client must trust
  std::filesystem::path key;   // PEM
};

// Writes a fresh key and a self-signed certificate into `folder`.
TlsFiles make_tls(const std::filesystem::path& folder);

// Runs an HTTP server of cpp-httplib on 127.0.0.1, on a thread of its own, from construction to
// destruction. Register the server's routes first. port() is not above 0 when no port could be
// bound; nothing runs then.
template <class Server>
class Serving {
 public:
  explicit Serving(Server& server) : server_(server) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be lost, and the join would wait for ever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  ~Serving() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  Server& server_;
  int port_ = 0;
  std::thread thread_;
};

// Listens on 127.0.0.1 and forwards every connection to 127.0.0.1:`target`.
class Gate {
 public:
  explicit Gate(int target);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate();
  int port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void serve();
  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
};

}  // namespace vantrio::testing
