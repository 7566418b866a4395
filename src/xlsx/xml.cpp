#include "xlsx/xml.h"

#include <algorithm>

#include "engine_core/reference/unicode.h"

namespace xlsx::xml {
namespace {

constexpr std::string_view kMainTransitional = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kMainStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr std::string_view kRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that end a tag name.
bool ends_name(char c) {
  return is_space(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'' || c == '&';
}

Ns ns_of(std::string_view uri) {
  if (uri == kMainTransitional || uri == kMainStrict) return Ns::Main;
  if (uri == kRelationships) return Ns::Relationships;
  return Ns::Other;
}

}  // namespace

std::string_view local_name(std::string_view qualified) {
  const auto colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::optional<Attribute> Attributes::next() {
  const auto skip_space = [&] {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  };
  const auto stop = [&] {
    pos_ = text_.size();
    return std::nullopt;
  };
  skip_space();
  if (pos_ >= text_.size()) return std::nullopt;
  const std::size_t name_start = pos_;
  while (pos_ < text_.size() && text_[pos_] != '=' && !is_space(text_[pos_])) ++pos_;
  const std::string_view name = text_.substr(name_start, pos_ - name_start);
  skip_space();
  if (name.empty() || pos_ >= text_.size() || text_[pos_] != '=') return stop();
  ++pos_;
  skip_space();
  if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return stop();
  const char quote = text_[pos_++];
  const auto close = text_.find(quote, pos_);
  if (close == std::string_view::npos) return stop();
  const std::string_view raw = text_.substr(pos_, close - pos_);
  pos_ = close + 1;
  return Attribute{name, raw};
}

Reader::Reader(std::string_view text) : in_(text) {
  if (in_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // byte-order mark
}

Event Reader::fail() {
  finished_ = true;
  last_ = Event::Error;
  return last_;
}

bool Reader::is(std::string_view name, Ns ns) const {
  if (tag_.name == name) return true;
  if (tag_ns_ != ns || tag_.name.size() <= name.size()) return false;
  const auto colon = tag_.name.find(':');
  return colon != std::string_view::npos && tag_.name.substr(colon + 1) == name;
}

Ns Reader::prefix_ns(std::string_view qualified) const {
  const auto colon = qualified.find(':');
  if (colon == std::string_view::npos) return Ns::Other;
  const auto it = scope_.find(qualified.substr(0, colon));
  return it == scope_.end() || it->second.empty() ? Ns::Other : it->second.back();
}

void Reader::bind_prefixes(std::size_t depth) {
  // Only prefixed declarations matter: unprefixed names are matched as written.
  if (tag_.attributes.find("xmlns:") == std::string_view::npos) return;
  Attributes attributes(tag_);
  while (const auto a = attributes.next()) {
    if (a->name.substr(0, 6) != "xmlns:" || a->name.size() == 6) continue;
    const std::string_view prefix = a->name.substr(6);
    scope_[prefix].push_back(ns_of(a->raw));
    declared_.emplace_back(prefix, depth);
  }
}

void Reader::unbind(std::size_t depth) {
  while (!declared_.empty() && declared_.back().second == depth) {
    auto it = scope_.find(declared_.back().first);
    it->second.pop_back();
    if (it->second.empty()) scope_.erase(it);
    declared_.pop_back();
  }
}

bool Reader::skip_markup() {
  const std::string_view rest = in_.substr(pos_);
  const auto skip_past = [&](std::string_view open, std::string_view close) {
    const auto end = in_.find(close, pos_ + open.size());
    if (end == std::string_view::npos) return false;
    pos_ = end + close.size();
    return true;
  };
  if (rest.substr(0, 4) == "<!--") return skip_past("<!--", "-->");
  if (rest.substr(0, 9) == "<![CDATA[") return skip_past("<![CDATA[", "]]>");
  if (rest.substr(0, 2) == "<?") return skip_past("<?", "?>");
  // <!DOCTYPE ...> and other declarations: to the ">" outside quotes and the internal subset.
  int brackets = 0;
  for (std::size_t i = pos_ + 2; i < in_.size(); ++i) {
    const char c = in_[i];
    if (c == '"' || c == '\'') {
      const auto close = in_.find(c, i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (brackets > 0) --brackets;
    } else if (c == '>' && brackets == 0) {
      pos_ = i + 1;
      return true;
    }
  }
  return false;
}

std::string_view Reader::name_at(std::size_t& i) const {
  const std::size_t start = i;
  while (i < in_.size() && !ends_name(in_[i])) ++i;
  return in_.substr(start, i - start);
}

Event Reader::read_end_tag() {
  std::size_t i = pos_ + 2;
  const std::string_view name = name_at(i);
  while (i < in_.size() && is_space(in_[i])) ++i;
  if (name.empty() || i >= in_.size() || in_[i] != '>') return fail();
  if (open_.empty() || open_.back() != name) return fail();
  pos_ = i + 1;
  tag_ = Tag{name, {}};
  tag_ns_ = prefix_ns(name);
  unbind_ = open_.size();
  open_.pop_back();
  last_ = Event::End;
  return last_;
}

Event Reader::read_start_tag() {
  std::size_t i = pos_ + 1;
  const std::string_view name = name_at(i);
  if (name.empty()) return fail();
  const std::size_t attrs_start = i;
  // The tag ends at the first ">" outside a quoted value.
  for (; i < in_.size() && in_[i] != '>'; ++i) {
    if (in_[i] == '"' || in_[i] == '\'') {
      const auto close = in_.find(in_[i], i + 1);
      if (close == std::string_view::npos) return fail();
      i = close;
    }
  }
  if (i >= in_.size()) return fail();
  const bool empty = in_[i - 1] == '/' && i - 1 >= attrs_start;
  const std::size_t attrs_end = empty ? i - 1 : i;
  pos_ = i + 1;
  tag_ = Tag{name, in_.substr(attrs_start, attrs_end - attrs_start)};
  const std::size_t depth = open_.size() + 1;
  bind_prefixes(depth);
  tag_ns_ = prefix_ns(name);
  if (empty) {
    unbind_ = depth;
    last_ = Event::Empty;
  } else {
    open_.push_back(name);
    last_ = Event::Start;
  }
  return last_;
}

Event Reader::next() {
  if (finished_) return last_;
  if (unbind_ != 0) {
    unbind(unbind_);
    unbind_ = 0;
  }
  while (pos_ < in_.size()) {
    const char c = in_[pos_];
    if (c == '<') {
      if (pos_ + 1 < in_.size() && (in_[pos_ + 1] == '!' || in_[pos_ + 1] == '?')) {
        if (!skip_markup()) return fail();
        continue;
      }
      if (pos_ + 1 < in_.size() && in_[pos_ + 1] == '/') return read_end_tag();
      return read_start_tag();
    }
    if (c == '&') {
      const auto end = in_.find_first_of(";<&", pos_ + 1);
      if (end == std::string_view::npos || in_[end] != ';') return fail();
      text_ = in_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      last_ = Event::Reference;
      return last_;
    }
    auto end = in_.find_first_of("<&", pos_);
    if (end == std::string_view::npos) end = in_.size();
    text_ = in_.substr(pos_, end - pos_);
    pos_ = end;
    last_ = Event::Text;
    return last_;
  }
  finished_ = true;
  last_ = Event::Eof;
  return last_;
}

}  // namespace xlsx::xml

namespace xlsx {

std::optional<char32_t> resolve_entity(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name.size() < 2 || name.front() != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  unsigned base = 10;
  if (digits.front() == 'x' || digits.front() == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int d = hex_digit(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    value = value * base + static_cast<unsigned>(d);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<std::string> replace_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, amp - pos));
    const auto semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    const auto c = resolve_entity(text.substr(amp + 1, semi - amp - 1));
    if (!c) return std::nullopt;
    engine_core::unicode::append(out, *c);
    pos = semi + 1;
  }
  return out;
}

std::optional<std::string> attr_raw(const xml::Tag& tag, std::string_view name) {
  xml::Attributes attributes(tag);
  while (const auto a = attributes.next()) {
    if (a->name == name) return engine_core::unicode::to_valid_utf8(a->raw);
  }
  return std::nullopt;
}

std::string attr_value(std::string_view raw) {
  // Most values are plain ASCII: nothing to mend and no reference to replace.
  if (std::all_of(raw.begin(), raw.end(), [](char c) { return c != '&' && static_cast<unsigned char>(c) < 0x80; }))
    return std::string(raw);
  std::string value = engine_core::unicode::to_valid_utf8(raw);
  if (value.find('&') == std::string::npos) return value;
  if (auto replaced = replace_references(value)) return std::move(*replaced);
  return value;
}

std::optional<std::string> attr(const xml::Tag& tag, std::string_view name) {
  xml::Attributes attributes(tag);
  while (const auto a = attributes.next()) {
    if (a->name == name) return attr_value(a->raw);
  }
  return std::nullopt;
}

}  // namespace xlsx
