// Typed reading of a page command's JSON argument object, and the reply of a command that
// has no result. Booleans are accepted only as JSON booleans, numbers as any JSON number and
// texts only as JSON strings; anything else fails naming the key and the command.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora::shell {

// What a command answers: a JSON value, or a failure text for the page.
using Reply = Result<nlohmann::ordered_json>;

Result<bool> read_bool(const nlohmann::json& args, std::string_view key, std::string_view command);
Result<double> read_number(const nlohmann::json& args, std::string_view key,
                           std::string_view command);
Result<std::string> read_string(const nlohmann::json& args, std::string_view key,
                                std::string_view command);

// JSON null when `status` succeeded, its failure otherwise.
Reply null_reply(const Status& status);

}  // namespace velmora::shell
