#include "platform/excel/macros.h"

#include <fmt/format.h>

#include "app/wire/wire.h"

namespace vantrio::platform::excel {

std::string error(std::string_view sentence) { return "error=" + std::string(sentence); }

bool holds_separator(std::string_view s) {
  return s.find(wire::kField) != std::string_view::npos || s.find(wire::kRecord) != std::string_view::npos;
}

namespace {

constexpr std::string_view kNoBook = "error=No workbook is open in Excel.";

std::string number_field(const Scalar& value) {
  const auto* n = value.as<Scalar::Number>();
  if (n == nullptr) return {};
  char digits[16];
  wire::put_hex_f64(n->value, digits);
  return std::string(digits, 16);
}

std::string version(Context& c, std::span<const std::string>) { return c.state.value("kernel", ""); }

std::string active_book(Context& c, std::span<const std::string>) {
  if (c.state["active"].is_null() || c.state["books"].empty()) return std::string(kNoBook);
  return "ok=" + c.state["active"].get<std::string>();
}

// Resolves book, sheet and cell, or answers the add-in's refusal.
struct Located {
  const Book* book = nullptr;
  std::string name;  // the workbook's name as the session spells it
  Address at;
};

tl::expected<Located, std::string> locate(Context& c, std::span<const std::string> args) {
  const auto book = c.book(args[0]);
  if (!book) return tl::make_unexpected(error(book.error()));
  auto at = (*book)->address(args[1], args[2]);
  if (!at) return tl::make_unexpected(error(at.error()));
  return Located{*book, (*c.book_state(args[0]))["name"].get<std::string>(), std::move(*at)};
}

std::string describe(Context& c, std::span<const std::string> args) {
  const auto found = locate(c, args);
  if (!found) return found.error();
  const auto& [book, name, at] = *found;
  const Shown shown = book->shown(at);
  const std::string text = shown.value.as<Scalar::Text>() ? shown.value.as<Scalar::Text>()->value : "";
  const std::string fields[] = {"ok",
                                shown.formula,
                                shown.has_formula ? "1" : "0",
                                number_field(shown.value),
                                text,
                                book->name_of(at).value_or(""),
                                book->label_left(at).value_or(""),
                                book->label_above(at).value_or("")};
  std::string reply;
  for (const auto& f : fields) {
    if (holds_separator(f)) return error(fmt::format("{} holds a control character", at.key()));
    if (!reply.empty()) reply += wire::kField;
    reply += f;
  }
  return reply;
}

std::string go_to(Context& c, std::span<const std::string> args) {
  const auto found = locate(c, args);
  if (!found) return found.error();
  const auto& [book, name, at] = *found;
  json* record = c.book_state(name);
  (*record)["sheet"] = at.sheet;
  (*record)["selection"][at.sheet] = at.a1();
  c.state["active"] = (*record)["name"];
  return "ok";
}

std::string home(Context& c, std::span<const std::string>) {
  const fs::path output = c.session.file("output");
  std::error_code ec;
  fs::create_directories(output, ec);
  if (ec) return error(fmt::format("The output folder cannot be made: {}", ec.message()));
  return "ok=" + output.string();
}

// All or nothing: every edit is checked against the cell as it stands before any is written.
std::string apply(Context& c, std::span<const std::string> args) {
  struct Planned {
    std::string book;
    Address at;
    std::string formula;
    std::string what;
  };
  std::vector<Planned> planned;
  std::size_t uncoloured = 0;
  std::map<std::string, std::string> wrote;  // key → formula, for edits of one cell in one batch
  for (const auto& record : wire::records(args[0])) {
    if (record.size() != 6) return error(fmt::format("an edit has {} fields instead of 6", record.size()));
    const std::string fields[] = {std::string(record[0]), std::string(record[1]), std::string(record[2])};
    const auto found = locate(c, fields);
    if (!found) return found.error();
    const auto& [book, name, at] = *found;
    (void)c.edits(name);  // the overlay keeps a part for every workbook an edit names
    const auto earlier = wrote.find(name + "|" + at.key());
    const std::string now = earlier != wrote.end() ? earlier->second : book->shown(at).formula;
    if (now != record[3]) return error(fmt::format("{} changed since it was read; nothing was written", at.key()));
    if (record[5].empty() && book->marked(at)) ++uncoloured;
    wrote[name + "|" + at.key()] = std::string(record[4]);
    planned.push_back({name, at, std::string(record[4]), std::string(record[5])});
  }
  for (const auto& p : planned) c.edit(p.book, p.at, p.formula, p.what);
  c.overlay_changed = !planned.empty();
  recalculate(c);
  return fmt::format("ok={}{}uncoloured={}", planned.size(), wire::kField, uncoloured);
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

json* Context::book_state(std::string_view name) {
  for (auto& b : state["books"])
    if (same_name(b.value("name", ""), name)) return &b;
  return nullptr;
}

tl::expected<Book*, std::string> Context::book_to_patch(std::string_view name) {
  json* record = book_state(name);
  if (record == nullptr) return tl::make_unexpected(fmt::format("No workbook named {} is open in Excel.", name));
  const std::string canonical = (*record)["name"];
  if (auto it = read_.find(canonical); it != read_.end()) return it->second.get();
  auto read = Book::read((*record)["path"].get<std::string>());
  if (!read) return tl::make_unexpected(fmt::format("The workbook {} cannot be read: {}", canonical, read.error()));
  return loaded(canonical, std::move(*read));
}

tl::expected<const Book*, std::string> Context::book(std::string_view name) { return book_to_patch(name); }

void Context::adopt(const std::string& name, Book book) { loaded(name, std::move(book)); }

Book* Context::loaded(const std::string& canonical, Book book) {
  auto& slot = read_[canonical];
  slot = std::make_unique<Book>(std::move(book));
  if (const auto part = overlay.find(canonical); part != overlay.end()) slot->set_edits(*part);
  if (!computed_loaded_) {
    computed_ = session.computed();
    computed_loaded_ = true;
  }
  if (const auto values = computed_.find(canonical); values != computed_.end()) {
    slot->set_computed(std::move(values->second));
    computed_.erase(values);  // held by the book from now on
  }
  return slot.get();
}

void Context::set_computed(std::map<std::string, Values> computed) {
  // Every workbook a computation saw is read by now: what a workbook read later in the
  // request shows is its file's values.
  std::string saved = "{";
  for (const auto& [name, book] : read_)
    if (const auto values = computed.find(name); values != computed.end()) {
      if (saved.size() > 1) saved += ',';
      saved += json(name).dump(-1, ' ', false, json::error_handler_t::replace);
      saved += ":{";
      book->computed_text(saved, values->second);
      saved += '}';
    }
  saved += "}\n";
  session.save_computed(saved);
  for (auto& [name, book] : read_) {
    const auto values = computed.find(name);
    book->set_computed(values != computed.end() ? std::move(values->second) : Values{});
  }
  computed_.clear();
  computed_loaded_ = true;
}

json& Context::edits(const std::string& name) {
  if (!overlay.contains(name)) overlay[name] = json::object();
  return overlay[name];
}

void Context::edit(const std::string& name, const Address& at, const std::string& formula, const std::string& what) {
  edits(name)[at.key()] = json{{"formula", formula}, {"what", what}};
  if (const auto it = read_.find(name); it != read_.end()) it->second->edit(at, formula, what);
}

tl::expected<std::string, std::string> open_book(Context& context, const fs::path& path, bool recalc) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  const std::string name = full.filename().string();
  if (context.book_state(name) != nullptr)
    return tl::make_unexpected(fmt::format("A workbook named {} is already open.", name));
  auto read = Book::read(full);
  if (!read) return tl::make_unexpected(read.error());
  const auto& source = read->source();
  const std::string sheet = source.active_sheet.value_or(source.sheets.empty() ? std::string() : source.sheets.front());
  context.state["books"].push_back(
      json{{"name", name}, {"path", full.string()}, {"recalc", recalc}, {"sheet", sheet}, {"selection", {{sheet, "A1"}}}});
  context.state["active"] = name;
  context.adopt(name, std::move(*read));
  if (recalc) recalculate(context);
  return name;
}

const std::map<std::string, Macro, std::less<>>& macros() {
  static const std::map<std::string, Macro, std::less<>> table = {
      {"VT_Version", {0, version}},  {"VT_ActiveBook", {0, active_book}}, {"VT_Describe", {3, describe}},
      {"VT_Goto", {3, go_to}},       {"VT_Home", {0, home}},               {"VT_Apply", {1, apply}},
      {"VT_CheckDump", {1, check_dump}}, {"VT_CheckRecord", {1, check_record}},
      {"VT_Formats", {2, write_formats}}, {"VT_RunFrom", {8, run_from}},
  };
  return table;
}

}  // namespace vantrio::platform::excel
