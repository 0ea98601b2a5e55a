/*
 * Parses and checks an update manifest in two stages. parse_manifest_document turns the text into
 * JSON and records the first member name that any single object repeats. read_manifest then checks
 * that value field by field into a Manifest and stops at the first problem; read_manifest_text
 * runs both stages in turn. select_platform later takes the package URL and signature either from
 * the top-level fields or from the platforms map. read_manifest uses validate_rfc3339 to check
 * `pub_date`, and the helpers in the anonymous namespace give every error the same wording.
 */
#include "updater/manifest.h"

#include <exception>
#include <set>
#include <utility>
#include <vector>

#include "common/text.h"
#include "updater/endpoint.h"

namespace velmora::updater {
namespace {

using nlohmann::json;

// The message names the field and the expected kind, then shows what was there through describe.
Error type_error(std::string_view field, std::string_view expected, const json& found) {
  return make_error("invalid type for field `" + std::string(field) + "`: expected " +
                    std::string(expected) + ", found " + describe(found));
}

Error missing(std::string_view field) {
  return make_error("missing field `" + std::string(field) + "`");
}

// A member that may be absent or null; otherwise it must be a string.
Result<std::optional<std::string>> optional_string(const json& object, const char* field) {
  const auto it = object.find(field);
  // An absent member and an explicit null both give an empty optional, so `"notes": null` reads
  // the same as having no notes.
  if (it == object.end() || it->is_null()) {
    return std::optional<std::string>{};
  }
  if (!it->is_string()) {
    return type_error(field, "a string", *it);
  }
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> checked_url(const std::string& text) {
  auto url = normalize_url(text);
  if (!url) {
    return make_error("invalid value for `url`: " + url.error().message);
  }
  return url;
}

// Both fields are checked for presence and type, url first, before either is read. For {"url": 5}
// the error is the type error on `url`, and for {"url": "x"} it is the missing `signature`.
Result<PlatformEntry> read_platform_entry(const std::string& key, const json& value) {
  if (!value.is_object()) {
    return type_error(key, "an object with `url` and `signature`", value);
  }
  PlatformEntry entry;
  for (const char* field : {"url", "signature"}) {
    const auto it = value.find(field);
    if (it == value.end()) {
      return missing(field);
    }
    if (!it->is_string()) {
      return type_error(field, "a string", *it);
    }
  }
  // Normalizing comes only after both fields have passed, so a bad signature is reported ahead of
  // a bad URL.
  auto url = checked_url(value.at("url").get<std::string>());
  if (!url) {
    return url.error();
  }
  entry.url = std::move(*url);
  entry.signature = value.at("signature").get<std::string>();
  return entry;
}

// Fixed-width decimal field of a date-time.
bool read_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  // This bounds check lets callers ask for fields past the end. For example, "2024" with pos 5 and
  // count 2 gives 7 > 4 and fails, which avoids indexing out of range.
  if (pos + count > text.size()) {
    return false;
  }
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    // Builds the value left to right: "08" gives 0 and then 8.
    value = value * 10 + (text[i] - '0');
  }
  // `out` is written only on success.
  out = value;
  return true;
}

Error component(const char* name) {
  return make_error(std::string("the `") + name + "` component could not be parsed");
}

Error out_of_range(const char* name) {
  return make_error(std::string("the `") + name + "` component is out of range");
}

}  // namespace

// Walks the fixed positions YYYY-MM-DDTHH:MM:SS, then an optional fraction and a required offset,
// and returns the error for the first component that fails.
Status validate_rfc3339(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, 0, 4, year)) return component("year");
  // Each `size() <= n` test comes before reading text[n], so a short string fails on the component
  // it stops in.
  if (text.size() <= 4 || text[4] != '-') return component("month");
  if (!read_digits(text, 5, 2, month)) return component("month");
  if (month < 1 || month > 12) return out_of_range("month");
  if (text.size() <= 7 || text[7] != '-') return component("day");
  if (!read_digits(text, 8, 2, day)) return component("day");
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // This is the Gregorian rule: 2000 is a leap year and 1900 is not, so "1900-02-29" fails with
  // the `day` out of range.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // `month` is already known to be 1 to 12 here, so kDays[month - 1] stays in bounds.
  const int days_in_month = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > days_in_month) return out_of_range("day");
  // A lowercase `t` is also accepted.
  if (text.size() <= 10 || (text[10] != 'T' && text[10] != 't')) {
    return make_error("the separator between date and time must be `T`");
  }
  if (!read_digits(text, 11, 2, hour)) return component("hour");
  // Digits are never negative, so only the upper bound needs checking.
  if (hour > 23) return out_of_range("hour");
  if (text.size() <= 13 || text[13] != ':') return component("minute");
  if (!read_digits(text, 14, 2, minute)) return component("minute");
  if (minute > 59) return out_of_range("minute");
  if (text.size() <= 16 || text[16] != ':') return component("second");
  if (!read_digits(text, 17, 2, second)) return component("second");
  // 60 is a leap second, which can only end a minute's last second of UTC.
  if (second > 60 || (second == 60 && minute != 59)) return out_of_range("second");
  // Position 19 is the first character after the seconds.
  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    // A fraction may have any number of digits but needs at least one, so "…:50.Z" fails on
    // `subsecond`.
    const std::size_t first = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      ++pos;
    }
    if (pos == first) return component("subsecond");
  }
  // An offset is required, so a date-time that ends after the seconds is refused.
  if (pos >= text.size()) return component("offset");
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int offset_hour = 0, offset_minute = 0;
    // Reads the ±HH:MM form. For "-08:00" starting at 19, the hour is read at 20–21, the colon at
    // 22 and the minute at 23–24, and pos moves on to 25.
    if (!read_digits(text, pos + 1, 2, offset_hour)) return component("offset hour");
    if (offset_hour > 23) return out_of_range("offset hour");
    if (pos + 3 >= text.size() || text[pos + 3] != ':') return component("offset minute");
    if (!read_digits(text, pos + 4, 2, offset_minute)) return component("offset minute");
    if (offset_minute > 59) return out_of_range("offset minute");
    pos += 6;
  } else {
    return component("offset");
  }
  // Anything after a complete offset is refused.
  if (pos != text.size()) {
    return make_error("unexpected trailing characters");
  }
  return Status::success();
}

// The callback keeps a stack with one set of member names for each open object. Names go into the
// innermost set, so {"a":{"a":1}} is accepted while {"a":1,"a":2} records "a". Only the first
// repeat is kept.
Result<ManifestDocument> parse_manifest_document(std::string_view body) {
  ManifestDocument document;
  // One set of member names per object being read, innermost last.
  std::vector<std::set<std::string>> open_objects;
  const json::parser_callback_t callback = [&](int /*depth*/, json::parse_event_t event,
                                               json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        // Guards against popping an empty stack.
        if (!open_objects.empty()) {
          open_objects.pop_back();
        }
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string()) {
          const auto& name = parsed.get_ref<const std::string&>();
          if (!open_objects.back().insert(name).second && !document.duplicate_member) {
            document.duplicate_member = name;
          }
        }
        break;
      default:
        break;
    }
    // Returning true keeps every value, so the callback only watches and never filters.
    return true;
  };
  try {
    // Malformed text makes json::parse throw, and the exception's text becomes the error.
    document.value = json::parse(body.begin(), body.end(), callback);
  } catch (const std::exception& e) {
    return make_error(std::string("error decoding response body: ") + e.what());
  }
  // A repeated name is not yet an error here; read_manifest decides that.
  return document;
}

// The checks run in a fixed order: repeated names, root type, version, notes, pub_date, platforms,
// url, signature. The first failure is returned.
Result<Manifest> read_manifest(const ManifestDocument& document) {
  if (document.duplicate_member) {
    return make_error("duplicate field `" + *document.duplicate_member + "`");
  }
  const json& root = document.value;
  if (!root.is_object()) {
    return make_error("invalid type: expected the update manifest as a JSON object, found " +
                      describe(root));
  }
  Manifest manifest;

  // `name` is another spelling of `version`; carrying both is the same member twice.
  const auto version_it = root.find("version");
  const auto name_it = root.find("name");
  // Giving both spellings is refused even when the values agree.
  if (version_it != root.end() && name_it != root.end()) {
    return make_error("duplicate field `version`");
  }
  const auto chosen = version_it != root.end() ? version_it : name_it;
  if (chosen == root.end()) {
    return missing("version");
  }
  if (!chosen->is_string()) {
    // chosen.key() names whichever spelling the manifest used.
    return type_error(chosen.key(), "a string", *chosen);
  }
  std::string_view version_text = chosen->get_ref<const std::string&>();
  // Strips every leading `v`, so "vv1.2.3" becomes "1.2.3" before parse_version sees it.
  while (!version_text.empty() && version_text.front() == 'v') {
    version_text.remove_prefix(1);
  }
  auto version = parse_version(version_text);
  if (!version) {
    return version.error();
  }
  manifest.version = std::move(*version);

  auto notes = optional_string(root, "notes");
  if (!notes) {
    return notes.error();
  }
  manifest.notes = std::move(*notes);

  auto pub_date = optional_string(root, "pub_date");
  if (!pub_date) {
    return pub_date.error();
  }
  // A date is only checked when one is present, and the text is stored unchanged.
  if (*pub_date) {
    if (Status valid = validate_rfc3339(**pub_date); !valid) {
      return make_error("invalid value for `pub_date`: " + valid.error().message);
    }
  }
  manifest.pub_date = std::move(*pub_date);

  // A null `platforms` is treated like an absent one and leads to the single-package form.
  if (const auto it = root.find("platforms"); it != root.end() && !it->is_null()) {
    if (!it->is_object()) {
      return type_error("platforms", "an object", *it);
    }
    std::map<std::string, PlatformEntry> platforms;
    // Every entry is checked, even ones for other platforms, and one bad entry fails the whole
    // manifest.
    for (const auto& [key, value] : it->items()) {
      auto entry = read_platform_entry(key, value);
      if (!entry) {
        return entry.error();
      }
      platforms.emplace(key, std::move(*entry));
    }
    manifest.platforms = std::move(platforms);
  }

  auto url = optional_string(root, "url");
  if (!url) {
    return url.error();
  }
  // Only the URL is normalized; the signature is stored as given.
  if (*url) {
    auto normalized = checked_url(**url);
    if (!normalized) {
      return normalized.error();
    }
    manifest.url = std::move(*normalized);
  }
  auto signature = optional_string(root, "signature");
  if (!signature) {
    return signature.error();
  }
  manifest.signature = std::move(*signature);
  return manifest;
}

Result<Manifest> read_manifest_text(std::string_view body) {
  auto document = parse_manifest_document(body);
  if (!document) {
    return document.error();
  }
  return read_manifest(*document);
}

// Without `platforms` both top-level fields are required. With `platforms`, the top-level url and
// signature are ignored. For os "linux", arch "x86_64" and bundle_type "appimage", the keys tried
// are "linux-x86_64-appimage" and then "linux-x86_64".
Result<PlatformEntry> select_platform(const Manifest& manifest, const Platform& platform) {
  if (!manifest.platforms) {
    if (!manifest.url) {
      return make_error("the `url` field was not set on the updater response");
    }
    if (!manifest.signature) {
      return make_error("the `signature` field was not set on the updater response");
    }
    return PlatformEntry{*manifest.url, *manifest.signature};
  }
  const std::string full = platform.os + "-" + platform.arch + "-" + platform.bundle_type;
  const std::string short_key = platform.os + "-" + platform.arch;
  // The full key is tried first, so it wins over the short one when both exist.
  for (const std::string& key : {full, short_key}) {
    if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
      return it->second;
    }
  }
  return make_error(" None of the fallback platforms `[\"" + full + "\", \"" + short_key +
                    "\"]` were found in the response `platforms` object");
}

}  // namespace velmora::updater
