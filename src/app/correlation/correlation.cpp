/*
 * Builds a correlation matrix as a block of cells in the workbook, either from the window's
 * messages or from a command line spec. Both ways run through the same three steps: prepare
 * gathers a session for one corner cell, plan turns chosen assumptions and coefficients into cell
 * formulas, and write puts them into Excel. The session ties the steps together: members travel as
 * indexes into its list of assumptions, and its list of standing cells tells write which filled
 * cells may be replaced. JSON is read leniently by small helpers that yield null, empty text or
 * none instead of throwing, so each caller decides whether a gap is an error.
 */
#include "app/correlation/correlation.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app/corrmat/corrmat.h"
#include "app/dialogs/hub_log.h"
#include "app/dialogs/windows.h"
#include "app/excel/check_into.h"
#include "app/files/files.h"
#include "app/model/model.h"
#include "engine_core/reference/reference.h"
#include "engine_core/reference/unicode.h"
#include "jsonkit/record.h"
#include "jsonkit/strict.h"
#include "jsonkit/writer.h"

namespace vantrio::correlation {

namespace {

using engine_core::unicode::ascii_iequal;
using jsonkit::Json;

// The published model, or null when there is none or it is not JSON.
Json published_model() {
  // Parsing runs with exceptions off, so broken text comes back as a discarded value. It is turned
  // into null here, and the lookups in prepare then simply find nothing.
  const auto text = model::model_get();
  if (!text) return nullptr;
  Json model = Json::parse(*text, nullptr, false);
  return model.is_discarded() ? Json(nullptr) : model;
}

// A missing key or a non-object yields one shared null, so lookups can be nested without checks in
// between. Otherwise the reference points into `object`, which must outlive it: do not pass a
// temporary whose member is kept.
const Json& member_of(const Json& object, std::string_view key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto at = object.find(key);
  return at == object.end() ? none : *at;
}

std::string text_of(const Json& object, std::string_view key) {
  const Json& v = member_of(object, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Unlike text_of, this keeps an absent text apart from an empty one.
std::optional<std::string> optional_text_of(const Json& object, std::string_view key) {
  const Json& v = member_of(object, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Rows of numbers; none when any entry is not one (a value that was not finite arrives as null).
std::optional<wasmapi::corrmat::Coefficients> rows_of(const Json& v) {
  // An empty array gives an empty grid, not none. Row lengths are not compared here, so a ragged
  // grid passes.
  if (!v.is_array()) return std::nullopt;
  wasmapi::corrmat::Coefficients out;
  out.reserve(v.size());
  for (const auto& row : v) {
    if (!row.is_array()) return std::nullopt;
    auto& r = out.emplace_back();
    r.reserve(row.size());
    for (const auto& x : row) {
      if (!x.is_number()) return std::nullopt;
      r.push_back(x.get<double>());
    }
  }
  return out;
}

// Unsigned integers; none when any entry is negative, fractional or not a number.
std::optional<std::vector<std::uint64_t>> indexes_of(const Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::uint64_t> out;
  out.reserve(v.size());
  for (const auto& x : v) {
    // The JSON type decides, not the value: 3 is taken, while -1 and 3.0 are not. One bad entry
    // discards the whole list, because skipping it would shift the later members against the
    // coefficient rows.
    if (!x.is_number_unsigned()) return std::nullopt;
    out.push_back(x.get<std::uint64_t>());
  }
  return out;
}

// The reader's word on coefficients that are not rows of numbers.
std::string coefficients_mismatch(const Json& rows) {
  // Walks the value in the same order as rows_of, so the message names the first entry that does
  // not fit. The closing text is left for a value in which this walk finds nothing wrong.
  if (!rows.is_array()) return fmt::format("invalid type: {}, expected a sequence", jsonkit::found(rows));
  for (const auto& row : rows) {
    if (!row.is_array()) return fmt::format("invalid type: {}, expected a sequence", jsonkit::found(row));
    for (const auto& x : row)
      if (auto r = jsonkit::read_float(x); !r) return r.error();
  }
  return "invalid type: expected a sequence of sequences of numbers";
}

// Workbook, sheet and cell must all match. Only ASCII letters are compared without case, so
// "inputs" equals "Inputs" but "É" and "é" differ.
bool same_place(const Json& entry, std::string_view book, std::string_view sheet, std::string_view cell) {
  return ascii_iequal(text_of(entry, "workbook"), book) && ascii_iequal(text_of(entry, "sheet"), sheet) &&
         ascii_iequal(text_of(entry, "cell"), cell);
}

// Membership goes by place alone; names play no part.
bool matrix_has(const Json& matrix, const Json& assumption) {
  const Json& members = member_of(matrix, "members");
  if (!members.is_array()) return false;
  for (const auto& m : members)
    if (same_place(m, text_of(assumption, "workbook"), text_of(assumption, "sheet"), text_of(assumption, "cell")))
      return true;
  return false;
}

// The corner of a cell text: up to its first ":", without "$", letters upper case.
std::optional<std::string> corner_of(std::string_view cell) {
  // "$b$3:$D$5" becomes "B3": the cut falls at the colon, the dollar signs are skipped and "b" is
  // raised by 32 code points. Without a colon, find returns npos and substr keeps the whole text.
  std::string out;
  for (const char c : cell.substr(0, cell.find(':'))) {
    if (c == '$') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  // The parse only tests that the text is a cell address; the cleaned text itself is returned.
  const auto ref = engine_core::reference::parse_a1(out);
  if (!ref) return std::nullopt;
  return out;
}

// Starts an opening; without a place the thread asks Excel for its selection first.
void corr_start(shell::Handle& app, std::optional<excel::Selection> at) {
  // The selection is moved into the callback because the callback runs on the opening's thread and
  // may outlive this call.
  dialogs::open_window<Session>(
      app, dialogs::Dialog{std::string(kLabel), std::string(kPage), std::string(kTitle), 620, 700, true},
      [at = std::move(at)]() -> tl::expected<Session, std::string> {
        if (at) return prepare(at->book, at->sheet, at->address);
        const auto selected = excel::selection();
        if (!selected) return tl::make_unexpected(selected.error());
        return prepare(selected->book, selected->sheet, selected->address);
      });
}

std::string corr_form_json(const Session& s) {
  return jsonkit::to_text([&](jsonkit::Writer& w) { wasmapi::corrmat::write(w, s.form); });
}

}  // namespace

void open(shell::Handle& app, std::string book, std::string sheet, std::string cell) {
  corr_start(app, excel::Selection{std::move(book), std::move(sheet), std::move(cell)});
}

void correlation_new(shell::Handle& app) { corr_start(app, std::nullopt); }

tl::expected<Session, std::string> prepare(std::string_view book, std::string_view sheet, std::string_view cell,
                                           const excel::Runner& runner) {
  // The corner.
  const auto corner = corner_of(cell);
  if (!corner)
    return tl::make_unexpected(
        fmt::format("Select the cell for the matrix's corner first ({} is not a cell).", excel::quoted(cell)));
  // A fresh model check, and the blocks it dumped; an unreadable dump holds none.
  const auto folder = excel::check_into(runner);
  if (!folder) return tl::make_unexpected(folder.error());
  // If the dump cannot be read, the session has no standing block, and write then refuses every
  // planned cell that holds something, even one that belongs to the matrix.
  const auto dumped = files::read(std::filesystem::path(*folder) / "corrmat.dat");
  const auto blocks = dumped ? corrmat::blocks(*dumped) : std::vector<wasmapi::corrmat::Block>{};

  Session s;
  auto& f = s.form;
  f.book = std::string(book);
  f.sheet = std::string(sheet);
  f.cell = *corner;
  // The block standing at the corner.
  for (const auto& b : blocks) {
    // The first block whose workbook, sheet and corner match is taken. Its cell list later lets
    // write overwrite those cells and empty the ones a smaller matrix leaves over.
    if (!ascii_iequal(b.book, book) || !ascii_iequal(b.sheet, sheet) || !ascii_iequal(b.corner, *corner)) continue;
    for (const auto& c : b.cells) s.block.push_back(c.address);
    break;
  }
  f.existing = !s.block.empty();

  // The published model and the matrix at the corner.
  const Json model = published_model();
  // The references and pointers from here on point into `model`, so it must stay alive and
  // unchanged until the form is filled. It is read after the check above, which brings the
  // published model up to date.
  const Json& matrices = member_of(model, "matrices");
  const Json* here = nullptr;
  if (matrices.is_array())
    for (const auto& m : matrices)
      if (same_place(m, book, sheet, *corner)) {
        here = &m;
        break;
      }

  // The offered assumptions.
  const Json& assumptions = member_of(member_of(model, "declarations"), "assumptions");
  if (assumptions.is_array())
    for (const auto& a : assumptions) {
      wasmapi::corrmat::CorrelationCandidateOut c;
      c.workbook = text_of(a, "workbook");
      c.sheet = text_of(a, "sheet");
      c.cell = text_of(a, "cell");
      c.name = text_of(a, "name");
      c.summary = optional_text_of(a, "summary");
      // A group takes precedence over a matrix as the stated reason, and the first other matrix
      // found is the one named.
      if (const std::string group = text_of(a, "group"); !group.empty()) {
        c.taken = fmt::format("in correlation group {}", group);
      } else if (matrices.is_array()) {
        for (const auto& m : matrices) {
          // The matrix at this corner is skipped by its address in the array, so its own members
          // are not marked as taken by the very matrix being edited.
          if (&m == here || !matrix_has(m, a)) continue;
          c.taken = fmt::format("in the matrix {}",
                                wasmapi::corrmat::label(text_of(m, "name"), text_of(m, "sheet"), text_of(m, "cell")));
          break;
        }
      }
      // Taken assumptions are listed too, with their reason. The position in this list is the
      // index that the page and plan use for an assumption, so the order must not change once the
      // session exists.
      f.assumptions.push_back(std::move(c));
    }

  // What the matrix at the corner holds.
  if (here != nullptr) {
    const Json& members = member_of(*here, "members");
    if (members.is_array())
      for (const auto& m : members)
        for (std::size_t i = 0; i < f.assumptions.size(); ++i) {
          // Each member becomes the index of the first assumption at its place. A member with no
          // such assumption adds no index.
          const auto& c = f.assumptions[i];
          if (same_place(m, c.workbook, c.sheet, c.cell)) {
            f.members.push_back(i);
            break;
          }
        }
    // Rows are kept only if there is one for each member found. If a matrix of three has lost one
    // assumption, two indexes face three rows, and the coefficients stay empty rather than being
    // paired with the wrong members.
    if (auto rows = rows_of(member_of(*here, "coefficients")); rows && rows->size() == f.members.size())
      f.coefficients = std::move(*rows);
    f.name = text_of(*here, "name");
    f.problem = optional_text_of(*here, "problem");
    f.nearest = rows_of(member_of(*here, "nearest"));
  }
  return s;
}

std::string list(const Session& session) { return dialogs::list_reply(corr_form_json(session)); }

// Touches neither Excel nor the session. The order of `members` is passed on unchanged, since the
// coefficients are given in that same order.
tl::expected<Plan, std::string> plan(const Session& session, std::string_view name,
                                     const std::vector<std::uint64_t>& members,
                                     const wasmapi::corrmat::Coefficients& coefficients) {
  std::vector<wasmapi::corrmat::At> at;
  at.reserve(members.size());
  for (const std::uint64_t i : members) {
    // The indexes come from the caller, so the range is tested before the list is read.
    if (i >= session.form.assumptions.size()) return tl::make_unexpected(std::string(kUnknownMember));
    const auto& c = session.form.assumptions[i];
    // The model check refuses a block that names an assumption twice, so such a block is never
    // written: it would stand in the workbook and stop every run.
    for (const auto& earlier : at)
      if (earlier.same(c.workbook, c.sheet, c.cell))
        return tl::make_unexpected(fmt::format("{} is named twice; a matrix lists each assumption once",
                                               wasmapi::corrmat::place(earlier, session.form.book)));
    at.push_back({c.workbook, c.sheet, c.cell});
  }
  return wasmapi::corrmat::block_formulas(session.form.book, session.form.cell, name, at, coefficients);
}

// Works in two phases: everything is described and judged first, and only then does a single
// request change cells. Each edit also carries the formula just described, as the text expected to
// be found in the cell.
tl::expected<void, std::string> write(std::string_view book, std::string_view sheet, const Plan& plan,
                                      const std::vector<std::string>& block, const excel::Runner& runner) {
  // The planned cells, then the standing block's cells the plan does not cover.
  const auto planned = [&](std::string_view cell) {
    // Addresses are compared without case because the plan and the dump each supply their own
    // spelling.
    for (const auto& p : plan)
      if (ascii_iequal(p.address, cell)) return true;
    return false;
  };
  const auto standing = [&](std::string_view cell) {
    for (const auto& b : block)
      if (ascii_iequal(b, cell)) return true;
    return false;
  };
  // Planned cells come first, so an index below plan.size() means a planned cell and also finds
  // its text in the plan. With 9 planned cells inside a standing block of 16, the list holds 9 and
  // then the 7 left over.
  std::vector<std::pair<std::string, std::string>> cells;
  cells.reserve(plan.size() + block.size());
  for (const auto& p : plan) cells.emplace_back(std::string(sheet), p.address);
  for (const auto& b : block)
    if (!planned(b)) cells.emplace_back(std::string(sheet), b);

  // One request describes them all.
  const auto described = excel::describe_many(book, cells, runner);
  if (!described) return tl::make_unexpected(described.error());
  // Answers are matched to cells by position alone, so a differing count would pair formulas with
  // the wrong cells or read past the end.
  if (described->size() != cells.size())
    return tl::make_unexpected(fmt::format("Excel described {} cells instead of {}", described->size(), cells.size()));

  // The side, and one edit per cell; a refusal writes nothing.
  const auto side = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(plan.size()))));
  std::vector<excel::Edit> edits;
  edits.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string& cell = cells[i].second;
    const auto& d = (*described)[i];
    // One cell that cannot be described stops the whole write, before anything has been changed.
    if (!d) return tl::make_unexpected(fmt::format("{}!{}: {}", sheet, cell, d.error()));
    const bool in_plan = i < plan.size();
    // Only a planned cell outside the standing block can be refused for its content. Cells of the
    // standing block may be filled, since they are the matrix being replaced.
    if (in_plan && !standing(cell) && !d->formula.empty())
      return tl::make_unexpected(fmt::format(
          "{}!{} is not empty. The matrix needs an empty block of {} by {} cells from its corner; choose another "
          "corner, or clear the cells.",
          sheet, cell, side, side));
    // A leftover cell gets an empty text, which clears the part of the old block that a smaller
    // matrix no longer covers.
    edits.push_back({std::string(book), std::string(sheet), cell, d->formula, in_plan ? plan[i].text : std::string(),
                     std::string()});
  }

  // One request writes them all.
  if (auto applied = excel::apply(edits, runner); !applied) return tl::make_unexpected(applied.error());

  // The published model learns of the new matrix; a failure here is no failure of the write.
  if (auto checked = excel::check_into(runner); !checked)
    dialogs::hub_log(fmt::format("correlation: check after writing: {}", checked.error()));
  return {};
}

// Judges the grid as given, without a session or a call to Excel.
std::string correlation_check(const wasmapi::corrmat::Coefficients& coefficients) {
  const auto verdict = wasmapi::corrmat::verdict(coefficients);
  return jsonkit::to_text([&](jsonkit::Writer& w) { wasmapi::corrmat::write(w, verdict); });
}

// "ready" and "close" are answered from the window's state alone; just "write" goes on to plan and
// reach Excel, and other actions are refused by name.
shell::Answer send(shell::Handle& app, std::string_view payload, const excel::Runner& runner) {
  const auto action = dialogs::read_action(payload);
  if (!action) return tl::make_unexpected(action.error());
  Correlation& state = app.state<Correlation>();
  const std::string what = action->what.value_or("");
  if (what == "ready") return dialogs::ready(state, corr_form_json);
  if (what == "close") return dialogs::close_action(app, state, kLabel);
  if (what != "write") return tl::make_unexpected(fmt::format("the window sent {}", excel::quoted(what)));

  // A text that is not JSON is not reported here. The discarded value counts as a non-object, so
  // the name and both lists come out empty and are handed to plan like that.
  const Json message = Json::parse(action->text, nullptr, false);
  const Json& name_value = member_of(message, "name");
  // The trimmed text is copied into `name` within the same statement, while the temporary string
  // it is cut from still exists.
  const std::string name(
      engine_core::unicode::trim(name_value.is_string() ? name_value.get_ref<const std::string&>() : std::string()));
  const auto members = indexes_of(member_of(message, "members")).value_or(std::vector<std::uint64_t>{});
  const auto coefficients = rows_of(member_of(message, "coefficients")).value_or(wasmapi::corrmat::Coefficients{});
  // Plan, block, workbook and sheet all come from the one copy of the session taken here: an
  // opening that replaces the session meanwhile cannot mix its sheet with this plan.
  return dialogs::write_action<Session>(app, state, kLabel, dialogs::kCorrelationLost,
                                        [&](const Session& s) -> tl::expected<void, std::string> {
                                          // A plan that fails returns before write is called, so
                                          // Excel is left untouched.
                                          const auto planned = plan(s, name, members, coefficients);
                                          if (!planned) return tl::make_unexpected(planned.error());
                                          return write(s.form.book, s.form.sheet, *planned, s.block, runner);
                                        });
}

// Does without window state: the session lives only in this call. Unlike send, it reports a spec
// that does not parse and coefficients that are not numbers, and it uses the name untrimmed.
tl::expected<std::string, std::string> run(std::string_view spec, const excel::Runner& runner) {
  auto parsed = jsonkit::parse(spec, jsonkit::Limits{});
  if (!parsed) return tl::make_unexpected(fmt::format("the spec is not JSON: {}", parsed.error().text));
  const Json& j = *parsed;
  const std::string book = text_of(j, "book");
  auto session = prepare(book, text_of(j, "sheet"), text_of(j, "cell"), runner);
  if (!session) return tl::make_unexpected(session.error());

  std::vector<std::uint64_t> members;
  if (const Json& listed = member_of(j, "members"); listed.is_array())
    for (const auto& entry : listed) {
      // An entry gives only sheet and cell; the workbook is the spec's own, so members from
      // another workbook cannot be named.
      const std::string sheet = text_of(entry, "sheet"), cell = text_of(entry, "cell");
      const auto& offered = session->form.assumptions;
      std::size_t i = 0;
      // Turns the place into the index that plan expects. Reaching the end of the list means that
      // no assumption stands there, and the run stops before anything is written.
      while (i < offered.size() && !(ascii_iequal(offered[i].workbook, book) && ascii_iequal(offered[i].sheet, sheet) &&
                                     ascii_iequal(offered[i].cell, cell)))
        ++i;
      if (i == offered.size()) return tl::make_unexpected(fmt::format("{}!{} is not an assumption", sheet, cell));
      members.push_back(i);
    }

  const Json& rows = member_of(j, "coefficients");
  const auto coefficients = rows_of(rows);
  // The rows are read a second time, only to word the failure.
  if (!coefficients) return tl::make_unexpected(coefficients_mismatch(rows));
  const Json& name_value = member_of(j, "name");
  const std::string name = name_value.is_string() ? name_value.get<std::string>() : std::string();

  auto p = plan(*session, name, members, *coefficients);
  if (!p) return tl::make_unexpected(p.error());
  if (auto w = write(session->form.book, session->form.sheet, *p, session->block, runner); !w)
    return tl::make_unexpected(w.error());
  // Counts the planned cells; leftover cells that were cleared are not included.
  return fmt::format("{} cells written at {}!{}", p->size(), session->form.sheet, session->form.cell);
}

}  // namespace vantrio::correlation
