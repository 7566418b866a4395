#include "app/dialogs/hub_log.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "app/cli/hub.h"
#include "app/files/files.h"

namespace vantrio::dialogs {

namespace {

constexpr std::string_view kCutMark = " [cut]";

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::size_t cut_at(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

std::string log_line(long long seconds, std::string_view text) {
  std::string line = fmt::format("{} ", seconds < 0 ? 0 : seconds);
  const std::size_t room = kLogEntryBytes - line.size() - 1;  // the line feed
  const bool cut = text.size() > room;
  const std::size_t keep = cut ? cut_at(text, room - kCutMark.size()) : text.size();
  line.reserve(line.size() + keep + kCutMark.size() + 1);
  for (const char c : text.substr(0, keep)) line += c == '\n' ? ' ' : c;
  if (cut) line += kCutMark;
  line += '\n';
  return line;
}

void hub_log(std::string_view text) {
  const auto dir = cli::hub_dir();
  if (!dir || !files::make_private_folder(*dir)) return;
  const auto path = *dir / "hub.log";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) > kLogRotateBytes) {
    // Two processes may both see the size; the second rename finds the file gone or fresh,
    // and either way every entry lands in one of the two files.
    const auto old = *dir / "hub.log.1";
    (void)std::rename(path.c_str(), old.c_str());
  }
  (void)files::append(path, log_line(static_cast<long long>(std::time(nullptr)), text));
}

}  // namespace vantrio::dialogs
