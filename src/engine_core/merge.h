#pragma once
// Workbook settings that formulas see: the date system and how text lengths are counted.

#include <cstdint>

namespace engine_core::merge {

// How LEN and its kin count the characters of a text.
enum class TextCounting : std::uint8_t { Utf16Units = 0, Characters = 1 };

struct WorkbookSettings {
  bool date1904 = false;  // the workbook uses the 1904 date system
  TextCounting text_counting = TextCounting::Utf16Units;
  friend bool operator==(const WorkbookSettings&, const WorkbookSettings&) = default;
};

}  // namespace engine_core::merge
