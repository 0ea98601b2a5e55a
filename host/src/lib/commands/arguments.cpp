/*
 * Reads typed values from a command's JSON argument object. find checks that the arguments are an
 * object holding the key. read_bool and read_number then check the value's kind. Each failure
 * becomes one Error naming the key, the command and the reason, ready to be passed on as the
 * reply.
 */
#include "commands/arguments.h"

#include <string>

namespace velmora::commands {

namespace {

Error invalid_argument(std::string_view key, std::string_view command, std::string_view reason) {
  return make_error("invalid argument `" + std::string(key) + "` for command `" +
                    std::string(command) + "`: " + std::string(reason));
}

// The value under `key`, or the reason it cannot be read.
Result<const nlohmann::json*> find(const nlohmann::json& args, std::string_view key,
                                   std::string_view command) {
  if (!args.is_object()) {
    return invalid_argument(key, command, "arguments must be a JSON object");
  }
  const auto it = args.find(key);
  if (it == args.end()) {
    return invalid_argument(key, command, "missing required key");
  }
  // The pointer points into `args`, so it is valid only while the caller's argument object lives.
  return &*it;
}

// For the string "7" this gives `string "7"`, so the failure reads "expected a number, found
// string "7"".
std::string describe(const nlohmann::json& value) {
  return std::string(value.type_name()) + " " + value.dump();
}

}  // namespace

Result<bool> read_bool(const nlohmann::json& args, std::string_view key, std::string_view command) {
  auto value = find(args, key, command);
  if (!value) return value.error();
  if (!(*value)->is_boolean()) {
    return invalid_argument(key, command, "expected a boolean, found " + describe(**value));
  }
  return (*value)->get<bool>();
}

Result<double> read_number(const nlohmann::json& args, std::string_view key,
                           std::string_view command) {
  auto value = find(args, key, command);
  if (!value) return value.error();
  if (!(*value)->is_number()) {
    return invalid_argument(key, command, "expected a number, found " + describe(**value));
  }
  // Integer and floating JSON numbers both pass and are converted, so 3 is read as 3.0.
  return (*value)->get<double>();
}

}  // namespace velmora::commands
