// The stand-in's recalculation: the open workbooks with the overlay's edits, merged, their
// declarations found (assumptions held at their displayed values, forecasts read through),
// compiled and run once with the application's own engine, as Excel with the add-in would
// show them after a change.

#include <cstdio>

#include "app/wire/wire.h"
#include "calc/model/inhouse.h"
#include "engine_core/model/merge.h"
#include "engine_core/reference/a1.h"
#include "platform/excel/macros.h"
#include "sim/discover.h"

namespace vantrio::platform::excel {

json stored(const Scalar& value) {
  if (const auto* n = value.as<Scalar::Number>()) {
    char digits[16];
    wire::put_hex_f64(n->value, digits);
    return json::array({"n", std::string(digits, 16)});
  }
  if (const auto* t = value.as<Scalar::Text>()) return json::array({"t", t->value});
  if (const auto* b = value.as<Scalar::Bool>()) return json::array({"b", b->value ? "1" : "0"});
  if (const auto* e = value.as<Scalar::Error>()) return json::array({"e", e->text});
  return json::array({"z", ""});
}

Scalar scalar_of(const json& s) {
  if (!s.is_array() || s.size() != 2 || !s[0].is_string() || !s[1].is_string()) return Scalar::empty();
  const std::string kind = s[0];
  const std::string text = s[1];
  if (kind == "n") {
    const auto n = wire::hex_f64(text);
    return n ? Scalar::number(*n) : Scalar::empty();
  }
  if (kind == "t") return Scalar::text(text);
  if (kind == "b") return Scalar::boolean(text == "1");
  if (kind == "e") return Scalar::error(text);
  return Scalar::empty();
}

std::map<std::string, Scalar> scalars(const json& by_key) {
  std::map<std::string, Scalar> out;
  if (by_key.is_object())
    for (const auto& [k, v] : by_key.items()) out.emplace(k, scalar_of(v));
  return out;
}

std::optional<double> clock_serial(const json& state) {
  const std::string clock = state.value("clock", "");
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (std::sscanf(clock.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
  // Days from 1970-01-01 (the civil-calendar count), then Excel's epoch 1899-12-30.
  y -= mo <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097 + doe - 719468;
  return static_cast<double>(days + 25569) + (h * 3600 + mi * 60 + s) / 86400.0;
}

std::optional<engine_core::merge::Merged> assemble(Context& c, const Replaced& replaced, std::vector<Wanted>* wanted) {
  c.forget();
  std::vector<engine_core::merge::Source> sources;
  std::vector<std::string> names;
  for (const auto& b : c.state["books"]) {
    const std::string name = b.value("name", "");
    const auto book = c.book(name);
    if (!book) return std::nullopt;  // a workbook that cannot be read keeps every value of the files
    engine_core::merge::Source source = (*book)->source();
    source.file = name;
    const json& edits = c.edits(name);
    for (const auto& [key, e] : edits.items()) {
      const auto bang = key.rfind('!');
      if (bang == std::string::npos) continue;
      const std::string sheet = key.substr(0, bang);
      const auto at = engine_core::a1::parse(std::string_view(key).substr(bang + 1));
      if (!at) continue;
      const Shown now = (*book)->shown(Address{sheet, at->first, at->second}, edits);
      engine_core::merge::Cell cell;
      cell.sheet = sheet;
      cell.cell = key.substr(bang + 1);
      if (now.has_formula) cell.formula.emplace(now.formula.substr(1));
      else cell.cached = now.value;
      bool found = false;
      for (auto& old : source.cells) {
        const auto o = engine_core::a1::parse(old.cell);
        if (old.sheet == sheet && o == at) {
          old = cell;
          found = true;
        }
      }
      if (!found) source.cells.push_back(std::move(cell));
    }
    for (auto& cell : source.cells) {
      const auto at = engine_core::a1::parse(cell.cell);
      if (!at) continue;
      const auto r = replaced.find({name, cell.sheet + "!" + Address{cell.sheet, at->first, at->second}.a1()});
      if (r == replaced.end()) continue;
      cell.formula.emplace(r->second);
      cell.cached.reset();
    }
    names.push_back(name);
    sources.push_back(std::move(source));
  }
  if (sources.empty()) return std::nullopt;
  // Which formula cells to read back, before the merge takes their trees.
  engine_core::merge::Merged merged = engine_core::merge::merge(names.front(), sources);
  if (wanted != nullptr)
    for (std::size_t i = 0; i < sources.size(); ++i)
      for (const auto& cell : sources[i].cells) {
        if (!cell.formula) continue;
        const auto key = merged.key(names[i], cell.sheet);
        const auto at = engine_core::a1::parse(cell.cell);
        if (key && at)
          wanted->push_back({names[i], cell.sheet + "!" + Address{cell.sheet, at->first, at->second}.a1(),
                             engine_core::graph::CellId{*key, at->first, at->second}});
      }
  sim::discover::from_cells(merged);
  return merged;
}

json compute(Context& c, const Replaced& replaced) {
  std::vector<Wanted> wanted;
  auto merged = assemble(c, replaced, &wanted);
  if (!merged) return json::object();
  auto engine = calc::inhouse::InHouse::compile(*merged);
  json computed = json::object();
  if (engine) {
    auto scratch = engine->scratch();
    engine->run(scratch, clock_serial(c.state));
    for (const auto& w : wanted) {
      const auto reading = engine->value(scratch, w.id);
      if (reading) computed[w.book][w.key] = stored(*reading);
    }
  }
  return computed;
}

void recalculate(Context& c) {
  c.session.save_computed(compute(c, {}));
  c.forget();
}

}  // namespace vantrio::platform::excel
