#include "xlsx/worksheet.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "engine_core/reference/reference.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/reference/value.h"
#include "xlsx/text.h"
#include "xlsx/workbook_part.h"

namespace xlsx {

std::optional<std::pair<std::uint32_t, std::uint32_t>> filter_rows(std::string_view ref) {
  const auto colon = ref.find(':');
  auto row_of = [](std::string_view half) -> std::optional<std::uint32_t> {
    std::size_t i = 0;
    while (i < half.size() &&
           (engine_core::unicode::is_ascii_letter(static_cast<unsigned char>(half[i])) || half[i] == '$')) {
      ++i;
    }
    const auto n = read_unsigned<std::uint32_t>(half.substr(i));
    if (!n) return std::nullopt;
    return *n == 0 ? 0 : *n - 1;
  };
  const auto first = row_of(ref.substr(0, colon));
  const auto last = row_of(colon == std::string_view::npos ? ref : ref.substr(colon + 1));
  if (!first || !last) return std::nullopt;
  return std::make_pair(*first, *last);
}

namespace {

namespace reference = engine_core::reference;

// Where the next cell or row without an r attribute stands. Rows and cells may leave r out,
// each then following the one before it.
class Position {
 public:
  // A row element: its zero-based row from its one-based number r, or, when r is 0 (absent
  // or unreadable), the row after the previous one.
  std::int64_t row(std::int64_t r) {
    row_ = r > 0 ? r - 1 : row_ + 1;
    col_ = -1;
    return row_;
  }

  // A c element: its address as written, or the one after the previous cell of the row. The
  // address of a cell pushed off the grid stays empty.
  std::string cell(const std::optional<std::string>& r) {
    if (r) {
      if (const auto at = reference::parse_a1(*r)) {
        col_ = at->col;
        row_ = at->row;
      } else {
        ++col_;
      }
      return *r;
    }
    ++col_;
    row_ = std::max<std::int64_t>(row_, 0);
    if (col_ > reference::kLastCol || row_ > reference::kLastRow) return {};
    std::string address = reference::index_to_col(static_cast<std::uint32_t>(col_));
    address += std::to_string(row_ + 1);
    return address;
  }

 private:
  std::int64_t row_ = -1;
  std::int64_t col_ = -1;
};

// How an f element stores its formula, from its t attribute and whether it has a ref.
FormulaKind kind_of_formula(const std::optional<std::string>& t, bool has_ref) {
  if (!t) return FormulaKind::Normal;
  if (*t == "shared") return has_ref ? FormulaKind::SharedMaster : FormulaKind::SharedFollower;
  if (*t == "array") return FormulaKind::Array;
  if (*t == "dataTable") return FormulaKind::DataTable;
  return FormulaKind::Normal;
}

// Undoes the _xHHHH_ escapes in place; most texts have none and stay as they are.
void decode_in_place(std::string& text) {
  if (text.find("_x") != std::string::npos) text = text::decode(text);
}

// The value kind of a cell type.
ValueKind kind_of(std::string_view type) {
  if (type == "inlineStr" || type == "str" || type == "s") return ValueKind::Text;
  if (type == "b") return ValueKind::Bool;
  if (type == "e") return ValueKind::Error;
  return ValueKind::Number;
}

class SheetParser {
 public:
  SheetParser(const SheetContext& context, SheetCells& cells, Workbook& workbook)
      : context_(context), cells_(cells), workbook_(workbook) {}

  void run(std::string_view part) {
    reserve(part);
    xml::Reader reader(part);
    for (auto e = reader.next(); e != xml::Event::Eof && e != xml::Event::Error; e = reader.next()) {
      switch (e) {
        case xml::Event::Start:
        case xml::Event::Empty:
          sheet_element(reader);
          open(reader, e == xml::Event::Start);
          break;
        case xml::Event::End: close(reader); break;
        case xml::Event::Text: collect(reader.text()); break;
        case xml::Event::Reference:
          if (const auto c = resolve_entity(reader.text())) {
            if (std::string* into = target()) engine_core::unicode::append(*into, *c);
          }
          break;
        default: break;
      }
    }
    finish();
  }

 private:
  // Room for the cells the part can hold at most, so that the list does not move as it grows:
  // every cell with content ends with "</c>" (or an element with a prefix). Their texts take
  // less than half the part's markup unless shared strings stand in for long texts; past the
  // room reserved, the buffer grows as any string does.
  void reserve(std::string_view part) {
    std::size_t cells = 0;
    constexpr std::string_view kEnd = "</c>";
    for (auto at = part.find(kEnd); at != std::string_view::npos; at = part.find(kEnd, at + kEnd.size())) ++cells;
    cells_.reserve(cells, part.size() / 2);
  }

  // Elements that concern the whole sheet, wherever they stand.
  void sheet_element(const xml::Reader& reader) {
    const xml::Tag& tag = reader.tag();
    if (reader.is("row")) {
      // r as written (0 stays row 0 for a hidden row); without a usable r, the next row.
      const auto [r_raw, hidden_raw] = raw_attrs<2>(tag, {"r", "hidden"});
      const auto r = attr_value(r_raw);
      const std::int64_t number = r ? read_unsigned<std::uint32_t>(*r).value_or(0) : 0;
      const bool numbered = r && read_unsigned<std::uint32_t>(*r).has_value();
      const std::int64_t row = position_.row(number);
      const auto hidden = attr_value(hidden_raw);
      if (hidden && (*hidden == "1" || *hidden == "true")) {
        const std::int64_t at = numbered ? std::max<std::int64_t>(number - 1, 0) : row;
        if (at <= reference::kLastRow) hidden_rows_.push_back(static_cast<std::uint32_t>(at));
      }
    } else if (reader.is("sheetPr")) {
      lotus_ = is_lotus(tag);
    } else if (reader.is("autoFilter")) {
      const auto ref = attr(tag, "ref");
      filter_ = ref ? filter_rows(*ref) : std::nullopt;
    } else if (reader.is("filterColumn")) {
      filter_column_ = true;
    }
  }

  void open(const xml::Reader& reader, bool start) {
    const xml::Tag& tag = reader.tag();
    if (reader.is("c")) {
      // One walk over the cell's attributes.
      const auto [r, t, cm, vm_raw] = raw_attrs<4>(tag, {"r", "t", "cm", "vm"});
      std::string address = position_.cell(attr_value(r));
      if (!start) return;  // a cell with no content
      address_ = std::move(address);
      type_ = attr_value(t).value_or("");
      dynamic_ = cm.has_value();
      const auto vm = attr_value(vm_raw);
      vm_ = vm ? read_unsigned<std::uint64_t>(*vm) : std::nullopt;
      kind_ = FormulaKind::Normal;
      shared_index_.reset();
      array_ref_.reset();
      has_formula_ = false;
      text_element_ = false;
      formula_.clear();
      value_.clear();
    } else if (reader.is("f")) {
      const auto [t, ref, si_raw] = raw_attrs<3>(tag, {"t", "ref", "si"});
      kind_ = kind_of_formula(attr_value(t), ref.has_value());
      array_ref_ = kind_ == FormulaKind::Array ? attr_value(ref) : std::nullopt;
      const auto si = attr_value(si_raw);
      shared_index_ = si ? read_unsigned<std::uint32_t>(*si) : std::nullopt;
      has_formula_ = true;
      if (start) collecting_formula_ = true;
    } else if (reader.is("v")) {
      if (type_ == "str") text_element_ = true;
      if (start) collecting_value_ = true;
    } else if (reader.is("is")) {
      if (type_ == "inlineStr") text_element_ = true;
    } else if (reader.is("t")) {
      if (start && type_ == "inlineStr" && !phonetic_) collecting_value_ = true;
    } else if (reader.is("rPh")) {
      if (start) phonetic_ = true;
    }
  }

  void close(const xml::Reader& reader) {
    if (reader.is("f")) {
      collecting_formula_ = false;
    } else if (reader.is("v")) {
      collecting_value_ = false;
    } else if (reader.is("t")) {
      if (type_ == "inlineStr") collecting_value_ = false;
    } else if (reader.is("rPh")) {
      phonetic_ = false;
    } else if (reader.is("c")) {
      complete();
    }
  }

  std::string* target() {
    if (collecting_formula_) return &formula_;
    if (collecting_value_) return &value_;
    return nullptr;
  }

  void collect(std::string_view text) {
    if (std::string* into = target()) into->append(text);
  }

  void complete() {
    ValueKind kind = kind_of(type_);
    if (type_ == "b") {
      if (!value_.empty()) value_ = engine_core::unicode::trim(value_) == "0" ? "FALSE" : "TRUE";
    } else if (type_ == "str" || type_ == "inlineStr") {
      decode_in_place(value_);
    } else if (type_ == "d" && !value_.empty()) {
      if (const auto serial = engine_core::value::iso_serial(value_, context_.date1904)) {
        value_ = engine_core::value::plain_number_text(*serial);
      } else {
        kind = ValueKind::Text;  // not a date: keep what the file says
      }
    }
    if (vm_ && *vm_ != 0 && !value_.empty() && value_.front() == '#' && *vm_ - 1 < context_.rich_errors.size()) {
      if (const auto& error = context_.rich_errors[*vm_ - 1]) value_ = *error;
    }
    const bool has_value = !value_.empty() || text_element_;

    if (has_formula_) {
      decode_in_place(formula_);
      cells_.add_formula(address_, formula_, kind_, shared_index_, array_ref_, has_value ? &value_ : nullptr, kind,
                         dynamic_);
    } else if (has_value) {
      std::string_view text = value_;
      if (type_ == "s") {
        const auto index = read_unsigned<std::uint64_t>(value_);
        text = index && *index < context_.strings.size() ? std::string_view(context_.strings[*index]) : "";
      }
      cells_.add_value(address_, text, kind);
    }
    vm_.reset();
    has_formula_ = false;
    collecting_formula_ = false;
    collecting_value_ = false;
    formula_.clear();
    value_.clear();
  }

  void finish() {
    if (lotus_) workbook_.lotus_sheets.push_back(cells_.sheet());
    for (const std::uint32_t row : hidden_rows_) {
      const bool filtered = filter_column_ && filter_ && filter_->first <= row && row <= filter_->second;
      workbook_.hidden_rows.push_back({cells_.sheet(), row, filtered});
    }
  }

  const SheetContext& context_;
  SheetCells& cells_;
  Workbook& workbook_;

  Position position_;
  // The cell being read.
  std::string address_;
  std::string type_;
  bool dynamic_ = false;
  std::optional<std::uint64_t> vm_;
  FormulaKind kind_ = FormulaKind::Normal;
  std::optional<std::uint32_t> shared_index_;
  std::optional<std::string> array_ref_;
  bool has_formula_ = false;
  bool text_element_ = false;
  std::string formula_;
  std::string value_;
  bool collecting_formula_ = false;
  bool collecting_value_ = false;
  bool phonetic_ = false;
  // The sheet.
  std::vector<std::uint32_t> hidden_rows_;
  bool lotus_ = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> filter_;
  bool filter_column_ = false;
};

}  // namespace

FormulaKind formula_kind(const xml::Tag& f) {
  const auto [t, ref] = raw_attrs<2>(f, {"t", "ref"});
  return kind_of_formula(attr_value(t), ref.has_value());
}

std::string_view SheetCells::formula_text(std::size_t i) const {
  const Record& r = records_[i];
  return text(r.at + r.address, r.formula);
}

void SheetCells::formula(std::size_t i, FormulaCell& out) const {
  const Record& r = records_[i];
  std::uint64_t at = r.at;
  out.cell.assign(text(at, r.address));
  at += r.address;
  out.formula.assign(text(at, r.formula));
  at += r.formula;
  if (r.flags & kCached) {
    if (out.cached) out.cached->assign(text(at, r.value));
    else out.cached.emplace(text(at, r.value));
  } else {
    out.cached.reset();
  }
  at += r.value;
  if (r.flags & kArrayRef) {
    if (out.array_ref) out.array_ref->assign(text(at, r.array_ref));
    else out.array_ref.emplace(text(at, r.array_ref));
  } else {
    out.array_ref.reset();
  }
  out.kind = r.kind;
  out.shared_index = r.flags & kSharedIndex ? std::optional(r.shared_index) : std::nullopt;
  out.cached_kind = r.value_kind;
  out.dynamic = (r.flags & kDynamic) != 0;
}

void SheetCells::value(std::size_t i, ValueCell& out) const {
  const Record& r = records_[i];
  out.cell.assign(text(r.at, r.address));
  out.value.assign(text(r.at + r.address, r.value));
  out.kind = r.value_kind;
}

void SheetCells::reserve(std::size_t cells, std::size_t text) {
  records_.reserve(cells);
  text_.reserve(text);
}

std::uint32_t SheetCells::append(std::string_view text) {
  // A part is at most a gigabyte unless the limits say otherwise; a longer text has no record.
  if (text.size() > UINT32_MAX) throw std::length_error("a cell's text is longer than 4 GiB");
  text_.append(text);
  return static_cast<std::uint32_t>(text.size());
}

void SheetCells::add_formula(std::string_view address, std::string_view formula, FormulaKind kind,
                             std::optional<std::uint32_t> shared_index, const std::optional<std::string>& array_ref,
                             const std::string* cached, ValueKind cached_kind, bool dynamic) {
  Record r;
  r.at = text_.size();
  r.address = append(address);
  r.formula = append(formula);
  if (cached) r.value = append(*cached);
  if (array_ref) r.array_ref = append(*array_ref);
  r.shared_index = shared_index.value_or(0);
  r.kind = kind;
  r.value_kind = cached_kind;
  r.flags = static_cast<std::uint8_t>(kFormula | (shared_index ? kSharedIndex : 0) | (array_ref ? kArrayRef : 0) |
                                      (cached ? kCached : 0) | (dynamic ? kDynamic : 0));
  records_.push_back(r);
  ++formulas_;
}

void SheetCells::add_value(std::string_view address, std::string_view value, ValueKind kind) {
  Record r;
  r.at = text_.size();
  r.address = append(address);
  r.value = append(value);
  r.value_kind = kind;
  records_.push_back(r);
}

void SheetCells::append_to(Workbook& workbook) const {
  workbook.formula_cells.reserve(workbook.formula_cells.size() + formulas_);
  workbook.value_cells.reserve(workbook.value_cells.size() + (records_.size() - formulas_));
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (is_formula(i)) {
      FormulaCell& cell = workbook.formula_cells.emplace_back();
      cell.sheet = sheet_;
      formula(i, cell);
    } else {
      ValueCell& cell = workbook.value_cells.emplace_back();
      cell.sheet = sheet_;
      value(i, cell);
    }
  }
}

void parse_sheet_cells(std::string_view part, const SheetContext& context, SheetCells& cells, Workbook& workbook) {
  SheetParser(context, cells, workbook).run(part);
}

void parse_sheet(std::string_view part, const std::string& sheet, const SheetContext& context, Workbook& workbook) {
  SheetCells cells(sheet);
  parse_sheet_cells(part, context, cells, workbook);
  cells.append_to(workbook);
}

}  // namespace xlsx
