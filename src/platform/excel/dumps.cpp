// The add-in's dump macros as the stand-in plays them: VT_CheckDump writes the formula list,
// the correlation-matrix cells and (in full mode) the whole model of every open workbook into
// the add-in's folder; VT_CheckRecord evaluates the parameters of the cells need.dat names.

#include <fstream>

#include <fmt/format.h>

#include "app/wire/wire.h"
#include "engine_core/reference/a1.h"
#include "engine_core/reference/reference.h"
#include "engine_core/text/parser.h"
#include "platform/excel/macros.h"
#include "sim/mcfn.h"

namespace vantrio::platform::excel {
namespace {

constexpr char US = wire::kField;
constexpr char RS = wire::kRecord;

void add(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (const auto f : fields) {
    if (!first) out += US;
    out += f;
    first = false;
  }
  out += RS;
}

std::string hex(double v) {
  char digits[16];
  wire::put_hex_f64(v, digits);
  return std::string(digits, 16);
}

// Writes the pieces one after the other, into a temporary that takes the file's name once whole.
bool write_file(const fs::path& path, std::span<const std::string> pieces) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const std::string& piece : pieces) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    out.close();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  return !ec;
}

bool write_file(const fs::path& path, const std::string& bytes) { return write_file(path, std::span(&bytes, 1)); }

struct Open {
  std::string name;
  const Book* book;
  const json* state;
};

tl::expected<std::vector<Open>, std::string> open_books(Context& c) {
  std::vector<Open> out;
  for (const auto& b : c.state["books"]) {
    const std::string name = b.value("name", "");
    const auto book = c.book(name);
    if (!book) return tl::make_unexpected(error(book.error()));
    out.push_back({name, *book, &b});
  }
  return out;
}

// Whether a formula's text holds "CORRMAT" in any case: a formula without it calls no
// correlation matrix, and is not parsed to find out (a big model has a million formulas).
bool may_name_corrmat(std::string_view formula) {
  constexpr std::string_view kWord = "CORRMAT";
  for (std::size_t i = 0; i + kWord.size() <= formula.size(); ++i) {
    std::size_t k = 0;
    while (k < kWord.size() && (formula[i + k] & ~0x20) == kWord[k]) ++k;
    if (k == kWord.size()) return true;
  }
  return false;
}

// The non-empty cells right of and below a corner, counted while they run on.
std::uint32_t run_length(const Book& book, const Address& at, bool across) {
  std::uint32_t n = 0;
  for (;;) {
    const Address next{at.sheet, across ? at.col + n + 1 : at.col, across ? at.row : at.row + n + 1};
    const Shown s = book.shown(next);
    if (s.formula.empty() && s.value.is_empty()) return n;
    ++n;
  }
}

void corrmat_block(std::string& out, const Open& o, const Address& corner) {
  const std::uint32_t n = std::max(run_length(*o.book, corner, true), run_length(*o.book, corner, false));
  const std::string corner_a1 = corner.a1();
  for (std::uint32_t r = 0; r <= n; ++r)
    for (std::uint32_t col = 0; col <= n; ++col) {
      const Address at{corner.sheet, corner.col + col, corner.row + r};
      const Shown s = o.book->shown(at);
      if (s.formula.empty() && s.value.is_empty()) continue;
      const auto [kind, value] = typed(s.value);
      if (holds_separator(value) || holds_separator(s.formula)) continue;
      add(out, {o.name, at.sheet, corner_a1, at.a1(), kind, value, s.has_formula ? std::string_view(s.formula) : ""});
    }
}

std::string_view kind_word(engine_core::read::ReadKind kind) {
  using engine_core::read::ReadKind;
  switch (kind) {
    case ReadKind::Cells: return "cells";
    case ReadKind::Arrays: return "arrays";
    case ReadKind::Names: return "names";
    case ReadKind::Tables: return "tables";
    case ReadKind::Settings: return "settings";
    case ReadKind::HiddenRows: return "hidden_rows";
    case ReadKind::Correlations: return "correlations";
  }
  return "cells";
}

std::string bare(std::string_view name) {
  if (name.starts_with("_xlnm.")) name.remove_prefix(6);
  return std::string(name);
}

// The model's records of a workbook before its cells: sheets, links, names, tables, hidden
// rows, settings and read failures.
void model_head(std::string& out, const Open& o, const json& state) {
  const auto& src = o.book->source();
  const std::string& b = o.name;
  for (const auto& s : src.sheets) add(out, {"S", b, s});
  for (const auto& l : src.links) add(out, {"L", b, l});
  for (const auto& [name, formula] : src.defined_names) add(out, {"N", b, "", bare(name), formula});
  for (const auto& n : src.scoped_names) add(out, {"N", b, n.sheet, bare(n.name), n.formula});
  for (const auto& t : src.tables) {
    std::string record = fmt::format("T{0}{1}{0}{2}{0}{3}{0}{4}{0}{5}{0}{6}", US, b, t.sheet, t.name, t.range,
                                     t.has_headers ? "1" : "0", t.has_totals ? "1" : "0");
    for (const auto& c : t.columns) record += US + c;
    out += record + RS;
  }
  for (const auto& h : src.hidden_rows) add(out, {"H", b, h.sheet, std::to_string(h.row + 1), h.filtered ? "1" : "0"});
  const bool characters = src.settings.text_counting == engine_core::merge::TextCounting::Characters;
  auto now = clock_serial(state);
  if (now && src.settings.date1904) *now -= 1462;
  const json flag = state.value("pending", json(0));
  const std::string pending = flag == json(1) || flag == json("1") ? "1" : "0";
  add(out, {"W", b, src.settings.date1904 ? "1" : "0", characters ? "1" : "2", o.state->value("sheet", ""),
            now ? hex(*now) : "", pending});
  for (const auto& f : src.read_failures)
    add(out, {"X", b, kind_word(f.kind), f.sheet.value_or(""), f.range.value_or(""), f.name.value_or(""), f.reason});
}

// The model's records of one cell: a formula with its entry and spill as the file has them
// (an edit has neither), or a value; a cell the wire cannot carry is a read failure.
void model_cell(std::string& out, std::string& formulas, std::string& values, const Open& o, const Address& at,
                std::string_view a1, const Shown& s) {
  const std::string& b = o.name;
  const auto [kind, value] = typed(s.value);
  if (holds_separator(value) || holds_separator(s.formula)) {
    add(out, {"X", b, "cells", at.sheet, a1, "", "The cell holds a character the add-in cannot send."});
    return;
  }
  if (s.has_formula) {
    std::string_view mark, spill;
    if (const auto* file = s.file) {
      mark = file->entry == engine_core::entry::Entry::Cse       ? "a"
             : file->entry == engine_core::entry::Entry::Dynamic ? "d"
                                                                 : "";
      if (file->spill) spill = *file->spill;
    }
    add(formulas, {"F", b, at.sheet, a1, s.formula, kind, value, mark, spill});
  } else {
    add(values, {"V", b, at.sheet, a1, kind, value});
  }
}

// One argument as the add-in records it: "n" and the number, "a{rows}x{cols}:" and the numbers,
// "e" and an error, "t" and a text, "z" for an empty cell.
std::string arg_text(const Scalar& v) {
  if (const auto* n = v.as<Scalar::Number>()) return "n" + hex(n->value);
  if (const auto* t = v.as<Scalar::Text>()) return "t" + t->value;
  if (const auto* e = v.as<Scalar::Error>()) return "e" + e->text;
  if (const auto* b = v.as<Scalar::Bool>()) return b->value ? "bTRUE" : "bFALSE";
  return "z";
}

std::optional<double> literal_number(const engine_core::ast::Expr& e) {
  if (const auto* n = e.as<engine_core::ast::Number>()) return n->value;
  if (const auto* u = e.as<engine_core::ast::Unary>(); u && u->op == engine_core::ast::UnOp::Neg)
    if (const auto inner = literal_number(*u->operand)) return -*inner;
  return std::nullopt;
}

std::string range_text(std::uint32_t rows, std::uint32_t cols, const std::vector<std::optional<double>>& values) {
  std::string out = fmt::format("a{}x{}:", rows, cols);
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += ',';
    if (v) out += hex(*v);  // a cell that is not a number leaves its piece empty
    first = false;
  }
  return out;
}

// The parameter arguments of a pending cell's distribution call, and its truncation bounds.
struct Parameters {
  std::vector<const engine_core::ast::Expr*> args;
  std::vector<const engine_core::ast::Expr*> bounds;
};

std::optional<Parameters> parameters(const engine_core::ast::Expr& formula) {
  const auto* call = sim::mcfn::through_at(formula).as<engine_core::ast::Call>();
  if (call == nullptr) return std::nullopt;
  Parameters p;
  const std::string upper = [&] {
    std::string u = call->name;
    for (char& ch : u) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    return u;
  }();
  if ((upper == "MC_TRUNC" || upper == "MC_TRUNCP") && call->args.size() >= 3) {
    p.bounds = {&call->args[1], &call->args[2]};
    call = sim::mcfn::through_at(call->args[0]).as<engine_core::ast::Call>();
    if (call == nullptr) return std::nullopt;
  }
  const auto* row = sim::mcfn::function(call->name);
  if (row == nullptr) return std::nullopt;
  const std::size_t n = std::min(call->args.size(), row->arguments - 1);
  for (std::size_t i = 0; i < n; ++i) p.args.push_back(&call->args[i]);
  return p;
}

}  // namespace

std::string check_record(Context& c, std::span<const std::string> args) {
  std::ifstream in(args[0], std::ios::binary);
  if (!in) return error("The add-in could not read the list of cells.");
  const std::string need((std::istreambuf_iterator<char>(in)), {});
  struct Pending {
    std::string book, sheet, cell, key;
    const Book* read;
    engine_core::ast::Expr tree;
    Parameters p;
  };
  std::vector<Pending> cells;
  for (const auto& r : wire::records(need)) {
    if (r.size() < 3) continue;
    const auto book = c.book(r[0]);
    if (!book) return error(book.error());
    const auto at = (*book)->address(r[1], r[2]);
    if (!at) return error(at.error());
    const std::string name = (*c.book_state(r[0]))["name"];
    const Shown s = (*book)->shown(*at);
    auto tree = engine_core::parser::parse(s.formula);
    if (!s.has_formula || !tree) continue;
    cells.push_back({name, at->sheet, at->a1(), at->key(), *book, std::move(*tree), {}});
    auto p = parameters(cells.back().tree);
    if (!p) {
      cells.pop_back();
      continue;
    }
    cells.back().p = std::move(*p);
  }
  // Each argument is evaluated where it stands: a reference is read from the recalculated
  // cells; any other expression takes the cell's place for one calculation, so its relative
  // references mean what they mean in the cell.
  std::map<std::pair<std::size_t, std::size_t>, std::string> texts;  // (cell, argument) → text
  std::size_t most = 0;
  for (const auto& p : cells) most = std::max(most, p.p.args.size() + p.p.bounds.size());
  std::vector<std::map<std::pair<std::string, std::string>, std::string>> rounds(most);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& p = cells[i];
    std::vector<const engine_core::ast::Expr*> all = p.p.args;
    all.insert(all.end(), p.p.bounds.begin(), p.p.bounds.end());
    for (std::size_t k = 0; k < all.size(); ++k) {
      const auto& e = *all[k];
      const auto sheet_of = [&](const engine_core::reference::CellRef& r) {
        return r.sheet && r.sheet->name() ? *r.sheet->name() : p.sheet;
      };
      if (e.is<engine_core::ast::Missing>()) {
        texts[{i, k}] = "z";
      } else if (const auto n = literal_number(e)) {
        texts[{i, k}] = "n" + hex(*n);
      } else if (const auto* cell = e.as<engine_core::ast::Cell>()) {
        const auto at = p.read->address(sheet_of(cell->ref), Address{"", cell->ref.col, cell->ref.row}.a1());
        texts[{i, k}] = at ? arg_text(p.read->shown(*at).value) : "e#REF!";
      } else if (const auto* range = e.as<engine_core::ast::Range>()) {
        const auto& a = range->ref.start;
        const auto& b = range->ref.end;
        const auto sheet = p.read->sheet(sheet_of(a));
        const std::uint32_t c0 = std::min(a.col, b.col), c1 = std::max(a.col, b.col);
        const std::uint32_t r0 = std::min(a.row, b.row), r1 = std::max(a.row, b.row);
        if (!sheet || static_cast<std::uint64_t>(c1 - c0 + 1) * (r1 - r0 + 1) > 1'000'000) {
          texts[{i, k}] = "e#REF!";
          continue;
        }
        std::vector<std::optional<double>> values;
        for (std::uint32_t r = r0; r <= r1; ++r)
          for (std::uint32_t col = c0; col <= c1; ++col) {
            const Scalar v = p.read->shown(Address{*sheet, col, r}).value;
            values.push_back(v.as<Scalar::Number>() ? std::optional(v.as<Scalar::Number>()->value) : std::nullopt);
          }
        texts[{i, k}] = range_text(r1 - r0 + 1, c1 - c0 + 1, values);
      } else if (const auto* array = e.as<engine_core::ast::Array>()) {
        std::vector<std::optional<double>> values;
        for (const auto& row : array->rows)
          for (const auto& x : row) values.push_back(literal_number(x));
        const std::uint32_t rows = static_cast<std::uint32_t>(array->rows.size());
        texts[{i, k}] = range_text(rows, rows ? static_cast<std::uint32_t>(array->rows[0].size()) : 0, values);
      } else {
        rounds[k][{p.book, p.key}] = e.display();
      }
    }
  }
  for (std::size_t k = 0; k < rounds.size(); ++k) {
    if (rounds[k].empty()) continue;
    const Computed values = compute(c, rounds[k]);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (!rounds[k].contains({cells[i].book, cells[i].key})) continue;
      const Scalar* v = nullptr;
      if (const auto b = values.find(cells[i].book); b != values.end())
        if (const auto place = cells[i].read->place(cells[i].sheet, cells[i].cell))
          v = b->second.find(*place);
      texts[{i, k}] = v ? arg_text(*v) : "e#VALUE!";
    }
  }
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& p = cells[i];
    std::string field4, field5;
    for (std::size_t k = 0; k < p.p.args.size() + p.p.bounds.size(); ++k) {
      std::string& field = k < p.p.args.size() ? field4 : field5;
      if (!field.empty()) field += '\x1d';  // every value text holds at least its letter
      field += texts[{i, k}];
    }
    if (holds_separator(field4) || holds_separator(field5)) continue;
    add(out, {p.book, p.sheet, p.cell, field4, field5});
  }
  if (!write_file(fs::path(args[0]).parent_path() / "params.dat", out)) return error("The add-in could not write its files.");
  return "ok";
}

std::string check_dump(Context& c, std::span<const std::string> args) {
  const bool full = args[0] == "full";
  if (!full && args[0] != "formulas") return error(fmt::format("VT_CheckDump does not know the mode {}.", args[0]));
  const auto books = open_books(c);
  if (!books) return books.error();
  if (books->empty()) return error("No workbook is open in Excel.");
  const fs::path folder = c.session.file("Vantrio");
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const char* stale : {"params.dat", "need.dat"}) fs::remove(folder / stale, ec);
  if (!full) fs::remove(folder / "model.dat", ec);
  std::string formulas, corrmat;
  // The model file's pieces, a book's after another's: its head and the cells it cannot
  // send, its formulas, its values. Written one after the other, never joined.
  std::vector<std::string> model;
  for (const auto& o : *books) {
    // One walk over the cells gives the formula list, the matrices and the model's cells.
    std::string model_head_text, model_formulas, model_values;
    if (full) model_head(model_head_text, o, c.state);
    o.book->each([&](const Address& at, const Shown& s) {
      const std::string a1 = at.a1();
      if (s.has_formula && !holds_separator(s.formula)) {
        add(formulas, {o.name, at.sheet, a1, s.formula});
        if (may_name_corrmat(s.formula) && sim::mcfn::corrmat_name_text(s.formula)) corrmat_block(corrmat, o, at);
      }
      if (full) model_cell(model_head_text, model_formulas, model_values, o, at, a1, s);
    });
    model.push_back(std::move(model_head_text));
    model.push_back(std::move(model_formulas));
    model.push_back(std::move(model_values));
  }
  if (!write_file(folder / "formulas.dat", formulas) || !write_file(folder / "corrmat.dat", corrmat) ||
      (full && !write_file(folder / "model.dat", model)))
    return error("The add-in could not write its files.");
  return "ok=" + folder.string();
}

}  // namespace vantrio::platform::excel
