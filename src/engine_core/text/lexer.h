#pragma once
// Formula text (without its leading "=") to a flat list of tokens with the byte ranges they
// came from. The lexer settles what a grammar would otherwise have to guess: quoted and
// bracketed sheet prefixes, structured-reference brackets as one raw token, error literals,
// and the white space that acts as Excel's intersection operator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "engine_core/text/ast.h"

namespace engine_core::lexer {

// One token. The payload lives in `number`, `boolean`, `error` or `text` according to the
// kind; operators point at one of the fixed operator texts and own nothing.
struct Tok {
  enum class Kind : std::uint8_t {
    Number,
    Text,
    Bool,
    Error,
    Word,
    SheetPrefix,
    Brackets,
    Op,
    LParen,
    RParen,
    LBrace,
    RBrace,
    Comma,
    Semicolon,
    Colon,
    Intersect
  };

  Kind kind = Kind::Comma;
  double number = 0;
  bool boolean = false;
  ast::ErrorValue error = ast::ErrorValue::Value;
  std::string text;     // Text, Word, SheetPrefix, Brackets
  std::string_view op;  // Op: "+", "-", "*", "/", "^", "&", "=", "<", ">", "<=", ">=", "<>", "%", "@", "#"

  static Tok make(Kind k) {
    Tok t;
    t.kind = k;
    return t;
  }
  static Tok with_text(Kind k, std::string s) {
    Tok t;
    t.kind = k;
    t.text = std::move(s);
    return t;
  }
  static Tok num(double v) {
    Tok t;
    t.kind = Kind::Number;
    t.number = v;
    return t;
  }
  static Tok oper(std::string_view o);

  bool is(Kind k) const { return kind == k; }
  bool is_op(std::string_view o) const { return kind == Kind::Op && op == o; }

  // Same kind and equal payload (numbers by numeric equality, texts byte by byte).
  friend bool operator==(const Tok& a, const Tok& b);

  // The form used in messages: `RParen`, `Op("+")`, `Word("A1")`.
  std::string debug() const;
};

// A half-open byte range of the lexed text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

struct LexError {
  std::string message;
  std::size_t position = 0;  // a character index (Unicode scalar values) of the lexed text
  friend bool operator==(const LexError&, const LexError&) = default;
};

// The error literals the lexer recognises; none is a prefix of another.
inline constexpr std::array<std::string_view, 16> ERROR_LITERALS{
    "#GETTING_DATA", "#EXTERNAL!", "#UNKNOWN!", "#BLOCKED!", "#CONNECT!", "#SPILL!", "#FIELD!", "#VALUE!",
    "#DIV/0!",       "#NAME?",     "#CALC!",    "#NULL!",    "#BUSY!",    "#NUM!",   "#REF!",   "#N/A"};

tl::expected<std::vector<std::pair<Tok, Span>>, LexError> lex_spanned(std::string_view text);

// A token's kind and the bytes it came from, without its payload.
struct Piece {
  Tok::Kind kind = Tok::Kind::Comma;
  Span span;
  friend bool operator==(const Piece&, const Piece&) = default;
};

// The kinds and spans `lex_spanned` gives, for the plain texts that make up most of a big
// model's formulas, without building a token's payload: ASCII words, sheet prefixes, numbers,
// parentheses, commas, colons and operators, written without white space. Fills `out`
// (cleared first) and returns true for such a text; returns false for any other text (texts,
// error literals, quoted or bracketed names, braces, white space, non-ASCII bytes, a number
// next to a ":" or one `lex_spanned` would refuse), which `lex_spanned` must read.
bool lex_plain(std::string_view text, std::vector<Piece>& out);
tl::expected<std::vector<Tok>, LexError> lex(std::string_view text);

}  // namespace engine_core::lexer
