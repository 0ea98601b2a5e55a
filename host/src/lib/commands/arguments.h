// Typed reading of a command's JSON argument object. Booleans are accepted only as JSON
// booleans and numbers as any JSON number; anything else fails naming the key and command.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.h"

namespace velmora::commands {

Result<bool> read_bool(const nlohmann::json& args, std::string_view key, std::string_view command);
Result<double> read_number(const nlohmann::json& args, std::string_view key,
                           std::string_view command);

}  // namespace velmora::commands
