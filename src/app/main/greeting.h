#pragma once
// The greeting of a starting process to a running instance over the hub socket, which decides
// whether this process is the running instance or a peer.

#include <chrono>
#include <filesystem>

namespace vantrio::main {

// The connect and the read of the answer are each bounded by this.
inline constexpr std::chrono::milliseconds kGreetingWait{2000};

// Connects to `socket`, sends "vantrio://hello?version=<ours>", reads the running version.
// An older one shows the alert; no answer asks the running instance to show its window. True
// (a peer) when the greeting line was written to a connected socket.
bool greet(const std::filesystem::path& socket);

}  // namespace vantrio::main
