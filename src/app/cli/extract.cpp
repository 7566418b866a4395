#include "app/cli/extract.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/cli/hub.h"
#include "app/cli/job.h"
#include "app/files/files.h"
#include "sim/streaming.h"
#include "wasmapi/extract.h"

namespace vantrio::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotTheRuns = "the last run's files are not the run's";

std::optional<std::uint64_t> whole(double d) {
  if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

// Follows the events of the parse and keeps only the three members of the stamp; the open
// containers are one bit each, so deep nesting costs next to nothing.
class StampReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  RunStamp stamp;
  std::string error;

  bool null() override { return value(Value{}); }
  bool boolean(bool) override { return value(Value{}); }
  bool number_integer(number_integer_t) override { return value(Value{.kind = Value::negative}); }
  bool number_unsigned(number_unsigned_t v) override {
    return value(Value{.kind = Value::unsigned_, .u = v, .d = static_cast<double>(v)});
  }
  bool number_float(number_float_t v, const string_t&) override { return value(Value{.kind = Value::floating, .d = v}); }
  bool string(string_t&) override { return value(Value{}); }
  bool binary(binary_t&) override { return value(Value{}); }

  bool start_object(std::size_t) override {
    run_at_ = run_at_ || (top_member() && key_ == "run");
    open_.push_back(true);
    key_.clear();
    return true;
  }
  bool start_array(std::size_t) override {
    open_.push_back(false);
    return true;
  }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }

  bool key(string_t& k) override {
    if (open_.size() == 1 || (run_at_ && open_.size() == 2)) {
      bool* seen = nullptr;
      if (open_.size() == 1) seen = k == "seed" ? &seen_seed_ : k == "started_ms" ? &seen_started_ : k == "run" ? &seen_run_ : nullptr;
      else if (k == "ran") seen = &seen_ran_;
      if (seen != nullptr) {
        if (*seen) return fail("repeated key \"" + k + "\"");
        *seen = true;
      }
      key_ = k;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override { return fail(e.what()); }

 private:
  struct Value {
    enum Kind { other, negative, unsigned_, floating } kind = other;
    std::uint64_t u = 0;
    double d = 0;
  };

  bool top_member() const { return open_.size() == 1 && open_[0]; }

  bool value(const Value& v) {
    if (top_member()) {
      if (key_ == "seed") {
        if (v.kind == Value::unsigned_) stamp.seed = v.u;
        else if (v.kind == Value::floating) stamp.seed = whole(v.d);
      } else if (key_ == "started_ms" && (v.kind == Value::unsigned_ || v.kind == Value::floating)) {
        stamp.started_ms = v.d;
      }
    } else if (run_at_ && open_.size() == 2 && key_ == "ran") {
      stamp.ran = v.kind == Value::unsigned_ ? v.u : v.kind == Value::floating ? whole(v.d).value_or(0) : 0;
    }
    return true;
  }

  bool end() {
    if (open_.empty()) return fail("unbalanced document");
    open_.pop_back();
    if (run_at_ && open_.size() == 1) run_at_ = false;
    key_.clear();
    return true;
  }

  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }

  std::vector<bool> open_;  // true for an object
  std::string key_;         // the last key read at a depth that matters
  bool run_at_ = false;     // the object at depth 2 is the top-level "run"
  bool seen_seed_ = false, seen_started_ = false, seen_run_ = false, seen_ran_ = false;
};

// The first `count` doubles of a file of numbers, and how many whole values it holds.
struct Prefix {
  std::vector<double> values;
  std::uint64_t held = 0;
};

tl::expected<std::uint64_t, std::string> values_in(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return tl::make_unexpected(ec.message());
  return size / 8;
}

// Reads the values at positions [0, count) of a file of doubles through a bounded buffer,
// handing each to `put` with its position.
template <class Put>
tl::expected<void, std::string> read_values(const fs::path& path, std::uint64_t count, Put&& put) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::make_unexpected(std::error_code(errno, std::generic_category()).message());
  constexpr std::size_t kChunk = 8192;
  std::vector<unsigned char> buffer(kChunk * 8);
  std::uint64_t done = 0;
  while (done < count) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, count - done));
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(n * 8));
    if (static_cast<std::size_t>(in.gcount()) != n * 8) return tl::make_unexpected(std::string("the file ended early"));
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t bits = 0;
      for (int b = 7; b >= 0; --b) bits = (bits << 8) | buffer[i * 8 + static_cast<std::size_t>(b)];
      put(done + i, std::bit_cast<double>(bits));
    }
    done += n;
  }
  return {};
}

bool same_run(const Job& job, const RunStamp& stamp) {
  return stamp.seed == job.seed && stamp.started_ms == job.started_ms;
}

}  // namespace

tl::expected<RunStamp, std::string> read_run_stamp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::make_unexpected(std::error_code(errno, std::generic_category()).message());
  StampReader reader;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(in, &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return tl::make_unexpected(std::string(e.what()));
  }
  if (!ok) return tl::make_unexpected(reader.error.empty() ? std::string("not JSON") : reader.error);
  return reader.stamp;
}

tl::expected<wasmapi::out::ExtractOut, std::string> extract(const fs::path& folder) {
  // 1. The job.
  const auto job_text = files::read(folder / "job.json");
  if (!job_text) return tl::make_unexpected(std::string(kNoTrials));
  auto job = decode(*job_text);
  if (!job) return tl::make_unexpected(job.error());

  // The published record of the same run: its trial count, and the stamp that ties it to the
  // job. Only "run"."ran", "seed" and "started_ms" are kept while it streams past.
  const auto hub = hub_dir();
  if (!hub) return tl::make_unexpected(std::string(kNoTrials));
  const auto stamp = read_run_stamp(*hub / "run.json");
  if (!stamp) return tl::make_unexpected(std::string(kNoTrials));
  if (!same_run(*job, *stamp)) return tl::make_unexpected(std::string(kNotTheRuns));

  // 2. A streamed run: its even sample alone.
  if (job->independent) {
    const auto text = files::read(folder / "sample.json");
    if (!text) return tl::make_unexpected(fmt::format("no sample: {}", text.error()));
    auto sample = sim::streaming::read_sample(*text);
    if (!sample) return tl::make_unexpected(sample.error());
    return wasmapi::published::extract_of_sample(job->assumptions, job->forecasts, *sample);
  }

  // 3. A run held in files: the first `ran` rows of each.
  const std::uint64_t ran = std::min(stamp->ran, job->trials);
  const std::uint64_t a = job->assumptions.size();
  const std::uint64_t f = job->forecasts.size();
  const auto results_held = values_in(folder / "results.bin");
  if (!results_held) return tl::make_unexpected(fmt::format("no results: {}", results_held.error()));
  const auto samples_held = values_in(folder / "samples.bin");
  if (!samples_held) return tl::make_unexpected(fmt::format("no samples: {}", samples_held.error()));
  std::uint64_t results_needed = 0, samples_needed = 0;
  if (__builtin_mul_overflow(f, ran, &results_needed) || __builtin_mul_overflow(a, ran, &samples_needed) ||
      *results_held < results_needed || *samples_held < samples_needed)
    return tl::make_unexpected(std::string(kNotTheRuns));

  std::vector<double> results;
  results.reserve(results_needed);
  if (auto read = read_values(folder / "results.bin", results_needed, [&](std::uint64_t, double v) { results.push_back(v); });
      !read)
    return tl::make_unexpected(fmt::format("no results: {}", read.error()));
  std::vector<std::vector<double>> columns(a);
  for (auto& c : columns) c.reserve(ran);
  if (auto read = read_values(folder / "samples.bin", samples_needed,
                              [&](std::uint64_t at, double v) { columns[at % a].push_back(v); });
      !read)
    return tl::make_unexpected(fmt::format("no samples: {}", read.error()));
  return wasmapi::published::extract_of(job->assumptions, job->forecasts, columns, results, ran);
}

}  // namespace vantrio::cli
