#pragma once

// Rank-correlation arithmetic: Iman-Conover reordering of sample columns with van der Waerden
// scores, Spearman and Pearson correlations for sensitivities, and the test and repair of
// rank-correlation matrices that the sampler is asked to induce. Pure computation.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "sim/rng.h"

namespace sim::correlate {

// A list of rows; a correlation matrix of k assumptions is k rows of k values.
using Matrix = std::vector<std::vector<double>>;

// Why `iman_conover` refused; `text` gives the sentence for the user.
enum class CorrelateError : std::uint8_t {
  NotPositiveDefinite,
  TooFewTrials,
  NotANumber,
  NotInducible,
  // The target is not k x k for k columns, or the columns differ in length.
  ShapeMismatch,
};

[[nodiscard]] std::string_view text(CorrelateError error) noexcept;

// Zero-based ascending ranks: rank[i] is the position of values[i] in a stable ascending sort.
// Equal values (0 and -0 included) keep their index order, so ties get distinct consecutive
// ranks. NaNs rank after every number, among themselves by index. At most 2^32 - 1 values.
[[nodiscard]] std::vector<std::uint32_t> rank_order(std::span<const double> values);

// Pearson correlation over the pairs (xs[i], ys[i]), i below the shorter length, in which both
// values are finite; 0 for fewer than two such pairs or a constant series.
[[nodiscard]] double pearson(std::span<const double> xs, std::span<const double> ys);

// Zero-based mid-ranks: equal values (0 and -0 alike) share the mean of the positions they
// occupy in ascending order. NaNs rank after every number, each on its own.
[[nodiscard]] std::vector<double> mid_ranks(std::span<const double> values);

// Sorts columns one after another in buffers kept from one to the next: the columns of a large
// run share them instead of each taking fresh memory, which the system must first clear.
class Ascending {
 public:
  // The indices of `values` in stable ascending order by `<` (0 and -0 tie), NaNs last by
  // index; valid until the next call. At most 2^32 - 1 values.
  std::span<const std::uint32_t> order(std::span<const double> values);
  // The sort keys of the last call's values that are not NaN, ascending: key i belongs to the
  // value at order()[i]. Equal keys are equal values; `key_value` turns a key back into its
  // value, so a caller reads the sorted values in order rather than by scattered positions.
  std::span<const std::uint64_t> keys() const { return keys_; }
  // The order the last call gave.
  std::span<const std::uint32_t> ordered() const { return order_; }

 private:
  std::vector<std::uint64_t> keys_, keys_out_;
  std::vector<std::uint32_t> order_, index_out_;
};

// The value of a sort key of `Ascending`; 0 and -0 share one key, which gives 0.
[[nodiscard]] double key_value(std::uint64_t key) noexcept;

// The mid-ranks of `values` (as `mid_ranks`) from the sorter that has just ordered them, written
// into `ranks`.
void mid_ranks(std::span<const double> values, const Ascending& sorted, std::vector<double>& ranks);

// Pearson correlation of the mid-ranks of the finite pairs (tied values share the mean of their
// positions, as in the streamed sensitivities); 0 for fewer than two pairs or a constant series.
[[nodiscard]] double spearman(std::span<const double> xs, std::span<const double> ys);

// Lower-triangular L with L * L^T equal to the matrix (only its lower triangle is read), or
// nothing when an entry is not finite, a pivot is at most 1e-12, or a row is too short.
[[nodiscard]] std::optional<Matrix> cholesky(const Matrix& matrix);

// Every rank correlation r mapped to the linear correlation 2 sin(r pi / 6) that induces it;
// r >= 1 gives 1 and r <= -1 gives -1, so a diagonal of ones stays exactly one.
[[nodiscard]] Matrix linear_image(const Matrix& matrix);

// True when the rank correlations can be induced: the linear image has a Cholesky factor.
[[nodiscard]] bool is_deliverable(const Matrix& matrix);

struct Nearest {
  Matrix matrix;
  bool changed = false;
};

// The matrix itself (changed = false) when it is deliverable, not square, or holds a value that
// is not finite; otherwise a close deliverable matrix (changed = true), found by alternating
// projections on the linear image and mapped back to rank correlations.
[[nodiscard]] Nearest nearest_deliverable(const Matrix& matrix);

struct Eigen {
  std::vector<double> values;  // the diagonal after rotation, in index order
  Matrix vectors;              // eigenvector p is column p
};

// Eigen-decomposition of a symmetric matrix by cyclic Jacobi rotations.
[[nodiscard]] Eigen jacobi_eigen(Matrix a);

// Reorders the values within each column so that the columns' rank correlations approach the
// target (k x k for k columns of n trials). Consumes exactly k * (n - 1) outputs of the
// generator once the checks pass (nothing when k < 2). Each column keeps exactly its values;
// after a refusal every column is unchanged.
[[nodiscard]] tl::expected<void, CorrelateError> iman_conover(std::span<std::vector<double>> columns,
                                                              const Matrix& target, rng::Rng& generator);

}  // namespace sim::correlate
