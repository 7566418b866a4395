// The stand-in's recalculation: the open workbooks with the overlay's edits, merged, their
// declarations found (assumptions held at their displayed values, forecasts read through),
// compiled and run once with the application's own engine, as Excel with the add-in would
// show them after a change.

#include <algorithm>
#include <cstdio>
#include <map>

#include "app/wire/wire.h"
#include "calc/model/inhouse.h"
#include "engine_core/model/merge.h"
#include "engine_core/reference/a1.h"
#include "platform/excel/macros.h"
#include "sim/discover.h"

namespace vantrio::platform::excel {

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

namespace {

// Puts every patched workbook back as its file holds it, however the computation ends.
struct Restore {
  std::vector<Book*> books;
  ~Restore() {
    for (Book* b : books) b->restore();
  }
};

}  // namespace

std::optional<engine_core::merge::Merged> assemble(Context& c, const Replaced& replaced, std::vector<Wanted>* wanted) {
  Restore patched;
  std::vector<const engine_core::merge::Source*> sources;
  std::vector<std::string> names;
  for (const auto& b : c.state["books"]) {
    const std::string name = b.value("name", "");
    const auto book = c.book_to_patch(name);
    if (!book) return std::nullopt;  // a workbook that cannot be read keeps every value of the files
    Book& read = **book;
    patched.books.push_back(&read);
    read.set_file(name);
    (void)c.edits(name);  // the overlay keeps a part for every workbook a computation saw
    // The edits take their cells' places, or join the cells read.
    std::vector<std::pair<Place, engine_core::merge::Cell>> edited;
    read.each_edit([&](const Address& at, const Place& place) {
      const Shown now = read.shown(at);
      engine_core::merge::Cell cell;
      cell.sheet = at.sheet;
      cell.cell = at.a1();
      if (now.has_formula) cell.formula.emplace(now.formula.substr(1));
      else cell.cached = now.value;
      edited.emplace_back(place, std::move(cell));
    });
    for (auto& [place, cell] : edited) read.patch(place, std::move(cell));
    for (auto it = replaced.lower_bound({name, std::string()}); it != replaced.end() && it->first.first == name; ++it) {
      const auto bang = it->first.second.rfind('!');
      if (bang == std::string::npos) continue;
      const auto place = read.place(std::string_view(it->first.second).substr(0, bang),
                                    std::string_view(it->first.second).substr(bang + 1));
      engine_core::merge::Cell* cell = place ? read.patched_cell(*place) : nullptr;
      if (cell == nullptr) continue;
      engine_core::merge::Cell changed = *cell;
      changed.formula.emplace(it->second);
      changed.cached.reset();
      read.patch(*place, std::move(changed));
    }
    names.push_back(name);
    sources.push_back(&read.source());
  }
  if (sources.empty()) return std::nullopt;
  engine_core::merge::Merged merged = engine_core::merge::merge(names.front(), sources);
  // Which formula cells to read back.
  if (wanted != nullptr)
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const auto& cells = sources[i]->cells;
      wanted->reserve(wanted->size() + static_cast<std::size_t>(std::count_if(
                                           cells.begin(), cells.end(), [](const auto& cell) { return cell.formula.has_value(); })));
      const auto& places = patched.books[i]->places();
      for (std::size_t k = 0; k < sources[i]->cells.size(); ++k) {
        const auto& cell = sources[i]->cells[k];
        if (!cell.formula) continue;
        const auto key = merged.key(names[i], cell.sheet);
        const auto place = k < places.size() ? std::optional(places[k]) : patched.books[i]->place(cell.sheet, cell.cell);
        if (key && place && place->sheet != Book::kUnread)
          wanted->push_back({i, *place, engine_core::graph::CellId{*key, place->col, place->row}});
      }
    }
  sim::discover::from_cells(merged);
  return merged;
}

Computed compute(Context& c, const Replaced& replaced) {
  std::vector<Wanted> wanted;
  auto merged = assemble(c, replaced, &wanted);
  if (!merged) return {};
  auto engine = calc::inhouse::InHouse::compile(*merged);
  Computed computed;
  if (engine) {
    // One recalculation: the scratch takes the engine's literal store rather than a copy of it.
    auto scratch = engine->sole_scratch();
    engine->run(scratch, clock_serial(c.state));
    // Each workbook's values in the order computed (a name listed twice gathers both), where
    // the last of a place's values stands.
    std::map<std::string, std::vector<Values::Entry>> gathered;
    std::vector<std::vector<Values::Entry>*> by_book;
    for (const auto& b : c.state["books"]) by_book.push_back(&gathered[b.value("name", "")]);
    std::vector<std::size_t> counts(by_book.size());
    for (const auto& w : wanted) ++counts[w.book];
    for (std::size_t i = 0; i < by_book.size(); ++i) by_book[i]->reserve(by_book[i]->size() + counts[i]);
    for (const auto& w : wanted) {
      auto reading = engine->value(scratch, w.id);
      if (reading) by_book[w.book]->emplace_back(w.place, std::move(*reading));
    }
    for (auto& [name, entries] : gathered)
      if (!entries.empty()) computed.emplace(name, Values(std::move(entries)));
  }
  return computed;
}

void recalculate(Context& c) { c.set_computed(compute(c, {})); }

}  // namespace vantrio::platform::excel
