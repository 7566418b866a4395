#pragma once
// A run of this process holding the run lock on a thread of its own, for as long as the
// object lives: what the model check and the uninstall must refuse to wait for.

#include <future>
#include <thread>

#include "app/run/lock.h"

namespace vantrio::testing {

class HeldRunLock {
 public:
  HeldRunLock() : thread_([this] {
    auto lock = run::lock();
    held_.set_value();
    release_.get_future().wait();
  }) {
    held_.get_future().wait();
  }
  HeldRunLock(const HeldRunLock&) = delete;
  HeldRunLock& operator=(const HeldRunLock&) = delete;
  ~HeldRunLock() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> held_, release_;
  std::thread thread_;
};

}  // namespace vantrio::testing
