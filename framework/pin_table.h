// A module's pins as a table checked at compile time: one row a pin, carrying its number, its
// description and the member it binds, and the lookup that answers GetPinProperties from it.
//
//   enum Pin : int32_t { kVolts, kHertz, kA4, kPinCount };
//   using Pins = PinRows<Volts2Hz>;
//   static constexpr auto kPins = Pins::Table<kPinCount>(
//       Pins::Bind<&Volts2Hz::volts_>(kVolts, {"Volts", DIR_IN, DT_FSAMPLE, "0"}),
//       Pins::Bind<&Volts2Hz::hertz_>(kHertz, {"Hertz", DIR_OUT, DT_FSAMPLE}),
//       Pins::Bind<&Volts2Hz::a4_volts_>(kA4, {"Voltage for A4 (440hz)", DIR_PARAMETER, DT_FLOAT, "5"}));
//
// Many pins of one kind come from a generator: Pins::Numbered<&Mixer::in_, "Input">(kIn1, {nullptr,
// DIR_IN, DT_FSAMPLE, "0"}) makes "Input 1" .. "Input 16" for a member float* in_[16].
//
// The build fails when a row's number is not its place in the table, when the rows do not number
// kPinCount, when a member's type is not the one its data type carries (contract.h: DT_FSAMPLE float*,
// DT_FLOAT float, DT_INT int32_t, DT_ENUM int16_t, DT_BOOL uint8_t, DT_TEXT const char*), or when a
// direction is not one of the contract's; the failing check names itself in the compiler's message (a
// function of vk::pin_check). The members a table binds are declared before it in the class, since a
// class's own constants see only what precedes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "framework/contract.h"

namespace vk {

// A pin's description, as GetPinProperties reports it.
struct PinSpec {
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* default_text = nullptr;
  const char* range_text = nullptr;
  int32_t flags = 0;
};

// One row of M's table: pin `index`, its description, and where its variable lives in an M (null: the
// pin has none and the framework keeps its value).
template <class M>
struct PinRow {
  int32_t index;
  PinSpec spec;
  void* (*variable)(M&, int32_t element) = nullptr;
  int32_t element = 0;  // the element of an array member
};

// The checks of a pin table. They are never defined: a consteval evaluation that reaches one stops the
// build, and the compiler's message names it.
namespace pin_check {
void row_number_is_not_its_place_in_the_table();
void member_type_does_not_match_the_datatype();
void direction_is_not_in_out_or_parameter();
}  // namespace pin_check

// The data type a member of type T carries, or -1 for a type no data type uses.
template <class T>
consteval int32_t DatatypeOf() {
  if constexpr (std::is_same_v<T, float*>) return DT_FSAMPLE;
  if constexpr (std::is_same_v<T, float>) return DT_FLOAT;
  if constexpr (std::is_same_v<T, int32_t>) return DT_INT;
  if constexpr (std::is_same_v<T, int16_t>) return DT_ENUM;
  if constexpr (std::is_same_v<T, uint8_t>) return DT_BOOL;
  if constexpr (std::is_same_v<T, const char*>) return DT_TEXT;
  return -1;
}

// The type of the member a pointer to member designates (the class may still be incomplete).
template <class P>
struct MemberTypeOf;
template <class T, class C>
struct MemberTypeOf<T C::*> {
  using type = T;
};

// A text fixed at compile time, for the names the numbered rows are made of.
template <size_t N>
struct FixedText {
  char text[N];
  consteval FixedText(const char (&from)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = from[i];
  }
};

// "<Prefix> <First>" .. "<Prefix> <First + Count - 1>", stored once per library. With PlainFirst the
// first name is the prefix alone ("Matrix Array In", "Matrix Array In 2", ...).
template <FixedText Prefix, int32_t Count, int32_t First, bool PlainFirst = false>
struct NumberedNames {
  static constexpr size_t kLength = sizeof(Prefix.text) + 12;  // the prefix, a space, any int32_t, NUL
  static constexpr auto kTexts = [] {
    std::array<std::array<char, kLength>, Count> texts{};
    for (int32_t i = 0; i < Count; ++i) {
      size_t at = 0;
      while (Prefix.text[at] != '\0') {
        texts[i][at] = Prefix.text[at];
        ++at;
      }
      if (PlainFirst && i == 0) continue;
      texts[i][at++] = ' ';
      char digits[11];
      int n = 0;
      for (int32_t v = First + i; v > 0 || n == 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
      while (n > 0) texts[i][at++] = digits[--n];
    }
    return texts;
  }();
};

// M's table, answering GetPinProperties.
template <class M, size_t N>
struct PinTable {
  std::array<PinRow<M>, N> rows;

  static constexpr size_t size() { return N; }
  constexpr const PinSpec& operator[](size_t index) const { return rows[index].spec; }

  // Fills `properties` from row `index` with the variable of that pin in `module`; false past the last
  // row or for a null record.
  bool Describe(M& module, int32_t index, PinProperties* properties) const {
    if (properties == nullptr || index < 0 || static_cast<size_t>(index) >= N) return false;
    const PinRow<M>& row = rows[static_cast<size_t>(index)];
    properties->variable = row.variable != nullptr ? row.variable(module, row.element) : nullptr;
    properties->direction = row.spec.direction;
    properties->datatype = row.spec.datatype;
    properties->name = row.spec.name;
    properties->defaultText = row.spec.default_text;
    properties->rangeText = row.spec.range_text;
    properties->flags = row.spec.flags;
    return true;
  }
};

// The row builders of module M. Members may belong to a base class of M (`&M::in_` of a shell).
template <class M>
struct PinRows {
  // A pin bound to a member variable.
  template <auto Member>
  static consteval PinRow<M> Bind(int32_t index, PinSpec spec) {
    using T = typename MemberTypeOf<decltype(Member)>::type;
    static_assert(!std::is_array_v<T>, "an array member is bound by Numbered");
    CheckSpec(spec, DatatypeOf<T>());
    return {index, spec, &Access<Member>, 0};
  }

  // A pin bound to one element of an array member (`float* in_[2]`: "In L" is element 0, "In R" element 1).
  template <auto ArrayMember, int32_t Element>
  static consteval PinRow<M> BindElement(int32_t index, PinSpec spec) {
    using A = typename MemberTypeOf<decltype(ArrayMember)>::type;
    static_assert(std::is_array_v<A> && std::rank_v<A> == 1, "BindElement binds a one-dimensional array");
    static_assert(Element >= 0 && Element < static_cast<int32_t>(std::extent_v<A>), "no such element");
    CheckSpec(spec, DatatypeOf<std::remove_extent_t<A>>());
    return {index, spec, &AccessElement<ArrayMember>, Element};
  }

  // A pin without a variable: GUI-only and MIDI pins, or a value read only through the pin.
  static consteval PinRow<M> Unbound(int32_t index, PinSpec spec) {
    CheckSpec(spec, spec.datatype);
    return {index, spec, nullptr, 0};
  }

  // One pin per element of an array member, numbered from `first_index`, named "<Prefix> 1" up (or from
  // FirstNumber; with PlainFirst the first is "<Prefix>" alone), each described as `shape` (its name is
  // replaced).
  template <auto ArrayMember, FixedText Prefix, int32_t FirstNumber = 1, bool PlainFirst = false>
  static consteval auto Numbered(int32_t first_index, PinSpec shape) {
    using A = typename MemberTypeOf<decltype(ArrayMember)>::type;
    static_assert(std::is_array_v<A> && std::rank_v<A> == 1, "Numbered binds a one-dimensional array");
    constexpr auto kCount = static_cast<int32_t>(std::extent_v<A>);
    CheckSpec(shape, DatatypeOf<std::remove_extent_t<A>>());
    std::array<PinRow<M>, kCount> rows{};
    for (int32_t i = 0; i < kCount; ++i) {
      PinSpec spec = shape;
      spec.name = NumberedNames<Prefix, kCount, FirstNumber, PlainFirst>::kTexts[i].data();
      rows[i] = {first_index + i, spec, &AccessElement<ArrayMember>, i};
    }
    return rows;
  }

  // The table of rows and groups of rows, in pin order; kPinCount is the Pin enum's count.
  template <int32_t kPinCount, class... Parts>
  static consteval PinTable<M, kPinCount> Table(const Parts&... parts) {
    static_assert((RowsIn<Parts>() + ... + 0) == kPinCount,
                  "the pin table's rows do not number the Pin enum's count: a row is missing or extra");
    PinTable<M, kPinCount> table{};
    size_t at = 0;
    (Append(table, at, parts), ...);
    for (size_t i = 0; i < table.rows.size(); ++i) {
      if (table.rows[i].index != static_cast<int32_t>(i))
        pin_check::row_number_is_not_its_place_in_the_table();
    }
    return table;
  }

 private:
  template <auto Member>
  static void* Access(M& module, int32_t) {
    return &(module.*Member);
  }
  template <auto ArrayMember>
  static void* AccessElement(M& module, int32_t element) {
    return &(module.*ArrayMember)[element];
  }

  static consteval void CheckSpec(const PinSpec& spec, int32_t member_datatype) {
    if (spec.direction != DIR_IN && spec.direction != DIR_OUT && spec.direction != DIR_PARAMETER) {
      pin_check::direction_is_not_in_out_or_parameter();
    }
    if (member_datatype != spec.datatype) pin_check::member_type_does_not_match_the_datatype();
  }

  template <class Part>
  static consteval size_t RowsIn() {
    if constexpr (std::is_same_v<Part, PinRow<M>>) {
      return 1;
    } else {
      return std::tuple_size_v<Part>;
    }
  }
  template <size_t N>
  static consteval void Append(PinTable<M, N>& table, size_t& at, const PinRow<M>& row) {
    table.rows[at++] = row;
  }
  template <size_t N, size_t K>
  static consteval void Append(PinTable<M, N>& table, size_t& at, const std::array<PinRow<M>, K>& rows) {
    for (const PinRow<M>& row : rows) table.rows[at++] = row;
  }
};

}  // namespace vk
