// Formulas drawn from a grammar over every function the engine knows (the signature table,
// the function families, the dynamic-array functions and the special forms), with argument
// counts from none to two past the most a function takes and arguments of every kind, run
// through the small-workbook checks of small_book.h in every entry kind.
//
// An input is a workbook in the notation of small_book.h, optionally followed by a NUL byte
// and the bytes that steer the grammar. A fixed workbook comes first: values of every kind
// (errors and empty cells included), a table, and defined names (a range, a LAMBDA, an
// error, a dynamic reference, a name that reads itself). Each drawn formula is then written in
// one entry kind, ordinary, legacy array or dynamic array, that the steering bytes choose: a
// formula in all three kinds cost three times as much per input, and the fuzzer reaches every
// kind either way. The formulas of the input's own lines may be drawn as parts of the
// grammar's formulas.
//
// A formula that calls a function with too few or too many arguments for its signature must
// give the arity error in every entry kind (set VANTRIO_FUZZ_NO_ARITY to leave that unchecked).
// Set VANTRIO_FUZZ_SHOW to print the workbook of each input (to turn a finding into a test).
// Each input has a time cap, libFuzzer's -timeout, 10 seconds unless given: arrays are bounded
// at a quarter of a million values (flags.h), so an input past it does work out of proportion
// to what it computes, not a million values' linear work; entropic scheduling
// is off unless -entropic is given (flags.h): the grammar already spreads the inputs over the
// whole registry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/eval/functions_call.h"
#include "calc/eval/sig.h"
#include "flags.h"
#include "small_book.h"

namespace {

constexpr std::string_view kFixture =
    "A1 1\nA2 2\nA3 3\nA4 -1.5\nA5 0\n"
    "B1 x\nB2 'B2\nB3 '\nB4 '12\nB5 TRUE\n"
    "C1 TRUE\nC2 FALSE\nC3 #N/A\nC4 #DIV/0!\nC5 \n"
    "D1 45000\nD2 1E+308\nD3 'a*\nD4 #REF!\nD5 ' 3 \n"
    "A7 'Qty\nB7 'Name\nC7 'Flag\n"
    "A8 4\nB8 'pear\nC8 TRUE\nA9 5\nB9 'apple\nC9 FALSE\nA10 #NUM!\nB10 \nC10 'x\n"
    "[Tbl]A7:C10=Qty,Name,Flag\n"
    "N1 10\nN2 'T\nN3 #VALUE!\nO1 2.5\nO2 FALSE\n"
    "!RATE=0.5\n!RNG=S!$A$1:$A$3\n!FN=LAMBDA(x,x*2)\n!BAD=#REF!\n"
    "!DYN=OFFSET(S!$A$1,0,0,S!$A$2,1)\n!SELF=SELF+1\n!TXT=\"A1:B2\"\n"
    "T!LOCAL=S!$B$1:$B$3\n";

constexpr std::size_t kFixtureLines = [] {
  std::size_t n = 0;
  for (const char ch : kFixture) n += ch == '\n';
  return n;
}();

// The fixed workbook, read once: every input starts from a copy of it.
const fuzz_book::merge::Source& fixture() {
  static const fuzz_book::merge::Source book = [] {
    auto source = fuzz_book::empty_book();
    fuzz_book::read_lines(kFixture, source, kFixtureLines);
    return source;
  }();
  return book;
}

// The functions a formula may call, each with its signature when it has one.
struct Callee {
  std::string name;
  const calc::sig::Signature* sig = nullptr;
};

const std::vector<Callee>& callees() {
  static const std::vector<Callee> all = [] {
    std::set<std::string> names;
    for (const auto& s : calc::sig::all()) names.emplace(s.name);
    for (const auto& f : calc::functions::registry())
      for (std::string_view n : f.names) names.emplace(n);
    // The dynamic-array functions, the special forms, and names no registry knows.
    for (std::string_view n :
         {"BYCOL",     "BYROW",     "CHOOSECOLS", "CHOOSEROWS", "COLUMN",    "DROP",     "EXPAND",    "FILTER",
          "FREQUENCY", "GROWTH",    "HSTACK",     "LINEST",     "LOGEST",    "MAKEARRAY", "MAP",      "MINVERSE",
          "MMULT",     "MODE.MULT", "MUNIT",      "RANDARRAY",  "REDUCE",    "ROW",      "SCAN",      "SEQUENCE",
          "SINGLE",    "SORT",      "SORTBY",     "TAKE",       "TEXTSPLIT", "TOCOL",    "TOROW",     "TRANSPOSE",
          "TREND",     "TRIMRANGE", "UNIQUE",     "VSTACK",     "WRAPCOLS",  "WRAPROWS", "LET",       "LAMBDA",
          "ISOMITTED", "_MEMO",     "_UNION",     "_INTERSECT", "_RANGE",    "NOSUCH",   "_xll.ADDIN", "MC_NORMAL"})
      names.emplace(n);
    std::vector<Callee> out;
    for (const auto& n : names) out.push_back({n, calc::sig::lookup(n)});
    return out;
  }();
  return all;
}

// The bytes that steer the grammar; zeros once they run out, which ends every choice at its
// first, smallest alternative.
class Choices {
 public:
  explicit Choices(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::size_t below(std::size_t n) {
    if (n <= 1) return 0;
    std::size_t x = byte();
    if (n > 256) x = x << 8 | byte();
    return x % n;
  }
  bool one_in(unsigned n) { return below(n) == 0; }
  bool spent() const { return at_ >= bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

template <std::size_t N>
std::string_view pick(Choices& c, const std::string_view (&options)[N]) {
  return options[c.below(N)];
}

// Numbers that size an array or a text are drawn now and then only: under the sanitizers an
// array of a million cells costs as much as a thousand small inputs.
// The most formulas one input draws.
constexpr std::size_t kMostDrawn = 4;

constexpr std::string_view kNumbers[] = {"0", "1", "2", "3", "-1", "0.5", "-0.5", "1.9", "10", "100", "1E-300",
                                         "-1E+308", "45000", "0.1", "7", "-2"};
constexpr std::string_view kLargeNumbers[] = {"1E+308", "1048576", "16384", "1048577", "16385", "2147483648",
                                              "4E+9", "1E+15", "99999999999", "32767", "255"};
constexpr std::string_view kTexts[] = {"\"\"",    "\"a\"",        "\"1\"",   "\"TRUE\"", "\"A1\"",  "\"S!A1:B2\"",
                                       "\"#N/A\"", "\" 2 \"",     "\"x\"",   "\"a*\"",  "\"R1C1\"", "\"A:A\"",
                                       "\"Tbl\"",  "\"1/2/2020\"", "\"1e5\"", "\",\"",   "\"\"\"\"",  "\"filename\"",
                                       "\"origin\""};
constexpr std::string_view kErrors[] = {"#N/A", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?",
                                        "#NUM!", "#NULL!", "#SPILL!", "#CALC!"};
constexpr std::string_view kArrays[] = {"{1,2;3,4}", "{1;2;3}", "{1,2,3}", "{\"a\";TRUE;#N/A}", "{1}", "{0,-1}",
                                        "{\"b\",\"a\";\"a\",\"c\"}", "{TRUE,FALSE}", "{1,\"\";#DIV/0!,2.5}"};
constexpr std::string_view kCells[] = {"A1", "A2", "$B$2", "C3", "C5", "D2", "S!A4", "B1", "A10", "T!N1", "T!N3",
                                       "F1", "I1", "L1", "F4", "A1048576", "XFD1", "Z99", "T!P1", "E1"};
constexpr std::string_view kRanges[] = {"A1:A3",   "A1:A5",   "A1:E5", "B1:B5",         "C1:C5", "A1:C3",
                                        "A1:B1",   "D1:D5",   "A:A",   "S!A1:B2",       "B:B",   "T!N1:O3",
                                        "A8:C10",  "A1:A1",   "F1:L9", "$A$1:$E$10",    "A:C",   "A2:A3 A3:B3",
                                        "S:T!A1"};
constexpr std::string_view kLargeRanges[] = {"1:1", "A1:A1048576", "2:3", "A1:XFD1", "A1:XFD1048576"};
constexpr std::string_view kNames[] = {"RATE", "RNG", "FN", "BAD", "DYN", "SELF", "TXT", "LOCAL", "UNDEFINED", "Tbl"};
constexpr std::string_view kStructured[] = {"Tbl[Qty]",        "Tbl[[#All],[Name]]", "Tbl[#Headers]",
                                            "Tbl[@Qty]",       "Tbl[[Qty]:[Flag]]",  "Tbl[#Totals]",
                                            "Tbl[]",           "Tbl[[#Data],[Flag]]", "Tbl[Nope]",
                                            "Tbl[[#This Row],[Qty]]"};
constexpr std::string_view kBinary[] = {"+", "-", "*", "/", "^", "&", "=", "<>", "<", "<=", ">", ">=", ":", " ", ","};
constexpr std::string_view kBound[] = {"x", "y", "_xlpm.x", "z"};

class Grammar {
 public:
  Grammar(Choices& c, std::span<const std::string> fragments) : c_(c), fragments_(fragments) {}

  std::string formula() {
    out_.clear();
    budget_ = 48;
    verdict_.clear();
    free_text_ = false;
    expr(0);
    if (free_text_) verdict_.clear();
    return out_;
  }
  // The errors the last formula must give when it is a call with too few or too many
  // arguments for its signature; none otherwise.
  const std::vector<std::string>& verdict() const { return verdict_; }

 private:
  static constexpr int kMaxDepth = 5;

  void put(std::string_view s) { out_ += s; }

  void leaf() {
    switch (c_.below(12)) {
      case 0: put(c_.one_in(16) ? pick(c_, kLargeNumbers) : pick(c_, kNumbers)); break;
      case 1: put(pick(c_, kTexts)); break;
      case 2: put(c_.one_in(2) ? "TRUE" : "FALSE"); break;
      case 3: put(pick(c_, kErrors)); break;
      case 4: put(pick(c_, kArrays)); break;
      case 5: put(pick(c_, kCells)); break;
      case 6: put(c_.one_in(16) ? pick(c_, kLargeRanges) : pick(c_, kRanges)); break;
      case 7: put(pick(c_, kNames)); break;
      case 8: put(pick(c_, kStructured)); break;
      case 9: put(pick(c_, kBound)); break;
      case 10:
        free_text_ = true;
        if (!fragments_.empty()) {
          put("(");
          put(fragments_[c_.below(fragments_.size())]);
          put(")");
        } else {
          put("A1");
        }
        break;
      default: {
        // Bytes of the input written as they are: text the grammar would never write.
        free_text_ = true;
        const std::size_t n = c_.below(8);
        for (std::size_t i = 0; i < n; ++i) {
          const char ch = static_cast<char>(c_.byte());
          if (ch == '\0' || ch == '\n') break;
          out_ += ch;
        }
        break;
      }
    }
  }

  // An argument of the kind a parameter reads, mostly; false for an empty argument.
  bool argument(const calc::sig::Param* param, int depth) {
    if (c_.one_in(16)) return false;
    written(param, depth);
    return true;
  }

  void written(const calc::sig::Param* param, int depth) {
    if (!param || c_.one_in(4) || depth >= kMaxDepth) return expr(depth);
    using calc::sig::Kind;
    switch (param->kind) {
      case Kind::Number:
        if (c_.one_in(2)) return put(pick(c_, kNumbers));
        return expr(depth);
      case Kind::Text:
        if (c_.one_in(2)) return put(pick(c_, kTexts));
        return expr(depth);
      case Kind::Logical:
        if (c_.one_in(2)) return put(c_.one_in(2) ? "TRUE" : "FALSE");
        return expr(depth);
      case Kind::Numbers:
      case Kind::Values:
      case Kind::Range:
        switch (c_.below(5)) {
          case 0: return put(pick(c_, kRanges));
          case 1: return put(pick(c_, kArrays));
          case 2: return put(pick(c_, kStructured));
          case 3: return put("(A1:A2,C1)");
          default: return expr(depth);
        }
      case Kind::Value: return expr(depth);
    }
  }

  void call(int depth) {
    const auto& all = callees();
    const Callee& f = all[c_.below(all.size())];
    const bool prefixed = c_.one_in(16);
    if (prefixed) put(c_.one_in(2) ? "_xlfn." : "_xlws.");
    if (f.name == "LET") return let(depth);
    if (f.name == "LAMBDA") return lambda(depth);
    put(f.name);
    put("(");
    std::size_t most = 4;
    if (f.sig) most = f.sig->params.size() + (f.sig->variadic ? 3 : 0);
    std::size_t count = c_.below(most + 3);
    bool written_any = false;
    bool omitted_any = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) put(",");
      const calc::sig::Param* param = nullptr;
      if (f.sig)
        if (const auto p = f.sig->parameter_of(i)) param = &f.sig->params[*p];
      const bool written_one = argument(param, depth + 1);
      written_any = written_any || written_one;
      omitted_any = omitted_any || !written_one;
    }
    put(")");
    if (count == 1 && !written_any) {  // "F()" has no arguments
      count = 0;
      omitted_any = false;
    }
    // The operators' own functions cannot be written as calls: a formula that names one calls
    // a function no workbook has, at any count. The other names starting with "_" are left out.
    if (depth == 0 && (f.name == "_RANGE" || f.name == "_UNION" || f.name == "_INTERSECT")) {
      verdict_ = {"#NAME?"};
      return;
    }
    // INDEX with its reference alone, or with an area number after the row and column, is the
    // reference form, which its signature's three parameters do not describe.
    const bool index_reference_form = f.name == "INDEX" && (count == 1 || count == 4);
    if (depth == 0 && !prefixed && f.sig && !f.name.starts_with("_") && !index_reference_form &&
        f.sig->arity_verdict(count)) {
      verdict_ = {"#VALUE!"};
      // XLOOKUP's reference form, and the "#" operator of any other shape than one cell, are #REF!.
      if (f.name == "XLOOKUP" || f.name == "ANCHORARRAY") verdict_.push_back("#REF!");
      // An omitted argument of these answers #N/A before the count is looked at.
      if (f.name == "RANDBETWEEN" ||
          (omitted_any && (f.name == "MROUND" || f.name == "GCD" || f.name == "LCM")))
        verdict_.push_back("#N/A");
    }
  }

  void let(int depth) {
    put("LET(");
    const std::size_t pairs = c_.below(3);
    for (std::size_t i = 0; i < pairs; ++i) {
      put(i == 0 ? "x," : "y,");
      expr(depth + 1);
      put(",");
    }
    if (!c_.one_in(8)) expr(depth + 1);  // no body at all now and then
    put(")");
  }

  void lambda(int depth) {
    const bool applied = c_.one_in(2);
    if (applied) put("(");
    put("LAMBDA(");
    const std::size_t params = c_.below(3);
    for (std::size_t i = 0; i < params; ++i) put(i == 0 ? "x," : "y,");
    expr(depth + 1);
    put(")");
    if (applied) {
      put(")(");
      const std::size_t args = c_.below(4);
      for (std::size_t i = 0; i < args; ++i) {
        if (i) put(",");
        expr(depth + 1);
      }
      put(")");
    }
  }

  void expr(int depth) {
    if (budget_ == 0 || depth >= kMaxDepth) return leaf();
    --budget_;
    switch (c_.below(10)) {
      case 0:
      case 1:
      case 2:
      case 3: return call(depth);
      case 4: {
        const std::string_view op = pick(c_, kBinary);
        const bool union_op = op == ",";
        if (union_op) put("(");
        expr(depth + 1);
        put(op);
        expr(depth + 1);
        if (union_op) put(")");
        return;
      }
      case 5:
        put(c_.one_in(3) ? "@" : c_.one_in(2) ? "-" : "+");
        return expr(depth + 1);
      case 6:
        put("(");
        expr(depth + 1);
        put(c_.one_in(2) ? ")%" : ")");
        return;
      case 7:
        put(c_.one_in(2) ? "L1#" : "FN(");
        if (out_.back() == '(') {
          expr(depth + 1);
          put(")");
        }
        return;
      default: return leaf();
    }
  }

  Choices& c_;
  std::span<const std::string> fragments_;
  std::string out_;
  std::size_t budget_ = 0;
  std::vector<std::string> verdict_;
  bool free_text_ = false;  // text the grammar does not shape, which may change the call's arguments
};

// The formulas of the input's own lines, to be drawn as parts of new ones, and the cells
// those lines fill.
std::vector<std::string> fragments_of(std::string_view text, std::set<std::string>& taken) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (const auto c = fuzz_book::cell_of(line)) taken.insert(c->cell);
    const auto eq = line.find('=');
    if (out.size() < 16 && eq != std::string_view::npos && eq + 1 < line.size() && !line.starts_with("!") &&
        !line.starts_with("["))
      out.emplace_back(line.substr(eq + 1));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return out;
}

// The drawn formulas, each in one entry kind the steering bytes choose: an ordinary formula
// on sheet S or on sheet T, a legacy array formula over one cell or two, or a dynamic-array
// formula with or without a recorded spill. The cells whose errors are known beforehand are
// added to `expected`.
std::string drawn(Choices& c, std::span<const std::string> fragments, const std::set<std::string>& taken,
                  std::vector<fuzz_book::Expected>& expected) {
  Grammar grammar(c, fragments);
  std::string lines;
  const std::size_t count = 1 + c.below(kMostDrawn);
  for (std::size_t k = 0; k < count && !c.spent(); ++k) {
    const std::string f = grammar.formula();
    const std::string row = std::to_string(1 + 2 * k);
    const std::string below = std::to_string(2 + 2 * k);
    std::string sheet = "S";
    std::string cell;
    bool checked = true;
    switch (c.below(6)) {
      case 0: cell = "F" + row; lines += cell + "=" + f + "\n"; break;
      case 1: cell = "I" + row; lines += cell + "{=" + f + "\n"; break;
      case 2: cell = "I" + row; lines += cell + "{J" + below + "=" + f + "\n"; break;
      case 3: cell = "L" + row; lines += cell + ":=" + f + "\n"; break;
      case 4:  // a recorded spill other than the value's own refuses the formula
        cell = "L" + row;
        lines += cell + "#M" + below + "=" + f + "\n";
        checked = false;
        break;
      default:
        sheet = "T";
        cell = "P" + row;
        lines += cell + "=" + f + "\n";
        break;
    }
    static const bool arity_checked = std::getenv("VANTRIO_FUZZ_NO_ARITY") == nullptr;
    if (arity_checked && checked && !grammar.verdict().empty() && !taken.contains(cell))
      expected.push_back({sheet, cell, grammar.verdict()});
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_flags::with_defaults(argc, argv, {"-timeout=10", "-entropic=0"});
  fuzz_flags::bound_arrays();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const fuzz_flags::Stopwatch watch;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  std::vector<fuzz_book::Expected> expected;
  std::string formulas;
  if (nul != std::string_view::npos) {
    Choices choices(std::span<const std::uint8_t>(data + nul + 1, size - nul - 1));
    std::set<std::string> taken;
    const auto fragments = fragments_of(text, taken);
    formulas = drawn(choices, fragments, taken, expected);
  }
  if (std::getenv("VANTRIO_FUZZ_SHOW")) std::fprintf(stderr, "%s%s\n%s", kFixture.data(), std::string(text).c_str(), formulas.c_str());
  auto source = fixture();
  // The input's own lines leave room for the drawn formulas: a long input once pushed them past
  // the workbook's last line, and the error expected of a cell that was never written failed.
  fuzz_book::read_lines(text, source, 256 - kFixtureLines - kMostDrawn);
  fuzz_book::read_lines(formulas, source, kMostDrawn);
  fuzz_book::check_on_worker(std::move(source), expected);
  return watch.verdict();
}
