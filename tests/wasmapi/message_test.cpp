#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden.h"
#include "wasmapi/message.h"

namespace {

using engine_core::state::Blocked;
using engine_core::state::Divergence;
using engine_core::state::Warning;
using jsonkit::Json;
using jsonkit::Style;
using wasmapi::out::MessageOut;
using wasmapi::out::SelectOut;

MessageOut select_message() {
  MessageOut m = MessageOut::note("circular_reference", "Circular reference", "Sheet1!A1 \"loops\"\nback");
  m.action = "select";
  m.action_label = "Select cell";
  m.select = SelectOut{"Book1.xlsx", "Sheet1", "A1"};
  return m;
}

std::string text_of(const MessageOut& m, Style style = Style::compact) {
  return jsonkit::to_text([&](jsonkit::Writer& w) { write(w, m); }, style);
}

tl::expected<MessageOut, std::string> read(const std::string& text) {
  MessageOut out;
  auto r = jsonkit::read_text_with(text, 1 << 20, [&](const Json& v) -> jsonkit::Read {
    auto m = wasmapi::out::read_message(v);
    if (!m) return tl::unexpected(m.error());
    out = *m;
    return {};
  });
  if (!r) return tl::unexpected(r.error());
  return out;
}

TEST(Message, GoldenForms) {
  EXPECT_EQ(text_of(MessageOut::note("streamed_run", "Streamed run", "")), golden("message_note.json"));
  EXPECT_EQ(text_of(select_message()), golden("message_select.json"));
  EXPECT_EQ(text_of(select_message(), Style::indented), golden("message_select_indented.json"));
}

TEST(Message, RoundTripsInBothForms) {
  MessageOut user = MessageOut::note("workbook_not_connected", "Not connected", "d");
  user.action = "user";
  user.action_label = "Open the workbook and click Vantrio once";
  for (const MessageOut& m : {select_message(), MessageOut::note("a", "b", ""), user}) {
    for (Style style : {Style::compact, Style::indented}) {
      auto back = read(text_of(m, style));
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, m);
    }
  }
  // The array form carries every field in order, the optional ones as null.
  auto arr = read(R"(["c","t","d",null,null,null])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(*arr, MessageOut::note("c", "t", "d"));
  auto sel = read(R"(["c","t","d","select","Select cell",["B","S","A1"]])");
  ASSERT_TRUE(sel) << sel.error();
  EXPECT_EQ(sel->select, (SelectOut{"B", "S", "A1"}));
}

TEST(Message, ReadsLeniently) {
  auto m = read(R"({"severity":{"x":[1,2,{"y":null}]},"code":"c","title":"t","detail":""})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, MessageOut::note("c", "t", ""));
}

TEST(Message, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"code":"c","title":"t"})", "missing field `detail`"},
      {R"({"code":"c","title":"t","detail":"","code":"d"})", "duplicate field `code`"},
      {R"(["c","t","d",null,null])", "invalid length 5, expected struct MessageOut with 6 elements"},
      {R"(["c","t","d",null,null,null,null])", "invalid length 7, expected fewer elements in array"},
      {R"("c")", "invalid type: string \"c\", expected struct MessageOut"},
      {R"({"code":"c","title":"t","detail":"","select":{"workbook":"b","sheet":"s"}})", "missing field `cell`"},
      {R"({"code":"c","title":"t","detail":"","select":["b","s"]})",
       "invalid length 2, expected struct SelectOut with 3 elements"},
      {R"({"code":"c","title":"t","detail":"","select":true})", "invalid type: boolean `true`, expected struct SelectOut"},
      {R"({"code":"c","title":"t","detail":"","action":3})", "invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) {
    auto m = read(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
}

TEST(Message, BlockedCodesByPosition) {
  const char* codes[] = {"snapshot_unreadable",   "workbook_unreadable",     "cell_unreadable",
                         "workbook_not_connected", "undeclared_sheet",        "duplicate_workbook",
                         "index_form_reference",  "circular_reference",      "calculation_pending",
                         "ambiguous_workbook_name", "preflight_divergence",   "unsupported",
                         "assumption_unreadable", "no_forecast",             "no_assumptions"};
  const Blocked cases[] = {
      {Blocked::UnreadPart{"B", "p", "r"}},
      {Blocked::UnreadableWorkbook{true, "B", "r"}},
      {Blocked::UnreadableCell{true, true, "B", "S", "A1", "r"}},
      {Blocked::NotConnected{"B", "an assumption"}},
      {Blocked::UnlistedSheet{1, "B", "S"}},
      {Blocked::SuppliedTwice{"B"}},
      {Blocked::NumberedLink{"B"}},
      {Blocked::Loop{{"S!A1", "S!A2"}}},
      {Blocked::PendingRecalculation{}},
      {Blocked::SameNameWorkbooks{2, "B"}},
      {Blocked::Disagreement{1, {Divergence{"B", "S", "A1", "1", "2"}}}},
      {Blocked::FormulaNotComputable{false, true, "r", "B", "S", "A1"}},
      {Blocked::InvalidDefinition{"B", "S", "A1", {}}},
      {Blocked::NoForecast{}},
      {Blocked::NoAssumptions{}},
  };
  static_assert(std::size(cases) == std::variant_size_v<Blocked::Kind>);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Blocked& b = cases[i];
    const MessageOut m = wasmapi::out::message_of(b);
    EXPECT_EQ(m.code, codes[i]) << i;
    EXPECT_EQ(m.title, b.title());
    EXPECT_EQ(m.detail, b.detail());
    const auto action = b.action();
    if (!action) {
      EXPECT_FALSE(m.action || m.action_label || m.select) << i;
    } else if (const auto* s = std::get_if<engine_core::state::Action::Select>(&action->v)) {
      EXPECT_EQ(m.action, "select");
      EXPECT_EQ(m.action_label, "Select cell");
      EXPECT_EQ(m.select, (SelectOut{s->workbook, s->sheet, s->cell}));
    } else {
      EXPECT_EQ(m.action, "user") << i;
      EXPECT_EQ(m.action_label, std::get<engine_core::state::Action::Label>(action->v).text);
      EXPECT_FALSE(m.select);
    }
  }
  EXPECT_EQ(wasmapi::out::message_of(cases[3]).action, "user");
  EXPECT_EQ(wasmapi::out::message_of(cases[9]).action, "user");
}

TEST(Message, WarningCodesAndCells) {
  const Divergence d1{"B", "S", "A1", "1", "2"}, d2{"B", "S", "A2", "1", "2"};
  const std::optional<SelectOut> none;
  struct Case {
    Warning w;
    const char* code;
    std::optional<SelectOut> select;
  } cases[] = {
      {{Warning::CalculationsDiffer{{d1, d2}, 2}}, "preflight_divergence", SelectOut{"B", "S", "A1"}},
      {{Warning::CalculationsDiffer{{}, 0}}, "preflight_divergence", none},
      {{Warning::DefinitionValuesDiffer{{d2}, 1}}, "definition_value_mismatch", SelectOut{"B", "S", "A2"}},
      {{Warning::CachedValues{"B", 3}}, "external_values_frozen", none},
      {{Warning::AssumptionNotRead{"B", "S", "C3", "x"}}, "forecast_ignores_assumption", SelectOut{"B", "S", "C3"}},
      {{Warning::PendingRecalculation{}}, "calculation_pending", none},
      {{Warning::ClosedWorkbooks{{"B"}}}, "assumptions_need_open_workbooks", none},
      {{Warning::LotusSheets{{"S"}}}, "lotus_inferred", none},
  };
  for (const Case& c : cases) {
    const MessageOut m = wasmapi::out::warning_of(c.w);
    EXPECT_EQ(m.code, c.code);
    EXPECT_EQ(m.title, c.w.title());
    EXPECT_EQ(m.detail, c.w.detail());
    EXPECT_EQ(m.select, c.select) << c.code;
    EXPECT_EQ(m.action, c.select ? std::optional<std::string>("select") : std::nullopt) << c.code;
    EXPECT_EQ(m.action_label, c.select ? std::optional<std::string>("Select cell") : std::nullopt);
  }
}

}  // namespace
