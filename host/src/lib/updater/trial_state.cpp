/*
 * Keeps the record of an update's trial in a small JSON file beside the bundle, and names the
 * files the trial uses. for_bundle derives every path from the bundle's own path. to_json writes a
 * record, and parse_trial_record reads one back with every member required and type-checked.
 * read_trial_record checks the file's kind and size before parsing it. Step names come from one
 * table used in both directions, so what one side writes the other reads, and writes go through
 * the FileSystem seam's atomic write.
 */
#include "updater/trial_state.h"

#include <array>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

namespace velmora::updater {
namespace fs = std::filesystem;
namespace {

// These names are what the record stores on disk; to_string and parse_trial_record both search
// this one table, so a step added here is written and read alike.
constexpr std::array<std::pair<TrialStep, std::string_view>, 5> kSteps{{
    {TrialStep::Swapping, "swapping"},
    {TrialStep::OnTrial, "on_trial"},
    {TrialStep::Proven, "proven"},
    {TrialStep::RollingBack, "rolling_back"},
    {TrialStep::RolledBack, "rolled_back"},
}};

// A record larger than this is not one of ours.
constexpr std::uintmax_t kMaxRecordBytes = 64 * 1024;

// The name must start with kStagedPrefix, be longer than it, and hold no '/' or NUL, so it can
// only name one entry in the bundle's own folder.
bool plain_staged_name(std::string_view name) {
  return name.size() > kStagedPrefix.size() && name.starts_with(kStagedPrefix) &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string_view to_string(TrialStep step) {
  for (const auto& [value, name] : kSteps) {
    if (value == step) return name;
  }
  return "unknown";
}

// For bundle /A/Foo.app and executable Foo this gives /A/.Foo.app.previous,
// /A/.Foo.app.update-state, /A/.Foo.app.update-lock and /A/Foo.app/Contents/MacOS/Foo; the first
// three are hidden siblings in the bundle's folder.
TrialPaths TrialPaths::for_bundle(const fs::path& bundle, const fs::path& executable_name) {
  const fs::path parent = bundle.parent_path();
  const std::string name = bundle.filename().string();
  return {bundle, parent / ("." + name + ".previous"), parent / ("." + name + ".update-state"),
          parent / ("." + name + ".update-lock"), bundle / "Contents" / "MacOS" / executable_name};
}

fs::path TrialPaths::previous_executable() const {
  return previous / "Contents" / "MacOS" / executable.filename();
}

std::string to_json(const TrialRecord& record) {
  // ordered_json keeps the keys in this order, and new_bundle is written as a [device, inode]
  // array, the shape parse_trial_record requires.
  nlohmann::ordered_json json{
      {"step", to_string(record.step)},
      {"version", record.version},
      {"previous_version", record.previous_version},
      {"staged", record.staged},
      {"new_bundle", {record.new_bundle.device, record.new_bundle.inode}},
      {"starts", record.starts},
      {"failure", record.failure},
      {"reported", record.reported},
  };
  return json.dump(2) + "\n";
}

Result<TrialRecord> parse_trial_record(std::string_view text) {
  // With exceptions off, bad JSON yields a discarded value instead of throwing. Members not looked
  // up here are ignored, but every member that is looked up must be present with the right type,
  // or the record is refused with a message naming it.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return make_error("not a JSON object");
  const auto member = [&](const char* name) -> const nlohmann::json* {
    const auto it = json.find(name);
    return it == json.end() ? nullptr : &*it;
  };
  const auto text_member = [&](const char* name, std::string& into) -> Status {
    const auto* value = member(name);
    if (!value || !value->is_string()) return make_error(std::string("no text `") + name + "`");
    into = value->get<std::string>();
    return Status::success();
  };

  TrialRecord record;
  std::string step;
  for (auto [name, into] :
       {std::pair{"step", &step}, std::pair{"version", &record.version},
        std::pair{"previous_version", &record.previous_version},
        std::pair{"staged", &record.staged}, std::pair{"failure", &record.failure}}) {
    if (auto status = text_member(name, *into); !status) return status.error();
  }
  bool known = false;
  for (const auto& [value, name] : kSteps) {
    if (name == step) {
      record.step = value;
      known = true;
    }
  }
  if (!known) return make_error("unknown step `" + step + "`");
  if (record.version.empty()) return make_error("no version");
  // The staged folder is removed by name: it must be a folder of the update's own beside the
  // bundle, never a path that leads anywhere else.
  if (!record.staged.empty() && !plain_staged_name(record.staged)) {
    return make_error("`staged` is not a folder name of the update's own");
  }
  if (record.step == TrialStep::Swapping && record.staged.empty()) {
    return make_error("a swap without its staged folder");
  }

  const auto* id = member("new_bundle");
  if (!id || !id->is_array() || id->size() != 2 || !(*id)[0].is_number_unsigned() ||
      !(*id)[1].is_number_unsigned()) {
    return make_error("no `new_bundle` pair of numbers");
  }
  record.new_bundle = {(*id)[0].get<std::uint64_t>(), (*id)[1].get<std::uint64_t>()};

  const auto* starts = member("starts");
  // starts must fit an int before get<int> is called: -1 and 2147483648 are both refused.
  if (!starts || !starts->is_number_integer() || starts->get<std::int64_t>() < 0 ||
      starts->get<std::int64_t>() > std::numeric_limits<int>::max()) {
    return make_error("no count of `starts`");
  }
  record.starts = starts->get<int>();

  const auto* reported = member("reported");
  if (!reported || !reported->is_boolean()) return make_error("no `reported` flag");
  record.reported = reported->get<bool>();
  return record;
}

Result<std::optional<TrialRecord>> read_trial_record(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  // This is checked before ec, so a missing record means no trial and comes back as an empty
  // optional rather than an error. symlink_status does not follow links, so a link at this path is
  // refused as not a regular file.
  if (status.type() == fs::file_type::not_found) return std::optional<TrialRecord>();
  if (ec) return make_error("cannot read " + file.string() + ": " + ec.message());
  if (status.type() != fs::file_type::regular) {
    return make_error(file.string() + " is not a regular file");
  }
  const auto size = fs::file_size(file, ec);
  if (ec) return make_error("cannot read " + file.string() + ": " + ec.message());
  // The size is checked before reading, so an oversized file is never read into memory.
  if (size > kMaxRecordBytes) return make_error(file.string() + " is too large to be a record");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A stream that stopped for anything but end of file is an error; an empty file reads without
  // error and then fails parsing as not a JSON object.
  if (!in && !in.eof()) return make_error("cannot read " + file.string());
  auto record = parse_trial_record(text.str());
  if (!record)
    return make_error(file.string() +
                      " is not a readable update record: " + record.error().message);
  return std::optional<TrialRecord>(std::move(*record));
}

std::error_code write_trial_record(FileSystem& fs, const fs::path& file,
                                   const TrialRecord& record) {
  // The seam's error code is returned unchanged; an empty code means the write succeeded.
  return fs.write_file_atomically(file, to_json(record));
}

}  // namespace velmora::updater
