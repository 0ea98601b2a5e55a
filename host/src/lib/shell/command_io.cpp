/*
 * Each reader goes through find, which checks in this order that the arguments are an object, that
 * the key is present and that its value has the expected JSON type. It returns either a pointer
 * into the arguments or an error naming the key and the command. The reader converts that value at
 * once, since the pointer is valid only while the arguments live.
 */
#include "shell/command_io.h"

#include "common/text.h"

namespace velmora::shell {

namespace {

// For example, key "x", command "move" and reason "missing required key" give: invalid argument
// `x` for command `move`: missing required key.
Error invalid_argument(std::string_view key, std::string_view command, std::string_view reason) {
  return make_error("invalid argument `" + std::string(key) + "` for command `" +
                    std::string(command) + "`: " + std::string(reason));
}

// The value under `key` if it has the JSON type `is_type` accepts, or the reason it has not.
template <class IsType>
Result<const nlohmann::json*> find(const nlohmann::json& args, std::string_view key,
                                   std::string_view command, std::string_view expected,
                                   IsType is_type) {
  if (!args.is_object()) {
    return invalid_argument(key, command, "arguments must be a JSON object");
  }
  const auto it = args.find(key);
  if (it == args.end()) {
    return invalid_argument(key, command, "missing required key");
  }
  if (!is_type(*it)) {
    return invalid_argument(key, command,
                            "expected " + std::string(expected) + ", found " + describe(*it));
  }
  return &*it;
}

}  // namespace

Result<bool> read_bool(const nlohmann::json& args, std::string_view key, std::string_view command) {
  auto value = find(args, key, command, "a boolean", [](const auto& v) { return v.is_boolean(); });
  if (!value) return value.error();
  return (*value)->get<bool>();
}

Result<double> read_number(const nlohmann::json& args, std::string_view key,
                           std::string_view command) {
  auto value = find(args, key, command, "a number", [](const auto& v) { return v.is_number(); });
  if (!value) return value.error();
  // is_number accepts JSON integers, unsigned values and floats alike, and all are converted to
  // double, so a very large integer loses precision.
  return (*value)->get<double>();
}

Result<std::string> read_string(const nlohmann::json& args, std::string_view key,
                                std::string_view command) {
  auto value = find(args, key, command, "a string", [](const auto& v) { return v.is_string(); });
  if (!value) return value.error();
  return (*value)->get<std::string>();
}

Reply null_reply(const Status& status) {
  if (!status) return status.error();
  return nlohmann::ordered_json(nullptr);
}

}  // namespace velmora::shell
