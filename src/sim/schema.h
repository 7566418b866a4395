#pragma once
// The Define form of every distribution kind: its number fields and list table, filled from a
// distribution, composed back into the parameter text that `Dist::parse` reads, and read out
// of a parameter text field by field.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/dist.h"

namespace sim::schema {

// The kind of number a field takes; written to the window as "real", "positive", "integer",
// "count" and "probability".
enum class Domain : std::uint8_t { Real, Positive, Integer, Count, Probability };
std::string_view domain_key(Domain domain);

// One number field.
struct Param {
  std::string key;  // the parameter key of the text form, lower case
  std::string label;
  Domain domain = Domain::Real;
  std::optional<double> default_value;  // a field with a default may be left empty
  friend bool operator==(const Param&, const Param&) = default;
};

// The table of a list kind.
struct ListField {
  std::optional<std::string> key;  // the key whose value is the list; absent: rows are terms
  std::vector<std::string> columns;
  std::string hint;
  std::optional<double> total;  // what the last column must add up to
  friend bool operator==(const ListField&, const ListField&) = default;
};

struct Form {
  std::optional<ListField> list;
  std::vector<Param> params;
  friend bool operator==(const Form&, const Form&) = default;
};

using Rows = std::vector<std::vector<std::string>>;

// A filled form: the canonical kind name, the number fields' (key, value text) pairs and the
// list's rows.
struct Filling {
  std::string kind;
  std::vector<std::pair<std::string, std::string>> values;
  Rows rows;
  friend bool operator==(const Filling&, const Filling&) = default;
};

// One (key, value) record the window sends back; also the truncation keys.
struct Record {
  std::string key;
  std::string value;
};

// The form of a kind text (any accepted spelling); none for an unknown kind.
std::optional<Form> schema(std::string_view kind);
// The form filled from a distribution. A truncation fills one window: by percentile as given,
// by value otherwise, and a truncation of a truncation by the intersection of their windows.
Filling dist_to_form(const dist::Dist& dist);
// The parameter text of a filled form; empty for an unknown kind.
std::string compose(std::string_view kind, std::span<const Record> records, std::span<const std::vector<std::string>> rows);
// The (key, value) pairs of a parameter text: keys trimmed and lower-cased, values trimmed.
std::vector<std::pair<std::string, std::string>> read_pairs(std::string_view text);
// The first non-empty value of a key (lower case).
std::optional<std::string> read_value(std::string_view text, std::string_view key);
// 0 without truncation, 1 by value, 2 by percentile (percentile keys win).
int truncation_mode(std::string_view text);
// The rows of the kind's list field as a parameter text holds them.
Rows read_rows(std::string_view kind, std::string_view text);

}  // namespace sim::schema
