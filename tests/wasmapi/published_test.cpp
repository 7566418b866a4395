#include <string>

#include <gtest/gtest.h>

#include "golden.h"
#include "wasmapi/published.h"

namespace {

using jsonkit::Json;
using jsonkit::Style;
using wasmapi::published::Read;
using wasmapi::published::Sampled;

const Sampled grouped{"Book1.xlsx", "Inputs", "B2", "Price", "Normal 10 \u00b7 2", "Costs", 0.5, "Normal", "mean=10, sd=2"};
const Sampled alone{"Book1.xlsx", "Inputs", "B3", "Units", "Poisson 4", std::nullopt, std::nullopt, "Poisson", "lambda=4"};
const Read forecast{"Book1.xlsx", "Model", "C9", "Profit"};

template <class T>
std::string text_of(const T& v, Style style) {
  return jsonkit::to_text([&](jsonkit::Writer& w) { write(w, v); }, style);
}

template <class T>
tl::expected<T, std::string> read_as(const std::string& text, tl::expected<T, std::string> (*read)(const Json&)) {
  T out{};
  auto r = jsonkit::read_text_with(text, 1 << 20, [&](const Json& v) -> jsonkit::Read {
    auto got = read(v);
    if (!got) return tl::unexpected(got.error());
    out = *got;
    return {};
  });
  if (!r) return tl::unexpected(r.error());
  return out;
}

TEST(JobRecords, GoldenIndented) {
  EXPECT_EQ(text_of(grouped, Style::indented), golden("sampled_indented.json"));
  EXPECT_EQ(text_of(forecast, Style::indented), golden("read_indented.json"));
}

TEST(JobRecords, RoundTripInBothForms) {
  for (Style style : {Style::compact, Style::indented}) {
    for (const Sampled& s : {grouped, alone}) {
      auto back = read_as<Sampled>(text_of(s, style), wasmapi::published::read_sampled);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, s);
    }
    auto back = read_as<Read>(text_of(forecast, style), wasmapi::published::read_read);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, forecast);
  }
  auto arr = read_as<Sampled>(R"(["Book1.xlsx","Inputs","B3","Units","Poisson 4",null,null,"Poisson","lambda=4"])",
                              wasmapi::published::read_sampled);
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(*arr, alone);
}

TEST(JobRecords, LenientReads) {
  auto s = read_as<Sampled>(
      R"({"workbook":"B","sheet":"S","cell":"A1","name":"n","summary":"s","kind":"k","params":"p","x":{"y":[{}]}})",
      wasmapi::published::read_sampled);
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->group);
  EXPECT_FALSE(s->group_rho);
  auto whole = read_as<Sampled>(
      R"({"workbook":"B","sheet":"S","cell":"A1","name":"n","summary":"s","group":"g","group_rho":1,"kind":"k","params":"p"})",
      wasmapi::published::read_sampled);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->group_rho, 1.0);
}

TEST(JobRecords, Refusals) {
  const std::string base = R"("workbook":"B","sheet":"S","cell":"A1","name":"n")";
  struct Case {
    std::string text;
    bool sampled;
    const char* error;
  } cases[] = {
      {"{" + base + R"(,"kind":"k","params":"p"})", true, "missing field `summary`"},
      {"{" + base + R"(,"name":"m"})", false, "duplicate field `name`"},
      {R"("B")", true, "invalid type: string \"B\", expected struct Sampled"},
      {R"(["B","S","A1"])", false, "invalid length 3, expected struct Read with 4 elements"},
      {R"(["B","S","A1","n","s",null,null,"k"])", true, "invalid length 8, expected struct Sampled with 9 elements"},
      {"{" + base + R"(,"summary":"s","group_rho":"0.5","kind":"k","params":"p"})", true,
       "invalid type: string \"0.5\", expected f64"},
      {"{" + base + R"(,"summary":"s","group_rho":1e400,"kind":"k","params":"p"})", true,
       "not JSON at byte 82: number out of range"},
  };
  for (const Case& c : cases) {
    const auto error = c.sampled ? read_as<Sampled>(c.text, wasmapi::published::read_sampled).error()
                                 : read_as<Read>(c.text, wasmapi::published::read_read).error();
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
