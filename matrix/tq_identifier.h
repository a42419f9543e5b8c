// The identifiers of the TQ modules: "quillon %s %s+" formatted with the module name and its version
// text, built at compile time into static storage of the library, so it stays valid and unchanged for
// as long as the library is loaded.
#pragma once

#include <array>
#include <cstddef>

namespace vk::matrix {

template <size_t kName, size_t kVersion>
constexpr std::array<char, 8 + (kName - 1) + 1 + (kVersion - 1) + 2> TqIdentifier(
    const char (&name)[kName], const char (&version)[kVersion]) {
  std::array<char, 8 + (kName - 1) + 1 + (kVersion - 1) + 2> id{};
  size_t k = 0;
  for (char c : {'q', 'u', 'i', 'l', 'l', 'o', 'n', ' '}) id[k++] = c;
  for (size_t i = 0; i + 1 < kName; ++i) id[k++] = name[i];
  id[k++] = ' ';
  for (size_t i = 0; i + 1 < kVersion; ++i) id[k++] = version[i];
  id[k++] = '+';
  id[k] = '\0';
  return id;
}

}  // namespace vk::matrix
