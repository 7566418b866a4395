#pragma once
// The one-line "vantrio" URLs of the hub socket and of opened URLs: reading a line off a
// connection, parsing the URL, and decoding its query as an HTML form does.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrio::hub {

// A request line may not be longer than this; a connection may not take longer than kDeadline
// to send it. Either way the connection is closed unhandled and the next one is served.
inline constexpr std::size_t kMaxLine = 64 * 1024;
inline constexpr std::chrono::milliseconds kDeadline{2000};

struct Url {
  std::string scheme;  // lower case
  std::string host;    // as written; empty when the URL has none
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  // The value of the first pair with this key, or the empty text.
  std::string value(std::string_view key) const;
  bool has(std::string_view key) const;
};

// Parses a URL of the form scheme ":" ["//" authority] [path] ["?" query] ["#" fragment].
// Nothing when the scheme is malformed or the text holds a space or a control character.
std::optional<Url> parse(std::string_view text);

// "a=1&b=x+y%21" -> {("a","1"),("b","x y!")}: "+" is a space, "%XX" a byte, a malformed "%"
// stays as written; empty pairs are skipped; bytes that are not UTF-8 become U+FFFD.
std::vector<std::pair<std::string, std::string>> decode_form(std::string_view query);

// The text without ASCII white space at either end.
std::string_view trim(std::string_view text);

// Writes all of `bytes` to a socket (no SIGPIPE); false when the peer has gone.
bool send_all(int fd, std::string_view bytes);

// Takes bytes as they arrive (in any chunking) until the first line feed, the end of the
// stream, or the limit.
class LineReader {
 public:
  enum class State { reading, done, too_long };
  State feed(std::string_view chunk);
  State finish();  // the end of the stream
  // The line without its line feed, once done.
  const std::string& line() const { return line_; }

 private:
  std::string line_;
  State state_ = State::reading;
};

// What the listener makes of one request line: the URL when it is a well-formed "vantrio" URL
// in valid UTF-8 (white space at both ends ignored), else nothing.
std::optional<Url> request(std::string_view line);

// Reads one request line from a connected socket within kDeadline and kMaxLine; nothing on a
// read failure, a time-out or a line too long.
std::optional<std::string> read_request(int fd, std::chrono::milliseconds deadline = kDeadline);

}  // namespace vantrio::hub
