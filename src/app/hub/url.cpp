#include "app/hub/url.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "engine_core/reference/unicode.h"

namespace vantrio::hub {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
int hex(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return engine_core::unicode::to_valid_utf8(out);
}

}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Url::value(std::string_view key) const {
  for (const auto& [k, v] : query)
    if (k == key) return v;
  return {};
}

bool Url::has(std::string_view key) const {
  for (const auto& kv : query)
    if (kv.first == key) return true;
  return false;
}

std::vector<std::pair<std::string, std::string>> decode_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    out.emplace_back(decode_component(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : decode_component(pair.substr(eq + 1)));
  }
  return out;
}

std::optional<Url> parse(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  Url url;
  for (const char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  std::string_view rest = text.substr(colon + 1);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2, rest.find('/', 2) - 2);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (const std::size_t port = authority.rfind(':'); port != std::string_view::npos) {
      for (const char c : authority.substr(port + 1))
        if (!is_digit(c)) return std::nullopt;
      authority = authority.substr(0, port);
    }
    for (const char c : authority)
      if (c == '[' || c == ']' || c == '<' || c == '>' || c == '^' || c == '|' || c == '\\') return std::nullopt;
    // A host is taken as written: no form decoding.
    url.host = engine_core::unicode::to_valid_utf8(authority);
  }
  url.query = decode_form(query);
  return url;
}

LineReader::State LineReader::feed(std::string_view chunk) {
  if (state_ != State::reading) return state_;
  const std::size_t lf = chunk.find('\n');
  const std::string_view take = chunk.substr(0, lf);
  if (line_.size() + take.size() > kMaxLine) {
    line_.clear();
    return state_ = State::too_long;
  }
  line_.append(take);
  if (lf != std::string_view::npos) state_ = State::done;
  return state_;
}

LineReader::State LineReader::finish() {
  if (state_ == State::reading) state_ = State::done;
  return state_;
}

std::optional<Url> request(std::string_view line) {
  if (!engine_core::unicode::is_valid_utf8(line)) return std::nullopt;
  auto url = parse(trim(line));
  if (!url || url->scheme != "vantrio") return std::nullopt;
  return url;
}

std::optional<std::string> read_request(int fd, std::chrono::milliseconds deadline) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + deadline;
  LineReader reader;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    const auto state = n == 0 ? reader.finish() : reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (state == LineReader::State::too_long) return std::nullopt;
    if (state == LineReader::State::done) return reader.line();
  }
}

}  // namespace vantrio::hub
