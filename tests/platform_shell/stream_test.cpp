#include "platform/shell/stream.h"

#include <thread>

#include <gtest/gtest.h>

namespace vantrio::platform::shell {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  Stream::Clock::time_point now{};
  std::function<Stream::Clock::time_point()> fn() {
    return [this] { return now; };
  }
};

TEST(ShellStream, EntriesAreNumberedAndReplayedAfterAPosition) {
  Stream stream;
  EXPECT_EQ(stream.push("\"kind\":\"event\"", false), 1u);
  EXPECT_EQ(stream.push("\"kind\":\"result\"", false), 2u);
  const auto read = stream.read(1, 0, stream.epoch(), 0s);
  ASSERT_EQ(read.lines.size(), 1u);
  EXPECT_EQ(read.lines[0], "{\"seq\":2,\"kind\":\"result\"}");
  EXPECT_FALSE(read.gap);
  EXPECT_EQ(read.upto, 2u);
}

TEST(ShellStream, AnIndentedAnswerStaysOneLine) {
  Stream stream;
  stream.push("\"kind\":\"result\",\"value\":{\n  \"trials\": 5000,\r\n  \"text\": \"a\\nb\"\n}", false);
  const auto read = stream.read(0, 0, stream.epoch(), 0s);
  ASSERT_EQ(read.lines.size(), 1u);
  EXPECT_EQ(read.lines[0], "{\"seq\":1,\"kind\":\"result\",\"value\":{   \"trials\": 5000,    \"text\": \"a\\nb\" }}");
}

TEST(ShellStream, StateEntriesCoveredByTheSnapshotAreNotReplayed) {
  Stream stream;
  stream.push("\"kind\":\"window\"", true);
  stream.push("\"kind\":\"event\"", false);
  stream.push("\"kind\":\"window\"", true);
  // The snapshot covered entries up to 2: the first window entry is in it, the last is not.
  const auto read = stream.read(0, 2, stream.epoch(), 0s);
  ASSERT_EQ(read.lines.size(), 2u);
  EXPECT_NE(read.lines[0].find("\"seq\":2"), std::string::npos);
  EXPECT_NE(read.lines[1].find("\"seq\":3"), std::string::npos);
}

TEST(ShellStream, KeepsAtMostAThousandEntries) {
  Stream stream;
  for (int i = 0; i < 1005; ++i) stream.push("\"kind\":\"event\"", false);
  const auto from_start = stream.read(0, 0, stream.epoch(), 0s);
  EXPECT_EQ(from_start.lines.size(), 1000u);
  EXPECT_TRUE(from_start.gap);  // entries 1 to 5 are gone
  const auto recent = stream.read(5, 0, stream.epoch(), 0s);
  EXPECT_EQ(recent.lines.size(), 1000u);
  EXPECT_FALSE(recent.gap);
}

TEST(ShellStream, KeepsEntriesSixtySeconds) {
  FakeClock clock;
  Stream stream({}, clock.fn());
  stream.push("\"kind\":\"result\"", false);
  clock.now += 59s;
  stream.push("\"kind\":\"result\"", false);
  EXPECT_EQ(stream.read(0, 0, stream.epoch(), 0s).lines.size(), 2u);
  clock.now += 2s;
  const auto read = stream.read(0, 0, stream.epoch(), 0s);
  EXPECT_EQ(read.lines.size(), 1u);
  EXPECT_TRUE(read.gap);
}

TEST(ShellStream, KeptBytesAreCapped) {
  Stream stream({.entries = 1000, .keep = 60s, .bytes = 100});
  const std::string big(60, 'x');
  stream.push("\"payload\":\"" + big + "\"", false);
  stream.push("\"payload\":\"" + big + "\"", false);
  EXPECT_EQ(stream.read(0, 0, stream.epoch(), 0s).lines.size(), 1u);
}

TEST(ShellStream, AReaderWaitsForTheNextEntryAndAnInterruptEndsIt) {
  Stream stream;
  std::thread later([&] {
    std::this_thread::sleep_for(20ms);
    stream.push("\"kind\":\"event\"", false);
  });
  const auto read = stream.read(0, 0, stream.epoch(), 10s);
  later.join();
  EXPECT_EQ(read.lines.size(), 1u);

  const auto epoch = stream.epoch();
  std::thread replace([&] {
    std::this_thread::sleep_for(20ms);
    stream.interrupt();
  });
  EXPECT_TRUE(stream.read(1, 0, epoch, 10s).ended);
  replace.join();
  EXPECT_FALSE(stream.stopped());
  stream.interrupt(true);
  EXPECT_TRUE(stream.read(1, 0, stream.epoch(), 0s).ended);
}

}  // namespace
}  // namespace vantrio::platform::shell
