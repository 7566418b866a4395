#include "xlsx/ptg.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "engine_core/reference/reference.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/reference/value.h"
#include "xlsx/bytes.h"

namespace xlsx::ptg {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Excel keeps a formula under 8,192 characters; a token stream that spells out far more is
// damaged or hostile, and every step of the translation copies text, so stop it early.
constexpr std::size_t kMostText = 1 << 16;

constexpr std::string_view kTooLong = "formula too long";

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The row of one corner: stored as is, or an offset from the base row.
std::string corner(std::uint32_t row, std::uint16_t col_field, std::uint32_t base_row, std::uint32_t base_col,
                   bool relative_to_base) {
  const bool col_relative = (col_field & 0x4000) != 0;
  const bool row_relative = (col_field & 0x8000) != 0;
  std::uint32_t col = col_field & 0x3FFF;
  if (relative_to_base && col_relative) col = (col + base_col) & 0x3FFF;
  if (relative_to_base && row_relative) row = (row + base_row) & 0xFFFFF;
  std::string out;
  if (!col_relative) out += '$';
  out += col_name(col);
  if (!row_relative) out += '$';
  out += std::to_string(static_cast<std::int64_t>(static_cast<std::int32_t>(row)) + 1);
  return out;
}

// The translation of one token stream: the operand stack and the two cursors.
class Decompiler {
 public:
  Decompiler(Bytes tokens, Bytes extra, const Context& context) : tokens_(tokens), extra_(extra), context_(context) {}

  tl::expected<std::string, Bail> run() {
    if (tokens_.empty()) return tl::unexpected(Malformed{"empty token stream"});
    while (pos_ < tokens_.size()) {
      if (auto bail = step()) return tl::unexpected(std::move(*bail));
    }
    // A stream of a lone missing argument leaves an empty text, which is no formula either.
    if (stack_.empty() || (stack_.size() == 1 && stack_.back().text.empty())) {
      return tl::unexpected(Malformed{"empty token stream"});
    }
    if (stack_.size() > 1) return tl::unexpected(Malformed{"operands left on stack"});
    return std::move(stack_.back().text);
  }

 private:
  using Step = std::optional<Bail>;

  static Step malformed(std::string_view reason) { return Malformed{reason}; }

  bool has(std::size_t n) const { return tokens_.size() - pos_ >= n; }

  Step push(std::string text, std::uint8_t precedence = 9) {
    if (text.size() > kMostText) return malformed(kTooLong);
    stack_.push_back({std::move(text), precedence});
    return std::nullopt;
  }

  Step binary(std::string_view op, std::uint8_t precedence) {
    if (stack_.empty()) return malformed("binary op without rhs");
    Operand rhs = std::move(stack_.back());
    stack_.pop_back();
    if (stack_.empty()) return malformed("binary op without lhs");
    Operand lhs = std::move(stack_.back());
    stack_.pop_back();
    std::string out;
    out.reserve(lhs.text.size() + op.size() + rhs.text.size() + 4);
    if (lhs.precedence < precedence) {
      out.append("(").append(lhs.text).append(")");
    } else {
      out.append(lhs.text);
    }
    out.append(op);
    if (rhs.precedence < precedence + 1) {
      out.append("(").append(rhs.text).append(")");
    } else {
      out.append(rhs.text);
    }
    ++pos_;
    return push(std::move(out), precedence);
  }

  // Unary plus or minus, percent and parentheses: one operand, wrapped below `wrap_below`.
  Step unary(std::string_view before, std::string_view after, std::uint8_t wrap_below, std::uint8_t precedence,
             std::string_view missing) {
    if (stack_.empty()) return malformed(missing);
    Operand operand = std::move(stack_.back());
    stack_.pop_back();
    std::string out(before);
    if (operand.precedence < wrap_below) {
      out.append("(").append(operand.text).append(")");
    } else {
      out.append(operand.text);
    }
    out.append(after);
    ++pos_;
    return push(std::move(out), precedence);
  }

  // name(arguments), taking the last `count` operands in their written order.
  Step call(std::string_view name, std::size_t count, std::size_t skip_first = 0) {
    std::string out(name);
    out += '(';
    const std::size_t first = stack_.size() - count;
    for (std::size_t i = first + skip_first; i < stack_.size(); ++i) {
      if (i > first + skip_first) out += ',';
      out += stack_[i].text;
      if (out.size() > kMostText) return malformed(kTooLong);
    }
    out += ')';
    stack_.resize(first);
    return push(std::move(out));
  }

  // A name token: the 1-based index of a defined name at `at` bytes into a token of `size`.
  Step name_token(std::size_t at, std::size_t size, std::string_view truncated) {
    const auto read = bytes::u32(tokens_, pos_ + at);
    if (!read) return malformed(truncated);
    pos_ += size;
    const std::uint32_t index = *read;
    if (index == 0 || index > context_.names.size()) return push("#NAME?");
    const auto& name = context_.names[index - 1];
    // The name record could not be read: whatever text stood here would be a guess.
    if (!name) return malformed("unreadable name");
    return push(*name);
  }

  Step array() {
    const auto rows = bytes::u32(extra_, extra_pos_);
    const auto cols = bytes::u32(extra_, extra_pos_ + 4);
    if (!rows || !cols) return malformed("truncated array size");
    extra_pos_ += 8;
    const std::uint64_t count = std::uint64_t{*rows} * *cols;
    if (*rows == 0 || *cols == 0 || count > extra_.size()) return malformed("array size");
    std::string out = "{";
    for (std::uint64_t i = 0; i < count; ++i) {
      if (i > 0) out += i % *cols == 0 ? ';' : ',';
      if (extra_pos_ >= extra_.size()) return malformed("truncated array value");
      const std::uint8_t type = extra_[extra_pos_];
      switch (type) {
        case 0x00: {
          const auto x = bytes::f64(extra_, extra_pos_ + 1);
          if (!x) return malformed("truncated array number");
          out += num_text(*x);
          extra_pos_ += 9;
          break;
        }
        case 0x01: {
          auto s = read_wide(extra_, extra_pos_ + 1);
          if (!s) return malformed(s.error());
          out += quoted_text(s->first);
          extra_pos_ = s->second;
          break;
        }
        case 0x02: {
          const auto b = bytes::u8(extra_, extra_pos_ + 1);
          if (!b) return malformed("truncated array boolean");
          out += *b != 0 ? "TRUE" : "FALSE";
          extra_pos_ += 2;
          break;
        }
        case 0x04: {
          const auto code = bytes::u8(extra_, extra_pos_ + 1);
          if (!code) return malformed("truncated array error");
          out += error_text(*code);
          extra_pos_ += 5;
          break;
        }
        default: return malformed("array value type");
      }
      if (out.size() > kMostText) return malformed(kTooLong);
    }
    out += '}';
    pos_ += 15;
    return push(std::move(out));
  }

  Step attr() {
    if (!has(2)) return malformed("truncated attr");
    const std::uint8_t flags = tokens_[pos_ + 1];
    if ((flags & 0x04) != 0) {
      const auto offsets = bytes::u16(tokens_, pos_ + 2);
      if (!offsets) return malformed("truncated attrChoose");
      // The jump table of CHOOSE: one offset per choice and one past them.
      pos_ += 2 * std::size_t{*offsets} + 6;
      return std::nullopt;
    }
    pos_ += 4;
    if ((flags & 0x10) == 0) return std::nullopt;
    if (stack_.empty()) return malformed("attrSum without operand");
    Operand operand = std::move(stack_.back());
    stack_.pop_back();
    return push("SUM(" + operand.text + ")");
  }

  Step function_fixed() {
    const auto raw = bytes::u16(tokens_, pos_ + 1);
    if (!raw) return malformed("truncated func");
    const std::uint16_t id = *raw & 0x7FFF;
    const Function* f = function(id);
    // A fixed-count call of a function the table lists with a variable count cannot say how
    // many operands it takes; guessing would swallow or leave operands of the whole formula.
    if (f == nullptr || (f->fixed == 0 && !takes_none(*f))) return UnsupportedFunction{id};
    if (stack_.size() < f->fixed) return malformed("function underflow");
    pos_ += 3;
    return call(f->name, f->fixed);
  }

  Step function_var() {
    if (!has(4)) return malformed("truncated funcvar");
    const std::size_t count = tokens_[pos_ + 1] & 0x7F;
    const std::uint16_t id = *bytes::u16(tokens_, pos_ + 2) & 0x7FFF;
    if (stack_.size() < count) return malformed("function underflow");
    pos_ += 4;
    if (id == 255) {
      // A user-defined or newer function: its name is the first operand.
      if (count == 0) return malformed("udf without name");
      const std::string name = stack_[stack_.size() - count].text;
      return call(name, count, 1);
    }
    const Function* f = function(id);
    if (f == nullptr) return UnsupportedFunction{id};
    return call(f->name, count);
  }

  Step reference(bool area, bool relative_to_base) {
    auto r = area ? read_area(tokens_, pos_ + 1, context_.base_row, context_.base_col, relative_to_base)
                  : read_loc(tokens_, pos_ + 1, context_.base_row, context_.base_col, relative_to_base);
    if (!r) return malformed(r.error());
    pos_ = r->second;
    return push(std::move(r->first));
  }

  Step reference_3d(bool area, bool error) {
    if (!has(3)) return malformed(area ? "truncated 3d area" : "truncated 3d ref");
    std::string prefix = sheet_prefix(*bytes::u16(tokens_, pos_ + 1), context_);
    if (error) {
      pos_ += area ? 15 : 9;
      return push(prefix + "#REF!");
    }
    auto r = area ? read_area(tokens_, pos_ + 3, 0, 0, false) : read_loc(tokens_, pos_ + 3, 0, 0, false);
    if (!r) return malformed(r.error());
    pos_ = r->second;
    return push(prefix + r->first);
  }

  Step step() {
    const std::uint8_t raw = tokens_[pos_];
    const std::uint8_t t = raw >= 0x20 && raw <= 0x7F ? static_cast<std::uint8_t>((raw & 0x1F) | 0x20) : raw;
    switch (t) {
      case 0x03: return binary("+", 3);
      case 0x04: return binary("-", 3);
      case 0x05: return binary("*", 4);
      case 0x06: return binary("/", 4);
      case 0x07: return binary("^", 5);
      case 0x08: return binary("&", 2);
      case 0x09: return binary("<", 1);
      case 0x0A: return binary("<=", 1);
      case 0x0B: return binary("=", 1);
      case 0x0C: return binary(">=", 1);
      case 0x0D: return binary(">", 1);
      case 0x0E: return binary("<>", 1);
      case 0x0F: return binary(" ", 8);
      case 0x10: return binary(",", 8);
      case 0x11: return binary(":", 8);
      case 0x12: return unary("+", "", 6, 6, "unary without operand");
      case 0x13: return unary("-", "", 6, 6, "unary without operand");
      case 0x14: return unary("", "%", 7, 7, "percent without operand");
      case 0x15: return unary("(", ")", 0, 9, "paren without operand");
      case 0x16: ++pos_; return push("");
      case 0x17: {
        auto s = read_wide(tokens_, pos_ + 1);
        if (!s) return malformed(s.error());
        pos_ = s->second;
        return push(quoted_text(s->first));
      }
      case 0x19: return attr();
      case 0x1C: {
        if (!has(2)) return malformed("truncated error");
        const std::uint8_t code = tokens_[pos_ + 1];
        pos_ += 2;
        return push(std::string(error_text(code)));
      }
      case 0x1D: {
        if (!has(2)) return malformed("truncated bool");
        const bool b = tokens_[pos_ + 1] != 0;
        pos_ += 2;
        return push(b ? "TRUE" : "FALSE");
      }
      case 0x1E: {
        const auto v = bytes::u16(tokens_, pos_ + 1);
        if (!v) return malformed("truncated int");
        pos_ += 3;
        return push(std::to_string(*v));
      }
      case 0x1F: {
        const auto x = bytes::f64(tokens_, pos_ + 1);
        if (!x) return malformed("truncated number");
        pos_ += 9;
        return push(num_text(*x));
      }
      case 0x20:
        if (!has(15)) return malformed("truncated array");
        return array();
      case 0x21: return function_fixed();
      case 0x22: return function_var();
      case 0x23: return name_token(1, 5, "truncated name");
      case 0x24: return reference(false, false);
      case 0x2C: return reference(false, true);
      case 0x25: return reference(true, false);
      case 0x2D: return reference(true, true);
      case 0x26: {
        // The rectangles of a memory area, 16 bytes each, are skipped in the extra data.
        const auto count = bytes::u32(extra_, extra_pos_);
        if (!count || !bytes::fits(extra_, extra_pos_ + 4, 16 * std::uint64_t{*count})) {
          return malformed("truncated memory area");
        }
        extra_pos_ += 4 + 16 * std::size_t{*count};
        pos_ += 7;
        return std::nullopt;
      }
      case 0x27:
      case 0x28: pos_ += 7; return std::nullopt;
      case 0x29:
      case 0x2E:
      case 0x2F: pos_ += 3; return std::nullopt;
      case 0x2A: pos_ += 7; return push("#REF!");
      case 0x2B: pos_ += 13; return push("#REF!");
      // The external-sheet index before the name's index is not needed to name it.
      case 0x39: return name_token(3, 7, "truncated external name");
      case 0x3A: return reference_3d(false, false);
      case 0x3B: return reference_3d(true, false);
      case 0x3C: return reference_3d(false, true);
      case 0x3D: return reference_3d(true, true);
      default: return UnsupportedToken{t};
    }
  }

  Bytes tokens_;
  Bytes extra_;
  const Context& context_;
  std::size_t pos_ = 0;
  std::size_t extra_pos_ = 0;
  std::vector<Operand> stack_;
};

}  // namespace

std::string text(const Bail& bail) {
  if (const auto* f = std::get_if<UnsupportedFunction>(&bail)) return fmt::format("unsupported function id {}", f->id);
  if (const auto* t = std::get_if<UnsupportedToken>(&bail)) return fmt::format("unsupported token 0x{:02X}", t->token);
  return fmt::format("malformed token stream: {}", std::get<Malformed>(bail).reason);
}

tl::expected<std::string, Bail> decompile(Bytes tokens, Bytes extra, const Context& context) {
  return Decompiler(tokens, extra, context).run();
}

Read read_loc(Bytes bytes, std::size_t at, std::uint32_t base_row, std::uint32_t base_col, bool relative_to_base) {
  const auto row = bytes::u32(bytes, at);
  const auto col = bytes::u16(bytes, at + 4);
  if (!row || !col) return tl::unexpected(std::string_view("truncated reference"));
  return std::pair{corner(*row, *col, base_row, base_col, relative_to_base), at + 6};
}

Read read_area(Bytes bytes, std::size_t at, std::uint32_t base_row, std::uint32_t base_col, bool relative_to_base) {
  const auto first_row = bytes::u32(bytes, at);
  const auto last_row = bytes::u32(bytes, at + 4);
  const auto first_col = bytes::u16(bytes, at + 8);
  const auto last_col = bytes::u16(bytes, at + 10);
  if (!first_row || !last_row || !first_col || !last_col) return tl::unexpected(std::string_view("truncated area"));
  std::string out = corner(*first_row, *first_col, base_row, base_col, relative_to_base);
  out += ':';
  out += corner(*last_row, *last_col, base_row, base_col, relative_to_base);
  return std::pair{std::move(out), at + 12};
}

Read read_wide(Bytes bytes, std::size_t at) {
  const auto count = bytes::u16(bytes, at);
  if (!count) return tl::unexpected(std::string_view("truncated string length"));
  auto text = bytes::utf16(bytes, at + 2, *count);
  if (!text) return tl::unexpected(std::string_view("truncated string"));
  return std::pair{std::move(*text), at + 2 + 2 * std::size_t{*count}};
}

std::string_view error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#REF!";
  }
}

std::string col_name(std::uint32_t col) { return engine_core::reference::index_to_col(col); }

std::string quote_sheet(std::string_view name) { return engine_core::reference::quote_sheet_if_needed(name); }

std::string sheet_prefix(std::uint16_t index, const Context& context) {
  if (index >= context.xti.size()) return "#REF!";
  const Xti& e = context.xti[index];
  if (e.book != 0) {
    // Another workbook: "[k]Sheet!" when the workbook part lists that workbook's sheets.
    const auto* names = e.book - 1 < context.external_sheets.size() ? &context.external_sheets[e.book - 1] : nullptr;
    const auto name_of = [&](std::int32_t i) -> const std::string* {
      return names != nullptr && i >= 0 && static_cast<std::size_t>(i) < names->size() ? &(*names)[i] : nullptr;
    };
    const std::string* first = name_of(e.first);
    const std::string* last = name_of(e.last);
    if (first == nullptr || last == nullptr) return fmt::format("[{}]!", e.book);
    std::string sheet = fmt::format("[{}]{}", e.book, *first);
    if (e.last != e.first) sheet += ":" + *last;
    return quote_sheet(sheet) + "!";
  }
  if (e.first < 0 || e.last < 0) return "#REF!";
  const auto name_of = [&](std::int32_t i) -> std::string {
    return static_cast<std::size_t>(i) < context.sheets.size() ? context.sheets[i] : std::string("#REF");
  };
  if (e.first == e.last) return quote_sheet(name_of(e.first)) + "!";
  return quote_sheet(name_of(e.first) + ":" + name_of(e.last)) + "!";
}

std::string num_text(double x) {
  if (x != x) return "NaN";
  if (x == std::numeric_limits<double>::infinity()) return "inf";
  if (x == -std::numeric_limits<double>::infinity()) return "-inf";
  // In range before the conversion, so the cast is defined; -0 becomes 0.
  if (x > -1e15 && x < 1e15 && x == std::trunc(x)) return std::to_string(static_cast<std::int64_t>(x));
  return engine_core::value::plain_number_text(x);
}

}  // namespace xlsx::ptg
