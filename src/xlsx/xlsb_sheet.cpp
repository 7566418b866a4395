// The cell records of one .xlsb worksheet part: constants, formulas, and the members of shared
// and array formulas resolved against their masters once the whole part has been walked.
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "xlsx/bytes.h"
#include "xlsx/xlsb.h"

namespace xlsx::xlsb {
namespace {

constexpr std::uint16_t kRowHeader = 0;
constexpr std::uint16_t kRk = 2;
constexpr std::uint16_t kError = 3;
constexpr std::uint16_t kBool = 4;
constexpr std::uint16_t kReal = 5;
constexpr std::uint16_t kString = 6;
constexpr std::uint16_t kCellSharedString = 7;
constexpr std::uint16_t kFormulaString = 8;
constexpr std::uint16_t kFormulaNumber = 9;
constexpr std::uint16_t kFormulaBool = 10;
constexpr std::uint16_t kFormulaError = 11;
constexpr std::uint16_t kArrayMaster = 426;
constexpr std::uint16_t kSharedMaster = 427;

// The tokens of a shared or array formula and its range.
struct Master {
  Bytes tokens;
  Bytes extra;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  bool array = false;
  std::uint32_t last_row = 0;
  std::uint32_t last_col = 0;
};

// An RK number: a 30-bit integer or the top of a double, either possibly divided by 100.
double rk(std::uint32_t v) {
  double x = 0;
  if ((v & 2) != 0) {
    x = static_cast<double>(static_cast<std::int32_t>(v) >> 2);
  } else {
    const std::uint64_t bits = std::uint64_t{v & 0xFFFFFFFCu} << 32;
    std::memcpy(&x, &bits, sizeof x);
  }
  return (v & 1) != 0 ? x / 100 : x;
}

std::string bool_text(Bytes data) { return bytes::u8(data, 8).value_or(0) != 0 ? "1" : "0"; }

std::string error_of(Bytes data) {
  const auto code = bytes::u8(data, 8);
  return std::string(code ? ptg::error_text(*code) : "#NULL!");
}

std::uint64_t key(std::uint32_t row, std::uint32_t col) { return (std::uint64_t{row} << 32) | col; }

// What one sheet's walk gathers before the members are resolved.
class SheetReader {
 public:
  SheetReader(const std::string& sheet, const std::vector<std::string>& strings, const ptg::Context& context)
      : sheet_(sheet), strings_(strings), context_(context) {}

  void walk(Bytes part) {
    Records records(part);
    while (const auto r = records.next()) {
      const Bytes data = r->data;
      switch (r->type) {
        case kRowHeader: row_ = bytes::u32(data, 0).value_or(0); break;
        case kRk:
          value(data, ptg::num_text(data.size() < 12 ? 0.0 : rk(*bytes::u32(data, 8))), ValueKind::Number);
          break;
        case kError: value(data, error_of(data), ValueKind::Error); break;
        case kBool: value(data, bool_text(data), ValueKind::Bool); break;
        case kReal: value(data, ptg::num_text(data.size() < 16 ? 0.0 : *bytes::f64(data, 8)), ValueKind::Number); break;
        case kString: {
          auto text = wide_str(data, 8);
          value(data, text ? std::move(text->first) : std::string(), ValueKind::Text);
          break;
        }
        case kCellSharedString: {
          const auto index = data.size() < 12 ? std::nullopt : bytes::u32(data, 8);
          value(data, index && *index < strings_.size() ? strings_[*index] : std::string(), ValueKind::Text);
          break;
        }
        case kFormulaString:
        case kFormulaNumber:
        case kFormulaBool:
        case kFormulaError: formula(r->type, data); break;
        case kArrayMaster:
        case kSharedMaster: master(r->type == kArrayMaster, data); break;
        default: break;
      }
    }
  }

  // Resolves the members and hands everything over in the order the records came.
  void finish(Workbook& workbook, std::vector<Refusal>& refusals) {
    std::unordered_map<std::uint64_t, std::size_t> first_master;
    for (std::size_t i = 0; i < masters_.size(); ++i)
      first_master.try_emplace(key(masters_[i].row, masters_[i].col), i);
    // An array formula has one text for all its cells: translate it once.
    std::unordered_map<std::size_t, tl::expected<std::string, ptg::Bail>> array_texts;

    for (auto& member : pending_) {
      const std::string address = cell_ref(static_cast<std::int32_t>(member.row), member.col);
      const auto found = first_master.find(key(member.master_row, member.master_col));
      if (found == first_master.end()) {
        member_refusals_.push_back(
            {sheet_, address,
             fmt::format("no master at {} for shared/array member",
                         cell_ref(static_cast<std::int32_t>(member.master_row), member.master_col))});
        continue;
      }
      const Master& m = masters_[found->second];
      tl::expected<std::string, ptg::Bail> text;
      if (m.array) {
        auto it = array_texts.find(found->second);
        if (it == array_texts.end())
          it = array_texts.emplace(found->second, translate(m.tokens, m.extra, m.row, m.col)).first;
        text = it->second;
      } else {
        text = translate(m.tokens, m.extra, member.row, member.col);
      }
      keep(std::move(text), address, std::move(member.cached), member.cached_kind,
           m.array ? FormulaKind::Array : FormulaKind::SharedFollower, members_, member_refusals_);
      // Every cell of an array formula carries its range, so that the model can tell the
      // anchor, which computes the whole array, from the cells that only show a part of it.
      if (m.array && !members_.empty() && members_.back().cell == address) {
        members_.back().array_ref = range_ref(m);
      }
    }

    const auto move_all = [](auto& from, auto& to) {
      to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    };
    move_all(formulas_, workbook.formula_cells);
    move_all(members_, workbook.formula_cells);
    move_all(values_, workbook.value_cells);
    move_all(formula_refusals_, refusals);
    move_all(member_refusals_, refusals);
  }

 private:
  static std::uint32_t column(Bytes data) { return bytes::u32(data, 0).value_or(0); }

  std::string address(Bytes data) const { return cell_ref(static_cast<std::int32_t>(row_), column(data)); }

  void value(Bytes data, std::string text, ValueKind kind) {
    values_.push_back({sheet_, address(data), std::move(text), kind});
  }

  tl::expected<std::string, ptg::Bail> translate(Bytes tokens, Bytes extra, std::uint32_t row, std::uint32_t col) {
    context_.base_row = row;
    context_.base_col = col;
    return ptg::decompile(tokens, extra, context_);
  }

  void formula(std::uint16_t type, Bytes data) {
    std::optional<std::string> cached;
    ValueKind kind = ValueKind::Number;
    std::uint64_t start = 0;
    switch (type) {
      case kFormulaString: {
        kind = ValueKind::Text;
        auto text = wide_str(data, 8);
        start = text ? text->second + 2 : 10;  // two bytes of flags follow the value
        if (text) cached = std::move(text->first);
        break;
      }
      case kFormulaNumber:
        if (data.size() >= 16) cached = ptg::num_text(*bytes::f64(data, 8));
        start = 18;
        break;
      case kFormulaBool:
        kind = ValueKind::Bool;
        cached = bool_text(data);
        start = 11;
        break;
      default:
        kind = ValueKind::Error;
        cached = error_of(data);
        start = 11;
        break;
    }
    const auto f = formula_at(data, start);
    if (!f) return;
    const std::uint32_t col = column(data);
    if (f->tokens.size() == 5 && f->tokens[0] == 0x01) {
      // Only a pointer to the master of a shared or array formula (its column in the extra data).
      pending_.push_back({std::move(cached), row_, col, *bytes::u32(f->tokens, 1),
                          f->extra.size() >= 4 ? *bytes::u32(f->extra, 0) : 0, kind});
      return;
    }
    keep(translate(f->tokens, f->extra, row_, col), address(data), std::move(cached), kind, FormulaKind::Normal,
         formulas_, formula_refusals_);
  }

  // A translated formula becomes a cell; a refused one a refusal at its address.
  void keep(tl::expected<std::string, ptg::Bail> text, std::string address, std::optional<std::string> cached,
            ValueKind cached_kind, FormulaKind kind, std::vector<FormulaCell>& cells, std::vector<Refusal>& refusals) {
    if (!text) {
      refusals.push_back({sheet_, std::move(address), ptg::text(text.error())});
      return;
    }
    FormulaCell cell;
    cell.sheet = sheet_;
    cell.cell = std::move(address);
    cell.formula = std::move(*text);
    cell.kind = kind;
    cell.cached = std::move(cached);
    cell.cached_kind = cached_kind;
    cells.push_back(std::move(cell));
  }

  void master(bool array, Bytes data) {
    if (data.size() < 12) return;
    // An array master has one byte of flags before its formula.
    const auto f = formula_at(data, array ? 17 : 16);
    if (!f) return;
    const std::uint32_t row = *bytes::u32(data, 0);
    const std::uint32_t col = *bytes::u32(data, 8);
    masters_.push_back(
        {f->tokens, f->extra, row, col, array, bytes::u32(data, 4).value_or(row), bytes::u32(data, 12).value_or(col)});
  }

  // "C2:C9" for a master's range, "C2" for a range of one cell.
  static std::string range_ref(const Master& m) {
    std::string out = cell_ref(static_cast<std::int32_t>(m.row), m.col);
    if (m.last_row != m.row || m.last_col != m.col) {
      out += ':';
      out += cell_ref(static_cast<std::int32_t>(m.last_row), m.last_col);
    }
    return out;
  }

  const std::string& sheet_;
  const std::vector<std::string>& strings_;
  ptg::Context context_;
  std::uint32_t row_ = 0;
  std::vector<FormulaCell> formulas_;
  std::vector<FormulaCell> members_;
  std::vector<ValueCell> values_;
  std::vector<Refusal> formula_refusals_;
  std::vector<Refusal> member_refusals_;
  std::vector<Pending> pending_;
  std::vector<Master> masters_;
};

}  // namespace

std::string cell_ref(std::int32_t row, std::uint32_t col) {
  std::string out = col <= 0x7FFFFFFEu ? ptg::col_name(col) : std::string();
  out += std::to_string(std::int64_t{row} + 1);
  return out;
}

void read_sheet(Bytes part, const std::string& sheet, const std::vector<std::string>& strings,
                const ptg::Context& context, Workbook& workbook, std::vector<Refusal>& refusals) {
  SheetReader reader(sheet, strings, context);
  reader.walk(part);
  reader.finish(workbook, refusals);
}

}  // namespace xlsx::xlsb
