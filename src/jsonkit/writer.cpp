#include "jsonkit/writer.h"

#include "engine_core/reference/unicode.h"
#include "jsonkit/number.h"

namespace jsonkit {
namespace {

constexpr std::size_t kFlushAt = 1 << 16;

}  // namespace

void append_escaped(std::string& out, std::string_view v) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

Writer::Writer(Sink& sink, Style style) : sink_(sink), style_(style) {}

Writer::~Writer() { flush(); }

void Writer::flush() {
  if (!buf_.empty()) sink_.write(buf_);
  buf_.clear();
}

void Writer::newline() {
  if (style_ != Style::indented) return;
  buf_ += '\n';
  buf_.append(2 * levels_.size(), ' ');
}

void Writer::before_value() {
  if (buf_.size() >= kFlushAt) flush();
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& top = levels_.back();
  if (top.members++ > 0) buf_ += ',';
  newline();
}

void Writer::key(std::string_view k) {
  before_value();
  if (engine_core::unicode::is_valid_utf8(k)) append_escaped(buf_, k);
  else append_escaped(buf_, engine_core::unicode::to_valid_utf8(k));
  buf_ += style_ == Style::indented ? ": " : ":";
  after_key_ = true;
}

void Writer::begin_object() {
  before_value();
  buf_ += '{';
  levels_.push_back({true, 0});
}

void Writer::begin_array() {
  before_value();
  buf_ += '[';
  levels_.push_back({false, 0});
}

void Writer::close(char c) {
  if (levels_.empty()) return;  // an unbalanced close writes nothing rather than bad text
  const bool had = levels_.back().members > 0;
  levels_.pop_back();
  if (had) newline();
  buf_ += c;
}

void Writer::end_object() { close('}'); }
void Writer::end_array() { close(']'); }

void Writer::null() {
  before_value();
  buf_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  buf_ += v ? "true" : "false";
}

void Writer::text(std::string_view v) {
  before_value();
  if (engine_core::unicode::is_valid_utf8(v)) append_escaped(buf_, v);
  else append_escaped(buf_, engine_core::unicode::to_valid_utf8(v));
}

void Writer::count(std::uint64_t v) {
  before_value();
  buf_ += std::to_string(v);
}

void Writer::number(double v) {
  before_value();
  append_number(buf_, v);
}

}  // namespace jsonkit
