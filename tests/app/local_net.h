#pragma once
// Loopback servers for the tests of the HTTP client's users: a self-signed certificate made on
// the spot (for localhost and 127.0.0.1), and a gate that counts the connections made to a
// server and passes their bytes through, so a test can tell that nothing connected.

#include <atomic>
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
