// The model check of a dump folder: the published model, its @RISK cells, a need for Excel's
// values, and the failures.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>

#include <future>
#include <thread>

#include "app/busy/busy.h"
#include "app/cli/check.h"
#include "app/cli/hub.h"
#include "app/excel/check_into.h"
#include "app/run/lock.h"
#include "held_lock.h"
#include "standin.h"

namespace vantrio::cli {
namespace {

namespace fs = std::filesystem;

std::string records(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "\x1f" : "") + r[i];
    out += '\x1e';
  }
  return out;
}

TEST(RiskCells, CountsTheCellsThatCallRisk) {
  struct Case {
    const char* formula;
    bool counted;
  } cases[] = {
      {"=RiskNormal(10,2)", true},                // an assumption
      {"=RiskOutput(\"P\")+A1", true},            // a forecast
      {"=RiskMakeInput(A1+B1)", true},            // an input
      {"=RiskPearson5(2,3)", true},               // refused, naming its function
      {"=A1+RiskNormal(1,2)", true},              // refused inside another formula
      {"=RiskMean(C5)", false},                   // a result function only
      {"=RiskMean(C5)+RiskStdDev(C5)", false},
      {"=SUM(A1:A3)", false},                     // no @RISK at all
      {"=\"risk\"&A1", false},                    // mentions risk, calls nothing of it
      {"=RiskNormal(1,", false},                  // unreadable: refused without a function
      {"=rISKnORMAL(1,2)", true},                 // any case
  };
  for (const Case& c : cases)
    EXPECT_EQ(risk_cells(records({{"B", "S", "A1", c.formula}}), "B"), c.counted ? 1u : 0u) << c.formula;
  // Only the named book's records of four fields or more count.
  const std::string text =
      records({{"B", "S", "A1", "=RiskNormal(1,2)"}, {"C", "S", "A1", "=RiskNormal(1,2)"}, {"B", "S", "A2"},
               {"B", "S", "A3", "=RiskTriang(1,2,3)", "extra"}}) +
      "\x1e\x1e";
  EXPECT_EQ(risk_cells(text, "B"), 2u);
  EXPECT_EQ(risk_cells(text, ""), 0u);  // a model of two books has no "book"
  EXPECT_EQ(risk_cells(records({{"", "S", "A1", "=RiskNormal(1,2)"}}), ""), 1u);
}

class Check : public ::testing::Test {
 protected:
  testing::StandIn standin;
  fs::path folder = standin.home() / "run";
  void SetUp() override { fs::create_directories(folder); }
  void formulas(const std::string& text) { std::ofstream(folder / "formulas.dat", std::ios::binary) << text; }
  nlohmann::json published() const {
    return nlohmann::json::parse(testing::slurp(*hub_dir() / "model.json"));
  }
};

TEST_F(Check, PublishesTheModelAndSignalsIt) {
  formulas(records({{"Book.xlsx", "S", "A1", "=MC_NORMAL(10,2,10)"},
                    {"Book.xlsx", "S", "A2", "=MC_OUTPUT(A1,\"Total\")"},
                    {"Book.xlsx", "S", "A3", "=RiskNormal(1,2)"},
                    {"Book.xlsx", "S", "A4", "=RiskMean(A2)"}}));
  const double before = now_ms();
  const auto r = check(folder);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(std::holds_alternative<Checked>(*r));
  const auto m = published();
  EXPECT_EQ(m["book"], "Book.xlsx");
  EXPECT_EQ(m["books"], nlohmann::json::array({"Book.xlsx"}));
  EXPECT_EQ(m["risk_cells"], 1);
  EXPECT_GE(m["checked_ms"].get<double>(), before);
  EXPECT_EQ(m["declarations"]["assumptions"].size(), 1u);
  EXPECT_TRUE(m["status"].is_object());
  // No window listens: a command-line process wakes the application with the URL.
  const std::string opened = testing::slurp(standin.session() / "opened.log");
  EXPECT_NE(opened.find("vantrio://model-checked?detail="), std::string::npos) << opened;
}

TEST_F(Check, APendingModelAsksForValuesAndPublishesNothing) {
  formulas(records({{"Book.xlsx", "S", "A1", "=MC_NORMAL(B1,2,10)"}}));
  const auto r = check(folder);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(std::holds_alternative<Need>(*r));
  EXPECT_EQ(std::get<Need>(*r).path, (folder / "need.dat").string());
  EXPECT_FALSE(fs::exists(*hub_dir() / "model.json"));
}

TEST_F(Check, FailuresToReadTheModel) {
  EXPECT_EQ(check(folder).error(), "Vantrio could not read the model: No such file or directory");
  formulas("B\x1fS\x1f" "A1\x1f\xff\xfe\x1e");
  EXPECT_EQ(check(folder).error(), "Vantrio could not read the model: formulas.dat is not UTF-8 text");
  formulas("B\x1fS\x1f" "A1\x1e");
  EXPECT_EQ(check(folder).error(), "the add-in sent a malformed model");
  if (::geteuid() != 0) {  // root reads whatever the bits say
    formulas(records({{"B", "S", "A1", "=1"}}));
    ::chmod((folder / "formulas.dat").c_str(), 0);
    EXPECT_EQ(check(folder).error(),
              "Vantrio could not read the model: macOS has not allowed Vantrio to use Excel's files. Quit Vantrio (⌘Q), "
              "open it again, and choose Allow when asked.");
  }
}

// The model check in Excel against the stand-in: requests counted from its call log.
class CheckInto : public ::testing::Test {
 protected:
  testing::StandIn standin;
  void open(const std::string& b1_formula) {
    const auto path = standin.workbook_of(
        "Model.xlsx", {{"S", R"(<row r="1"><c r="A1"><v>10</v></c><c r="B1"><f>)" + b1_formula +
                                  R"(</f><v>10</v></c><c r="C1"><f>MC_OUTPUT(B1,"Total")</f><v>10</v></c></row>)"}});
    standin.ctl({"open", path.string()});
  }
  std::vector<std::string> macros() const {
    std::vector<std::string> out;
    for (const auto& c : standin.calls("osascript")) out.push_back(c.value("macro", c.value("kind", "")));
    return out;
  }
  // After every answer nothing is left held.
  void released() const {
    EXPECT_FALSE(busy::what());
    EXPECT_TRUE(run::try_lock().has_value());
  }
};

TEST_F(CheckInto, AModelNeedingNothingIsOneDump) {
  open("MC_NORMAL(10,2,10)");
  const auto folder = excel::check_into();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(fs::path(*folder), standin.session() / "Vantrio");
  EXPECT_EQ(macros(), (std::vector<std::string>{"VT_CheckDump"}));
  EXPECT_TRUE(fs::exists(*hub_dir() / "model.json"));
  released();
}

TEST_F(CheckInto, PendingParametersAreRecordedOnce) {
  open("MC_NORMAL(A1,2,10)");
  const auto folder = excel::check_into();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(macros(), (std::vector<std::string>{"VT_CheckDump", "VT_CheckRecord"}));
  const auto m = nlohmann::json::parse(testing::slurp(*hub_dir() / "model.json"));
  EXPECT_EQ(m["declarations"]["assumptions"].size(), 1u);
  released();
}

TEST_F(CheckInto, AnAddInThatKeepsAskingIsAnsweredOnce) {
  open("MC_NORMAL(A1,2,10)");
  // The add-in answers the record without recording anything.
  standin.ctl({"fault", "reply", "VT_CheckRecord", "ok"});
  const auto r = excel::check_into();
  EXPECT_EQ(r.error(), "the reading asked twice for " + (standin.session() / "Vantrio" / "need.dat").string());
  EXPECT_EQ(macros(), (std::vector<std::string>{"VT_CheckDump", "VT_CheckRecord"}));
  released();
}

TEST_F(CheckInto, FailuresPassThroughAndReleaseEverything) {
  standin.ctl({"init", "--presence", "closed"});
  EXPECT_EQ(excel::check_into().error(), "Excel is not open. Open your model in Excel first.");
  released();
  standin.ctl({"init"});
  EXPECT_EQ(excel::check_into().error(), "No workbook is open in Excel.");
  released();
}

TEST_F(CheckInto, ARunHoldingTheLockIsNeverWaitedFor) {
  open("MC_NORMAL(10,2,10)");
  {
    const testing::HeldRunLock run;  // a run of this process
    EXPECT_EQ(excel::check_into().error(), "A run is going; the model is read when it ends.");
  }
  {
    // A run of another process: its flock on run.lock (a second open file stands for it).
    const auto path = run::lock_path();
    ASSERT_TRUE(path);
    fs::create_directories(path->parent_path());
    const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(excel::check_into().error(), "A run is going; the model is read when it ends.");
    ::close(fd);
  }
  EXPECT_TRUE(standin.calls("osascript").empty());
  EXPECT_TRUE(excel::check_into());
  released();
}

TEST_F(CheckInto, TwoReadsAtOnceBothReadOneAfterTheOther) {
  // The main window's check and a define window's opening, say: the second waits for the first
  // instead of being told that a run is going.
  open("MC_NORMAL(10,2,10)");
  std::promise<void> inside, go;
  auto go_signal = go.get_future().share();
  bool first_call = true;
  excel::Runner held = excel::system_runner();
  held.osascript = [&, base = excel::system_runner().osascript](std::span<const std::string> args) {
    if (std::exchange(first_call, false)) {
      inside.set_value();
      go_signal.wait();
    }
    return base(args);
  };
  auto first = std::async(std::launch::async, [&] { return excel::check_into(held); });
  inside.get_future().wait();  // the first read holds Excel
  auto second = std::async(std::launch::async, [] { return excel::check_into(); });
  // Time for the second to try while the first holds Excel: it must wait, never refuse.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  go.set_value();
  const auto a = first.get();
  const auto b = second.get();
  EXPECT_TRUE(a) << a.error();
  EXPECT_TRUE(b) << b.error();
  EXPECT_EQ(macros(), (std::vector<std::string>{"VT_CheckDump", "VT_CheckDump"}));
  released();
}

}  // namespace
}  // namespace vantrio::cli
