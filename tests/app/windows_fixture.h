#pragma once
// The workbook the define and correlation windows' tests open in the stand-in Excel, and a
// Recorder shell holding those windows' sessions.
//
// Risk.xlsx, sheet Inputs: B1 10; C4 and C5 assumptions with literal parameters; C6 an
// assumption reading B1; C7 an assumption of the group Costs; D9 the constant 100; E9 a plain
// formula; F2:H4 empty. Sheet Model: a standing block "pair" of C4 and C5 at B2, a note beside
// it in E3, and a forecast.

#include <string>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/table.h"
#include "app/dialogs/protocol.h"
#include "app/excel/calls.h"
#include "app/hub/router.h"
#include "app/main/modules.h"
#include "app/shell/handle.h"
#include "standin.h"

namespace vantrio::testing {

inline constexpr const char* kRiskBook = "Risk.xlsx";

inline std::string risk_inputs() {
  return R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Base</t></is></c><c r="B1"><v>10</v></c></row>)"
         R"(<row r="4"><c r="C4"><f>MC_NORMAL(10,2,MC_STATIC(10,"Sales",""))</f><v>10</v></c></row>)"
         R"(<row r="5"><c r="C5"><f>MC_UNIFORM(1,3,MC_STATIC(2,"Units",""))</f><v>2</v></c></row>)"
         R"(<row r="6"><c r="C6"><f>MC_NORMAL(B1,2,MC_STATIC(10,"Price",""))</f><v>10</v></c></row>)"
         R"(<row r="7"><c r="C7"><f>MC_NORMAL(5,1,MC_STATIC(5,"Labour","Costs"))</f><v>5</v></c></row>)"
         R"(<row r="9"><c r="D9"><v>100</v></c><c r="E9"><f>B1*2</f><v>20</v></c></row>)";
}

inline std::string risk_model() {
  return R"(<row r="2"><c r="B2" t="str"><f>MC_CORRMAT("pair")</f><v>pair</v></c>)"
         R"(<c r="C2"><f>Inputs!$C$4</f><v>10</v></c><c r="D2"><f>Inputs!$C$5</f><v>2</v></c></row>)"
         R"(<row r="3"><c r="B3"><f>Inputs!$C$4</f><v>10</v></c><c r="C3"><v>1</v></c><c r="D3"><v>0.3</v></c>)"
         R"(<c r="E3" t="inlineStr"><is><t>note</t></is></c></row>)"
         R"(<row r="4"><c r="B4"><f>Inputs!$C$5</f><v>2</v></c><c r="C4"><f>D3</f><v>0.3</v></c><c r="D4"><v>1</v></c></row>)"
         R"(<row r="10"><c r="A10"><f>MC_OUTPUT(Inputs!C4+Inputs!C5,"Total")</f><v>12</v></c></row>)";
}

// Opens Risk.xlsx (recalculated) in the stand-in.
inline void open_risk(const StandIn& s) {
  s.ctl({"open", s.workbook_of(kRiskBook, {{"Inputs", risk_inputs()}, {"Model", risk_model()}}).string(), "--recalc"});
}

// What Excel shows in a cell of Risk.xlsx: its formula, else its constant, as text.
inline std::string risk_formula(const std::string& sheet, const std::string& cell) {
  auto d = excel::describe(kRiskBook, sheet, cell);
  EXPECT_TRUE(d) << d.error();
  return d ? d->formula : std::string();
}

// The system's runner, with `meanwhile` run once just before the first request reaches Excel:
// whatever it does happens while the caller's write is under way.
inline excel::Runner first_request_meanwhile(std::function<void()> meanwhile) {
  excel::Runner runner = excel::system_runner();
  auto once = std::make_shared<std::function<void()>>(std::move(meanwhile));
  runner.osascript = [once, osascript = runner.osascript](std::span<const std::string> args) {
    if (*once) std::exchange(*once, nullptr)();
    return osascript(args);
  };
  return runner;
}

// The openings run at once on the caller's thread, so each has ended when it returns.
inline tl::expected<void, std::string> start_at_once(std::function<void()> work) {
  work();
  return {};
}

// A shell with the modules' window states and the given way of starting openings.
struct WindowShell {
  shell::Recorder app;
  explicit WindowShell(dialogs::Start start = start_at_once) {
    main::add_module_states(app);
    app.states().manage<dialogs::Starter>(dialogs::Starter{std::move(start)});
  }
};

// A shell whose openings are held back: `race` begins them in order, then runs their
// preparations newest first, so each older one ends after a newer opening began; then the main
// thread's turn. Answers how many times a window was shown.
struct HeldOpenings {
  std::vector<std::function<void()>> held;
  WindowShell w{[this](std::function<void()> work) -> tl::expected<void, std::string> {
    held.push_back(std::move(work));
    return {};
  }};
  int race(const std::vector<std::function<void(shell::Handle&)>>& openings) {
    for (const auto& open : openings) open(w.app);
    EXPECT_EQ(held.size(), openings.size());
    for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)();
    w.app.run_posted();
    int shown = 0;
    for (const auto& c : w.app.taken()) shown += c.kind == "create" || c.kind == "reload";
    return shown;
  }
};

// The session a window's state holds now, or none.
template <class Session>
std::optional<Session> held_session(const dialogs::Sessions<Session>& state) {
  auto held = state.copy();
  if (!held) return std::nullopt;
  return std::move(held->session);
}

// The window shell wired as the application wires it for the ribbon and the windows: the hub's
// ribbon states with the modules' ribbon calls, and the modules' rows in `table`.
inline void wire_ribbon_and_rows(shell::Recorder& app, commands::Table& table) {
  app.states().manage<hub::Ribbon>();
  app.states().manage<hub::Latest>();
  main::add_module_ribbon_calls(app.state<hub::Ribbon>());
  main::add_module_rows(table);
}

}  // namespace vantrio::testing
