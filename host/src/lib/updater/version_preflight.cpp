#include "updater/version_preflight.h"

#include <string>

namespace velmora::updater {
namespace {

constexpr std::size_t kLineLimit = 300;

// `text` as valid UTF-8: each byte that does not belong to a well-formed character becomes
// U+FFFD. The message travels to the page as JSON, which takes nothing else.
std::string as_utf8(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (valid && length > 1) {
      // Overlong forms, surrogates and values past U+10FFFF.
      const auto second = static_cast<unsigned char>(text[i + 1]);
      valid = !(length == 2 && byte < 0xC2) && !(length == 3 && byte == 0xE0 && second < 0xA0) &&
              !(length == 3 && byte == 0xED && second >= 0xA0) &&
              !(length == 4 && byte == 0xF0 && second < 0x90) &&
              !(length == 4 && (byte > 0xF4 || (byte == 0xF4 && second >= 0x90)));
    }
    if (!valid) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// The first line that is not blank, trimmed, cut to a length a message can carry (never
// inside a character) and made valid UTF-8.
std::string first_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty()) {
      std::string result = as_utf8(line);
      if (result.size() > kLineLimit) {
        std::size_t cut = kLineLimit;
        while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80) --cut;
        result.resize(cut);
        result += "...";
      }
      return result;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

// What the program said: its error output first (a missing library is reported there by
// the system's loader), else its output. The loader begins its line with the program's path,
// a temporary folder that means nothing to the user; it is left out.
std::string what_it_said(const CapturedRun& run, const std::filesystem::path& executable) {
  std::string line = first_line(run.err);
  if (line.empty()) line = first_line(run.out);
  const std::string path_prefix = executable.string() + ": ";
  if (line.starts_with(path_prefix) && line.size() > path_prefix.size()) {
    line.erase(0, path_prefix.size());
  }
  return line.empty() ? std::string() : ": " + line;
}

std::string last_word(std::string_view line) {
  const std::size_t space = line.find_last_of(" \t");
  return std::string(space == std::string_view::npos ? line : line.substr(space + 1));
}

}  // namespace

Status check_version_answer(ProcessRunner& processes, const std::filesystem::path& executable,
                            std::string_view offered_version, std::chrono::milliseconds limit) {
  const std::string version(offered_version);
  const std::string unchanged = "; nothing was changed";
  // No display: a program that ignored --version could not open a window on the user's
  // screen. The trial marker is not passed on either.
  CaptureOptions options;
  options.time_limit = limit;
  options.unset_environment = {"DISPLAY", "WAYLAND_DISPLAY", "VELMORA_UPDATE_TRIAL"};
  auto run = processes.run_captured({executable.string(), "--version"}, options);
  if (!run) {
    return make_error("the new version " + version +
                      " could not be run on this computer: " + run.error().message + unchanged);
  }
  switch (run->end) {
    case CapturedRun::End::TimedOut:
      return make_error("the new version " + version + " did not answer within " +
                        duration_text(limit) + " when asked for its version" + unchanged);
    case CapturedRun::End::Signaled:
      return make_error("the new version " + version + " crashed when it started (" +
                        signal_text(run->code) + ")" + what_it_said(*run, executable) + unchanged);
    case CapturedRun::End::Exited:
      break;
  }
  if (run->code != 0) {
    return make_error("the new version " + version +
                      " cannot start on this computer (it stopped with exit status " +
                      std::to_string(run->code) + ")" + what_it_said(*run, executable) + unchanged);
  }
  const std::string answer = first_line(run->out);
  if (answer.empty()) {
    return make_error("the new version " + version + " did not say which version it is" +
                      unchanged);
  }
  if (last_word(answer) != version) {
    return make_error("the package was offered as version " + version +
                      ", but its program says \"" + answer + "\"" + unchanged);
  }
  return Status::success();
}

}  // namespace velmora::updater
