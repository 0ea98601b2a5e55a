// The update status record, the one cross-thread slot that caches it, and its broadcast.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/shell.h"

namespace velmora::update {

struct UpdateStatusPayload {
  std::string status;  // "checking", "available", "no_update", "downloading", ...
  std::string message;
  std::optional<std::string> version;
  std::optional<std::uint8_t> progress;  // 0 to 100
  // The offered version's release notes, with "available" only.
  std::optional<std::string> notes{};

  // {"status", "message", "version", "progress"} in that order, absent values as null;
  // then "notes" only when there are notes.
  nlohmann::ordered_json to_json() const;
  bool operator==(const UpdateStatusPayload&) const = default;
};

// The cached last status, shared between update tasks and the command handler.
class UpdateState {
 public:
  void set(std::optional<UpdateStatusPayload> status);
  Result<std::optional<UpdateStatusPayload>> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<UpdateStatusPayload> cached_;
};

void cache_update_status(UpdateState& state, std::optional<UpdateStatusPayload> status);

// Caches the status first, then broadcasts it as "update-status".
void emit_update_status(shell::App& app, UpdateState& state, std::string_view status,
                        std::string message, std::optional<std::string> version,
                        std::optional<std::uint8_t> progress,
                        std::optional<std::string> notes = std::nullopt);

// The page command's result: the cached status or null.
Result<nlohmann::ordered_json> get_update_status(const UpdateState& state);

}  // namespace velmora::update
