#include "engine_core/text/lexer.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <optional>

#include "engine_core/reference/a1.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/reference/value.h"

namespace engine_core::lexer {

namespace {

constexpr std::array<std::string_view, 15> kOps{"+", "-",  "*",  "/",  "^", "&", "=", "<",
                                                ">", "<=", ">=", "<>", "%", "@", "#"};

constexpr std::array<std::string_view, 16> kKindNames{
    "Number", "Text",   "Bool",   "Error",  "Word",  "SheetPrefix", "Brackets", "Op",
    "LParen", "RParen", "LBrace", "RBrace", "Comma", "Semicolon",   "Colon",    "Intersect"};

constexpr std::array<std::string_view, 10> kErrorNames{"Null", "Div0", "Value", "Ref",  "Name",
                                                       "Num",  "Na",   "Spill", "Calc", "Other"};

// Functions whose names read as cell addresses; a space between one of them and "(" is
// still a call, not an intersection.
constexpr std::array<std::string_view, 5> kAddressLikeFunctions{"ATAN2", "DAYS360", "IMLOG2", "IMLOG10", "LOG10"};

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool printable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c < 0xA0) return false;
  return !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF;
}

// A character between single quotes, escaped as a Rust-style character literal would be.
std::string char_debug(char32_t c) {
  std::string inner;
  switch (c) {
    case 0: inner = "\\0"; break;
    case '\t': inner = "\\t"; break;
    case '\n': inner = "\\n"; break;
    case '\r': inner = "\\r"; break;
    case '\'': inner = "\\'"; break;
    case '"': inner = "\\\""; break;
    case '\\': inner = "\\\\"; break;
    default:
      if (printable(c)) {
        unicode::append(inner, c);
      } else {
        inner = fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      }
  }
  return "'" + inner + "'";
}

// Reads a number's taken text; out-of-range values go to infinity or zero, as the nearest
// double would.
std::optional<double> read_number(std::string_view s) {
  double v = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (res.ec == std::errc() && res.ptr == s.data() + s.size()) return v;
  if (res.ec != std::errc::result_out_of_range) return std::nullopt;
  // Decide between overflow and underflow from the decimal exponent of the first non-zero
  // digit. Exponents are clamped so that absurd ones cannot overflow the arithmetic.
  std::int64_t point = -1;
  std::int64_t first_nonzero = -1;
  std::int64_t index = 0;
  std::size_t i = 0;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      point = index;
      continue;
    }
    if (s[i] != '0' && first_nonzero < 0) first_nonzero = index;
    ++index;
  }
  if (point < 0) point = index;
  std::int64_t exp = 0;
  bool negative = false;
  if (i < s.size()) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    for (; i < s.size(); ++i) exp = std::min<std::int64_t>(exp * 10 + (s[i] - '0'), 1'000'000'000);
  }
  if (negative) exp = -exp;
  if (first_nonzero < 0) return 0.0;
  const std::int64_t magnitude = point - first_nonzero + exp;
  return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  template <class Emit>
  std::optional<LexError> run(Emit&& emit) {
    while (pos_ < s_.size()) {
      const std::size_t start = pos_;
      std::size_t after = pos_;
      const char32_t c = unicode::next(s_, after);

      if (unicode::is_white_space(c)) {
        pos_ = after;
        while (pos_ < s_.size()) {
          std::size_t p = pos_;
          if (!unicode::is_white_space(unicode::next(s_, p))) break;
          pos_ = p;
        }
        if (pos_ < s_.size() && intersects()) emit_tok(emit, Tok::make(Tok::Kind::Intersect), start);
        continue;
      }
      std::optional<LexError> failure;
      if (c == '"') {
        failure = string_literal(emit);
      } else if (c == '#') {
        hash(emit);
      } else if (c == '\'') {
        failure = quoted_name(emit);
      } else if (unicode::is_ascii_digit(c) || (c == '.' && pos_ + 1 < s_.size() && is_digit_byte(pos_ + 1))) {
        failure = number(emit);
      } else if (c == '[') {
        failure = brackets(emit);
      } else if (starts_word(c)) {
        word(emit);
      } else {
        failure = punctuation(emit, c, after);
      }
      if (failure) return failure;
    }
    return std::nullopt;
  }

 private:
  // A name, cell or function starts so; the intersection operator looks ahead for the same
  // characters, so that whatever reads as a word after a space is intersected.
  static bool starts_word(char32_t c) { return unicode::is_alphabetic(c) || c == '$' || c == '\\' || c == '_'; }
  static bool continues_word(char32_t c) {
    return unicode::is_alphabetic(c) || unicode::is_digit_like(c) || c == '$' || c == '.' || c == '\\' || c == '_';
  }

  bool is_digit_byte(std::size_t i) const { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; }

  std::size_t char_index(std::size_t byte) const {
    std::size_t n = 0;
    std::size_t p = 0;
    while (p < byte && p < s_.size()) {
      unicode::next(s_, p);
      ++n;
    }
    return n;
  }

  LexError fail(std::string message, std::size_t byte) const { return LexError{std::move(message), char_index(byte)}; }

  template <class Emit>
  void emit_tok(Emit& emit, Tok tok, std::size_t start) {
    before_last_ = last_;
    last_ = tok.kind;
    // A word's text is the source text it came from; keep a view of the source, which
    // outlives the token.
    last_word_ = tok.kind == Tok::Kind::Word ? s_.substr(start, pos_ - start) : std::string_view();
    emit(std::move(tok), Span{start, pos_});
  }

  // Whether the white space that ended at pos_ is the intersection operator: it stands
  // after something that ends a reference and before something that can start one.
  bool intersects() const {
    // An error literal ends or starts a reference too: a reference Excel could not keep is
    // written "#REF!", and a shared formula moved off the grid gets exactly that text.
    // A whole-row range such as "1:2" reads as numbers around a colon, so a number ends a
    // reference after a colon and a run of digits starts one when a colon and a row follow.
    const bool after_reference = last_ == Tok::Kind::Word || last_ == Tok::Kind::Brackets ||
                                 last_ == Tok::Kind::RParen || last_ == Tok::Kind::Error ||
                                 (last_ == Tok::Kind::Number && before_last_ == Tok::Kind::Colon);
    if (!after_reference) return false;
    std::size_t p = pos_;
    const char32_t c = unicode::next(s_, p);
    if (starts_word(c) || c == '\'') return true;
    if (is_digit_byte(pos_)) return rows_at(pos_);
    if (c == '#') return error_literal_at(pos_) != nullptr;
    if (c != '(') return false;
    if (last_ != Tok::Kind::Word) return true;
    if (!a1::parse(last_word_)) return false;
    // After ":" the word ends a range ("A1:LOG10 (B1)") and cannot be a function's name.
    if (before_last_ == Tok::Kind::Colon) return true;
    for (auto name : kAddressLikeFunctions) {
      if (unicode::ascii_iequal(last_word_, name)) return false;
    }
    return true;
  }

  // Whether a whole-row range ("1:2", "3:$4") starts at `at`. A "$" after the colon starts a
  // word, so the row is one only where that word ends with its digits: "1:$1x!B3" reads the
  // cell B3 of a sheet "$1x", which no row range is, and its written form quotes that name.
  // Nor are the digits a row unless the grid has that row, on either side: "1:$0" and
  // "0:$1:$1" read a number and a name, or a number and a row range, whose written forms
  // ("1:ANCHORARRAY($0)", "0:$A$1:$XFD$1") no lookahead for a row takes as a reference.
  bool rows_at(std::size_t at) const {
    std::size_t q = at;
    while (is_digit_byte(q)) ++q;
    if (q == at || q >= s_.size() || s_[q] != ':' || !grid_row(at, q)) return false;
    ++q;
    const bool dollar = q < s_.size() && s_[q] == '$';
    if (dollar) ++q;
    if (!is_digit_byte(q)) return false;
    if (!dollar) return true;
    const std::size_t digits = q;
    while (is_digit_byte(q)) ++q;
    if (!grid_row(digits, q)) return false;
    if (q >= s_.size()) return true;
    std::size_t p = q;
    const char32_t c = unicode::next(s_, p);
    return !continues_word(c) && c != '!';
  }

  // Whether the digits from `begin` to `end` are a row of the grid (leading zeros allowed).
  bool grid_row(std::size_t begin, std::size_t end) const {
    std::uint64_t row = 0;
    const auto [last, ec] = std::from_chars(s_.data() + begin, s_.data() + end, row);
    return ec == std::errc() && last == s_.data() + end && row >= 1 && row <= reference::kRows;
  }

  const std::string_view* error_literal_at(std::size_t at) const {
    const std::string_view rest = s_.substr(at);
    for (const auto& lit : ERROR_LITERALS) {
      if (rest.size() >= lit.size() && unicode::ascii_iequal(rest.substr(0, lit.size()), lit)) return &lit;
    }
    return nullptr;
  }

  // Reads from the opening `quote` at pos_ up to its closing one, a doubled quote standing
  // for one; gives the text between and leaves `end` after the closing quote. Nothing when
  // the text ends first.
  std::optional<std::string> quoted_run(char quote, std::size_t& end) const {
    std::string value;
    std::size_t p = pos_ + 1;
    while (true) {
      const std::size_t close = s_.find(quote, p);
      if (close == std::string_view::npos) return std::nullopt;
      value.append(s_.substr(p, close - p));
      if (close + 1 < s_.size() && s_[close + 1] == quote) {
        value.push_back(quote);
        p = close + 2;
        continue;
      }
      end = close + 1;
      return value;
    }
  }

  template <class Emit>
  std::optional<LexError> string_literal(Emit& emit) {
    const std::size_t start = pos_;
    std::size_t end = 0;
    auto value = quoted_run('"', end);
    if (!value) return fail("unterminated string", s_.size());
    pos_ = end;
    emit_tok(emit, Tok::with_text(Tok::Kind::Text, std::move(*value)), start);
    return std::nullopt;
  }

  template <class Emit>
  void hash(Emit& emit) {
    const std::size_t start = pos_;
    if (const auto* lit = error_literal_at(pos_)) {
      pos_ += lit->size();
      Tok t = Tok::make(Tok::Kind::Error);
      t.error = ast::parse_error(s_.substr(start, lit->size())).value_or(ast::ErrorValue::Other);
      emit_tok(emit, std::move(t), start);
      return;
    }
    ++pos_;
    emit_tok(emit, Tok::oper("#"), start);
  }

  template <class Emit>
  std::optional<LexError> quoted_name(Emit& emit) {
    const std::size_t start = pos_;
    std::size_t end = 0;
    auto name = quoted_run('\'', end);
    if (!name) return fail("unterminated sheet name", s_.size());
    if (end >= s_.size() || s_[end] != '!') return fail("quoted name not followed by '!'", end);
    pos_ = end + 1;
    emit_tok(emit, Tok::with_text(Tok::Kind::SheetPrefix, std::move(*name)), start);
    return std::nullopt;
  }

  template <class Emit>
  std::optional<LexError> number(Emit& emit) {
    const std::size_t start = pos_;
    std::size_t p = pos_;
    std::size_t points = 0;
    while (p < s_.size() && (is_digit_byte(p) || s_[p] == '.')) points += s_[p++] == '.';
    if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
      std::size_t q = p + 1;
      if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
      if (is_digit_byte(q)) {
        while (is_digit_byte(q)) ++q;
        p = q;
      }
    }
    const std::string_view taken = s_.substr(start, p - start);
    const auto value = points > 1 ? std::nullopt : read_number(taken);
    if (!value) return fail(fmt::format("bad number {}", taken), start);
    pos_ = p;
    emit_tok(emit, Tok::num(*value), start);
    return std::nullopt;
  }

  template <class Emit>
  std::optional<LexError> brackets(Emit& emit) {
    const std::size_t start = pos_;
    std::size_t p = pos_ + 1;
    int depth = 1;
    while (depth > 0) {
      if (p >= s_.size()) return fail("unclosed '['", start);
      const char c = s_[p];
      if (c == '\'') {
        ++p;
        if (p >= s_.size()) return fail("unclosed '['", start);
        unicode::next(s_, p);
        continue;
      }
      if (c == '[') ++depth;
      if (c == ']') --depth;
      ++p;
    }
    std::string raw(s_.substr(start, p - start));
    if (p < s_.size() && s_[p] == '!') {
      pos_ = p + 1;
      emit_tok(emit, Tok::with_text(Tok::Kind::SheetPrefix, std::move(raw)), start);
    } else {
      pos_ = p;
      emit_tok(emit, Tok::with_text(Tok::Kind::Brackets, std::move(raw)), start);
    }
    return std::nullopt;
  }

  template <class Emit>
  void word(Emit& emit) {
    const std::size_t start = pos_;
    std::size_t p = pos_;
    unicode::next(s_, p);
    while (p < s_.size()) {
      std::size_t q = p;
      const char32_t c = unicode::next(s_, q);
      if (!continues_word(c)) break;
      p = q;
    }
    const std::string_view w = s_.substr(start, p - start);
    if (p < s_.size() && s_[p] == '!') {
      pos_ = p + 1;
      emit_tok(emit, Tok::with_text(Tok::Kind::SheetPrefix, std::string(w)), start);
      return;
    }
    pos_ = p;
    if (unicode::ascii_iequal(w, "true") || unicode::ascii_iequal(w, "false")) {
      Tok t = Tok::make(Tok::Kind::Bool);
      t.boolean = w.size() == 4;
      emit_tok(emit, std::move(t), start);
      return;
    }
    emit_tok(emit, Tok::with_text(Tok::Kind::Word, std::string(w)), start);
  }

  template <class Emit>
  std::optional<LexError> punctuation(Emit& emit, char32_t c, std::size_t after) {
    const std::size_t start = pos_;
    const auto simple = [&](Tok tok) {
      pos_ = after;
      emit_tok(emit, std::move(tok), start);
      return std::nullopt;
    };
    const char next = after < s_.size() ? s_[after] : '\0';
    switch (c) {
      case '(': return simple(Tok::make(Tok::Kind::LParen));
      case ')': return simple(Tok::make(Tok::Kind::RParen));
      case '{': return simple(Tok::make(Tok::Kind::LBrace));
      case '}': return simple(Tok::make(Tok::Kind::RBrace));
      case ',': return simple(Tok::make(Tok::Kind::Comma));
      case ';': return simple(Tok::make(Tok::Kind::Semicolon));
      case ':': return simple(Tok::make(Tok::Kind::Colon));
      case '+': return simple(Tok::oper("+"));
      case '-': return simple(Tok::oper("-"));
      case '*': return simple(Tok::oper("*"));
      case '/': return simple(Tok::oper("/"));
      case '^': return simple(Tok::oper("^"));
      case '&': return simple(Tok::oper("&"));
      case '=': return simple(Tok::oper("="));
      case '%': return simple(Tok::oper("%"));
      case '@': return simple(Tok::oper("@"));
      case '<':
        if (next == '=' || next == '>') {
          ++after;
          return simple(Tok::oper(next == '=' ? "<=" : "<>"));
        }
        return simple(Tok::oper("<"));
      case '>':
        if (next == '=') {
          ++after;
          return simple(Tok::oper(">="));
        }
        return simple(Tok::oper(">"));
      default: return fail(fmt::format("unexpected character {}", char_debug(c)), start);
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::optional<Tok::Kind> last_;
  std::optional<Tok::Kind> before_last_;
  std::string_view last_word_;
};

}  // namespace

Tok Tok::oper(std::string_view o) {
  Tok t;
  t.kind = Kind::Op;
  for (auto known : kOps) {
    if (known == o) t.op = known;
  }
  return t;
}

bool operator==(const Tok& a, const Tok& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Tok::Kind::Number: return a.number == b.number;
    case Tok::Kind::Bool: return a.boolean == b.boolean;
    case Tok::Kind::Error: return a.error == b.error;
    case Tok::Kind::Text:
    case Tok::Kind::Word:
    case Tok::Kind::SheetPrefix:
    case Tok::Kind::Brackets: return a.text == b.text;
    case Tok::Kind::Op: return a.op == b.op;
    default: return true;
  }
}

std::string Tok::debug() const {
  const std::string_view name = kKindNames[static_cast<std::size_t>(kind)];
  switch (kind) {
    case Kind::Number: return fmt::format("{}({})", name, value::plain_number_text(number));
    case Kind::Bool: return fmt::format("{}({})", name, boolean);
    case Kind::Error: return fmt::format("{}({})", name, kErrorNames[static_cast<std::size_t>(error)]);
    case Kind::Text:
    case Kind::Word:
    case Kind::SheetPrefix:
    case Kind::Brackets: return fmt::format("{}({})", name, quoted(text));
    case Kind::Op: return fmt::format("{}({})", name, quoted(op));
    default: return std::string(name);
  }
}

tl::expected<std::vector<std::pair<Tok, Span>>, LexError> lex_spanned(std::string_view text) {
  std::vector<std::pair<Tok, Span>> out;
  Lexer lexer(text);
  if (auto failure = lexer.run([&](Tok t, Span s) { out.emplace_back(std::move(t), s); })) {
    return tl::make_unexpected(std::move(*failure));
  }
  return out;
}

bool lex_plain(std::string_view text, std::vector<Piece>& out) {
  using Kind = Tok::Kind;
  out.clear();
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    const char c = text[i];
    if (letter(c) || c == '$' || c == '_') {
      // A word runs on over letters, digits, "$", "." and "_" (a backslash or a non-ASCII
      // letter sends the text to the full lexer).
      ++i;
      while (i < n && (letter(text[i]) || digit(text[i]) || text[i] == '$' || text[i] == '.' || text[i] == '_')) ++i;
      if (i < n && (text[i] == '\\' || static_cast<unsigned char>(text[i]) >= 0x80)) return false;
      if (i < n && text[i] == '!') {
        ++i;
        out.push_back({Kind::SheetPrefix, {start, i}});
        continue;
      }
      const std::string_view w = text.substr(start, i - start);
      const bool boolean = unicode::ascii_iequal(w, "true") || unicode::ascii_iequal(w, "false");
      out.push_back({boolean ? Kind::Bool : Kind::Word, {start, i}});
      continue;
    }
    if (digit(c) || (c == '.' && i + 1 < n && digit(text[i + 1]))) {
      std::size_t points = 0;
      while (i < n && (digit(text[i]) || text[i] == '.')) points += text[i++] == '.';
      if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t q = i + 1;
        if (q < n && (text[q] == '+' || text[q] == '-')) ++q;
        if (q < n && digit(text[q])) {
          while (q < n && digit(text[q])) ++q;
          i = q;
        }
      }
      // Several points are refused; a number beside ":" may be a whole-row range side,
      // which needs the number's value.
      if (points > 1 || (i < n && text[i] == ':') || (start > 0 && text[start - 1] == ':')) return false;
      out.push_back({Kind::Number, {start, i}});
      continue;
    }
    Kind kind = Kind::Op;
    ++i;
    switch (c) {
      case '(': kind = Kind::LParen; break;
      case ')': kind = Kind::RParen; break;
      case ',': kind = Kind::Comma; break;
      case ':': kind = Kind::Colon; break;
      case '+':
      case '-':
      case '*':
      case '/':
      case '^':
      case '&':
      case '=':
      case '%': break;
      case '<':
        if (i < n && (text[i] == '=' || text[i] == '>')) ++i;
        break;
      case '>':
        if (i < n && text[i] == '=') ++i;
        break;
      default: return false;
    }
    out.push_back({kind, {start, i}});
  }
  return true;
}

tl::expected<std::vector<Tok>, LexError> lex(std::string_view text) {
  std::vector<Tok> out;
  Lexer lexer(text);
  if (auto failure = lexer.run([&](Tok t, Span) { out.push_back(std::move(t)); })) {
    return tl::make_unexpected(std::move(*failure));
  }
  return out;
}

}  // namespace engine_core::lexer
