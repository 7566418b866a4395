#pragma once
// A streaming JSON writer: compact (no whitespace at all) or indented (two spaces a level,
// "key": value, empty containers as [] and {}). Keys come out in the order they are given.
// Texts are escaped and made valid UTF-8; nothing here throws on odd input.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jsonkit {

// Where the text goes. The writer hands it over in pieces of bounded size.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::string_view text) = 0;
};

// Collects the whole text in a string.
class StringSink : public Sink {
 public:
  void write(std::string_view text) override { text_ += text; }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

enum class Style { compact, indented };

// `v` as a quoted JSON string with the standard escapes, appended to `out` (the bytes are
// taken as they are: callers holding untrusted text make it valid UTF-8 first).
void append_escaped(std::string& out, std::string_view v);

class Writer {
 public:
  Writer(Sink& sink, Style style);
  ~Writer();  // flushes
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the current object.
  void key(std::string_view k);

  void null();
  void boolean(bool v);
  void text(std::string_view v);
  void count(std::uint64_t v);  // counts and indexes, as JSON integers
  void number(double v);        // shortest form, null when not finite

  // Shorthands for one member.
  template <class T>
  void field(std::string_view k, const T& v) {
    key(k);
    value(v);
  }
  void value(std::string_view v) { text(v); }
  void value(const std::string& v) { text(v); }
  void value(const char* v) { text(v); }
  void value(bool v) { boolean(v); }
  void value(double v) { number(v); }
  void value(std::uint64_t v) { count(v); }
  void value(unsigned v) { count(v); }
  // An absent value is written as null.
  void value(const std::optional<std::string>& v) {
    if (v) text(*v);
    else null();
  }
  void value(const std::optional<double>& v) { number(v ? *v : std::numeric_limits<double>::quiet_NaN()); }

  void flush();

 private:
  void before_value();
  void newline();
  void close(char c);

  struct Level {
    bool object;
    std::size_t members;
  };
  Sink& sink_;
  Style style_;
  std::string buf_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// The whole text of one record written by `write(Writer&)`.
template <class F>
std::string to_text(F&& write, Style style = Style::compact) {
  StringSink sink;
  {
    Writer w(sink, style);
    write(w);
  }
  return std::move(sink.text());
}

}  // namespace jsonkit
