// The worker pools behind the shell's async runtime and blocking pool, and the recorder that
// stands for the shell in tests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "app/shell/handle.h"
#include "app/shell/pool.h"
#include "standin.h"

namespace vantrio {
namespace {

namespace fs = std::filesystem;

// A gate the tasks wait on until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  }
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};

TEST(ShellPool, GrowsToItsCapThenQueuesWithoutStarvingLaterWork) {
  shell::Pool pool("test", 3);
  Gate gate;
  std::atomic<int> started{0}, done{0};
  // Two tasks that hold their threads: a third task still gets the third thread.
  for (int i = 0; i < 2; ++i) pool.submit([&] { ++started; gate.wait(); ++done; });
  std::atomic<bool> quick{false};
  pool.submit([&] { quick = true; });
  for (int i = 0; i < 200 && !quick; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(quick.load());
  // Past the cap, tasks wait in the queue and run once a thread is free.
  for (int i = 0; i < 5; ++i) pool.submit([&] { ++done; });
  gate.release();
  pool.wait_idle();
  EXPECT_EQ(done.load(), 7);
  EXPECT_LE(pool.threads(), 3u);
}

TEST(ShellPool, AThrowingTaskIsLoggedAsAPanicAndTheThreadLivesOn) {
  testing::StandIn standin({}, false);
  shell::Pool pool("test", 1);
  pool.submit([] { throw std::runtime_error("index out of range\nat line 3"); });
  std::atomic<bool> after{false};
  pool.submit([&] { after = true; });
  pool.wait_idle();
  EXPECT_TRUE(after.load());
  const std::string log =
      testing::slurp(standin.home() / "Library/Application Support/com.vantrio.app/run/hub.log");
  EXPECT_THAT(log, ::testing::MatchesRegex("[0-9]+ panic: index out of range at line 3\n"));
}

TEST(ShellRecorder, WindowsByLabelPostedTasksAndTheEndOfTheLoop) {
  shell::Recorder shell;
  EXPECT_TRUE(shell.create({"main", "index.html", "Vantrio", 960, 680, 720, 480}));
  EXPECT_FALSE(shell.create({"main", "index.html", "again", 0, 0, 0, 0}));
  EXPECT_FALSE(shell.visible("main"));
  EXPECT_TRUE(shell.show("main"));
  EXPECT_TRUE(shell.visible("main"));
  EXPECT_FALSE(shell.show("define"));
  int ran = 0;
  EXPECT_TRUE(shell.post([&] { ++ran; }));
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(shell.run_posted(), 1u);
  EXPECT_EQ(ran, 1);
  shell.end_loop();
  EXPECT_FALSE(shell.post([&] { ++ran; }));
  EXPECT_EQ(shell.run_posted(), 0u);
  struct Count {
    std::mutex m;
    int n = 0;
  };
  EXPECT_TRUE(shell.states().manage<Count>());
  EXPECT_FALSE(shell.states().manage<Count>());
  shell.state<Count>().n = 4;
  EXPECT_EQ(shell.state<Count>().n, 4);
  EXPECT_THROW(shell.state<int>(), std::logic_error);
}

}  // namespace
}  // namespace vantrio
