// The kinds: names, kind texts, constructors that sort, and the diagnostic text.

#include <cmath>

#include <gtest/gtest.h>

#include "sim/dist.h"

namespace {

using namespace sim::dist;

// Outer blanks go, including the no-break space, as do inner spaces, hyphens and underscores, and
// letters are lowered. An apostrophe or an inner tab stays, so such a text matches no kind later
// on.
TEST(DistKinds, NormalizeKind) {
  EXPECT_EQ(normalize_kind("  Beta-PERT \u00a0"), "betapert");
  EXPECT_EQ(normalize_kind("Chi_Squared"), "chisquared");
  EXPECT_EQ(normalize_kind("Student T"), "studentt");
  EXPECT_EQ(normalize_kind("Student's t"), "student'st");
  EXPECT_EQ(normalize_kind("Fréchet"), "fréchet");
  EXPECT_EQ(normalize_kind("Beta\tPERT"), "beta\tpert");
}

// Matching works on the normalized text, so one alias covers many spellings.
TEST(DistKinds, AcceptedKindTexts) {
  const std::pair<const char*, Kind> accepted[] = {
      {"Beta-PERT", Kind::BetaPert},
      {"Chi_Squared", Kind::ChiSquared},
      {"Student T", Kind::StudentT},
      {"Modified PERT", Kind::ModifiedPert},
      {"BetaPERT", Kind::BetaPert},
      {"triang", Kind::Triangular},
      {"EXPON", Kind::Exponential},
      {"max extreme", Kind::GumbelMax},
      {"gumbel", Kind::GumbelMax},
      {"hypergeom", Kind::Hypergeometric},
      {"modpert", Kind::ModifiedPert},
      {"trapezoid", Kind::Trapezoidal},
      {"power", Kind::PowerFunction},
      {"log-uniform", Kind::Reciprocal},
      {"chisq", Kind::ChiSquared},
      {"wald", Kind::InverseGaussian},
      {"pearson5", Kind::InverseGamma},
      {"invgamma", Kind::InverseGamma},
      {"min_extreme", Kind::GumbelMin},
      {"negbinomial", Kind::NegativeBinomial},
      {"duniform", Kind::DiscreteUniform},
      {"t", Kind::StudentT},
      {"F", Kind::F},
      {"pert", Kind::BetaPert},
  };
  for (const auto& [text, kind] : accepted) EXPECT_EQ(kind_from_text(text), kind) << text;
  // Names shown to users, such as "Yes/No" and "Student's t", are not accepted as input. Neither
  // is "truncated", since truncation is asked for through the trunc_ parameters.
  for (const char* refused :
       {"Student's t", "Yes/No", "Fréchet", "Largest Extreme Value", "Beta\tPERT", "", "truncated"}) {
    EXPECT_FALSE(kind_from_text(refused)) << refused;
  }
  // Every canonical name reads back as its own kind.
  for (int k = 0; k < KIND_COUNT; ++k) {
    // Relies on the kinds being numbered from 0 to KIND_COUNT - 1. A kind added in that range is
    // checked here without a new table row.
    const auto kind = static_cast<Kind>(k);
    EXPECT_EQ(kind_from_text(canonical_name(kind)), kind) << canonical_name(kind);
  }
}

TEST(DistKinds, Names) {
  EXPECT_EQ(Dist(Bernoulli{0.5}).short_name(), "Yes/No");
  EXPECT_EQ(Dist(StudentT{0, 1, 2}).short_name(), "Student's t");
  EXPECT_EQ(Dist(Frechet{1, 1}).short_name(), "Fréchet");
  EXPECT_EQ(canonical_name(Kind::Bernoulli), "Bernoulli");
  EXPECT_EQ(canonical_name(Kind::BetaPert), "BetaPERT");
  EXPECT_EQ(display_name(Kind::GumbelMin), "Smallest Extreme Value");
  const Dist cut(Truncated{Dist(Normal{0, 1}), 0.0, std::nullopt, TruncBy{}});
  // A truncated distribution is named after what it wraps, while kind() still tells the two apart.
  EXPECT_EQ(cut.short_name(), "Normal");
  EXPECT_EQ(cut.kind(), Kind::Truncated);
}

TEST(DistKinds, ConstructorsSortStablyInTotalOrder) {
  EXPECT_EQ(Dist::discrete({{3, 0.5}, {1, 0.5}}), Dist(Discrete{{{1, 0.5}, {3, 0.5}}}));
  // The two outcomes at 2 are neither merged nor reordered: 0.1 stays ahead of 0.4 as given.
  EXPECT_EQ(Dist::discrete({{2, 0.1}, {1, 0.5}, {2, 0.4}}), Dist(Discrete{{{1, 0.5}, {2, 0.1}, {2, 0.4}}}));
  EXPECT_EQ(Dist::cumulative({{10, 1}, {0, 0}}), Dist(Cumulative{{{0, 0}, {10, 1}}}));
  const Dist r = Dist::resample({0.0, -0.0, -1.0});
  const auto& v = r.as<Resample>()->values;
  EXPECT_EQ(v[0], -1.0);
  // The two zeros compare equal, so only the sign bit shows their order. A plain less-than sort
  // that is stable would have left 0.0 first, as in the input.
  EXPECT_TRUE(std::signbit(v[1]));
  EXPECT_FALSE(std::signbit(v[2]));
}

TEST(DistKinds, CopiesAreDeep) {
  Dist a(Truncated{Dist(Resample{{1, 2}}), 1.0, 2.0, TruncBy{}});
  const Dist b = a;
  EXPECT_EQ(a, b);
  const auto* t = b.as<Truncated>();
  // Equality looks at the contents, so it would also hold for a shared inner distribution.
  // Comparing addresses shows that the copy owns its own.
  EXPECT_NE(&t->inner.get(), &a.as<Truncated>()->inner.get());
}

// The text uses the type's name, so BetaPert here and not the canonical "BetaPERT". Lists go in
// square brackets, pairs in round ones, and an absent bound prints as none, also inside a nested
// distribution.
TEST(DistKinds, DebugText) {
  EXPECT_EQ(Dist(Normal{0, 1.5}).debug_text(), "Normal { mean: 0, sd: 1.5 }");
  EXPECT_EQ(Dist(BetaPert{0, 1, 2}).debug_text(), "BetaPert { min: 0, likely: 1, max: 2 }");
  EXPECT_EQ(Dist(Histogram{0, 1, {1, 2}}).debug_text(), "Histogram { min: 0, max: 1, weights: [1, 2] }");
  EXPECT_EQ(Dist(Discrete{{{1, 0.5}, {2, 0.5}}}).debug_text(), "Discrete { outcomes: [(1, 0.5), (2, 0.5)] }");
  EXPECT_EQ(Dist(Truncated{Dist(Poisson{3}), 2.0, std::nullopt, TruncBy{TruncBy::Percentile{0.1, std::nullopt}}})
                .debug_text(),
            "Truncated { inner: Poisson { rate: 3 }, lo: 2, hi: none, by: Percentile { plo: 0.1, phi: none } }");
}

}  // namespace
