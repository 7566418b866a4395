// The import commands; see import.h.

#include "app/import/import.h"

#include <chrono>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/convert/batches.h"
#include "app/dialogs/hub_log.h"
#include "app/excel/calls.h"
#include "app/excel/requests.h"
#include "app/model/model.h"
#include "engine_core/reference/unicode.h"
#include "wasmapi/import.h"

namespace vantrio::import {

using Failure = tl::unexpected<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The assumptions the re-checked model declares, from "model.json" in the hub folder; none
// when the record is missing or is not JSON.
std::optional<std::vector<wasmapi::importplan::Declared>> declared() {
  const auto text = model::model_get();
  if (!text) return std::nullopt;
  const auto record = nlohmann::json::parse(*text, nullptr, false);
  if (record.is_discarded()) return std::nullopt;
  std::vector<wasmapi::importplan::Declared> out;
  const auto text_of = [](const nlohmann::json& entry, const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (!record.is_object()) return out;
  const auto declarations = record.find("declarations");
  if (declarations == record.end() || !declarations->is_object()) return out;
  const auto assumptions = declarations->find("assumptions");
  if (assumptions == declarations->end() || !assumptions->is_array()) return out;
  for (const auto& entry : *assumptions) {
    if (!entry.is_object()) {
      out.push_back({});
      continue;
    }
    out.push_back({text_of(entry, "workbook"), text_of(entry, "sheet"), text_of(entry, "cell"), text_of(entry, "name")});
  }
  return out;
}

}  // namespace

tl::expected<std::string, std::string> read_report(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure(std::error_code(errno, std::generic_category()).message());
  // Read at most one byte past the limit, so a file that grows while it is read is refused too.
  std::string bytes;
  char buffer[1 << 16];
  while (in && bytes.size() <= workbook::cbreport::kMaxReportBytes) {
    in.read(buffer, sizeof buffer);
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return Failure(std::string("the file could not be read to its end"));
  if (bytes.size() > workbook::cbreport::kMaxReportBytes)
    return Failure(fmt::format("the file is larger than {} MiB, too large for a report",
                               workbook::cbreport::kMaxReportBytes >> 20));
  return bytes;
}

tl::expected<Prepared, std::string> prepare(std::string bytes) {
  const auto start = Clock::now();
  auto report = wasmapi::import::parse_cb_report_inner(std::move(bytes));
  if (!report) return Failure(report.error());
  auto book = excel::active_book();
  if (!book) return Failure(book.error());
  std::vector<std::pair<std::string, std::string>> targets;
  targets.reserve(report->assumptions.size() + report->forecasts.size());
  for (const auto& a : report->assumptions) targets.emplace_back(a.sheet, a.cell);
  for (const auto& f : report->forecasts) targets.emplace_back(f.sheet, f.cell);
  auto described = convert::describe_all(*book, targets);
  if (!described) return Failure(described.error());
  std::map<std::pair<std::string, std::string>, tl::expected<wasmapi::importplan::Cell, std::string>> cells;
  for (std::size_t i = 0; i < targets.size() && i < described->size(); ++i) {
    const auto& d = (*described)[i];
    if (d) cells.insert_or_assign(targets[i], wasmapi::importplan::Cell{d->number, d->formula, d->text, d->has_formula});
    else cells.insert_or_assign(targets[i], Failure(d.error()));
  }
  const auto describe = [&](std::string_view sheet,
                            std::string_view cell) -> tl::expected<wasmapi::importplan::Cell, std::string> {
    const auto it = cells.find({std::string(sheet), std::string(cell)});
    if (it == cells.end()) return Failure(std::string("Excel was not asked about this cell"));
    return it->second;
  };
  auto plan = wasmapi::importplan::plan(*report, describe);
  if (!plan) return Failure(plan.error());
  return Prepared{std::move(*report), std::move(*plan), ms_since(start), std::move(*book), targets.size()};
}

tl::expected<std::pair<std::string, bool>, std::string> write(const Prepared& prepared) {
  const auto start = Clock::now();
  auto sent = convert::batches(prepared.book, prepared.plan.writes);
  // An empty plan still goes to the add-in once, as one empty batch.
  if (sent.empty()) sent.emplace_back();
  if (auto applied = convert::apply_all(sent); !applied) return Failure(applied.error());
  const std::uint64_t written_ms = ms_since(start);
  std::optional<std::vector<std::string>> left;
  if (convert::recheck())
    if (const auto existing = declared()) left = wasmapi::importplan::leftovers(prepared.report, *existing, prepared.book);
  const std::uint64_t checked_ms = ms_since(start);
  dialogs::hub_log(fmt::format("import: {} targets read and planned in {} ms; written in {} ms, checked by {} ms",
                               prepared.targets, prepared.planned_ms, written_ms, checked_ms));
  return wasmapi::importplan::summary(prepared.report, prepared.plan.refused, left);
}

void import_open(const Warm& warm, const convert::Show& show) {
  if (warm) (void)warm();
  show("import", "import.html", "Import Crystal Ball definitions", 460, 340);
}

tl::expected<nlohmann::ordered_json, std::string> import_pick(const Pick& pick) {
  const auto chosen = pick(kPickMessage);
  if (!chosen) return nlohmann::ordered_json(nullptr);
  const std::string name = engine_core::unicode::to_valid_utf8(chosen->filename().native());
  {
    std::lock_guard guard(PREPARED.mutex);
    PREPARED.value.reset();
  }
  auto bytes = read_report(*chosen);
  if (!bytes) return Failure(fmt::format("The report could not be read ({}). Choose it again.", bytes.error()));
  auto prepared = prepare(std::move(*bytes));
  if (!prepared) return Failure(prepared.error());
  const std::size_t reported = prepared->report.assumptions.size();
  const std::size_t refused = std::min(prepared->plan.refused.size(), reported);
  nlohmann::ordered_json reply{{"name", name},
                               {"assumptions", reported - refused},
                               {"forecasts", prepared->report.forecasts.size()},
                               {"refused", prepared->plan.refused},
                               {"correlations", prepared->report.correlations}};
  {
    std::lock_guard guard(PREPARED.mutex);
    PREPARED.value = std::move(*prepared);
  }
  return reply;
}

tl::expected<nlohmann::ordered_json, std::string> import_report() {
  std::optional<Prepared> taken;
  {
    std::lock_guard guard(PREPARED.mutex);
    taken.swap(PREPARED.value);
  }
  if (!taken) return Failure(std::string("Choose the report first."));
  auto written = write(*taken);
  if (!written) return Failure(written.error());
  return nlohmann::ordered_json{{"text", written->first}, {"complete", written->second}};
}

}  // namespace vantrio::import
