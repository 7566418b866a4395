#pragma once
// Cell values as stored in workbook files: the value of a constant cell, or the value Excel
// last computed for a formula cell.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace engine_core::value {

// The value kind a file reader gives with each stored value text.
enum class ValueKind : std::uint8_t { Number = 0, Text = 1, Bool = 2, Error = 3 };

// The value kind of an .xlsx cell's type attribute ("b", "e", "s", "str", "inlineStr";
// absent or anything else is a number).
std::uint8_t kind_of_type(std::optional<std::string_view> type);

class Scalar {
 public:
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  struct Number {
    double value = 0;
    friend bool operator==(const Number&, const Number&) = default;
  };
  struct Text {
    std::string value;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Bool {
    bool value = false;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  // An error held as its text ("#DIV/0!"); turned into a kind only where it is used.
  struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
  };
  using Variant = std::variant<Empty, Number, Text, Bool, Error>;
  enum class Kind : std::uint8_t { Empty, Number, Text, Bool, Error };

  Scalar() = default;
  Scalar(Variant v) : v_(std::move(v)) {}  // NOLINT: implicit on purpose
  static Scalar empty() { return Scalar(Empty{}); }
  static Scalar number(double v) { return Scalar(Number{v}); }
  static Scalar text(std::string v) { return Scalar(Text{std::move(v)}); }
  static Scalar boolean(bool v) { return Scalar(Bool{v}); }
  static Scalar error(std::string v) { return Scalar(Error{std::move(v)}); }

  // Builds a value from its stored text and value kind; never fails, never gives Empty.
  static Scalar from_file(std::string_view text, std::uint8_t kind);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const Variant& get() const { return v_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }
  bool is_empty() const { return kind() == Kind::Empty; }

  // Text form: numbers as the shortest round-trip decimal without exponent, TRUE/FALSE,
  // texts and error texts unchanged, nothing for Empty.
  std::string text() const;

  friend bool operator==(const Scalar&, const Scalar&) = default;

 private:
  Variant v_;
};

// The shortest decimal text that reads back to `v`, in positional notation (never an
// exponent); integral values have no decimal point; -0 writes as "-0".
std::string plain_number_text(double v);

// Days from 1 January 1970 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// The serial number of an ISO 8601 date, date and time, time of day or duration, as cells of
// type "d" store them ("2012-12-01", "2009-05-07T11:01:02.5", "11:01:02", "PT36H0M0.000S"),
// in the workbook's date system. The 1900 system keeps Excel's invented 29 February 1900, so
// dates from 1 March 1900 on count one day more than the calendar gives; 30 and 31 December
// 1899 are the serials 0 and 1, as Excel writes them. A zone ("Z", "+02:00") is ignored: worksheet dates have none.
// Nothing for any other text and for dates the date system cannot hold (before its first day, after 9999).
std::optional<double> iso_serial(std::string_view text, bool date1904);

// Reads a decimal floating-point number: optional sign, digits with an optional point,
// optional exponent; "inf", "infinity" and "nan" in any case. The whole text must be used.
std::optional<double> read_decimal(std::string_view text);

}  // namespace engine_core::value
