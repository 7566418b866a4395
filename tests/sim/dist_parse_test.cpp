// Reading distributions from kind and parameter texts, and every validation message.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "sim/dist.h"

namespace {

using namespace sim::dist;

// One text that must be refused, with its whole message. Where a row breaks more than one rule, it
// also pins which check comes first: trunc_min together with trunc_pmax is reported ahead of the
// unknown key extra, and a Uniform from -inf to inf is reported for its Minimum. A Hypergeometric
// with all three counts at 0 passes the whole-number and at-most checks, and only then fails for a
// population below 1.
struct MessageCase {
  // Kept as the user would type it, because messages treat it in different ways. An unsupported
  // kind is echoed in normalized form, with a tab written as \t. An unknown parameter echoes the
  // typed text, so " normal " keeps its spaces. A broken rule uses the display name, so Bernoulli
  // is reported as "Yes/No" and the alias Wald as "Inverse Gaussian".
  const char* kind;
  // Reading errors quote this text whole, with inner quotes escaped. It also fixes what counts as
  // a number: "1 000", "0x10" and "5%" are refused while reading, whereas "nan", "Infinity" and
  // "1e400" are read, the last as infinity, and are refused later by validation with a message
  // about the value.
  const char* params;
  // Compared in full, including signs such as ≤ and the long dash, so a change of wording in the
  // library needs the same change here. Values inside it are written out without an exponent: a
  // rate of 1e16 appears as 10000000000000000.
  const char* message;
};

// Every message of reading and validation, exactly as the user sees it.
const MessageCase MESSAGES[] = {
    // Reading.
    {"Weird", "a=1", "unsupported distribution \"weird\""},
    {"Student's t", "mid=0, scale=1, df=3", "unsupported distribution \"student'st\""},
    {"Yes/No", "p=0.5", "unsupported distribution \"yes/no\""},
    {"Fréchet", "shape=1, scale=1", "unsupported distribution \"fréchet\""},
    {"Largest Extreme Value", "mode=0, scale=1", "unsupported distribution \"largestextremevalue\""},
    {"Beta\tPERT", "min=0, likely=1, max=2", "unsupported distribution \"beta\\tpert\""},
    {"Normal", "mean=0", "missing 'sd' in \"mean=0\""},
    {"Normal", "mean=0, sd=", "bad number for 'sd' in \"mean=0, sd=\""},
    {"Normal", "mean=1 000, sd=1", "bad number for 'mean' in \"mean=1 000, sd=1\""},
    {"Normal", "mean=0x10, sd=1", "bad number for 'mean' in \"mean=0x10, sd=1\""},
    {"Normal", "mean=5%, sd=1", "bad number for 'mean' in \"mean=5%, sd=1\""},
    {"Normal", "mean=\"0\", sd=1", "bad number for 'mean' in \"mean=\\\"0\\\", sd=1\""},
    {"Normal", "mean=0, sd=1, trunc_min=x", "bad number for 'trunc_min' in \"mean=0, sd=1, trunc_min=x\""},
    {"Normal", "mean=0, sd=1, trunc_min=1, trunc_pmax=0.9, extra=1",
     "Truncation is either absolute (trunc_min / trunc_max) or by percentile (trunc_pmin / trunc_pmax) — not both."},
    {" normal ", "mean=0, sd=1, Shape=2",
     " normal  has no parameter \"Shape\" — it takes mean, sd. A parameter that is not read is a default silently "
     "standing in for the number you gave."},
    {"ModPERT", "min=0, likely=1, max=2, gama=3",
     "ModPERT has no parameter \"gama\" — it takes min, likely, max, gamma. A parameter that is not read is a default "
     "silently standing in for the number you gave."},
    {"Resample", "values=1;x;2", "`x` in 'values' is not a number."},
    {"Resample", "", "missing 'values' in \"\""},
    {"Histogram", "min=0, max=1, weights=1; 2 ;z ", "`z` in 'weights' is not a number."},
    {"Discrete", "1:0.5, 2:0.5,", "bad discrete term \"\""},
    {"Discrete", "1:0.5, x :0.5", "bad discrete value \" x \""},
    {"Discrete", "1:0.5, 2: y", "bad discrete weight \" y\""},
    {"Discrete", "1:0.5, mean=2", "bad discrete term \" mean=2\""},
    {"Cumulative", "0:0, 10 ", "Cumulative takes `value:probability` pairs; `10` is not one."},
    {"Cumulative", "0:0, a :b", "Cumulative: `a` is not a number."},
    {"Cumulative", "0:0, 1: b ", "Cumulative: `b` is not a number."},
    {"Normal", "mean=0, sd=1, trunc_pmin=0",
     "trunc_pmin must be a percentile between 0 and 1, exclusive (got 0). Leave it empty for an open end."},
    {"Normal", "mean=0, sd=1, trunc_pmax=1",
     "trunc_pmax must be a percentile between 0 and 1, exclusive (got 1). Leave it empty for an open end."},
    {"Normal", "mean=0, sd=1, trunc_pmin=nan",
     "trunc_pmin must be a percentile between 0 and 1, exclusive (got NaN). Leave it empty for an open end."},
    {"Normal", "mean=0, sd=1, trunc_pmin=0.9, trunc_pmax=0.1",
     "trunc_pmin must be below trunc_pmax (got 0.9 and 0.1)."},
    // The rules of each kind.
    {"Triangular", "min=5, likely=1, max=10", "Triangular requires Minimum ≤ Most likely ≤ Maximum (got 5, 1 and 10)."},
    {"Triangular", "min=5, likely=5, max=5", "Triangular requires Minimum < Maximum (both are 5)."},
    {"Triangular", "min=nan, likely=1, max=2",
     "Triangular requires Minimum ≤ Most likely ≤ Maximum (got NaN, 1 and 2)."},
    {"PERT", "min=0, likely=-1, max=1", "BetaPERT requires Minimum ≤ Most likely ≤ Maximum (got 0, -1 and 1)."},
    {"BetaPERT", "min=0.25, likely=0.25, max=0.25", "BetaPERT requires Minimum < Maximum (both are 0.25)."},
    {"Lognormal", "mean=1, sd=0", "Lognormal requires Standard deviation > 0 (got 0)."},
    {"Lognormal", "mean=-1, sd=1",
     "Lognormal requires Mean > 0 (got -1) — it only produces positive values, so it cannot be centred at or below "
     "zero."},
    {"Normal", "mean=0, sd=-1", "Normal requires Standard deviation > 0 (got -1)."},
    {"Uniform", "min=4, max=2", "Uniform requires Minimum < Maximum (got 4 and 2)."},
    {"Discrete", "1:0.5, 2:0.4", "Discrete requires the weights to add up to 1 (they add up to 0.9)."},
    {"Bernoulli", "p=1.5", "Yes/No requires Probability between 0 and 1 (got 1.5)."},
    {"Bernoulli", "p=NaN", "Yes/No requires Probability between 0 and 1 (got NaN)."},
    {"Beta", "alpha=0, beta=1", "Beta requires Alpha > 0 (got 0)."},
    {"Beta", "alpha=1, beta=-1", "Beta requires Beta > 0 (got -1)."},
    {"Beta", "alpha=1, beta=1, min=1, max=1", "Beta requires Minimum < Maximum (got 1 and 1)."},
    {"Exponential", "rate=0", "Exponential requires Rate > 0 (got 0)."},
    {"Gamma", "shape=0, scale=1", "Gamma requires Shape > 0 (got 0)."},
    {"Gamma", "shape=1, scale=0", "Gamma requires Scale > 0 (got 0)."},
    {"Weibull", "shape=-1, scale=1", "Weibull requires Shape > 0 (got -1)."},
    {"Weibull", "shape=1, scale=-1", "Weibull requires Scale > 0 (got -1)."},
    {"Rayleigh", "scale=0", "Rayleigh requires Scale > 0 (got 0)."},
    {"Frechet", "shape=0, scale=1", "Fréchet requires Shape > 0 (got 0)."},
    {"Frechet", "shape=1, scale=0", "Fréchet requires Scale > 0 (got 0)."},
    {"Logistic", "mean=0, scale=0", "Logistic requires Scale > 0 (got 0)."},
    {"StudentT", "mid=0, scale=0, df=1", "Student's t requires Scale > 0 (got 0)."},
    {"T", "mid=0, scale=1, df=0", "Student's t requires Degrees of freedom > 0 (got 0)."},
    {"Gumbel", "mode=0, scale=0", "Largest Extreme Value requires Scale > 0 (got 0)."},
    {"Poisson", "rate=0", "Poisson requires Rate > 0 (got 0)."},
    {"Binomial", "n=2.5, p=0.5", "Binomial requires Trials to be a whole number of at least 1 (got 2.5)."},
    {"Binomial", "n=10, p=2", "Binomial requires Probability between 0 and 1 (got 2)."},
    {"Geometric", "p=0", "Geometric requires Probability above 0 and at most 1 (got 0)."},
    {"Hypergeometric", "population=-1, successes=0, draws=0",
     "Hypergeometric requires Population to be a whole number of at least 0 (got -1)."},
    {"Hypergeometric", "population=10, successes=1.5, draws=0",
     "Hypergeometric requires Successes to be a whole number of at least 0 (got 1.5)."},
    {"Hypergeometric", "population=10, successes=1, draws=inf",
     "Hypergeometric requires Draws to be a whole number of at least 0 (got inf)."},
    {"Hypergeometric", "population=10, successes=11, draws=1",
     "Hypergeometric requires Successes (11) to be at most Population (10)."},
    {"Hypergeometric", "population=10, successes=1, draws=12",
     "Hypergeometric requires Draws (12) to be at most Population (10)."},
    {"Hypergeometric", "population=0, successes=0, draws=0", "Hypergeometric requires Population of at least 1."},
    {"ModifiedPERT", "min=0, likely=3, max=2",
     "Modified PERT requires Minimum ≤ Most likely ≤ Maximum (got 0, 3 and 2)."},
    {"ModifiedPERT", "min=2, likely=2, max=2", "Modified PERT requires Minimum < Maximum (both are 2)."},
    {"ModifiedPERT", "min=0, likely=1, max=2, gamma=0", "Modified PERT requires Shape > 0 (got 0)."},
    {"Trapezoidal", "min=0, a=3, b=2, max=10", "Trapezoidal requires Minimum ≤ A ≤ B ≤ Maximum (got 0, 3, 2 and 10)."},
    {"Trapezoid", "min=1, a=1, b=1, max=1", "Trapezoidal requires Minimum < Maximum (both are 1)."},
    {"Cosine", "min=1, max=1", "Cosine requires Minimum < Maximum (got 1 and 1)."},
    {"PowerFunction", "shape=0", "Power Function requires Shape > 0 (got 0)."},
    {"Power", "shape=1, min=1, max=0", "Power Function requires Minimum < Maximum (got 1 and 0)."},
    {"Reciprocal", "min=0, max=1", "Reciprocal requires Minimum > 0 (got 0)."},
    {"LogUniform", "min=2, max=1", "Reciprocal requires Minimum < Maximum (got 2 and 1)."},
    {"Erlang", "k=1.5, scale=1",
     "Erlang requires Shape to be a whole number of at least 1 (got 1.5). Use Gamma for a fractional shape."},
    {"Erlang", "k=2, scale=0", "Erlang requires Scale > 0 (got 0)."},
    {"ChiSquared", "df=0", "Chi-Squared requires Degrees of freedom > 0 (got 0)."},
    {"F", "df1=0, df2=1", "F requires both Degrees of freedom > 0 (got 0 and 1)."},
    {"Pareto", "xmin=0, shape=1", "Pareto requires Minimum > 0 (got 0)."},
    {"Pareto", "xmin=1, shape=0", "Pareto requires Shape > 0 (got 0)."},
    {"LogLogistic", "scale=0, shape=1", "Log-Logistic requires Scale > 0 (got 0)."},
    {"LogLogistic", "scale=1, shape=0", "Log-Logistic requires Shape > 0 (got 0)."},
    {"Wald", "mean=0, shape=1", "Inverse Gaussian requires Mean > 0 (got 0)."},
    {"InverseGaussian", "mean=1, shape=0", "Inverse Gaussian requires Shape > 0 (got 0)."},
    {"InvGamma", "shape=0, scale=1", "Inverse Gamma requires Shape > 0 (got 0)."},
    {"Pearson5", "shape=1, scale=0", "Inverse Gamma requires Scale > 0 (got 0)."},
    {"Laplace", "mean=0, scale=0", "Laplace requires Scale > 0 (got 0)."},
    {"Cauchy", "mid=0, scale=0", "Cauchy requires Scale > 0 (got 0)."},
    {"MinExtreme", "mode=0, scale=0", "Smallest Extreme Value requires Scale > 0 (got 0)."},
    {"NegBinomial", "r=0.5, p=0.5",
     "Negative Binomial requires Successes to be a whole number of at least 1 (got 0.5)."},
    {"NegativeBinomial", "r=2, p=0", "Negative Binomial requires Probability above 0 and at most 1 (got 0)."},
    {"DiscreteUniform", "min=1.5, max=3", "Discrete Uniform requires whole numbers (got 1.5 and 3)."},
    {"DUniform", "min=3, max=1", "Discrete Uniform requires Minimum ≤ Maximum (got 3 and 1)."},
    {"BetaBinomial", "n=0, alpha=1, beta=1",
     "Beta-Binomial requires Trials to be a whole number of at least 1 (got 0)."},
    {"BetaBinomial", "n=3, alpha=0, beta=1", "Beta-Binomial requires Alpha and Beta > 0 (got 0 and 1)."},
    {"Logarithmic", "p=1", "Logarithmic requires Probability strictly between 0 and 1 (got 1)."},
    {"Histogram", "min=1, max=1, weights=1", "Histogram requires Minimum < Maximum (got 1 and 1)."},
    {"Histogram", "min=0, max=1, weights=", "Histogram requires at least one bin weight."},
    {"Histogram", "min=0, max=10, weights=1;-1;3", "Histogram requires every weight to be 0 or more."},
    {"Histogram", "min=0, max=10, weights=0;0",
     "Histogram requires the weights to add up to more than 0 (they add up to 0)."},
    {"Cumulative", "0:0", "Cumulative requires at least 2 points (got 1)."},
    {"Cumulative", "0:0, 0:1", "Cumulative requires the values to be strictly increasing — two points share a value."},
    {"Cumulative", "0:0, 5:0.7, 10:0.5, 20:1",
     "Cumulative requires the probabilities to never decrease as the value rises."},
    {"Cumulative", "0:0, 10:1.5", "Cumulative requires every probability to be between 0 and 1."},
    {"Cumulative", "0:0.1, 10:1",
     "Cumulative requires the first probability to be 0 and the last to be 1 (got 0.1 and 1). Add the two endpoints — "
     "Vantrio will not guess what happens beyond them."},
    {"Resample", "values=", "Resample requires at least 1 value."},
    {"Resample", "values=1;inf", "Resample requires every value to be a number."},
    {"Normal", "mean=0, sd=1, trunc_min=2, trunc_max=1", "Truncation requires Minimum < Maximum (got 2 and 1)."},
    {"Exponential", "rate=1, trunc_min=0, trunc_max=1e-20",
     "These truncation bounds leave no probability between them — Exponential produces essentially nothing in that "
     "range."},
    {"Normal", "mean=0, sd=1, trunc_min=40",
     "These truncation bounds leave no probability between them — Normal produces essentially nothing in that range."},
    // Parameters that are not finite numbers.
    {"Normal", "mean=nan, sd=1", "Normal requires Mean to be a finite number (got NaN)."},
    {"Normal", "mean=1e400, sd=1", "Normal requires Mean to be a finite number (got inf)."},
    {"Normal", "mean=0, sd=Infinity", "Normal requires Standard deviation to be a finite number (got inf)."},
    {"Uniform", "min=-inf, max=inf", "Uniform requires Minimum to be a finite number (got -inf)."},
    {"Poisson", "rate=inf", "Poisson requires Rate to be a finite number (got inf)."},
    {"Beta", "alpha=inf, beta=1", "Beta requires Alpha to be a finite number (got inf)."},
    {"Gamma", "shape=2, scale=nan", "Gamma requires Scale > 0 (got NaN)."},
    {"Gamma", "shape=2, scale=inf", "Gamma requires Scale to be a finite number (got inf)."},
    {"StudentT", "mid=-inf, scale=1, df=2", "Student's t requires Centre to be a finite number (got -inf)."},
    {"Discrete", "1:nan, 2:1", "Discrete requires every value and weight to be a finite number."},
    {"Discrete", "-inf:0.5, 2:0.5", "Discrete requires every value and weight to be a finite number."},
    {"Histogram", "min=0, max=1, weights=1;inf", "Histogram requires every weight to be a finite number."},
    {"Histogram", "min=-inf, max=1, weights=1",
     "Histogram requires Minimum and Maximum to be finite numbers (got -inf and 1)."},
    {"Cumulative", "0:0, inf:1", "Cumulative requires every value to be a finite number."},
    {"Normal", "mean=0, sd=1, trunc_min=nan", "Truncation requires its bounds to be numbers (got NaN)."},
    {"Normal", "mean=0, sd=1, trunc_min=inf",
     "These truncation bounds leave no probability between them — Normal produces essentially nothing in that range."},
    {"Normal", "mean=0, sd=1, trunc_max=-inf",
     "These truncation bounds leave no probability between them — Normal produces essentially nothing in that range."},
    // Counts too large to step through one by one.
    {"Poisson", "rate=1e16",
     "Poisson requires Rate of at most 1000000000000000 (got 10000000000000000) — counts beyond that are not exact in "
     "64-bit numbers."},
    {"Binomial", "n=1e16, p=0.5",
     "Binomial requires Trials of at most 1000000000000000 (got 10000000000000000) — counts beyond that are not exact "
     "in 64-bit numbers."},
    {"BetaBinomial", "n=100001, alpha=1, beta=1",
     "Beta-Binomial requires Trials of at most 100000 (got 100001) — its probabilities are added up count by count, "
     "and more would stall a run."},
    {"Hypergeometric", "population=1e10, successes=1, draws=1",
     "Hypergeometric requires Population of at most 1000000000 (got 10000000000) — its probabilities are added up "
     "count by count, and more would stall a run."},
    {"NegativeBinomial", "r=1e15, p=0.5",
     "Negative Binomial with these parameters reaches counts above 1000000000000000 (its mean is 1000000000000000) — "
     "counts beyond that are not exact in 64-bit numbers."},
    {"Geometric", "p=8.881784197001252e-16",
     "Geometric with these parameters reaches counts above 1000000000000000 (its mean is 1125899906842624) — counts "
     "beyond that are not exact in 64-bit numbers."},
    {"DiscreteUniform", "min=0, max=1e16",
     "Discrete Uniform requires bounds between -1000000000000000 and 1000000000000000 (got 0 and 10000000000000000) — "
     "counts beyond that are not exact in 64-bit numbers."},
};

// Several rows depend on how the checks treat values that are not finite. A Gamma scale of NaN
// fails "Scale > 0", while infinity passes that check and is stopped by the one for finite
// numbers. A truncation window need not be exactly empty to be refused: Exponential with rate 1
// holds about 1e-20 between 0 and 1e-20, and that already counts as nothing.
TEST(DistMessages, EveryMessageExactly) {
  for (const auto& c : MESSAGES) {
    // Runs reading and validation together, so one loop covers both groups of messages. The count
    // limit looks past the mean: NegativeBinomial with r = 1e15 and p = 0.5 has a mean of exactly
    // 1e15, the limit itself, and is still refused because its counts go beyond that.
    const auto d = Dist::parse(c.kind, c.params);
    // Has to end the test when a text is accepted, since there is then no error to read on the
    // next line. The debug text shows what the accepted input was taken for.
    ASSERT_FALSE(d) << c.kind << " / " << c.params << " parsed as " << d->debug_text();
    // A wrong text only records a failure, so one run lists every message that differs, up to the
    // first row that parses.
    EXPECT_EQ(d.error().message, c.message) << c.kind << " / " << c.params;
  }
}

// Rules that text cannot reach: lists out of order and an empty list of outcomes.
TEST(DistMessages, ListsBuiltWithoutTheirConstructor) {
  // Building a Dist from a plain struct checks nothing, which is why an empty list can exist until
  // validate() is called.
  EXPECT_EQ(Dist(Discrete{{}}).validate().error().message, "Discrete requires at least one outcome.");
  // The weights add up to 1 and the values are finite, so the order is the only rule broken and
  // the message cannot come from another check.
  EXPECT_EQ(Dist(Discrete{{{2, 0.5}, {1, 0.5}}}).validate().error().message,
            "discrete outcomes must be in ascending order — build it with `Dist::discrete`, which sorts them");
  EXPECT_EQ(Dist(Resample{{2, 1}}).validate().error().message,
            "Resample values must be in ascending order — build it with `Dist::resample`, which sorts them.");
  // Validation never repairs: the distribution is unchanged.
  const Dist d(Resample{{2, 1}});
  (void)d.validate();
  // Equality compares the lists element by element in order, so a validate() that sorted the
  // values to 1, 2 would fail here.
  EXPECT_EQ(d, Dist(Resample{{2, 1}}));
}

// A Truncated validates its inner distribution first.
TEST(DistMessages, TruncationValidatesItsInnerFirst) {
  // Both levels are broken: the inner deviation is negative, and the bounds 2 and 1 are reversed.
  // Only the order of the checks decides which message appears. The order matters because the
  // probability between the bounds is worked out from the inner distribution, which has to be
  // valid for that.
  const Dist d(Truncated{Dist(Normal{0, -1}), 2.0, 1.0, TruncBy{}});
  EXPECT_EQ(d.validate().error().message, "Normal requires Standard deviation > 0 (got -1).");
}

// When a key is repeated the first one counts, so "mean=0, mean=5" reads as 0. A piece without an
// equals sign, such as "extra", is passed over, but "extra=1" would be refused as an unknown
// parameter.
TEST(DistParse, KeysAreFoundInAnyCaseOrderAndSpacing) {
  for (const char* text :
       {"mean=0, sd=1", "SD = 1 ,MEAN= 0", "  sd=1,mean=0  ", "mean=0, mean=5, sd=1", "mean=0, sd=1, extra"}) {
    const auto d = Dist::parse("Normal", text);
    ASSERT_TRUE(d) << text << ": " << d.error().message;
    EXPECT_EQ(*d, Dist(Normal{0, 1})) << text;
  }
  // A leading plus, an exponent and a missing leading digit are all accepted: +1.5e2 is 150 and .5
  // is 0.5.
  EXPECT_EQ(*Dist::parse("normal", "mean=+1.5e2, sd=.5"), Dist(Normal{150, 0.5}));
}

// The keys left out here are optional: Beta and PowerFunction fall back to the range 0 to 1, and
// ModifiedPERT to a gamma of 4. Leaving out a key without a default, such as Normal's sd, is an
// error.
TEST(DistParse, DefaultsAndEmptyTruncationKeys) {
  EXPECT_EQ(*Dist::parse("Beta", "alpha=2, beta=3"), Dist(Beta{2, 3, 0, 1}));
  EXPECT_EQ(*Dist::parse("ModifiedPERT", "min=0, likely=1, max=3"), Dist(ModifiedPert{0, 1, 3, 4}));
  EXPECT_EQ(*Dist::parse("PowerFunction", "shape=2"), Dist(PowerFunction{2, 0, 1}));
  // Truncation keys that are empty, or hold only blanks, mean an open end. With both ends open the
  // result is the bare Normal, not a Truncated around it. The two keys belong to different styles
  // of truncation, yet they do not clash, because neither has a value.
  EXPECT_EQ(*Dist::parse("Normal", "mean=0, sd=1, trunc_min=, trunc_pmax= "), Dist(Normal{0, 1}));
  // A key with a default, present but empty, is a bad number, not the default.
  EXPECT_EQ(Dist::parse("Beta", "alpha=2, beta=3, min=").error().message,
            "bad number for 'min' in \"alpha=2, beta=3, min=\"");
}

TEST(DistParse, ListKinds) {
  // Parsing sorts the outcomes, so text in any order passes the check for ascending values.
  EXPECT_EQ(*Dist::parse("Discrete", "2:0.5, 1:0.5"), Dist(Discrete{{{1, 0.5}, {2, 0.5}}}));
  // The weights add up to 0.9999995, which is 5e-7 short of 1 and still accepted. A sum of 0.9 is
  // refused, so there is a small tolerance for rounded input.
  EXPECT_TRUE(Dist::parse("Discrete", "1:0.5, 2:0.4999995"));
  // The truncation key sits between two outcomes and must be taken out before the pairs are read.
  // Any other key=value piece would be refused as a bad discrete term, as "mean=2" is in the table
  // of messages.
  const auto cut = Dist::parse("Discrete", "1:0.5, trunc_min=1.5, 2:0.5");
  ASSERT_TRUE(cut);
  const auto* t = cut->as<Truncated>();
  // as<Truncated>() gives null when the distribution is of another kind, so the test has to stop
  // here before the pointer is used.
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->lo, 1.5);
  // The inner list still holds both outcomes although 1 lies below the bound of 1.5. Truncation is
  // kept beside the distribution and does not edit it.
  EXPECT_EQ(*t->inner, Dist(Discrete{{{1, 0.5}, {2, 0.5}}}));
  // The points are sorted by value before they are checked. In the order given they would break
  // the rule that values strictly increase.
  EXPECT_EQ(*Dist::parse("Cumulative", "10:1, 0:0"), Dist(Cumulative{{{0, 0}, {10, 1}}}));
  EXPECT_EQ(*Dist::parse("Resample", "values=3;1;2"), Dist(Resample{{1, 2, 3}}));
  // Empty entries between semicolons are skipped, so this gives two values. The comma-separated
  // outcomes of Discrete are stricter: a trailing comma there leaves an empty term, which is an
  // error.
  EXPECT_EQ(*Dist::parse("Resample", "values= 1 ;; 2 ;"), Dist(Resample{{1, 2}}));
  // The key "colour" is ignored for a Histogram, while Normal refuses a key it does not take. The
  // zero weight in the middle is valid, since only the sum has to be above 0.
  EXPECT_EQ(*Dist::parse("Histogram", "min=0, max=10, weights=1;0;3, colour=red"), Dist(Histogram{0, 10, {1, 0, 3}}));
}

TEST(DistParse, TruncationKeys) {
  const auto d = Dist::parse("Normal", "mean=0, sd=1, trunc_min=-1, TRUNC_MAX=2");
  ASSERT_TRUE(d);
  // Absolute bounds are stored as given, and the key is matched in any case, as TRUNC_MAX shows.
  EXPECT_EQ(*d, Dist(Truncated{Dist(Normal{0, 1}), -1.0, 2.0, TruncBy{TruncBy::Absolute{}}}));
  const auto p = Dist::parse("Normal", "mean=0, sd=1, trunc_pmin=0.5");
  ASSERT_TRUE(p);
  const auto* t = p->as<Truncated>();
  ASSERT_NE(t, nullptr);
  // A percentile is turned into a value while parsing: the 0.5 quantile of this Normal is 0, so
  // that becomes the lower bound. Later calculations can then treat both styles of truncation
  // alike.
  EXPECT_EQ(t->lo, 0.0);
  EXPECT_FALSE(t->hi);
  // The percentile the user gave is kept next to the computed bound, so the original request can
  // still be told apart from an absolute bound of 0.
  EXPECT_EQ(t->by, (TruncBy{TruncBy::Percentile{0.5, std::nullopt}}));
  // An infinite bound on its own side is an open end.
  const auto open = Dist::parse("Normal", "mean=0, sd=1, trunc_min=-inf, trunc_max=1");
  ASSERT_TRUE(open);
  // With the lower end open the window starts at 0 and has a mass of cdf(1), about 0.8413. The
  // median of the cut distribution is therefore the full curve's quantile at about 0.4207. An
  // infinite bound on the opposite side, such as trunc_min=inf, leaves nothing and is refused.
  EXPECT_DOUBLE_EQ(open->quantile(0.5), Dist(Normal{0, 1}).quantile(0.5 * Dist(Normal{0, 1}).cdf(1)));
}

// Takes a whole piece of the parameter text, not just the key. Case and outer blanks do not matter
// and the value may be empty, but the equals sign is required. The underscore is required too,
// unlike in kind names, where it is dropped.
TEST(DistParse, IsTruncKey) {
  EXPECT_TRUE(is_trunc_key(" Trunc_PMin = 0.1"));
  EXPECT_TRUE(is_trunc_key("trunc_max="));
  EXPECT_FALSE(is_trunc_key("trunc_min"));
  EXPECT_FALSE(is_trunc_key("truncmin=1"));
}

TEST(DistParse, TruncateAtPercentiles) {
  // Cutting 2.5 percent from each end of a standard Normal gives bounds that mirror each other at
  // about 1.96 on both sides of 0.
  const auto d = truncate_at_percentiles(Dist(Normal{0, 1}), 0.025, 0.975);
  ASSERT_TRUE(d);
  const auto* t = d->as<Truncated>();
  // The bound comes from the Normal quantile, so it is compared within a few rounding steps and
  // not bit for bit.
  EXPECT_NEAR(*t->lo, -1.959963984540054, 4e-15);
  EXPECT_NEAR(*t->hi, 1.959963984540054, 4e-15);
  // A missing lower percentile is an open end and raises no error. The upper one fails with the
  // wording that parsing uses for trunc_pmax, so callers of this function and users of the text
  // form see the same message.
  EXPECT_EQ(truncate_at_percentiles(Dist(Normal{0, 1}), std::nullopt, 1.5).error().message,
            "trunc_pmax must be a percentile between 0 and 1, exclusive (got 1.5). Leave it empty for an open end.");
}

// Numbers in messages are plain decimals with no exponent, however long: 1e21 takes 22 digits, and
// 1.5e-7 is written with its leading zeros. No fraction is added to a whole number, so 3 stays
// "3".
TEST(DistParse, MessageNumbers) {
  EXPECT_EQ(message_number(3), "3");
  EXPECT_EQ(message_number(0.25), "0.25");
  EXPECT_EQ(message_number(1e21), "1000000000000000000000");
  EXPECT_EQ(message_number(1.5e-7), "0.00000015");
  // The sign of a negative zero is kept, so a message can tell it from an ordinary 0.
  EXPECT_EQ(message_number(-0.0), "-0");
  // The spellings of the special values are fixed here because validation messages contain them,
  // as in "(got NaN)" and "(got -inf)". They differ in case, so a change to either would show up
  // in many rows of the table.
  EXPECT_EQ(message_number(std::nan("")), "NaN");
  EXPECT_EQ(message_number(-HUGE_VAL), "-inf");
}

}  // namespace
