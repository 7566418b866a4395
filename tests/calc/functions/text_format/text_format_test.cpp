// The text-format family through the engine's registry: TEXT's format codes, FIXED and
// DOLLAR on the 15-digit view, BAHTTEXT, CONVERT with its closed table, the REGEX functions
// on PCRE2 with their limits, and the refusals that stand where an answer would be wrong.

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "calc/functions/text_format/format_code.h"
#include "calc/functions/text_format/regex.h"
#include "excel_support.h"
#include "family_support.h"
#include "functions/dynamic_array/dynamic_array_support.h"

namespace calc::testing {
namespace {

Workbook format_book() {
  Workbook wb = registry_book();
  wb.set("A1", Value::text("a1b22"));
  wb.set("A2", Value::text(std::string(20000, 'a')));
  wb.set("A3", Value::text(std::string(32767, 'a')));
  wb.set("A4", Value::text(std::string(32766, 'a') + "b"));
  wb.set("A5", Value::text(std::string(40, 'a') + "b"));
  return wb;
}

TEST(TextFormat, NumberCodes) {
  Workbook wb = format_book();
  const FormulaCase cases[] = {
      {"=TEXT(1234.567,\"#,##0.00\")", txt("1,234.57")},
      {"=TEXT(1234.567,\"0\")", txt("1235")},
      {"=TEXT(0.5,\"0\")", txt("1")},
      {"=TEXT(2.5,\"0\")", txt("3")},
      // Zero placeholders pad, # decimals are optional, the point stays.
      {"=TEXT(5,\"000\")", txt("005")},
      {"=TEXT(0.4,\"#.##\")", txt(".4")},
      {"=TEXT(5,\"#.##\")", txt("5.")},
      {"=TEXT(0.5,\"0.0?\")", txt("0.5 ")},
      {"=TEXT(1234,\"000-000\")", txt("001-234")},
      // Sign: one section writes a minus in front; a negative section writes its own text.
      {"=TEXT(-5,\"0\")", txt("-5")},
      {"=TEXT(-5,\"$0\")", txt("-$5")},
      {"=TEXT(-5,\"0;(0)\")", txt("(5)")},
      {"=TEXT(0,\"0;(0)\")", txt("0")},
      {"=TEXT(0,\"0;(0);\"\"zero\"\"\")", txt("zero")},
      {"=TEXT(-0.4,\"0\")", txt("0")},  // a number that shows as 0 shows no minus
      {"=TEXT(-5,\"[Red]0;[Blue](0)\")", txt("(5)")},
      {"=TEXT(5,\"0;\"\"a;b\"\"\")", txt("5")},
      {"=TEXT(-5,\"0;\"\"a;b\"\"\")", txt("a;b")},
      // Percent, grouping, scaling by thousands.
      {"=TEXT(0.256,\"0.0%\")", txt("25.6%")},
      {"=TEXT(12.5,\"#,##0%\")", txt("1,250%")},
      {"=TEXT(1234567,\"#,##0,\")", txt("1,235")},
      {"=TEXT(1234567,\"0.0,,\")", txt("1.2")},
      // Scientific with the exponent's sign and width.
      {"=TEXT(12345,\"0.00E+00\")", txt("1.23E+04")},
      {"=TEXT(-0.000123,\"0.00E+00\")", txt("-1.23E-04")},
      {"=TEXT(12345,\"0E+0\")", txt("1E+4")},
      {"=TEXT(0.000123,\"0.0E-0\")", txt("1.2E-4")},
      {"=TEXT(12345,\"00.00E+00\")", txt("12.35E+03")},
      {"=TEXT(12345,\"##0.0E+0\")", txt("12.3E+3")},
      {"=TEXT(9.999,\"0.00E+00\")", txt("1.00E+01")},
      {"=TEXT(0,\"0.00E+00\")", txt("0.00E+00")},
      // Literal text: quoted, escaped, a space for _x, currency tags.
      {"=TEXT(1234,\"$#,##0\")", txt("$1,234")},
      {"=TEXT(3,\"0 \"\"units\"\"\")", txt("3 units")},
      {"=TEXT(5,\"\\$0\")", txt("$5")},
      {"=TEXT(5,\"0_)\")", txt("5 ")},
      {"=TEXT(5,\"[$EUR-x] 0\")", txt("EUR 5")},
      {"=TEXT(1,\"Total\")", txt("Total")},
      {"=TEXT(1,\"\"\"abc\"\"\")", txt("abc")},
      {"=TEXT(1,\"\")", txt("")},
      // General: at most eleven characters, scientific beyond.
      {"=TEXT(5,\"General\")", txt("5")},
      {"=TEXT(-1.5,\"General\")", txt("-1.5")},
      {"=TEXT(1/3,\"General\")", txt("0.333333333")},
      {"=TEXT(123456789012,\"General\")", txt("1.23457E+11")},
      {"=TEXT(0.00001,\"General\")", txt("0.00001")},
      {"=TEXT(0.0000000025,\"General\")", txt("2.5E-09")},
      {"=TEXT(5,\"General \"\"kg\"\"\")", txt("5 kg")},
      // The 15-digit view rounded half away from zero.
      {"=TEXT(1.005,\"0.00\")", txt("1.01")},
      {"=TEXT(0.285,\"0.00\")", txt("0.29")},
      {"=TEXT(1/3,\"0.00000000000000000000\")", txt("0.33333333333333300000")},
      {"=TEXT(2^60,\"0\")", txt("1152921504606850000")},
      {"=TEXT(2^60,\"#,##0\")", txt("1,152,921,504,606,850,000")},
      // Values: a number text is a number; other texts pass through or fill the text section.
      {"=TEXT(\"12\",\"0.0\")", txt("12.0")},
      {"=TEXT(\"abc\",\"0\")", txt("abc")},
      {"=TEXT(\"abc\",\"@\")", txt("abc")},
      {"=TEXT(\"abc\",\"0;0;0;\"\"<\"\"@\"\">\"\"\")", txt("<abc>")},
      {"=TEXT(TRUE,\"0.0\")", txt("1.0")},
      {"=TEXT(Z9,\"0.0\")", txt("0.0")},
      {"=TEXT(NA(),\"0\")", err(ErrorValue::Na)},
      {"=TEXT(1,NA())", err(ErrorValue::Na)},
      // Past the text limit: #VALUE!, decided before the text is built.
      {"=TEXT(A2,\"@@\")", err(ErrorValue::Value)},
      {"=TEXT(A2,\"@\")", Value::text(std::string(20000, 'a'))},
      {"=TEXT(A2,\"\"\"@\"\"@\")", Value::text("@" + std::string(20000, 'a'))},
  };
  expect_cases(wb, cases);
}

TEST(TextFormat, DateAndTimeCodes) {
  Workbook wb = format_book();
  const FormulaCase cases[] = {
      {"=TEXT(45000,\"yyyy-mm-dd\")", txt("2023-03-15")},
      {"=TEXT(45000,\"d mmmm yyyy\")", txt("15 March 2023")},
      {"=TEXT(45000,\"mmm yy\")", txt("Mar 23")},
      {"=TEXT(45000,\"dd/mm/yyyy\")", txt("15/03/2023")},
      {"=TEXT(45000,\"DD/MM/YYYY\")", txt("15/03/2023")},
      {"=TEXT(45000,\"dddd, mmmmm\")", txt("Wednesday, M")},
      {"=TEXT(45000,\"ddd\")", txt("Wed")},
      {"=TEXT(0,\"yyyy-mm-dd\")", txt("1900-01-00")},
      {"=TEXT(60,\"d mmmm\")", txt("29 February")},
      {"=TEXT(61,\"yyyy-mm-dd\")", txt("1900-03-01")},
      {"=TEXT(45000.99,\"dd\")", txt("15")},
      {"=TEXT(2958465,\"yyyy-mm-dd\")", txt("9999-12-31")},
      {"=TEXT(0.5,\"hh:mm\")", txt("12:00")},
      {"=TEXT(45000.75,\"h:mm AM/PM\")", txt("6:00 PM")},
      {"=TEXT(0.25,\"h:mm a/p\")", txt("6:00 a")},
      {"=TEXT(0,\"h AM/PM\")", txt("12 AM")},
      {"=TEXT(1.5,\"[h]:mm\")", txt("36:00")},
      {"=TEXT(1/24/60*90.5,\"[mm]:ss\")", txt("90:30")},
      {"=TEXT(45000+1/86400*3.25,\"hh:mm:ss.00\")", txt("00:00:03.25")},
      {"=TEXT(45000+1/86400*3.5,\"hh:mm:ss\")", txt("00:00:04")},
      {"=TEXT(45000.9999999,\"yyyy-mm-dd hh:mm:ss\")", txt("2023-03-16 00:00:00")},
      {"=TEXT(\"2023-03-15\",\"d mmm\")", txt("15 Mar")},
  };
  expect_cases(wb, cases);
  const FormulaCase in_1904[] = {
      {"=TEXT(0,\"yyyy-mm-dd\")", txt("1904-01-01")},
      {"=TEXT(0,\"dddd\")", txt("Friday")},
  };
  expect_cases_in(wb, in_1904, true);
}

// Fractions by the nearest fraction within the placeholders' digits, a fill character once,
// sections chosen by conditions, elapsed times with their sign, and the dates the sheet
// cannot show.
TEST(TextFormat, FractionsFillConditionsAndElapsedTimes) {
  Workbook wb = format_book();
  const FormulaCase cases[] = {
      {"=TEXT(1.25,\"# ?/?\")", txt("1 1/4")},
      {"=TEXT(0.25,\"# ?/?\")", txt(" 1/4")},
      {"=TEXT(-0.25,\"# ?/?\")", txt("- 1/4")},
      {"=TEXT(2,\"# ?/?\")", txt("2    ")},
      {"=TEXT(0.99,\"# ?/?\")", txt("1    ")},
      {"=TEXT(0.333,\"?/?\")", txt("1/3")},
      {"=TEXT(1.5,\"?/?\")", txt("3/2")},
      {"=TEXT(0.05,\"?/?\")", txt("0/1")},
      {"=TEXT(3.14159,\"# ??\?/???\")", txt("3  16/113")},
      {"=TEXT(3.14159,\"?/???\")", txt("355/113")},
      {"=TEXT(3.14159,\"# ?\?/16\")", txt("3  2/16")},
      {"=TEXT(0.5,\"# ?\?/??\")", txt("  1/2 ")},
      {"=TEXT(1.3,\"0/4\")", txt("5/4")},
      {"=TEXT(2,\"# #/#\")", txt("2")},
      {"=TEXT(2,\"# 0/0\")", txt("2 0/1")},
      {"=TEXT(1234.5,\"#,### ?/?\")", txt("1,234 1/2")},
      {"=TEXT(1.5,\"# ?/2 \"\"in\"\"\")", txt("1 1/2 in")},
      // A fraction far below the smallest the placeholders show: its reciprocal, beyond any
      // integer, ends the search (a fuzzing finding).
      {"=TEXT(1E-135,\"?/???\")", txt("0/1  ")},
      {"=TEXT(1E-135,\"# ?/???\")", txt("0      ")},
      // A fill stands once in a formula's text.
      {"=TEXT(5,\"*-0\")", txt("-5")},
      {"=TEXT(5,\"**0\")", txt("*5")},
      {"=TEXT(1234.5,\"_($* #,##0.00_)\")", txt(" $ 1,234.50 ")},
      // Conditions: a section a condition chooses writes a minus sign unless only negatives
      // meet its condition; what the first condition leaves to the second section writes one
      // after [=n], [>n] or [>=n] with n not negative; the third section writes one.
      {"=TEXT(150,\"[>100]0;0.00\")", txt("150")},
      {"=TEXT(50,\"[>100]0;0.00\")", txt("50.00")},
      {"=TEXT(-50,\"[>100]0;0.00\")", txt("-50.00")},
      {"=TEXT(-5,\"[<-6]\\A0;\\B0\")", txt("B5")},
      {"=TEXT(-5,\"[<>-5]\\A0;\\B0\")", txt("B5")},
      {"=TEXT(-5,\"[=-6]\\A0;\\B0\")", txt("-B5")},
      {"=TEXT(-5,\"[<-4]\\A0;\\B0\")", txt("A5")},
      {"=TEXT(-5,\"[>-6]\\A0;\\B0\")", txt("-A5")},
      {"=TEXT(-6.3,\"[>=100]\"\"A\"\"0;[<=0]\"\"B\"\"0\")", txt("-B6")},
      {"=TEXT(-6.3,\"[>6]\"\"A\"\"0;[<-6]\"\"B\"\"0\")", txt("B6")},
      // A condition on the second section alone: the first takes the positives.
      {"=TEXT(10,\"\"\"A-\"\"0;[<0.5]\"\"B-\"\"0;\"\"C-\"\"0\")", txt("A-10")},
      {"=TEXT(-10,\"\"\"A-\"\"0;[<0.5]\"\"B-\"\"0;\"\"C-\"\"0\")", txt("-B-10")},
      {"=TEXT(-10,\"\"\"A-\"\"0;[<0]\"\"B-\"\"0;\"\"C-\"\"0\")", txt("B-10")},
      {"=TEXT(0,\"\"\"A-\"\"0;[=0]\"\"B-\"\"0;\"\"C-\"\"0\")", txt("B-0")},
      {"=TEXT(-1,\"\"\"A-\"\"0;[=-10]\"\"B-\"\"0;\"\"C-\"\"0\")", txt("-C-1")},
      // One section: a number outside its condition is written in General, with the minus
      // sign the second section's rule gives.
      {"=TEXT(15,\"[<10]#\")", txt("15")},
      {"=TEXT(5,\"[<10]#\")", txt("5")},
      {"=TEXT(15,\"[<10]0.0\")", txt("15")},
      {"=TEXT(6.3,\"[<=0]\"\"B\"\"0\")", txt("6.3")},
      {"=TEXT(-6.3,\"[<=0]\"\"B\"\"0\")", txt("-B6")},
      {"=TEXT(-6.3,\"[=6.3]\"\"B\"\"0\")", txt("-6.3")},
      {"=TEXT(-5,\"[<-6]\\A0\")", txt("5")},
      {"=TEXT(-5,\"[<>-5]\\A0\")", txt("5")},
      {"=TEXT(-5,\"[>2]\\A0\")", txt("-5")},
      {"=TEXT(-5,\"[<-4]\\A0\")", txt("A5")},
      {"=TEXT(-150,\"[>100]0;[<-100]0.0;0.00\")", txt("150.0")},
      {"=TEXT(-50,\"[>100]0;[<-100]0.0;0.00\")", txt("-50.00")},
      {"=TEXT(-5,\"[<0]0;0.00\")", txt("5")},
      {"=TEXT(5,\"[Red][=5]\"\"five\"\";0\")", txt("five")},
      {"=TEXT(1500000,\"[>=1000000]0.0,,\"\"M\"\";[>=1000]0.0,\"\"K\"\";0\")", txt("1.5M")},
      {"=TEXT(-5000,\"[>=1000000]0.0,,\"\"M\"\";[>=1000]0.0,\"\"K\"\";0\")", txt("-5000")},
      // Elapsed times keep their sign; dates and times of day before the first day or after
      // 9999 have no text.
      {"=TEXT(-0.5,\"[h]:mm\")", txt("-12:00")},
      {"=TEXT(-0.5,\"[m]:s\")", txt("-720:0")},
      {"=TEXT(-1.5,\"[h]:mm:ss\")", txt("-36:00:00")},
      {"=TEXT(-0.25,\"[h]:mm;(h:mm)\")", txt("(6:00)")},
      {"=TEXT(3000000,\"[h]\")", txt("72000000")},
      {"=TEXT(-0.5,\"hh:mm\")", err(ErrorValue::Value)},
      {"=TEXT(-1,\"yyyy\")", err(ErrorValue::Value)},
      {"=TEXT(2958466,\"yyyy\")", err(ErrorValue::Value)},
      {"=TEXT(3000000.5,\"hh:mm\")", err(ErrorValue::Value)},
      {"=TEXT(45000,\"yyyy-mm-dd@\")", txt("2023-03-15@")},
      // Fractions of a second stand after a point and 0s, whatever code precedes them, each run
      // cut from the moment rounded to the longest; any other digit placeholder among date codes,
      // in any section, is a code Excel cannot use.
      {"=TEXT(0.70707,\"hh.000\")", txt("16.848")},
      {"=TEXT(0.70707,\"ss.00 .000\")", txt("10.84 .848")},
      {"=TEXT(0.70707,\"ss.0 .00\")", txt("10.8 .85")},
      {"=TEXT(45000,\"mm###\")", err(ErrorValue::Value)},
      {"=TEXT(45000,\"dd00\")", err(ErrorValue::Value)},
      {"=TEXT(45000,\"yy#\")", err(ErrorValue::Value)},
      {"=TEXT(45000,\"d ?\")", err(ErrorValue::Value)},
      {"=TEXT(5,\"yyyy 0\")", err(ErrorValue::Value)},
      {"=TEXT(0.70707,\"ss.0#\")", err(ErrorValue::Value)},
      {"=TEXT(0.70707,\"ss.0000\")", err(ErrorValue::Value)},
      {"=TEXT(0.70707,\"mm%\")", err(ErrorValue::Value)},
      {"=TEXT(5,\"0;yyyy 0\")", err(ErrorValue::Value)},
      {"=TEXT(5,\"0;AM/PM 0\")", err(ErrorValue::Value)},
      {"=TEXT(\"abc\",\"0;mm###;0;@\")", err(ErrorValue::Value)},
  };
  expect_cases(wb, cases);
}

TEST(TextFormat, CodesOutsideTheLanguageAreRefused) {
  Workbook wb = format_book();
  expect_refusal(wb, "=TEXT(50,\"[>100]0;[<-100]0\")",
                 "TEXT format code \"[>100]0;[<-100]0\": a number outside both sections' conditions is not supported");
  expect_refusal(wb, "=TEXT(5,\"[>1x]0;0\")", "TEXT format code \"[>1x]0;0\": the condition [>1x] is not supported");
  expect_refusal(wb, "=TEXT(5,\"[DBNum1]0\")", "TEXT format code \"[DBNum1]0\": [DBNum1] is not supported");
}

// The reason shows at most 60 bytes of the code and never half a character: a code that fits
// is shown whole, its last character included, and one cut short ends at a whole character
// and says so.
TEST(TextFormat, RefusedCodesShowWholeCharacters) {
  Workbook wb = format_book();
  const std::string e_acute = "\xC3\xA9";
  const std::string zeros(58, '0');
  const std::pair<std::string, std::string> cases[] = {
      {"[" + e_acute, "[" + e_acute},
      {"[" + std::string(57, '0') + e_acute, "[" + std::string(57, '0') + e_acute},  // 60 bytes
      {"[" + zeros + e_acute, "[" + zeros + "…"},                                    // é at bytes 60 and 61
      {"[" + zeros + "0" + e_acute, "[" + zeros + "0…"},
  };
  for (const auto& [code, shown] : cases)
    expect_refusal(wb, "=TEXT(5,\"" + code + "\")",
                   "TEXT format code \"" + shown + "\": an unclosed [ is not supported");
}

// The formatter never meets a number the sheet cannot hold, but given one (a fuzzing finding:
// NaN under a fraction code reached an integer conversion) it answers no text.
TEST(TextFormat, NumbersNotFiniteHaveNoText) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const double x : {std::nan(""), -std::nan(""), inf, -inf}) {
    for (const char* code : {"# ?/???", "0/#", "0.00", "yyyy-mm-dd", "General", "0.0E+00"}) {
      const auto got = text_format::format_number(code, false, x);
      ASSERT_TRUE(got) << code;
      EXPECT_FALSE(got->has_value()) << code << " " << x;
    }
  }
}

// A fraction's digits are exact or its code is refused: a fixed denominator is read whole, up
// to nine digits, and a numerator has at most 15 (fuzzing findings: a number near 1e11 times
// the first nine digits of a 19-digit denominator overflowed a 64-bit integer, and a tenth
// digit stood as text after a numerator found for nine). Percent signs that scale a number
// past the largest double are refused too, not shown as 0.
TEST(TextFormat, FractionDigitsAreExactOrRefused) {
  Workbook wb = format_book();
  const FormulaCase shown[] = {
      {"=TEXT(0.5,\"0/999999999\")", txt("500000000/999999999")},
      {"=TEXT(1.25,\"# ?/100000000\")", txt("1 25000000/100000000")},
      {"=TEXT(99999999999,\"0/9999\")", txt("999899999990001/9999")},
      {"=TEXT(1E+300,\"0%%%%\")", Value::text("1" + std::string(308, '0') + "%%%%")},
  };
  expect_cases(wb, shown);
  // part × denominator is 708848938306857.49997…, which a double rounds to ….5 and then up.
  const auto exact = text_format::format_number("0/777777777", false, 0x1.bd0226a24p+19);
  ASSERT_TRUE(exact && *exact);
  EXPECT_EQ(**exact, "708848938306857/777777777");
  const std::pair<const char*, std::string_view> refused[] = {
      {"=TEXT(-64424509440,\"0/5555555555555554555=\")", "a fixed denominator of more than nine digits"},
      {"=TEXT(-34362890240.11089,\"0/51555555554=\")", "a fixed denominator of more than nine digits"},
      {"=TEXT(0.5,\"0/1234567890\")", "a fixed denominator of more than nine digits"},
      {"=TEXT(0.5,\"?/1000000000\")", "a fixed denominator of more than nine digits"},
      {"=TEXT(1E+10,\"0/999999999\")", "a numerator of more than 15 digits"},
      {"=TEXT(99999999999,\"0/99999\")", "a numerator of more than 15 digits"},
      {"=TEXT(9876543210.987654,\"?/???????\")", "a numerator of more than 15 digits"},
      {"=TEXT(1E+300,\"0%%%%%\")", "a percentage past the largest number"},
  };
  for (const auto& [formula, what] : refused) {
    const auto got = wb.value(formula, "Z100");
    if (got) {
      ADD_FAILURE() << formula << " gave " << ::testing::PrintToString(*got);
      continue;
    }
    EXPECT_TRUE(got.error().reason.ends_with(std::string(what) + " is not supported")) << formula << ": " << got.error().reason;
  }
}

TEST(TextFormat, FixedAndDollar) {
  Workbook wb = format_book();
  const FormulaCase cases[] = {
      {"=FIXED(1234.567)", txt("1,234.57")},
      {"=FIXED(1234.567,1,TRUE)", txt("1234.6")},
      {"=FIXED(1234.5,-2)", txt("1,200")},
      {"=FIXED(1234.567,0)", txt("1,235")},
      {"=FIXED(-0.4,0)", txt("-0")},
      {"=FIXED(0.125,2)", txt("0.13")},
      {"=FIXED(1234.5,2,\"TRUE\")", txt("1,234.50")},
      {"=FIXED(1,2,NA())", txt("1.00")},
      {"=FIXED(-0.001,2)", txt("-0.00")},
      // Rounded on the 15-digit view, zeros past the fifteenth digit.
      {"=FIXED(1.005,2)", txt("1.01")},
      {"=FIXED(2^60,0)", txt("1,152,921,504,606,850,000")},
      {"=FIXED(1E+300,2,TRUE)", Value::text("1" + std::string(300, '0') + ".00")},
      {"=FIXED(\"x\")", err(ErrorValue::Value, value::kWrongKind)},
      {"=FIXED(NA())", err(ErrorValue::Na)},
      {"=DOLLAR(-0.001)", txt("($0.00)")},
      {"=DOLLAR(1234)", txt("$1,234.00")},
      {"=DOLLAR(-1234.5)", txt("($1,234.50)")},
      {"=DOLLAR(1234.567,1)", txt("$1,234.6")},
  };
  expect_cases(wb, cases);
}

TEST(TextFormat, BahtText) {
  Workbook wb = format_book();
  const FormulaCase cases[] = {
      {"=BAHTTEXT(0)", txt("ศูนย์บาทถ้วน")},
      {"=BAHTTEXT(21)", txt("ยี่สิบเอ็ดบาทถ้วน")},
      {"=BAHTTEXT(11)", txt("สิบเอ็ดบาทถ้วน")},
      {"=BAHTTEXT(1)", txt("หนึ่งบาทถ้วน")},
      {"=BAHTTEXT(0.5)", txt("ศูนย์บาทห้าสิบสตางค์")},
      {"=BAHTTEXT(-1)", txt("ลบหนึ่งบาทถ้วน")},
      {"=BAHTTEXT(1000000)", txt("หนึ่งล้านบาทถ้วน")},
      {"=BAHTTEXT(1000001)", txt("หนึ่งล้านหนึ่งบาทถ้วน")},
      // No satang read off the binary error of a large amount; halves round away from zero.
      {"=BAHTTEXT(999999999999999)",
       txt("เก้าร้อยเก้าสิบเก้าล้านเก้าแสนเก้าหมื่นเก้าพันเก้าร้อยเก้าสิบเก้าล้านเก้าแสนเก้าหมื่นเก้าพันเก้าร้อยเก้าสิบเก้าบาทถ้วน")},
      {"=BAHTTEXT(1.005)", txt("หนึ่งบาทหนึ่งสตางค์")},
      {"=BAHTTEXT(0.995)", txt("หนึ่งบาทถ้วน")},
      {"=BAHTTEXT(1E+15)", err(ErrorValue::Value)},
  };
  expect_cases(wb, cases);
}

TEST(TextFormat, Convert) {
  Workbook wb = format_book();
  const FormulaCase cases[] = {
      {"=CONVERT(1,\"mi\",\"km\")", num(1.609344)},
      {"=CONVERT(1,\"in\",\"ft\")", num(0.08333333333333333)},
      {"=CONVERT(1,\"day\",\"hr\")", num(24)},
      {"=CONVERT(1,\"gal\",\"L\")", num(3.785411784)},
      {"=CONVERT(1,\"kg\",\"lbm\")", num(2.2046226218487757)},
      {"=CONVERT(100,\"C\",\"F\")", num(211.99999999999994)},
      {"=CONVERT(32,\"F\",\"C\")", num(5.684341886080802e-14)},
      {"=CONVERT(0,\"C\",\"K\")", num(273.15)},
      // Names equal but for case are the number itself unless both are units.
      {"=CONVERT(5,\"m\",\"M\")", num(5)},
      {"=CONVERT(5,\"xyz\",\"XYZ\")", num(5)},
      {"=ROUND(CONVERT(100,\"Pica\",\"pica\"),6)", num(8.333333)},
      {"=CONVERT(5,\"C\",\"c\")", err(ErrorValue::Na)},
      {"=CONVERT(5,\"m\",\"kg\")", err(ErrorValue::Na)},
      {"=CONVERT(5,\"c\",\"F\")", err(ErrorValue::Na)},
      {"=CONVERT(5,\"kJ\",\"m\")", err(ErrorValue::Na)},
      {"=CONVERT(5,\"xyz\",\"m\")", err(ErrorValue::Na)},
      // Prefixes: decimal on metric units, squared and cubed with them; binary on bit and byte.
      {"=CONVERT(1,\"kJ\",\"J\")", num(1000)},
      {"=CONVERT(1,\"m\",\"dm\")", num(10)},
      {"=CONVERT(250,\"mL\",\"L\")", num(0.25)},
      {"=CONVERT(1,\"km^2\",\"m2\")", num(1e6)},
      {"=CONVERT(1,\"kibyte\",\"byte\")", num(1024)},
      {"=CONVERT(1,\"kmi\",\"mi\")", err(ErrorValue::Na)},
      {"=CONVERT(1,\"kim\",\"m\")", err(ErrorValue::Na)},
      {"=IFERROR(CONVERT(1,\"W\",\"kW\"),0)", num(0.001)},
      {"=CONVERT(1E+308,\"km\",\"mm\")", err(ErrorValue::Num, value::kNotFinite)},
      {"=CONVERT(\"x\",\"m\",\"km\")", err(ErrorValue::Value, value::kWrongKind)},
      {"=CONVERT(NA(),\"m\",NA())", err(ErrorValue::Na)},
  };
  expect_cases(wb, cases);
}

// The table of tools/convert_reference.py: every unit name against its kind's base unit, every
// prefix, and conversions between units, each against the exact value of the units' definitions.
TEST(TextFormat, ConvertAgreesWithUnitDefinitions) {
  Workbook wb = registry_book();
  for (const auto& row : table("convert_reference.tsv")) {
    ASSERT_GE(row.size(), 2u);
    const auto& l = wb.lower(row[0]);
    const auto got = eval::eval_formula_shaped(l.root, wb.ctx("Z100"), false);
    ASSERT_TRUE(got) << row[0] << " refused: " << got.error().reason;
    if (row[1] == "#N/A") {
      ASSERT_NE(got->as<value::ExcelError>(), nullptr) << row[0];
      EXPECT_EQ(got->as<value::ExcelError>()->kind, ErrorValue::Na) << row[0];
      continue;
    }
    ASSERT_NE(got->as<double>(), nullptr) << row[0];
    const double want = std::stod(row[1]);
    EXPECT_NEAR(*got->as<double>(), want, 1e-15 * std::fabs(want)) << row[0];
  }
}

TEST(TextFormat, RegularExpressions) {
  Workbook wb = format_book();
  const FormulaCase cases[] = {
      {"=REGEXTEST(\"abc\",\"B\",1)", Value::logical(true)},
      {"=REGEXTEST(\"abc\",\"B\",0)", Value::logical(false)},
      {"=REGEXTEST(\"abc\",\"B\",2)", Value::logical(false)},
      {"=REGEXTEST(\"abc\",\"(\")", err(ErrorValue::Value)},
      {"=REGEXEXTRACT(A1,\"\\d+\")", txt("1")},
      {"=REGEXEXTRACT(A1,\"B\\d+\",0,1)", txt("b22")},
      {"=REGEXEXTRACT(A1,\"z\")", err(ErrorValue::Na)},
      {"=REGEXEXTRACT(A1,\"\\d\",3)", err(ErrorValue::Value)},
      {"=REGEXREPLACE(A1,\"\\d+\",\"#\")", txt("a#b#")},
      {"=REGEXREPLACE(A1,\"\\d+\",\"#\",2)", txt("a1b#")},
      {"=REGEXREPLACE(A1,\"\\d+\",\"#\",-2)", txt("a#b22")},
      {"=REGEXREPLACE(A1,\"\\d+\",\"#\",3)", txt("a1b22")},
      {"=REGEXREPLACE(A1,\"\\d+\",\"#\",-3)", txt("a1b22")},
      {"=REGEXREPLACE(A1,\"(\\d+)\",\"<$1>\",2)", txt("a1b<22>")},
      {"=REGEXREPLACE(A1,\"(\",NA())", err(ErrorValue::Value)},
      {"=REGEXREPLACE(A1,\"\\d\",NA())", err(ErrorValue::Na)},
      // The k-th match replaced where it stands: lookarounds, anchors and \b see the text.
      {"=REGEXREPLACE(\"a1a2\",\"(?<=a)\\d\",\"#\",1)", txt("a#a2")},
      {"=REGEXREPLACE(\"a1a2\",\"(?<=a)\\d\",\"#\",2)", txt("a1a#")},
      {"=REGEXREPLACE(\"ab ab\",\"\\bab$\",\"X\",1)", txt("ab X")},
      {"=REGEXREPLACE(\"xx\",\"\",\"-\")", txt("-x-x-")},
      {"=REGEXREPLACE(\"xx\",\"\",\"-\",2)", txt("x-x")},
      {"=REGEXREPLACE(\"été\",\"t\",\"T\")", txt("éTé")},
      // Results past the text limit.
      {"=REGEXREPLACE(A2,\"a\",\"aa\")", err(ErrorValue::Value)},
      // Patterns that backtrack exponentially end within the engine's limits: with an answer
      // when PCRE2 sees early that no match can exist, else with #VALUE!.
      {"=REGEXTEST(A3,\"(a+)+$\")", Value::logical(true)},
      {"=REGEXTEST(A4,\"(a+)+b\")", Value::logical(true)},
      {"=REGEXTEST(A4,\"(a+)+$\")", err(ErrorValue::Value)},
      {"=REGEXTEST(A3,\"(a|aa)*c\")", Value::logical(false)},
      {"=REGEXTEST(A3,\"(.*)*x\")", Value::logical(false)},
      {"=REGEXREPLACE(A5,\"(a*)*$\",\"x\")", err(ErrorValue::Value)},
      {"=ASC(\"ＡＢＣ\")", txt("ＡＢＣ")},
      {"=DBCS(NA())", err(ErrorValue::Na)},
      {"=PHONETIC(A1)", err(ErrorValue::Na)},
  };
  expect_cases(wb, cases);
}

// Return mode 1 gives every match as a column, mode 2 the first match's groups as a row; over
// arrays of texts each element keeps its first.
TEST(TextFormat, RegexExtractReturnModes) {
  Workbook wb = format_book();
  const ArrayCase cases[] = {
      {"=REGEXEXTRACT(\"10 apples, 12 oranges\",\"[0-9]+\",1)", column({txt("10"), txt("12")})},
      {"=REGEXEXTRACT(A1,\"\\d+\",1)", column({txt("1"), txt("22")})},
      {"=REGEXEXTRACT(\"O my Luve red rose\",\"O my (\\w+) red (\\w+)\",2)", row({txt("Luve"), txt("rose")})},
      {"=REGEXEXTRACT(\"ab\",\"(a)(x)?(b)\",2)", row({txt("a"), txt(""), txt("b")})},
      {"=REGEXEXTRACT(\"aAa\",\"A\",1,1)", column({txt("a"), txt("A"), txt("a")})},
      {"=REGEXEXTRACT(\"aAa\",\"A\",1,0)", column({txt("A")})},
      {"=REGEXEXTRACT(\"abc\",\"\\d\",1)", single(kNa)},
      {"=REGEXEXTRACT(\"abc\",\"(\\d)\",2)", single(kNa)},
      {"=REGEXEXTRACT(\"abc\",\"(\",1)", single(kValue)},
      {"=REGEXEXTRACT(\"abc\",\"b\",3)", single(kValue)},
      {"=REGEXEXTRACT(A1,\"\\d+\")", single(txt("1"))},
      {"=REGEXEXTRACT({\"a1b2\";\"c3\"},\"\\d\",1)", column({txt("1"), txt("3")})},
      {"=REGEXEXTRACT({\"a1\",\"b\"},\"\\d\")", row({txt("1"), kNa})},
      {"=ROWS(REGEXEXTRACT(\"a1b2c3\",\"\\d\",1))", column({num(3)})},
      {"=INDEX(REGEXEXTRACT(\"a1b2c3\",\"\\d\",1),2)", column({txt("2")})},
      {"=REGEXEXTRACT(NA(),\"a\",1)", single(kNa)},
  };
  expect_arrays(wb, cases);
  expect_array_refusal(wb, "=REGEXEXTRACT(\"abc\",\"b\",2)",
                       "REGEXEXTRACT return mode 2 of a pattern without capturing groups is not supported");
}

TEST(TextFormat, RegexCacheIsBoundedAndReused) {
  for (int i = 0; i < 40; ++i) (void)text_format::regex::test("x" + std::to_string(i), false, "x1");
  EXPECT_LE(text_format::regex::cached_patterns(), 16u);
  (void)text_format::regex::replace("(\\d+)", false, "a1b22", "<$1>", 2, 100);
  const std::size_t before = text_format::regex::engine_allocations();
  for (int i = 0; i < 3; ++i) {
    const auto r = text_format::regex::replace("(\\d+)", false, "a1b22", "<$1>", 2, 100);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "a1b<22>");
  }
  EXPECT_EQ(text_format::regex::engine_allocations(), before);
}

// The table of tools/text_format_reference.py: every row without a stated difference agrees
// with LibreOffice, a row noted "as Gnumeric: " with Gnumeric, and CONVERT with the exact value
// of its table to a few units in the last place.
TEST(TextFormat, AgreesWithReferences) {
  Workbook wb = registry_book();
  for (auto row : table("text_format_reference.tsv")) {
    ASSERT_GE(row.size(), 2u);
    if (row.size() > 5 && row[5].starts_with("as Gnumeric: ")) {
      row[1] = row[2];
    } else if (row.size() > 5 && !row[5].empty()) {
      continue;
    }
    // Rows marked 1904: are evaluated in a workbook of the 1904 date system.
    const bool date1904 = row[0].rfind("1904:", 0) == 0;
    const std::string formula = date1904 ? row[0].substr(5) : row[0];
    const auto& l = wb.lower(formula);
    sheet::Ctx ctx = wb.ctx("Z100");
    ctx.date1904 = date1904;
    const auto got = eval::eval_formula_shaped(l.root, ctx, l.root.has(lowered::kBuildsArray));
    ASSERT_TRUE(got) << row[0] << " refused: " << got.error().reason;
    if (row.size() > 3 && !row[3].empty()) {
      const double want = std::stod(row[3]);
      ASSERT_NE(got->as<double>(), nullptr) << row[0];
      EXPECT_NEAR(*got->as<double>(), want, 4e-16 * std::fabs(want)) << row[0];
    } else if (const auto* x = got->as<double>()) {
      EXPECT_EQ(*x, std::stod(row[1])) << row[0];
    } else if (const auto* e = got->as<value::ExcelError>()) {
      EXPECT_EQ(e->text(), row[1]) << row[0];
    } else {
      ASSERT_NE(got->as<value::Text>(), nullptr) << row[0];
      EXPECT_EQ(got->as<value::Text>()->str(), row[1]) << row[0];
    }
  }
}

// The decimal prefixes go on the units Excel lets take them, the mile per hour and the
// imperial pint among them but not the US pint, the imperial gallon or the mile; the electron
// volt and the atomic mass unit are Excel's constants. Excel's stored answers.
TEST(TextFormat, ConvertPrefixesAndConstantsAgainstExcel) {
  const ExcelCase cases[] = {
      {"=CONVERT(0.004,\"Mmph\",\"m/s\")", 1788.16},
      {"=CONVERT(0.0002,\"Muk_pt\",\"m3\")", 0.11365225000000002},
      {"=CONVERT(1,\"kuk_pt\",\"uk_pt\")", 1000},
      {"=CONVERT(0.0002,\"Mus_pt\",\"m3\")", 0, "#N/A"},
      {"=CONVERT(1,\"kuk_gal\",\"l\")", 0, "#N/A"},
      {"=CONVERT(1,\"kmi\",\"m\")", 0, "#N/A"},
      {"=CONVERT(1,\"eV\",\"J\")*1E19", 1.602176487},
      {"=CONVERT(0.005,\"MeV\",\"J\")*1E16", 8.0108824350000001},
      {"=CONVERT(1,\"u\",\"g\")*1E24", 1.660538782},
      {"=CONVERT(0.05,\"Mu\",\"g\")*1E20", 8.3026939099999998},
  };
  expect_excel({}, cases);
}

}  // namespace
}  // namespace calc::testing
