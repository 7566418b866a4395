// The stand-in's trial loop (VT_RunFrom) through the application's run_from: rows set and
// recalculated, results and base values, progress and partial results, and the signals that
// end the loop early.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/excel/calls.h"
#include "app/wire/wire.h"
#include "standin.h"

namespace vantrio {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }
void write_doubles(const fs::path& p, const std::vector<double>& v) {
  write(p, std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double)));
}
std::vector<double> doubles(const fs::path& p) { return wire::doubles(slurp(p)); }

// Two assumptions (A1, A2), a sum and two forecasts: C1 reads 2·A1 + A2, C2 is text when
// A2 > 0.5 and A2 otherwise.
class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path book = standin.workbook_of(
        "Loop.xlsx",
        {{"S", R"(<row r="1"><c r="A1"><f>MC_NORMAL(10,1,10)</f><v>10</v></c><c r="B1"><f>A1*2+A2</f><v>20.5</v></c>)"
               R"(<c r="C1"><f>MC_OUTPUT(B1,"out")</f><v>20.5</v></c></row>)"
               R"(<row r="2"><c r="A2"><f>MC_UNIFORM(0,1,0.5)</f><v>0.5</v></c>)"
               R"(<c r="C2"><f>MC_OUTPUT(IF(A2&gt;0.5,"big",A2),"txt")</f><v>0.5</v></c></row>)"}});
    standin.ctl({"open", book.string()});
    folder = standin.session() / "Vantrio";
    fs::create_directories(folder);
    write_files();
  }
  void write_files() {
    const std::string cells = "Loop.xlsx\x1fS\x1f" "A1\x1eLoop.xlsx\x1fS\x1f" "A2\x1e";
    const std::string outputs = "Loop.xlsx\x1fS\x1f" "C1\x1eLoop.xlsx\x1fS\x1f" "C2\x1e";
    write(folder / "cells.dat", cells);
    write(folder / "outputs.dat", outputs);
    write(folder / "prep.dat", cells + outputs);
    write(folder / "prep-formulas.dat", "=MC_NORMAL(10,1,10)\x1e=MC_UNIFORM(0,1,0.5)\x1e=MC_OUTPUT(B1,\"out\")\x1e"
                                        "=MC_OUTPUT(IF(A2>0.5,\"big\",A2),\"txt\")\x1e");
    // Three trial rows, then two sweep rows.
    write_doubles(folder / "samples.bin", {1, 0.25, 2, 0.75, 3, 0.5, 10, 0.5, 11, 0.5});
  }
  excel::RunFiles files(std::uint64_t rows = 5, std::uint64_t trials = 3) const {
    return {(folder / "prep.dat").string(), (folder / "prep-formulas.dat").string(), (folder / "cells.dat").string(),
            (folder / "outputs.dat").string(), (folder / "samples.bin").string(), rows, trials};
  }
  tl::expected<excel::Outcome, std::string> run(const excel::RunFiles& f) { return excel::run_from(f, folder / "results.bin"); }
  static void expect_rows(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(want[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << i;
      } else {
        EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
      }
    }
  }

  testing::StandIn standin;
  fs::path folder;
};

TEST_F(Loop, EveryRowIsSetRecalculatedAndReadAndTheFormulasStay) {
  const auto overlay = standin.overlay();
  const auto out = run(files());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->trials, 5u);
  EXPECT_EQ(out->of, 5u);
  EXPECT_FALSE(out->cut);
  EXPECT_FALSE(out->why);
  // C2 is text in the row where A2 passes 0.5: no number.
  expect_rows(doubles(folder / "results.bin"), {2.25, 0.25, 4.75, kNaN, 6.5, 0.5, 20.5, 0.5, 22.5, 0.5});
  expect_rows(doubles(folder / "base.bin"), {20.5, 0.5});
  EXPECT_EQ(slurp(folder / "progress.dat"), "5/5");
  EXPECT_FALSE(fs::exists(folder / "partial.bin"));  // no precision control asked for
  EXPECT_EQ(standin.overlay(), overlay);
  // The loop is a request like any other: Excel answers the next one.
  EXPECT_TRUE(excel::active_book());
}

TEST_F(Loop, RunFilesThatDoNotAgreeStopTheLoopBeforeAnyRow) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&, excel::RunFiles&)> spoil;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"prep formulas short", [](const fs::path& d, excel::RunFiles&) { write(d / "prep-formulas.dat", "=1\x1e"); },
       "The run stopped prep.dat and prep-formulas.dat do not pair up"},
      {"prep formulas missing", [](const fs::path& d, excel::RunFiles&) { fs::remove(d / "prep-formulas.dat"); },
       "The run stopped prep.dat and prep-formulas.dat do not pair up"},
      {"sample short", [](const fs::path& d, excel::RunFiles&) { write_doubles(d / "samples.bin", {1, 2, 3}); },
       "The run stopped samples.bin holds 3 values, not 5 rows of 2"},
      {"sample long", [](const fs::path&, excel::RunFiles& f) { f.rows = 4; },
       "The run stopped samples.bin holds 10 values, not 4 rows of 2"},
      {"no sample file", [](const fs::path&, excel::RunFiles& f) { f.samples.clear(); },
       "The run stopped samples.bin holds 0 values, not 5 rows of 2"},
      {"more trials than rows", [](const fs::path&, excel::RunFiles& f) { f.trials = 6; },
       "The run stopped the loop cannot run 5 rows of 6 trials"},
      {"unknown sheet", [](const fs::path& d, excel::RunFiles&) { write(d / "cells.dat", "Loop.xlsx\x1fNope\x1f" "A1\x1eLoop.xlsx\x1fS\x1f" "A2\x1e"); },
       ""},
  };
  for (const auto& c : cases) {
    write_files();
    auto f = files();
    c.spoil(folder, f);
    fs::remove(folder / "results.bin");
    const auto out = run(f);
    ASSERT_FALSE(out) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(out.error(), c.message) << c.name;
    } else {
      EXPECT_TRUE(out.error().starts_with("The run stopped ")) << out.error();
    }
    EXPECT_FALSE(fs::exists(folder / "results.bin")) << c.name;
  }
}

TEST_F(Loop, StopBeforeARowEndsTheLoopWithTheRowsDone) {
  write(folder / "stop", "stop");
  const auto out = run(files());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->trials, 0u);
  EXPECT_EQ(out->of, 5u);
  EXPECT_TRUE(doubles(folder / "results.bin").empty());
  EXPECT_EQ(slurp(folder / "progress.dat"), "0/5");
}

// A stop reaches a row in progress: the second row's recalculation would take many seconds (a
// first assumption past 11 folds 100 million lambda calls), and the loop ends with the one row
// done before it; the row cut short is not counted.
TEST_F(Loop, AStopReachesARowInProgress) {
  const fs::path book = standin.workbook_of(
      "Slow.xlsx",
      {{"S", R"(<row r="1"><c r="A1"><f>MC_NORMAL(10,1,10)</f><v>10</v></c></row>)"
             R"(<row r="2"><c r="A2"><f>IF(A1&gt;11,REDUCE(0,SEQUENCE(10000),LAMBDA(a,b,a+REDUCE(0,)"
             R"(SEQUENCE(10000),LAMBDA(x,y,x+y)))),A1)</f><v>10</v></c></row>)"
             R"(<row r="3"><c r="A3"><f>MC_OUTPUT(A2,"Out")</f><v>10</v></c></row>)"}});
  standin.ctl({"open", book.string()});
  const std::string cells = "Slow.xlsx\x1fS\x1f" "A1\x1e";
  const std::string outputs = "Slow.xlsx\x1fS\x1f" "A3\x1e";
  write(folder / "cells.dat", cells);
  write(folder / "outputs.dat", outputs);
  write(folder / "prep.dat", cells + outputs);
  write(folder / "prep-formulas.dat", "=MC_NORMAL(10,1,10)\x1e=MC_OUTPUT(A2,\"Out\")\x1e");
  write_doubles(folder / "samples.bin", {10, 12, 9});
  fs::remove(folder / "progress.dat");
  std::thread stopper([&] {
    while (!fs::exists(folder / "progress.dat")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    write(folder / "stop", "stop");
  });
  const auto out = run(files(3, 3));
  stopper.join();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->trials, 1u);
  EXPECT_EQ(out->of, 3u);
  expect_rows(doubles(folder / "results.bin"), {10});
}

TEST_F(Loop, AFailingTrialEndsTheLoopBeforeItsRowWithItsReason) {
  standin.ctl({"fault", "trial", "3", "the cell B1 is #VALUE!"});
  const auto out = run(files());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->trials, 2u);
  EXPECT_EQ(out->why, "the cell B1 is #VALUE!");
  EXPECT_EQ(doubles(folder / "results.bin").size(), 4u);
  // The knob is spent: the next run goes through.
  const auto again = run(files());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->trials, 5u);
  EXPECT_EQ(standin.ctl_status({"fault", "trial", "0", "x"}), 2);
}

TEST_F(Loop, PreciseAfterATrialRowCutsTheTrialsAndTheSweepStillRuns) {
  write(folder / "precision", "on");
  write(folder / "precise", "precise");
  const auto out = run(files());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->cut, 1u);
  EXPECT_EQ(out->trials, 3u);  // one trial row and both sweep rows
  expect_rows(doubles(folder / "results.bin"), {2.25, 0.25, 20.5, 0.5, 22.5, 0.5});
  // partial.bin holds trial rows only, whole rows of both forecasts.
  EXPECT_EQ(slurp(folder / "partial.bin").size() % 16, 0u);
}

TEST_F(Loop, UnderPrecisionControlPartialResultsAndProgressAgree) {
  // Enough rows to pass a 250 ms report.
  const std::uint64_t rows = 2000;
  std::vector<double> sample;
  for (std::uint64_t i = 0; i < rows; ++i) {
    sample.push_back(static_cast<double>(i));
    sample.push_back(0.25);
  }
  write_doubles(folder / "samples.bin", sample);
  write(folder / "precision", "on");
  const auto out = run(files(rows, rows));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->trials, rows);
  const auto partial = doubles(folder / "partial.bin");
  ASSERT_EQ(partial.size() % 2, 0u);
  // The partial results are a prefix of the final ones.
  const auto results = doubles(folder / "results.bin");
  ASSERT_LE(partial.size(), results.size());
  for (std::size_t i = 0; i < partial.size(); ++i) EXPECT_EQ(partial[i], results[i]);
}

}  // namespace
}  // namespace vantrio
