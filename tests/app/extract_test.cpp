// The extract of the last run from its files: plain runs, runs cut short, streamed runs, and
// the files of two different runs never mixed.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "app/cli/extract.h"
#include "app/cli/hub.h"
#include "app/cli/job.h"
#include "app/files/files.h"
#include "jsonkit/number.h"
#include "sim/streaming.h"
#include "standin.h"

namespace vantrio::cli {
namespace {

namespace fs = std::filesystem;

constexpr double kStarted = 1765500000123.0;
constexpr std::uint64_t kSeed = 20260802;

// A job of two assumptions and one forecast, 4 trials.
Job job_of(bool streamed = false) {
  Job job;
  job.books = {"Model.xlsx"};
  job.trials = 4;
  job.seed = kSeed;
  job.sampling = "monte-carlo";
  job.started_ms = kStarted;
  job.assumptions = {{"Model.xlsx", "S", "A1", "a", "", std::nullopt, std::nullopt, "Normal", ""},
                     {"Model.xlsx", "S", "A2", "b", "", std::nullopt, std::nullopt, "Normal", ""}};
  job.forecasts = {{"Model.xlsx", "S", "B1", "f"}};
  job.mode = "fast";
  job.streamed = streamed;
  job.independent = streamed;
  return job;
}

// A run record as the finishing writes it, with a large member before "run" whose own "ran"
// must not count, and the stamp after it.
std::string run_json(std::string_view ran, std::uint64_t seed = kSeed, double started = kStarted) {
  return fmt::format(
      R"({{"book":"Model.xlsx","books":["Model.xlsx"],"run":{{"ok":true,"forecasts":[{{"name":"f","ran":99,"values":[1,2,3]}}],)"
      R"("trials":4,{}"stopped":false}},"assumptions":[],"forecasts":[],"formats":[],"seed":{},"sampling":"monte-carlo",)"
      R"("mode":"fast","started_ms":{},"stopped_ms":{}}})",
      ran, seed, jsonkit::number_text(started), jsonkit::number_text(started + 10));
}

class Extract : public ::testing::Test {
 protected:
  testing::StandIn standin{{}, false};
  fs::path folder = standin.home() / "run";
  void SetUp() override { fs::create_directories(folder); }
  void job(const Job& j) { ASSERT_TRUE(files::replace(folder / "job.json", encode(j))); }
  void published(const std::string& text) { ASSERT_TRUE(publish("run.json", text)); }
  void doubles(const char* name, const std::vector<double>& v) { ASSERT_TRUE(files::replace_doubles(folder / name, v)); }
  // Samples: trial t draws (t, 10 t); results: 100 t, then a sweep row.
  void plain_files() {
    doubles("samples.bin", {1, 10, 2, 20, 3, 30, 4, 40, 0, 0});
    doubles("results.bin", {100, 200, 300, 400, -1});
  }
};

TEST_F(Extract, APlainRunGivesItsTrialsInJobOrder) {
  job(job_of());
  plain_files();
  published(run_json(R"("ran":3,)"));
  const auto x = extract(folder);
  ASSERT_TRUE(x) << x.error();
  EXPECT_EQ(x->trials.size(), 3u);
  ASSERT_EQ(x->assumption_values.size(), 2u);
  EXPECT_EQ(x->assumption_values[0], (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(x->assumption_values[1], (std::vector<double>{10, 20, 30}));
  ASSERT_EQ(x->forecast_values.size(), 1u);
  EXPECT_EQ(x->forecast_values[0], (std::vector<double>{100, 200, 300}));
  EXPECT_EQ(x->assumptions[1].cell, "A2");
}

TEST_F(Extract, ARunCutShortKeepsItsFirstRowsAndLeavesTheSweepOut) {
  job(job_of());
  // The precision rule cut the run at two trials: results hold those rows, then the sweep row;
  // the sample still holds every drawn row.
  doubles("samples.bin", {1, 10, 2, 20, 3, 30, 4, 40, 0, 0});
  doubles("results.bin", {100, 200, -1});
  published(run_json(R"("ran":2,)"));
  const auto x = extract(folder);
  ASSERT_TRUE(x) << x.error();
  EXPECT_EQ(x->trials, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(x->assumption_values[0], (std::vector<double>{1, 2}));
  EXPECT_EQ(x->forecast_values[0], (std::vector<double>{100, 200}));
}

TEST_F(Extract, TheTrialCountOfTheRunRecord) {
  struct Case {
    const char* ran;  // the "ran" member as written, or nothing
    std::size_t trials;
  } cases[] = {
      {"", 0},                      // no "ran": no trials
      {R"("ran":-2,)", 0},          // not a whole non-negative number
      {R"("ran":2.5,)", 0},
      {R"("ran":"3",)", 0},
      {R"("ran":2.0,)", 2},
      {R"("ran":4,)", 4},
      {R"("ran":18446744073709551615,)", 4},  // clamped to the job's trials
      {R"("ran":1e300,)", 0},                 // past 64 bits: not a count
  };
  job(job_of());
  plain_files();
  for (const Case& c : cases) {
    published(run_json(c.ran));
    const auto x = extract(folder);
    ASSERT_TRUE(x) << c.ran << ": " << x.error();
    EXPECT_EQ(x->trials.size(), c.trials) << c.ran;
  }
}

TEST_F(Extract, FilesOfAnotherRunOrTooFewValuesAreRefused) {
  const std::string mixed = "the last run's files are not the run's";
  job(job_of());
  plain_files();
  // A run that failed after its draw: a new job beside the old run's record and results.
  published(run_json(R"("ran":3,)", kSeed, kStarted - 1));
  EXPECT_EQ(extract(folder).error(), mixed);
  published(run_json(R"("ran":3,)", kSeed + 1));
  EXPECT_EQ(extract(folder).error(), mixed);
  // The record's own stamp, but results for fewer trials than it ran.
  published(run_json(R"("ran":4,)"));
  doubles("results.bin", {100, 200, 300});
  EXPECT_EQ(extract(folder).error(), mixed);
  doubles("results.bin", {100, 200, 300, 400});
  doubles("samples.bin", {1, 10, 2, 20, 3, 30, 4});
  EXPECT_EQ(extract(folder).error(), mixed);
}

TEST_F(Extract, MissingAndBrokenFiles) {
  const std::string first = "Run a simulation first: there are no trials to extract.";
  EXPECT_EQ(extract(folder).error(), first);  // no job
  job(job_of());
  EXPECT_EQ(extract(folder).error(), first);  // no run record
  published("{\"run\":");
  EXPECT_EQ(extract(folder).error(), first);  // not JSON
  published(run_json(R"("ran":3,)") + " x");
  EXPECT_EQ(extract(folder).error(), first);  // trailing text
  published(R"({"seed":1,"seed":2})");
  EXPECT_EQ(extract(folder).error(), first);  // a repeated key of the stamp
  published(run_json(R"("ran":3,)"));
  EXPECT_TRUE(extract(folder).error().starts_with("no results: ")) << extract(folder).error();
  doubles("results.bin", {100, 200, 300});
  EXPECT_TRUE(extract(folder).error().starts_with("no samples: "));
  ASSERT_TRUE(files::replace(folder / "job.json", "{\"books\":[]}"));
  EXPECT_EQ(extract(folder).error(), "missing field `trials`");
}

TEST_F(Extract, AStreamedRunReadsItsSampleAndNeverABinFile) {
  job(job_of(true));
  published(run_json(R"("ran":4000000,)"));
  // Leftovers of an older run, in a form that would fail to read if opened.
  fs::create_directories(folder / "samples.bin");
  fs::create_directories(folder / "results.bin");
  EXPECT_TRUE(extract(folder).error().starts_with("no sample: "));
  sim::streaming::Sample sample;
  sample.stride = 1024;
  const double d0[] = {1.5, 2.5}, v0[] = {7};
  const double d1[] = {3.5, 4.5}, v1[] = {std::nan("")};
  sample.push(0, d0, v0);
  sample.push(1024, d1, v1);
  ASSERT_TRUE(files::replace(folder / "sample.json", sim::streaming::write_sample(sample)));
  const auto x = extract(folder);
  ASSERT_TRUE(x) << x.error();
  EXPECT_EQ(x->trials, (std::vector<std::uint64_t>{0, 1024}));
  EXPECT_EQ(x->assumption_values[1], (std::vector<double>{2.5, 4.5}));
  EXPECT_EQ(x->forecast_values[0][0], 7);
  EXPECT_TRUE(std::isnan(x->forecast_values[0][1]));
  // Another run's record beside the sample is refused too.
  published(run_json(R"("ran":4000000,)", kSeed + 1));
  EXPECT_EQ(extract(folder).error(), "the last run's files are not the run's");
}

TEST(RunStamp, ReadsOnlyWhatItNeedsByStreaming) {
  testing::StandIn standin{{}, false};
  const fs::path p = standin.home() / "run.json";
  // Deeply nested arrays inside the record cost nothing to skip.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  ASSERT_TRUE(files::replace(p, fmt::format(R"({{"x":{},"run":{{"ran":5,"inner":{{"ran":6}}}},"seed":3,"started_ms":1.5}})", deep)));
  const auto s = read_run_stamp(p);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->ran, 5u);
  EXPECT_EQ(s->seed, 3u);
  EXPECT_EQ(s->started_ms, 1.5);
  ASSERT_TRUE(files::replace(p, R"({"run":{"ran":5,"ran":6}})"));
  EXPECT_FALSE(read_run_stamp(p));
  ASSERT_TRUE(files::replace(p, R"([{"run":{"ran":5}}])"));
  ASSERT_TRUE(read_run_stamp(p));
  EXPECT_EQ(read_run_stamp(p)->ran, 0u);
}

}  // namespace
}  // namespace vantrio::cli
