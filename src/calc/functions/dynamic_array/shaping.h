#pragma once
// The shaping functions (TAKE, DROP, TOCOL, TOROW, VSTACK, HSTACK, WRAPROWS, WRAPCOLS,
// CHOOSECOLS, CHOOSEROWS, EXPAND, TRANSPOSE, TRIMRANGE, SINGLE), the reference-keeping TAKE,
// DROP and TRIMRANGE, the array builders and matrix front ends (SEQUENCE, MUNIT, MMULT,
// MINVERSE, LINEST, LOGEST, TREND, GROWTH) and TEXTSPLIT.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "calc/eval/applicator_shape.h"
#include "calc/eval/applicators.h"
#include "calc/eval/eval.h"
#include "calc/value/value.h"

namespace calc::applicator_shape {

// The error array of a call refused for its arguments.
inline value::Array refuse(value::ErrorValue kind) { return applicators::refuse(kind); }

// A half-open index range [begin, end).
struct Span {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};
using Spans = std::pair<Span, Span>;  // rows, columns

// The spans TAKE (take) or DROP keeps of R rows and C columns, or the error result.
eval::Outcome<std::variant<Spans, value::Array>> take_drop_spans(std::uint64_t rows, std::uint64_t columns,
                                                                std::span<const lowered::Node> args,
                                                                const sheet::Ctx& ctx, bool take);
// TRIMRANGE's modes read from its second and third arguments: (row mode, column mode) or the
// error result.
eval::Outcome<std::variant<std::pair<int, int>, value::Array>> trim_modes(std::span<const lowered::Node> args,
                                                                         const sheet::Ctx& ctx);
// The spans of the trim rule over the bounding box of the non-empty cells (rows and columns
// counted from 0), or nothing when every span is empty.
std::optional<Spans> trim_spans(std::uint64_t rows, std::uint64_t columns, std::optional<value::Area> held,
                                std::pair<int, int> modes);

eval::Outcome<value::Array> take_drop(std::span<const lowered::Node> args, const sheet::Ctx& ctx, bool take);
eval::Outcome<value::Array> to_vector(std::span<const lowered::Node> args, const sheet::Ctx& ctx, bool to_column);
eval::Outcome<value::Array> stack(std::span<const lowered::Node> args, const sheet::Ctx& ctx, bool vertical);
eval::Outcome<value::Array> wrap(std::span<const lowered::Node> args, const sheet::Ctx& ctx, bool by_rows);
eval::Outcome<value::Array> choose_axis(std::span<const lowered::Node> args, const sheet::Ctx& ctx, bool columns);
eval::Outcome<value::Array> expand(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<value::Array> transpose_fn(const lowered::Node& call, const sheet::Ctx& ctx);
eval::Outcome<value::Array> trimrange(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<value::Array> single(std::span<const lowered::Node> args, const sheet::Ctx& ctx);

eval::Outcome<value::Array> sequence(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<value::Array> munit(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<value::Array> mmult(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<value::Array> minverse(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
// 0 LINEST, 1 LOGEST, 2 TREND, 3 GROWTH.
eval::Outcome<value::Array> regression(std::span<const lowered::Node> args, const sheet::Ctx& ctx, int mode);

// TEXTSPLIT's cutting rule: the pieces of `text` between the delimiters (the first delimiter
// in list order that matches at a position wins; `fold` matches ASCII letters of either case).
std::vector<std::string> split_multi(std::string_view text, std::span<const std::string> delimiters, bool fold);
eval::Outcome<value::Array> textsplit(std::span<const lowered::Node> args, const sheet::Ctx& ctx);

}  // namespace calc::applicator_shape
