// The define and correlation windows as the application reaches them: ribbon actions through the
// hub router and the rows of the command table.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/table.h"
#include "app/hub/router.h"
#include "app/hub/url.h"
#include "app/main/modules.h"
#include "rows.h"
#include "standin.h"
#include "windows_fixture.h"

namespace {

using namespace vantrio;
using Json = nlohmann::json;

struct Application {
  vantrio::testing::StandIn excel;
  vantrio::testing::WindowShell w;
  commands::Table table;
  Application() {
    vantrio::testing::open_risk(excel);
    vantrio::testing::wire_ribbon_and_rows(w.app, table);
  }
  void ribbon(const std::string& action, const std::string& sheet, const std::string& sel) {
    hub::opened(w.app,
                *hub::parse("vantrio://ribbon?action=" + action + "&book=Risk.xlsx&sheet=" + sheet + "&sel=" + sel));
    w.app.run_posted();
  }
  shell::Answer call(const std::string& window, const std::string& name, const Json& args) {
    return vantrio::testing::call_row(table, w.app, name, args.dump(), window);
  }
};

TEST(ProtocolRows, RibbonActionsOpenTheWindows) {
  Application a;
  a.ribbon("vtDefine", "Inputs", "D9");
  ASSERT_TRUE(a.w.app.visible("define"));
  EXPECT_EQ(a.w.app.windows.at("define").window.title, "Define Assumption");
  EXPECT_EQ(a.w.app.windows.at("define").window.page, "define.html");
  a.ribbon("vtCorr", "Model", "%24B%242%3A%24D%244");
  ASSERT_TRUE(a.w.app.visible("correlation"));
  EXPECT_EQ(a.w.app.windows.at("correlation").window.page, "correlation.html");
  const auto ready = a.call("correlation", "correlation_send", {{"payload", R"({"what":"ready"})"}});
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(Json::parse(*ready)["data"]["cell"], "B2");
}

TEST(ProtocolRows, CommandsAnswerThroughTheTable) {
  Application a;
  struct Case {
    std::string name;
    Json args;
    std::string answer;  // the JSON answer, or the failure's beginning when `fails`
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"define_send", {{"payload", R"({"what":"ready"})"}}, "null"},
      {"define_send", {{"payload", "{"}}, "", true},
      {"correlation_send", {{"payload", R"({"what":"x"})"}}, "the window sent \"x\"", true},
      {"correlation_check", {{"coefficients", {{1, 0.5}, {0.5, 1}}}}, R"({"ok":true})"},
      {"distribution_detail",
       {{"kind", "Normal"}, {"params", "mean=0, sd=1"}, {"points", -1}},
       "invalid args `points`",
       true},
      {"corr_regroup",
       {{"book", "Risk.xlsx"}, {"sheet", "Inputs"}, {"cell", "C4"}, {"name", "Sales"}, {"tag", "Costs=1"}},
       "correlation group `Costs` states a coefficient of 1",
       true},
      {"corr_regroup",
       {{"book", "Risk.xlsx"}, {"sheet", "Inputs"}, {"cell", "C4"}, {"name", "Sales"}, {"tag", "Costs=0.5"}},
       "null"},
      {"define_open_at", {{"book", "Risk.xlsx"}, {"sheet", "Inputs"}, {"cell", "C5"}, {"forecast", false}}, "null"},
      {"correlation_edit", {{"book", "Risk.xlsx"}, {"sheet", "Model"}, {"cell", "B2"}}, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    const auto got = a.call(c.name, c.name, c.args);
    if (c.fails) {
      ASSERT_FALSE(got) << *got;
      EXPECT_TRUE(got.error().starts_with(c.answer)) << got.error();
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(Json::parse(*got), Json::parse(c.answer));
    }
  }
  EXPECT_TRUE(a.w.app.visible("define"));
  EXPECT_TRUE(a.w.app.visible("correlation"));
}

}  // namespace
