#include "app/run/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "app/cli/hub.h"
#include "app/files/files.h"

namespace vantrio::run {
namespace {

// Opens (creating, 0600) the lock file in the hub folder; -1 when it cannot. Close-on-exec, so
// that no child (caffeinate, osascript) keeps the lock alive after this process ends.
int open_lock_file() {
  const auto path = lock_path();
  if (!path) return -1;
  if (!files::make_private_folder(path->parent_path())) return -1;
  int fd = -1;
  do {
    fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Orders the reads of Excel outside a run, in this process.
std::mutex READS;

}  // namespace

std::optional<std::filesystem::path> lock_path() {
  const auto dir = cli::hub_dir();
  if (!dir) return std::nullopt;
  return *dir / kLockFile;
}

Lock::Lock(Lock&& other) noexcept
    : reads_(std::move(other.reads_)), mutex_(std::move(other.mutex_)), fd_(other.fd_) {
  other.fd_ = -1;
}

Lock::~Lock() {
  // Closing the descriptor drops the flock; the mutex goes last, so that a waiter of this
  // process never finds the file still locked by us.
  close_fd(fd_);
}

Lock lock() {
  std::unique_lock mutex(EXCEL);
  const int fd = open_lock_file();
  if (fd >= 0) {
    int r = 0;
    do {
      r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      // A file system without locks: the mutex alone still orders this process.
      close_fd(fd);
      return Lock(std::move(mutex), -1);
    }
  }
  return Lock(std::move(mutex), fd);
}

std::optional<Lock> try_lock() {
  std::unique_lock mutex(EXCEL, std::try_to_lock);
  if (!mutex.owns_lock()) return std::nullopt;
  const int fd = open_lock_file();
  if (fd < 0) return Lock(std::move(mutex), -1);
  int r = 0;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int e = errno;
    close_fd(fd);
    if (e == EWOULDBLOCK) return std::nullopt;
    return Lock(std::move(mutex), -1);
  }
  return Lock(std::move(mutex), fd);
}

std::optional<Lock> try_lock_for_read() {
  std::unique_lock reads(READS);
  auto lock = try_lock();
  if (lock) lock->reads_ = std::move(reads);
  return lock;
}

}  // namespace vantrio::run
