#pragma once
// The run lock: one run at a time touches Excel, and nothing else dumps or converts while it
// does. In this process it is the mutex `EXCEL`; across processes (the command line beside
// the application) an exclusive flock on "run.lock" in the hub folder. A run waits for both;
// the model check, conversion and import only try them, though they wait for one another: a
// read of the model is short, and one in flight is no run going. The system drops a flock when
// its holder's process ends, so a lock whose holder died is taken all the same.

#include <filesystem>
#include <mutex>
#include <optional>

namespace vantrio::run {

// The Excel mutex, guarding no data.
inline std::mutex EXCEL;

// The lock file's name in the hub folder.
inline constexpr const char* kLockFile = "run.lock";

// Both locks, held together; released together when dropped. Movable, never copied.
class Lock {
 public:
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&&) = delete;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock();

  // Whether the file lock is held too (false only when the hub folder had no lock file to
  // give: no home folder, or one that cannot be written, where no other process can lock
  // it either).
  bool across_processes() const { return fd_ >= 0; }

 private:
  friend Lock lock();
  friend std::optional<Lock> try_lock();
  friend std::optional<Lock> try_lock_for_read();
  Lock(std::unique_lock<std::mutex> mutex, int fd) : mutex_(std::move(mutex)), fd_(fd) {}
  // Held by a read of the model (released last, so the next read finds Excel free).
  std::unique_lock<std::mutex> reads_;
  std::unique_lock<std::mutex> mutex_;
  int fd_ = -1;
};

// Waits for the mutex, then for the file lock (the run thread).
Lock lock();

// Takes both without waiting; nothing when a run holds either, in this process or another.
std::optional<Lock> try_lock();

// As try_lock, for a read of Excel outside a run (a model check, a conversion's dump): first
// waits for another such read of this process to end, so that two reads in a row (the main
// window's check and a define window's opening) both read instead of one being told that a run
// is going. Never waits for a run.
std::optional<Lock> try_lock_for_read();

// The path of the lock file, or nothing without a home folder.
std::optional<std::filesystem::path> lock_path();

}  // namespace vantrio::run
