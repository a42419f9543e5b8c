// Numbers read the lenient C way, whatever the locale: leading blanks, an optional sign, then as many
// characters as fit the number; what follows is ignored and a field without digits reads as 0. "." is
// the decimal point everywhere. Works on any text with operator[] (std::string_view, JoinedText).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace vk::matrix {

namespace lenient {

inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Significant digits kept before the rest only decides the rounding: more than any float's halfway
// point has, so the result is correctly rounded.
inline constexpr int kKeptDigits = 120;

// The float nearest to (negative ? -1 : 1) x digits x 10^exponent, where digits holds `count` decimal
// digits (the first one non-zero) and `count` is at most kKeptDigits + 1. Overflow gives infinity.
float FloatFromDigits(const char* digits, int count, int64_t exponent, bool negative);

}  // namespace lenient

// A decimal integer in [begin, end): the int32 limits stand for anything beyond them.
template <class Text>
int32_t ReadInteger(const Text& text, size_t begin, size_t end) {
  size_t i = begin;
  while (i < end && lenient::IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kBeyond = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < end && lenient::IsDigit(text[i]); ++i) {
    if (value < kBeyond) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// A decimal floating-point number in [begin, end), rounded to the nearest float: digits with an optional
// fraction and exponent ("e" or "E", optional sign), or "inf", "infinity", "nan" in any case. Values
// beyond the float range read as infinity, values below its smallest denormal as 0.
template <class Text>
float ReadFloat(const Text& text, size_t begin, size_t end) {
  using namespace lenient;
  size_t i = begin;
  while (i < end && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  auto word = [&](const char* w) {
    size_t k = 0;
    for (; w[k] != '\0'; ++k) {
      if (i + k >= end || Lower(text[i + k]) != w[k]) return false;
    }
    return true;
  };
  if (word("inf"))
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  if (word("nan")) return std::numeric_limits<float>::quiet_NaN();

  char digits[kKeptDigits + 1];
  int count = 0;
  int64_t exponent = 0;  // value = digits x 10^exponent
  bool any_digit = false, dropped_non_zero = false;
  auto take = [&](char c, bool fraction) {
    any_digit = true;
    if (count == 0 && c == '0') {
      if (fraction) --exponent;
      return;
    }
    if (count < kKeptDigits) {
      digits[count++] = c;
      if (fraction) --exponent;
    } else {
      if (!fraction) ++exponent;
      dropped_non_zero = dropped_non_zero || c != '0';
    }
  };
  for (; i < end && IsDigit(text[i]); ++i) take(text[i], false);
  if (i < end && text[i] == '.') {
    for (++i; i < end && IsDigit(text[i]); ++i) take(text[i], true);
  }
  if (!any_digit) return 0.0f;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    size_t k = i + 1;
    bool exponent_negative = false;
    if (k < end && (text[k] == '+' || text[k] == '-')) exponent_negative = text[k++] == '-';
    if (k < end && IsDigit(text[k])) {
      int64_t e = 0;
      for (; k < end && IsDigit(text[k]); ++k) {
        if (e < 1000000000) e = e * 10 + (text[k] - '0');
      }
      exponent += exponent_negative ? -e : e;
    }
  }
  if (count == 0) return negative ? -0.0f : 0.0f;
  if (dropped_non_zero) {  // a digit past the kept ones that rounds like the dropped tail
    digits[count++] = '1';
    --exponent;
  }
  return FloatFromDigits(digits, count, exponent, negative);
}

}  // namespace vk::matrix
