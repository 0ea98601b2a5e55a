#include "update_flow/update_status.h"

#include <utility>

namespace velmora::update {

nlohmann::ordered_json UpdateStatusPayload::to_json() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["status"] = status;
  json["message"] = message;
  json["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
  // The progress is a number on the page; written through an unsigned integer so that it is
  // never taken for a character.
  json["progress"] = progress ? nlohmann::ordered_json(static_cast<unsigned>(*progress))
                              : nlohmann::ordered_json(nullptr);
  // An extra member that older pages ignore; left out rather than null when there is none.
  if (notes) json["notes"] = *notes;
  return json;
}

void UpdateState::set(std::optional<UpdateStatusPayload> status) {
  std::lock_guard lock(mutex_);
  cached_ = std::move(status);
}

Result<std::optional<UpdateStatusPayload>> UpdateState::get() const {
  // A std::mutex is never left broken by a thread that threw while holding it (the guard
  // releases it), so this cannot fail; the Result keeps the command's error path in one
  // place should the slot ever be guarded by something that can.
  std::lock_guard lock(mutex_);
  return cached_;
}

void cache_update_status(UpdateState& state, std::optional<UpdateStatusPayload> status) {
  state.set(std::move(status));
}

void emit_update_status(shell::App& app, UpdateState& state, std::string_view status,
                        std::string message, std::optional<std::string> version,
                        std::optional<std::uint8_t> progress, std::optional<std::string> notes) {
  UpdateStatusPayload payload{std::string(status), std::move(message), std::move(version), progress,
                              std::move(notes)};
  // The cache is written before the event leaves, so a page that asks after seeing the
  // event gets this status or a later one.
  cache_update_status(state, payload);
  try {
    app.emit("update-status", payload.to_json());
  } catch (...) {
    // A failed broadcast is dropped; the cached copy stays for the page to fetch.
  }
}

Result<nlohmann::ordered_json> get_update_status(const UpdateState& state) {
  auto cached = state.get();
  if (!cached.ok()) return cached.error();
  if (!cached->has_value()) return nlohmann::ordered_json(nullptr);
  return (*cached)->to_json();
}

}  // namespace velmora::update
