// Small text helpers shared by the host and the updater.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora {

// `text` without leading and trailing blanks (space, tab, carriage return, line feed).
inline std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

// The kind of a JSON value as an error text says it: "null", "a boolean", "a number",
// "a string", "an array", "an object".
inline std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "an unexpected value";
  }
}

}  // namespace velmora
