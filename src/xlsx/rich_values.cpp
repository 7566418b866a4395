#include "xlsx/rich_values.h"

#include <array>
#include <cstddef>
#include <limits>

#include "engine_core/reference/unicode.h"
#include "xlsx/xml.h"

namespace xlsx {
namespace {

constexpr std::array<std::string_view, 14> kErrorTexts = {
    "#NULL!",        "#DIV/0!", "#VALUE!",   "#REF!",     "#NAME?",    "#NUM!",   "#N/A",
    "#GETTING_DATA", "#SPILL!", "#CONNECT!", "#BLOCKED!", "#UNKNOWN!", "#FIELD!", "#CALC!"};

constexpr std::string_view kRichValue = "XLRICHVALUE";

// The name after the last colon: these parts are written with several prefixes.
std::string_view local(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The error an errorType value names: plain decimal 0 to 13, no sign, no leading zero.
std::optional<std::string> error_text(std::string_view value) {
  value = engine_core::unicode::trim(value);
  if (value.empty() || value.size() > 2 || (value.size() == 2 && value.front() == '0')) return std::nullopt;
  std::size_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n >= kErrorTexts.size()) return std::nullopt;
  return std::string(kErrorTexts[n]);
}

// Walks a part and calls `f` with each event and the local name of its tag (empty for text).
template <class F>
void walk(std::string_view part, F&& f) {
  xml::Reader reader(part);
  for (auto e = reader.next(); e != xml::Event::Eof && e != xml::Event::Error; e = reader.next()) {
    const bool is_tag = e == xml::Event::Start || e == xml::Event::Empty || e == xml::Event::End;
    f(e, is_tag ? local(reader.tag().name) : std::string_view{}, reader);
  }
}

// Per structure: the position of its errorType key, for an error structure that has one.
std::vector<std::optional<std::size_t>> read_structures(std::string_view part) {
  std::vector<std::optional<std::size_t>> structures;
  std::vector<std::string> keys;
  bool open = false;
  bool is_error = false;
  walk(part, [&](xml::Event e, std::string_view name, const xml::Reader& reader) {
    if (name == "s") {
      if (e == xml::Event::Start) {
        keys.clear();
        is_error = attr(reader.tag(), "t") == "_error";
        open = true;
      } else if (e == xml::Event::Empty) {
        structures.emplace_back();  // a structure without keys still takes its position
      } else if (open) {
        std::optional<std::size_t> position;
        for (std::size_t i = 0; is_error && i < keys.size(); ++i) {
          if (keys[i] == "errorType") {
            position = i;
            break;
          }
        }
        structures.push_back(position);
        open = false;
      }
    } else if (name == "k" && open && e != xml::Event::End) {
      keys.push_back(attr(reader.tag(), "n").value_or(""));
    }
  });
  return structures;
}

// Per rich value: its error text, or nothing.
std::vector<std::optional<std::string>> read_values(std::string_view part,
                                                    const std::vector<std::optional<std::size_t>>& structures) {
  std::vector<std::optional<std::string>> errors;
  std::optional<std::size_t> error_key;  // position of errorType among the current value's fields
  std::optional<std::string> current;
  std::size_t count = 0;
  std::string value;
  bool collecting = false;
  const auto finish_value = [&] {
    if (error_key && count == *error_key) current = error_text(value);
    ++count;
    collecting = false;
  };
  walk(part, [&](xml::Event e, std::string_view name, const xml::Reader& reader) {
    if (e == xml::Event::Text) {
      if (collecting) value.append(reader.text());
    } else if (name == "rv") {
      if (e == xml::Event::End) {
        errors.push_back(std::move(current));
        current.reset();
      } else if (e == xml::Event::Empty) {
        errors.emplace_back();
      } else {
        error_key.reset();
        const auto s = attr(reader.tag(), "s");
        if (const auto index = s ? read_unsigned<std::size_t>(*s) : std::nullopt; index && *index < structures.size()) {
          error_key = structures[*index];
        }
        current.reset();
        count = 0;
      }
    } else if (name == "v") {
      if (e == xml::Event::Start || e == xml::Event::Empty) {
        value.clear();
        collecting = true;
      }
      if (e != xml::Event::Start) finish_value();
    }
  });
  return errors;
}

}  // namespace

std::vector<std::optional<std::string>> rich_error_names(std::string_view metadata, std::string_view structures,
                                                         std::string_view values) {
  const auto structure_keys = read_structures(structures);
  const auto errors = read_values(values, structure_keys);

  std::vector<std::string> types;
  std::vector<std::size_t> blocks;
  std::vector<std::pair<std::size_t, std::size_t>> records;
  bool blocks_count = false;
  bool records_count = false;
  walk(metadata, [&](xml::Event e, std::string_view name, const xml::Reader& reader) {
    if (e == xml::Event::Text || e == xml::Event::Reference) return;
    const bool opens = e != xml::Event::End;
    if (name == "metadataType") {
      if (opens) types.push_back(attr(reader.tag(), "name").value_or(""));
    } else if (name == "futureMetadata") {
      if (e == xml::Event::Start) blocks_count = attr(reader.tag(), "name") == kRichValue;
      if (e == xml::Event::End) blocks_count = false;
    } else if (name == "rvb") {
      if (!opens || !blocks_count) return;
      const auto i = attr(reader.tag(), "i");
      if (const auto index = i ? read_unsigned<std::size_t>(*i) : std::nullopt) blocks.push_back(*index);
    } else if (name == "valueMetadata") {
      if (e != xml::Event::Empty) records_count = e == xml::Event::Start;
    } else if (name == "rc") {
      if (!opens || !records_count) return;
      const auto t = attr(reader.tag(), "t");
      const auto v = attr(reader.tag(), "v");
      records.emplace_back(t ? read_unsigned<std::size_t>(*t).value_or(0) : 0,
                           v ? read_unsigned<std::size_t>(*v).value_or(std::numeric_limits<std::size_t>::max())
                             : std::numeric_limits<std::size_t>::max());
    }
  });

  std::vector<std::optional<std::string>> out;
  out.reserve(records.size());
  for (const auto& [t, v] : records) {
    const bool rich = t != 0 && t - 1 < types.size() && types[t - 1] == kRichValue;
    if (rich && v < blocks.size() && blocks[v] < errors.size()) {
      out.push_back(errors[blocks[v]]);
    } else {
      out.emplace_back();
    }
  }
  return out;
}

}  // namespace xlsx
