#include "app/dialogs/hub_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "app/cli/hub.h"
#include "app/files/files.h"
#include "engine_core/reference/unicode.h"

namespace vantrio::dialogs {

namespace {

constexpr std::string_view kCutMark = " [cut]";

}  // namespace

std::string log_line(long long seconds, std::string_view text) {
  std::string line = fmt::format("{} ", seconds < 0 ? 0 : seconds);
  const std::size_t room = kLogEntryBytes - line.size() - 1;  // the line feed
  const bool cut = text.size() > room;
  const std::size_t keep = cut ? engine_core::unicode::cut(text, room - kCutMark.size()).size() : text.size();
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
  const auto open = [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); };
  int fd = open();
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) > kLogRotateBytes) {
    // Several processes may see the size at once: under the file's lock, only the one whose
    // file is still the one at the path moves it aside; the others then write to the new one.
    ::flock(fd, LOCK_EX);
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
      const auto old = *dir / "hub.log.1";
      (void)std::rename(path.c_str(), old.c_str());
    }
    ::close(fd);  // lets go of the lock
    fd = open();
    if (fd < 0) return;
  }
  const std::string line = log_line(static_cast<long long>(std::time(nullptr)), text);
  // One write in append mode: entries of concurrent writers never interleave.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace vantrio::dialogs
