#include "sim/correlate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <numbers>

#include "sim/special.h"

namespace sim::correlate {
namespace {

bool all_finite(const Matrix& matrix) {
  return std::all_of(matrix.begin(), matrix.end(), [](const std::vector<double>& row) {
    return std::all_of(row.begin(), row.end(), [](double x) { return std::isfinite(x); });
  });
}

bool is_square(const Matrix& matrix) {
  return std::all_of(matrix.begin(), matrix.end(),
                     [&](const std::vector<double>& row) { return row.size() == matrix.size(); });
}

// Sums run in index order over four interleaved accumulators: deterministic, and quick enough
// for the k^2 / 2 score correlations of a large batch.
double sum(std::span<const double> x) noexcept {
  double acc[4] = {0.0, 0.0, 0.0, 0.0};
  const std::size_t n = x.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int l = 0; l < 4; ++l) acc[l] += x[i + l];
  }
  for (; i < n; ++i) acc[0] += x[i];
  return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

// Sum of (x[i] - mx) * (y[i] - my) over the common length.
double co_deviation(std::span<const double> x, double mx, std::span<const double> y, double my) noexcept {
  double acc[4] = {0.0, 0.0, 0.0, 0.0};
  const std::size_t n = std::min(x.size(), y.size());
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int l = 0; l < 4; ++l) acc[l] += (x[i + l] - mx) * (y[i + l] - my);
  }
  for (; i < n; ++i) acc[0] += (x[i] - mx) * (y[i] - my);
  return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

double mean(std::span<const double> x) noexcept { return sum(x) / static_cast<double>(x.size()); }

double correlation(double sxy, double sxx, double syy) noexcept {
  if (!(sxx > 0.0) || !(syy > 0.0)) return 0.0;
  return sxy / std::sqrt(sxx * syy);
}

// Pearson correlation of two series of equal length, all values finite, at least two.
double pearson_finite(std::span<const double> x, std::span<const double> y) noexcept {
  const double mx = mean(x);
  const double my = mean(y);
  return correlation(co_deviation(x, mx, y, my), co_deviation(x, mx, x, mx), co_deviation(y, my, y, my));
}

// The pairs of which both values are finite, as two series.
std::pair<std::vector<double>, std::vector<double>> finite_pairs(std::span<const double> xs,
                                                                 std::span<const double> ys) {
  const std::size_t n = std::min(xs.size(), ys.size());
  std::vector<double> x, y;
  x.reserve(n);
  y.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(xs[i]) && std::isfinite(ys[i])) {
      x.push_back(xs[i]);
      y.push_back(ys[i]);
    }
  }
  return {std::move(x), std::move(y)};
}

// Buffers of `ascending`, kept between calls so that sorting many columns allocates once.
struct SortScratch {
  std::vector<std::uint64_t>& keys;
  std::vector<std::uint64_t>& keys_out;
  std::vector<std::uint32_t>& index_out;
};
// Buffers of one sort.
struct OwnScratch {
  std::vector<std::uint64_t> keys, keys_out;
  std::vector<std::uint32_t> index_out;
  SortScratch scratch{keys, keys_out, index_out};
};

// A key whose unsigned order is the order of `<` on doubles that are not NaN; 0 and -0 share
// one key, as they compare equal.
std::uint64_t order_key(double x) noexcept {
  const std::uint64_t bits = x == 0.0 ? 0 : std::bit_cast<std::uint64_t>(x);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Indices of `values` in stable ascending order by `<`, NaNs last by index, written to
// `order`. A least-significant-digit radix sort of the keys is stable by construction, so
// equal values keep their index order and the result does not depend on the sort algorithm.
void ascending(std::span<const double> values, SortScratch& scratch, std::vector<std::uint32_t>& order) {
  constexpr int kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  constexpr int kPasses = (64 + kBits - 1) / kBits;
  const std::size_t n = values.size();
  order.clear();
  scratch.keys.clear();
  order.reserve(n);
  scratch.keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(values[i])) continue;
    order.push_back(static_cast<std::uint32_t>(i));
    scratch.keys.push_back(order_key(values[i]));
  }
  const std::size_t m = order.size();
  std::vector<std::uint64_t>& keys = scratch.keys;
  if (m < 256) {
    // Few values: an insertion sort is quicker than the counting passes, and as stable.
    for (std::size_t i = 1; i < m; ++i) {
      const std::uint64_t key = keys[i];
      const std::uint32_t index = order[i];
      std::size_t j = i;
      for (; j > 0 && keys[j - 1] > key; --j) {
        keys[j] = keys[j - 1];
        order[j] = order[j - 1];
      }
      keys[j] = key;
      order[j] = index;
    }
  } else {
    std::vector<std::array<std::uint32_t, kBuckets>> counts(kPasses);
    for (auto& c : counts) c.fill(0);
    for (std::uint64_t key : keys) {
      for (int p = 0; p < kPasses; ++p) ++counts[p][(key >> (p * kBits)) & (kBuckets - 1)];
    }
    scratch.keys_out.resize(m);
    scratch.index_out.resize(m);
    for (int p = 0; p < kPasses; ++p) {
      auto& count = counts[p];
      const int shift = p * kBits;
      // A digit shared by every key leaves the order as it is.
      if (count[(keys[0] >> shift) & (kBuckets - 1)] == m) continue;
      std::uint32_t total = 0;
      for (auto& c : count) {
        const std::uint32_t here = c;
        c = total;
        total += here;
      }
      for (std::size_t i = 0; i < m; ++i) {
        const std::uint32_t at = count[(keys[i] >> shift) & (kBuckets - 1)]++;
        scratch.keys_out[at] = keys[i];
        scratch.index_out[at] = order[i];
      }
      keys.swap(scratch.keys_out);
      order.swap(scratch.index_out);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(values[i])) order.push_back(static_cast<std::uint32_t>(i));
  }
}

}  // namespace

std::span<const std::uint32_t> Ascending::order(std::span<const double> values) {
  SortScratch scratch{keys_, keys_out_, index_out_};
  ascending(values, scratch, order_);
  return order_;
}

double key_value(std::uint64_t key) noexcept {
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  return std::bit_cast<double>((key & kTop) != 0 ? key ^ kTop : ~key);
}

void mid_ranks(std::span<const double> values, const Ascending& sorted, std::vector<double>& rank) {
  // Every position is written below: a buffer kept from an earlier column needs no clearing.
  // Ties are found among the sorted keys, read in order; only the ranks land at scattered places.
  const std::span<const std::uint32_t> order = sorted.ordered();
  const std::span<const std::uint64_t> keys = sorted.keys();
  rank.resize(values.size());
  for (std::size_t start = 0; start < order.size();) {
    std::size_t end = start + 1;
    if (start < keys.size())
      while (end < keys.size() && keys[end] == keys[start]) ++end;
    const double mid = 0.5 * static_cast<double>(start + end - 1);
    for (std::size_t pos = start; pos < end; ++pos) rank[order[pos]] = mid;
    start = end;
  }
  for (std::size_t i = 0, next = order.size(); i < values.size(); ++i)
    if (std::isnan(values[i])) rank[i] = static_cast<double>(next++);
}

std::vector<double> mid_ranks(std::span<const double> values) {
  Ascending sorter;
  std::vector<double> rank;
  (void)sorter.order(values);
  mid_ranks(values, sorter, rank);
  return rank;
}

namespace {

// Inverse of a lower-triangular matrix by forward substitution; nothing when a pivot is
// vanishingly small.
std::optional<Matrix> lower_inverse(const Matrix& q) {
  const std::size_t k = q.size();
  Matrix inv(k, std::vector<double>(k, 0.0));
  for (std::size_t i = 0; i < k; ++i) {
    if (!(std::fabs(q[i][i]) >= 1e-300)) return std::nullopt;
    inv[i][i] = 1.0 / q[i][i];
    for (std::size_t j = 0; j < i; ++j) {
      double s = 0.0;
      for (std::size_t m = j; m < i; ++m) s += q[i][m] * inv[m][j];
      inv[i][j] = -s / q[i][i];
    }
  }
  return inv;
}

// Applies `f` to every entry strictly between -1 and 1; entries at or beyond them become -1 or
// 1 (a diagonal of ones stays exactly one).
template <class F>
void map_correlations(Matrix& a, F f) {
  for (auto& row : a) {
    for (double& r : row) r = r >= 1.0 ? 1.0 : r <= -1.0 ? -1.0 : f(r);
  }
}

void symmetrise(Matrix& a) {
  const std::size_t m = a.size();
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = i + 1; j < m; ++j) {
      const double s = (a[i][j] + a[j][i]) / 2.0;
      a[i][j] = s;
      a[j][i] = s;
    }
  }
}

// The nearest positive definite matrix in the eigenvalue sense: eigenvalues at most 1e-8 are
// raised to 1e-8.
Matrix project_pd(Matrix r) {
  symmetrise(r);
  const std::size_t m = r.size();
  Eigen eigen = jacobi_eigen(std::move(r));
  for (double& lambda : eigen.values) lambda = std::max(lambda, 1e-8);
  Matrix x(m, std::vector<double>(m, 0.0));
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (std::size_t p = 0; p < m; ++p) {
        s += (eigen.values[p] * eigen.vectors[i][p]) * eigen.vectors[j][p];
      }
      x[i][j] = s;
    }
  }
  symmetrise(x);
  return x;
}

}  // namespace

std::string_view text(CorrelateError error) noexcept {
  switch (error) {
    case CorrelateError::NotPositiveDefinite:
      return "the requested correlation matrix is not positive definite \u2014 the correlations "
             "asked for cannot all hold at once";
    case CorrelateError::TooFewTrials: return "need at least 2 trials to correlate";
    case CorrelateError::NotANumber:
      return "a correlation coefficient is not a number \u2014 the stored correlation is corrupt. "
             "Re-enter the group's coefficient on the Model page";
    case CorrelateError::NotInducible:
      return "those rank correlations are a valid set on their own, but they cannot all be "
             "induced at once. Inducing a rank correlation of r needs a linear one of "
             "2\u00b7sin(\u03c0r/6), which sits further from zero, and across this many "
             "correlated assumptions that tips the matrix past what is achievable. Move the "
             "correlation slightly toward zero";
    case CorrelateError::ShapeMismatch:
      return "the correlation matrix does not match the sampled columns \u2014 it needs one row "
             "and one column per assumption, and every assumption the same number of trials";
  }
  return "";
}

std::vector<std::uint32_t> rank_order(std::span<const double> values) {
  OwnScratch own;
  std::vector<std::uint32_t> order;
  ascending(values, own.scratch, order);
  std::vector<std::uint32_t> rank(values.size());
  for (std::size_t pos = 0; pos < order.size(); ++pos) {
    rank[order[pos]] = static_cast<std::uint32_t>(pos);
  }
  return rank;
}

double pearson(std::span<const double> xs, std::span<const double> ys) {
  const std::size_t n = std::min(xs.size(), ys.size());
  xs = xs.first(n);
  ys = ys.first(n);
  const auto finite = [](double v) { return std::isfinite(v); };
  if (std::all_of(xs.begin(), xs.end(), finite) && std::all_of(ys.begin(), ys.end(), finite)) {
    return n < 2 ? 0.0 : pearson_finite(xs, ys);
  }
  const auto [x, y] = finite_pairs(xs, ys);
  return x.size() < 2 ? 0.0 : pearson_finite(x, y);
}

double spearman(std::span<const double> xs, std::span<const double> ys) {
  const auto [x, y] = finite_pairs(xs, ys);
  if (x.size() < 2) return 0.0;
  // Mid-ranks: a constant series ranks constant and correlates 0 with anything.
  return pearson_finite(mid_ranks(x), mid_ranks(y));
}

std::optional<Matrix> cholesky(const Matrix& a) {
  const std::size_t k = a.size();
  for (std::size_t i = 0; i < k; ++i) {
    if (a[i].size() < i + 1) return std::nullopt;
  }
  if (!all_finite(a)) return std::nullopt;
  Matrix l(k, std::vector<double>(k, 0.0));
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double x = a[i][j];
      for (std::size_t m = 0; m < j; ++m) x -= l[i][m] * l[j][m];
      if (j == i) {
        if (!(x > 1e-12)) return std::nullopt;
        l[i][i] = std::sqrt(x);
      } else {
        l[i][j] = x / l[j][j];
      }
    }
  }
  return l;
}

Matrix linear_image(const Matrix& matrix) {
  Matrix out = matrix;
  map_correlations(out, [](double r) { return 2.0 * std::sin(r * std::numbers::pi / 6.0); });
  return out;
}

bool is_deliverable(const Matrix& matrix) { return cholesky(linear_image(matrix)).has_value(); }

Eigen jacobi_eigen(Matrix a) {
  const std::size_t m = a.size();
  Matrix v(m, std::vector<double>(m, 0.0));
  for (std::size_t i = 0; i < m; ++i) v[i][i] = 1.0;
  for (int sweep = 0; sweep < 100 && m > 1; ++sweep) {
    double off = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = i + 1; j < m; ++j) off += a[i][j] * a[i][j];
    }
    if (off <= 1e-30) break;
    for (std::size_t p = 0; p + 1 < m; ++p) {
      for (std::size_t q = p + 1; q < m; ++q) {
        if (std::fabs(a[p][q]) < 1e-300) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t =
            theta == 0.0 ? 1.0 : std::copysign(1.0, theta) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (std::size_t r = 0; r < m; ++r) {
          const double arp = a[r][p], arq = a[r][q];
          a[r][p] = c * arp - s * arq;
          a[r][q] = s * arp + c * arq;
        }
        for (std::size_t r = 0; r < m; ++r) {
          const double apr = a[p][r], aqr = a[q][r];
          a[p][r] = c * apr - s * aqr;
          a[q][r] = s * apr + c * aqr;
        }
        for (std::size_t r = 0; r < m; ++r) {
          const double vrp = v[r][p], vrq = v[r][q];
          v[r][p] = c * vrp - s * vrq;
          v[r][q] = s * vrp + c * vrq;
        }
      }
    }
  }
  Eigen out;
  out.values.resize(m);
  for (std::size_t i = 0; i < m; ++i) out.values[i] = a[i][i];
  out.vectors = std::move(v);
  return out;
}

Nearest nearest_deliverable(const Matrix& matrix) {
  if (!is_square(matrix) || !all_finite(matrix) || is_deliverable(matrix)) {
    return {matrix, false};
  }
  const std::size_t m = matrix.size();
  Matrix y = linear_image(matrix);
  Matrix d(m, std::vector<double>(m, 0.0));
  for (int pass = 0; pass < 100; ++pass) {
    Matrix r = y;
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < m; ++j) r[i][j] -= d[i][j];
    }
    Matrix x = project_pd(r);
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < m; ++j) d[i][j] = x[i][j] - r[i][j];
    }
    y = std::move(x);
    for (std::size_t i = 0; i < m; ++i) y[i][i] = 1.0;
    if (cholesky(y)) break;
  }
  // Shrinking toward the identity always ends: the identity has a factor.
  while (!cholesky(y)) {
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < m; ++j) {
        if (i != j) y[i][j] *= 0.9;
      }
    }
  }
  map_correlations(y, [](double v) { return std::asin(v * 0.5) * 1.909859317102744; });  // 6/pi
  return {std::move(y), true};
}

tl::expected<void, CorrelateError> iman_conover(std::span<std::vector<double>> columns, const Matrix& target,
                                                rng::Rng& generator) {
  const std::size_t k = columns.size();
  if (k < 2) return {};
  const std::size_t n = columns[0].size();
  if (target.size() != k || !is_square(target) ||
      std::any_of(columns.begin(), columns.end(), [&](const std::vector<double>& c) { return c.size() != n; })) {
    return tl::unexpected(CorrelateError::ShapeMismatch);
  }
  if (n < 2) return tl::unexpected(CorrelateError::TooFewTrials);
  if (!all_finite(target)) return tl::unexpected(CorrelateError::NotANumber);

  // Van der Waerden scores, one shuffled copy per column (k * n values in one block).
  // Every entry is written before it is read: no need to clear 8 * k * n bytes first.
  const auto score_block = std::make_unique_for_overwrite<double[]>(k * n);
  double* const scores = score_block.get();
  const double denominator = static_cast<double>(n) + 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    scores[i] = special::norm_inv_cdf(static_cast<double>(i + 1) / denominator);
  }
  for (std::size_t c = 1; c < k; ++c) std::copy_n(scores, n, scores + c * n);
  for (std::size_t c = 0; c < k; ++c) {
    rng::shuffle(std::span<double>(scores + c * n, n), generator);
  }
  const auto score = [&](std::size_t c) { return std::span<const double>(scores + c * n, n); };

  // Correlations of the shuffled scores, each as `pearson` computes it.
  std::vector<double> means(k), squares(k);
  for (std::size_t c = 0; c < k; ++c) {
    means[c] = mean(score(c));
    squares[c] = co_deviation(score(c), means[c], score(c), means[c]);
  }
  Matrix e(k, std::vector<double>(k, 0.0));
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      const double r = correlation(co_deviation(score(i), means[i], score(j), means[j]), squares[i], squares[j]);
      e[i][j] = r;
      e[j][i] = r;
    }
  }
  const std::optional<Matrix> q = cholesky(e);
  if (!q) return tl::unexpected(CorrelateError::NotPositiveDefinite);
  const std::optional<Matrix> p = cholesky(linear_image(target));
  if (!p) {
    return tl::unexpected(cholesky(target) ? CorrelateError::NotInducible : CorrelateError::NotPositiveDefinite);
  }
  const std::optional<Matrix> q_inv = lower_inverse(*q);
  if (!q_inv) return tl::unexpected(CorrelateError::NotPositiveDefinite);

  // T = P * Q^-1 is lower triangular, as both factors are.
  Matrix t(k, std::vector<double>(k, 0.0));
  for (std::size_t j = 0; j < k; ++j) {
    for (std::size_t m = 0; m <= j; ++m) {
      double s = 0.0;
      for (std::size_t l = 0; l < k; ++l) s += (*p)[j][l] * (*q_inv)[l][m];
      t[j][m] = s;
    }
  }

  // Column by column: new scores, then the column's values placed in their rank order.
  std::vector<double> target_scores(n);
  OwnScratch own;
  SortScratch& scratch = own.scratch;
  std::vector<std::uint32_t> by_score, by_value;
  std::vector<double> reordered(n);
  for (std::size_t j = 0; j < k; ++j) {
    std::fill(target_scores.begin(), target_scores.end(), 0.0);
    for (std::size_t m = 0; m <= j; ++m) {
      const double w = t[j][m];
      if (w == 0.0) continue;
      const double* s = scores + m * n;
      for (std::size_t i = 0; i < n; ++i) target_scores[i] += w * s[i];
    }
    ascending(target_scores, scratch, by_score);
    std::vector<double>& column = columns[j];
    ascending(column, scratch, by_value);
    for (std::size_t pos = 0; pos < n; ++pos) reordered[by_score[pos]] = column[by_value[pos]];
    std::copy(reordered.begin(), reordered.end(), column.begin());
  }
  return {};
}

}  // namespace sim::correlate
