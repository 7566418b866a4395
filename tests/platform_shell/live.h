#pragma once
// The window shell running for one test: the demo application on a thread of its own, in a
// temporary HOME, and raw HTTP to its server, so every header is exactly what the case sends.

#include <filesystem>
#include <string>
#include <thread>

#include "demo/demo_app.h"

namespace vantrio::testing {

struct Reply {
  int status = 0;  // 0: no answer (the connection failed)
  std::string head;  // status line and headers
  std::string body;
};

class LiveShell {
 public:
  explicit LiveShell(DemoGate* gate = nullptr);
  ~LiveShell();

  std::filesystem::path hub() const;
  int port() const { return port_; }
  std::string token() const;  // the launch token now in shell.url
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }

  // Sends `request` (the whole text) to `address`:port and reads the reply until the server
  // closes or `until` appears in it.
  Reply raw(const std::string& request, const std::string& until = "", const char* address = "127.0.0.1") const;
  // A request as our desktop sends it, with `extra` header lines ("Name: value\r\n").
  Reply send(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& extra = "") const;
  // Trades the launch token for a session secret.
  std::string attach();
  // POSTs an invoke as the desktop would.
  Reply invoke(const std::string& secret, int id, const std::string& cmd, const std::string& args = "{}");

  // The code the shell's loop ended with, once it ended (waits for it); -1 if it failed.
  int exit_code();

  shell::Handle* handle = nullptr;

 private:
  std::filesystem::path home_;
  std::string saved_home_;
  std::thread thread_;
  int port_ = 0;
  int code_ = -2;
};

}  // namespace vantrio::testing
