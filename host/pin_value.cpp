/*
 * Turns patch JSON and default texts into a PinValue, and moves a PinValue into and out of a
 * module's variable, with the pin's datatype choosing the rule each time. ValueFromJson is strict
 * and throws HostError with a reason, while DefaultValue falls back to zero or the first enum item
 * when the text cannot be read. Both lead enums through EnumRange and EnumItems, which parse the
 * range text afresh on each call, so nothing is kept between calls. WriteVariable and ReadVariable
 * must agree on the width of each variable.
 */
#include "host/pin_value.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/host_error.h"

namespace vk::host {
namespace {

// Strips spaces and tabs only, so a newline stays and makes the number parsers refuse the text. A
// blank text gives an empty one.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The whole trimmed text has to be a decimal integer: " 7 " is 7, but "7.5", "7 V" and "0x10" stop
// the parse early and give nullopt.
std::optional<int64_t> ParseInteger(const std::string& text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(trimmed.c_str(), &end, 10);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return value;
}

// Folds only A to Z, whatever the locale, so the bytes of a UTF-8 name pass through unchanged.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string ItemList(const std::vector<EnumItem>& items) {
  std::string list;
  for (const EnumItem& item : items) {
    list += (list.empty() ? "" : ", ") + item.name + "=" + std::to_string(item.value);
  }
  return list;
}

// An enum value from an integer: one of the items, or within "range lo,hi".
PinValue EnumValue(int64_t value, const PinDescription& pin) {
  int32_t lo = 0;
  int32_t hi = 0;
  // The range has to be tried before the items: EnumItems answers "range 0,10" with just its two
  // bounds, and a value of 3 would then be refused.
  if (EnumRange(pin.range_text, lo, hi)) {
    if (value < lo || value > hi) {
      throw HostError(std::to_string(value) + " is outside the range " + std::to_string(lo) + " to " +
                      std::to_string(hi));
    }
    return PinValue{static_cast<double>(value), {}};
  }
  const std::vector<EnumItem> items = EnumItems(pin.range_text);
  // Only a pin without range text has no items; there is nothing to check against, so the integer
  // is taken as it is.
  if (items.empty()) return PinValue{static_cast<double>(value), {}};
  for (const EnumItem& item : items) {
    if (item.value == value) return PinValue{static_cast<double>(value), {}};
  }
  throw HostError(std::to_string(value) + " is none of the items (" + ItemList(items) + ")");
}

// An enum value from a string: matched against the item names without regard to case (a name that looks
// like a number is a name: "32" on "4=3,...,32=31" is 31). An enum without item names (no list, or
// "range lo,hi") reads the string as its integer.
PinValue EnumValueFromText(const std::string& text, const PinDescription& pin) {
  int32_t lo = 0;
  int32_t hi = 0;
  const std::vector<EnumItem> items = EnumItems(pin.range_text);
  // When there are no items, EnumRange is not called and the bounds stay 0, which is why the
  // message below names them only when items exist.
  if (items.empty() || EnumRange(pin.range_text, lo, hi)) {
    if (const auto number = ParseInteger(text)) return EnumValue(*number, pin);
    throw HostError(
        "\"" + text + "\" is not an integer" +
        (items.empty() ? std::string() : " from " + std::to_string(lo) + " to " + std::to_string(hi)));
  }
  const std::string wanted = Lower(Trim(text));
  // With duplicate names the first item in the list wins.
  for (const EnumItem& item : items) {
    if (Lower(item.name) == wanted) return PinValue{static_cast<double>(item.value), {}};
  }
  throw HostError("\"" + text + "\" is none of the item names (" + ItemList(items) + ")");
}

// A default text holds the item's value ("7" on "Bands" is the item "8"), as the module writes it, or a name.
PinValue EnumValueFromDefault(const std::string& text, const PinDescription& pin) {
  // The integer reading comes first here, the reverse of a patch string. On "4=3,5=4" the default
  // "4" is the value 4 (the item "5"), while the patch string "4" is the item "4" with the value
  // 3.
  if (const auto number = ParseInteger(text)) return EnumValue(*number, pin);
  return EnumValueFromText(text, pin);
}

// Volts written as text: a number, optionally followed by the unit ("5", "5 V", "-2.5v").
std::optional<double> ParseVolts(const std::string& text) {
  // Only one unit letter is dropped, and ParseNumber trims the space left before it: "5 V" becomes
  // "5 " and then 5. "5 mV" leaves "5 m" and is refused, as is a lone "V".
  std::string number = Trim(text);
  if (!number.empty() && (number.back() == 'V' || number.back() == 'v')) number.pop_back();
  return ParseNumber(number);
}

// The value a float variable or sample takes, refused when a float cannot hold it.
PinValue FloatValue(double value, const nlohmann::ordered_json& json) {
  return PinValue{FitFloat(value, json), {}};
}

}  // namespace

double FitFloat(double value, const nlohmann::ordered_json& json) {
  // Written as a negated comparison so that NaN, for which each comparison is false, is refused
  // together with infinity.
  if (!(std::fabs(value) <= std::numeric_limits<float>::max())) {
    throw HostError(ShownJson(json) + " does not fit in a 32-bit float");
  }
  return value;
}

std::string ShownJson(const nlohmann::ordered_json& json) {
  // Looking one level down is enough: a container is dumped only when none of its elements is
  // itself a container, so the dump cannot recurse deeply.
  const bool flat = !json.is_structured() ||
                    (json.size() <= 8 &&
                     std::none_of(json.begin(), json.end(), [](const auto& v) { return v.is_structured(); }));
  if (!flat) {
    return (json.is_array() ? "an array of " : "an object of ") + std::to_string(json.size()) +
           (json.is_array() ? " element(s)" : " member(s)");
  }
  // The replace handler substitutes invalid UTF-8; the default one would throw the JSON library's
  // own exception while an error message is being built.
  std::string text = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // A cut text is 76 bytes plus the four of " ...", 80 in all.
  if (text.size() > 80) text = text.substr(0, 76) + " ...";
  return text;
}

std::optional<double> ParseNumber(const std::string& text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(trimmed.c_str(), &end);
  // strtod also reads "inf" and "nan", and turns "1e999" into infinity; the finite check refuses
  // all three.
  if (end == nullptr || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The bounds are stored only on success. "range 0,10" loses its first five characters and is split
// at the comma into " 0" and "10". A list such as "range=0,fine=1" also starts with the word, but
// "=0" is no integer, so it is left to be read as items.
bool EnumRange(const std::optional<std::string>& range_text, int32_t& lo, int32_t& hi) {
  if (!range_text || range_text->rfind("range", 0) != 0) return false;
  const std::string bounds = range_text->substr(5);
  const size_t comma = bounds.find(',');
  if (comma == std::string::npos) return false;
  const auto low = ParseInteger(bounds.substr(0, comma));
  const auto high = ParseInteger(bounds.substr(comma + 1));
  if (!low || !high) return false;
  lo = static_cast<int32_t>(*low);
  hi = static_cast<int32_t>(*high);
  return true;
}

std::vector<EnumItem> EnumItems(const std::optional<std::string>& range_text) {
  std::vector<EnumItem> items;
  if (!range_text) return items;
  int32_t lo = 0;
  int32_t hi = 0;
  if (EnumRange(range_text, lo, hi)) return {{std::to_string(lo), lo}, {std::to_string(hi), hi}};
  // The value the next item takes if it states none, one more than the item before: "A=3,B,C=7,D"
  // gives 3, 4, 7 and 8.
  int32_t next = 0;
  size_t start = 0;
  const std::string& text = *range_text;
  // The bound is inclusive so that the text after a trailing comma still counts as an item, with
  // an empty name. The last item sets start past the end, which stops the loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    const size_t equals = item.find('=');
    if (equals != std::string::npos) {
      // An unreadable number after "=" leaves the running value in place, as if none were written.
      if (const auto value = ParseInteger(item.substr(equals + 1))) next = static_cast<int32_t>(*value);
      item = item.substr(0, equals);
    }
    items.push_back({Trim(item), next});
    ++next;
    start = comma + 1;
  }
  return items;
}

PinValue DefaultValue(const PinDescription& pin) {
  const std::string text = pin.default_text.value_or("");
  switch (pin.datatype) {
    case DT_FSAMPLE:
      return PinValue{ParseNumber(text).value_or(0.0) / 10.0, {}};  // defaults are written in volts
    case DT_FLOAT:
      return PinValue{ParseNumber(text).value_or(0.0), {}};
    case DT_INT:
      return PinValue{static_cast<double>(ParseInteger(text).value_or(0)), {}};
    case DT_BOOL:
      return PinValue{Trim(text) == "1" || Trim(text) == "true" ? 1.0 : 0.0, {}};
    case DT_ENUM: {
      try {
        if (!Trim(text).empty()) return EnumValueFromDefault(text, pin);
      } catch (const HostError&) {
        // An unreadable default falls back to the first item, as it would when none is given.
      }
      // For a range the first item is the lower bound, so "range 3,9" falls back to 3.
      const std::vector<EnumItem> items = EnumItems(pin.range_text);
      return PinValue{items.empty() ? 0.0 : static_cast<double>(items.front().value), {}};
    }
    case DT_TEXT:
      return PinValue{0.0, text};
    default:
      return PinValue{};
  }
}

PinValue ValueFromJson(const nlohmann::ordered_json& json, const PinDescription& pin) {
  const std::string type = DatatypeName(pin.datatype);
  switch (pin.datatype) {
    case DT_FSAMPLE:
      // A number is the sample (0.5 is 5 V); a string is volts, as a default text is ("5" or "5 V").
      if (json.is_number()) return FloatValue(json.get<double>(), json);
      // A string that cannot be read falls through to the same error as a wrong JSON type. The
      // original JSON goes along with the converted value so that a message shows what the patch
      // wrote: "5 V" rather than 0.5.
      if (json.is_string()) {
        if (const auto volts = ParseVolts(json.get<std::string>())) return FloatValue(*volts / 10.0, json);
      }
      throw HostError(
          "an fsample pin takes a number (a sample: 0.5 is 5 V) or volts as a string (\"5 V\"), not " +
          ShownJson(json));
    case DT_FLOAT:
      // The value the module's variable holds, a number or a string alike.
      if (json.is_number()) return FloatValue(json.get<double>(), json);
      if (json.is_string()) {
        if (const auto value = ParseNumber(json.get<std::string>())) return FloatValue(*value, json);
      }
      throw HostError("a float pin takes a number, not " + ShownJson(json));
    // Only JSON integers pass: 3.0 is a floating-point number and true is a boolean, and both are
    // refused.
    case DT_INT:
    case DT_ENUM: {
      if (json.is_number_integer()) {
        // An unsigned number above the signed range would read back negative: refuse it as too large.
        const bool too_large = json.is_number_unsigned() && json.get<uint64_t>() > uint64_t{INT32_MAX};
        const int64_t value = json.get<int64_t>();
        if (too_large || value < INT32_MIN || value > INT32_MAX) {
          throw HostError(ShownJson(json) + " does not fit in 32 bits");
        }
        if (pin.datatype == DT_ENUM) return EnumValue(value, pin);
        return PinValue{static_cast<double>(value), {}};
      }
      if (json.is_string() && pin.datatype == DT_ENUM) return EnumValueFromText(json.get<std::string>(), pin);
      throw HostError("an " + type + " pin takes an integer" +
                      std::string(pin.datatype == DT_ENUM ? " or an item name" : "") + ", not " +
                      ShownJson(json));
    }
    case DT_BOOL:
      if (json.is_boolean()) return PinValue{json.get<bool>() ? 1.0 : 0.0, {}};
      if (json.is_number_integer() && (json.get<int64_t>() == 0 || json.get<int64_t>() == 1)) {
        return PinValue{static_cast<double>(json.get<int64_t>()), {}};
      }
      throw HostError("a bool pin takes true, false, 0 or 1, not " + ShownJson(json));
    case DT_TEXT:
      if (json.is_string()) return PinValue{0.0, json.get<std::string>()};
      throw HostError("a text pin takes a string, not " + ShownJson(json));
    default:
      throw HostError("a " + type + " pin takes no value");
  }
}

void WriteVariable(const PinDescription& pin, void* variable, const PinValue& value) {
  if (variable == nullptr) return;
  switch (pin.datatype) {
    // An enum variable is two bytes wide, here and in ReadVariable; a four-byte write would run
    // over whatever follows it.
    case DT_ENUM:
      *static_cast<int16_t*>(variable) = static_cast<int16_t>(static_cast<int32_t>(value.number));
      break;
    case DT_BOOL:
      *static_cast<uint8_t*>(variable) = value.number != 0.0 ? 1 : 0;
      break;
    case DT_FLOAT: {
      // The value is rounded to float precision only here; until then PinValue keeps the double.
      const float f = static_cast<float>(value.number);
      std::memcpy(variable, &f, sizeof f);
      break;
    }
    case DT_INT: {
      // A double holds each 32-bit integer exactly, so the cast gives back the very integer that
      // was checked.
      const int32_t i = static_cast<int32_t>(value.number);
      std::memcpy(variable, &i, sizeof i);
      break;
    }
    case DT_TEXT:
      *static_cast<const char**>(variable) = value.text.c_str();
      break;
    default:
      break;
  }
}

// The inverse of WriteVariable. A null variable, or a datatype without a case here, reads as 0
// with an empty text.
PinValue ReadVariable(const PinDescription& pin, const void* variable) {
  PinValue value;
  if (variable == nullptr) return value;
  switch (pin.datatype) {
    case DT_ENUM:
      value.number = *static_cast<const int16_t*>(variable);
      break;
    case DT_BOOL:
      value.number = *static_cast<const uint8_t*>(variable) != 0 ? 1.0 : 0.0;
      break;
    case DT_FLOAT: {
      float f = 0.0f;
      std::memcpy(&f, variable, sizeof f);
      value.number = f;
      break;
    }
    case DT_INT: {
      int32_t i = 0;
      std::memcpy(&i, variable, sizeof i);
      value.number = i;
      break;
    }
    case DT_TEXT: {
      // The characters are copied into the value, so it stays valid if the module later changes
      // its pointer or buffer; a null pointer reads as an empty text.
      const char* text = *static_cast<const char* const*>(variable);
      value.text = text != nullptr ? text : "";
      break;
    }
    default:
      break;
  }
  return value;
}

}  // namespace vk::host
