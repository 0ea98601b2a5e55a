/*
 * Reads semantic versions strictly, writes them back and orders them. parse_version splits off
 * build metadata at the first "+", then the pre-release at the first "-" of what remains. It reads
 * the three numbers with parse_number and the identifier lists with parse_identifiers, and each
 * failure returns an error that quotes the offending text. compare_versions orders by the numbers,
 * then by pre-release and build metadata through compare_identifiers, which compares numeric
 * identifiers of any length with compare_numeric. Since accepted numbers carry no leading zeros
 * and identifiers are stored as text, to_string of a parsed version reproduces the accepted input
 * exactly.
 */
#include "updater/version.h"

#include <algorithm>
#include <cstddef>

namespace velmora::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII letters, digits and hyphen only; any other byte, non-ASCII included, is refused.
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// An empty string is not numeric, so a true result always means a non-empty run of digits.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

std::string quoted(std::string_view s) { return "`" + std::string(s) + "`"; }

// Reads one of the three version numbers, which ends at `end`.
Result<std::uint64_t> parse_number(std::string_view text, const char* what) {
  if (text.empty()) {
    return make_error(std::string("empty ") + what + " version number");
  }
  if (!all_digits(text)) {
    return make_error(std::string("invalid character in ") + what + " version number " +
                      quoted(text));
  }
  // A lone "0" is accepted; "07" is refused.
  if (text.size() > 1 && text[0] == '0') {
    return make_error(std::string("invalid leading zero in ") + what + " version number " +
                      quoted(text));
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The check runs before the multiply. For "18446744073709551615" the last step has value
    // 1844674407370955161 against a bound of (UINT64_MAX - 5) / 10 = 1844674407370955161 and
    // passes. Ending in 6 instead gives a bound of 1844674407370955160, and the number is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      return make_error(std::string("value of ") + what + " version number " + quoted(text) +
                        " exceeds the largest 64-bit number");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Splits on every '.'. So "a..b", ".a", "a." and an empty text (as from "1.0.0-" or "1.0.0+") all
// yield an empty identifier and fail.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  const char* what = pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) {
      return make_error(std::string("empty identifier in ") + what);
    }
    for (char c : id) {
      if (!is_identifier_char(c)) {
        return make_error(std::string("invalid character in ") + what + " identifier " +
                          quoted(id));
      }
    }
    // Build metadata may carry leading zeros; a numeric pre-release identifier may not,
    // since its value decides precedence.
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return make_error(std::string("invalid leading zero in pre-release identifier ") +
                        quoted(id));
    }
    identifiers.emplace_back(id);
    if (dot == std::string_view::npos) {
      return identifiers;
    }
    start = dot + 1;
  }
}

// Folds any compare() result into -1, 0 or 1.
int sign(int v) { return (v > 0) - (v < 0); }

// Compares decimal strings by value; leading zeros (possible in build metadata) are
// ignored, and numbers of any length compare correctly without overflow.
int compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const std::size_t first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  const std::string_view sa = strip(a);
  const std::string_view sb = strip(b);
  // After stripping, "0010" against "9" becomes "10" against "9", and the longer wins. "000"
  // strips to empty and equals "0". Equal lengths fall back to character order, which matches
  // numeric order.
  if (sa.size() != sb.size()) {
    return sa.size() < sb.size() ? -1 : 1;
  }
  return sign(sa.compare(sb));
}

// Identifier precedence: numeric identifiers by value and below alphanumeric ones,
// alphanumeric ones in ASCII order; a shorter list that is a prefix of a longer one ranks
// lower.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool na = all_digits(a[i]);
    const bool nb = all_digits(b[i]);
    int c = 0;
    if (na && nb) {
      c = compare_numeric(a[i], b[i]);
      if (c == 0) {
        // "01" and "1" (build metadata only): still different identifiers.
        c = a[i].size() == b[i].size() ? 0 : (a[i].size() < b[i].size() ? -1 : 1);
      }
    } else if (na != nb) {
      // Numeric identifiers rank below alphanumeric ones: "1" < "alpha".
      c = na ? -1 : 1;
    } else {
      c = sign(a[i].compare(b[i]));
    }
    if (c != 0) {
      return c;
    }
  }
  // All shared positions are equal, so the longer list ranks higher: ["alpha"] < ["alpha", "1"].
  if (a.size() == b.size()) {
    return 0;
  }
  return a.size() < b.size() ? -1 : 1;
}

int compare_u64(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) {
    return make_error("empty string, expected a semantic version");
  }
  std::string_view core = text;
  std::string_view pre;
  std::string_view build;
  bool has_pre = false;
  bool has_build = false;
  // Build metadata is split off first so that a hyphen inside it, as in "1.0.0+exp-1", is not
  // taken for a pre-release. Only the first '-' splits, so "1.0.0-alpha-1" has pre-release
  // "alpha-1".
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }

  Version version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.', start);
    // "1.2" reaches the second part with no dot left and is reported as ending while parsing the
    // patch number.
    if (i < 2 && dot == std::string_view::npos) {
      return make_error(std::string("unexpected end of input while parsing ") + names[i + 1] +
                        " version number in " + quoted(text));
    }
    if (i == 2 && dot != std::string_view::npos) {
      return make_error("unexpected character '.' after patch version number in " + quoted(text));
    }
    const std::string_view part =
        core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    auto number = parse_number(part, names[i]);
    if (!number) {
      return number.error();
    }
    *parts[i] = *number;
    start = dot + 1;
  }
  // has_pre, not pre.empty(), decides, so a trailing "-" is parsed and refused as an empty
  // identifier rather than ignored.
  if (has_pre) {
    auto ids = parse_identifiers(pre, true);
    if (!ids) {
      return ids.error();
    }
    version.pre_release = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build, false);
    if (!ids) {
      return ids.error();
    }
    version.build_metadata = std::move(*ids);
  }
  return version;
}

std::string to_string(const Version& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  const auto append = [&out](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += ids[i];
    }
  };
  append('-', version.pre_release);
  append('+', version.build_metadata);
  return out;
}

int compare_versions(const Version& a, const Version& b) {
  if (int c = compare_u64(a.major, b.major)) return c;
  if (int c = compare_u64(a.minor, b.minor)) return c;
  if (int c = compare_u64(a.patch, b.patch)) return c;
  // A release ranks above its own pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? 1 : -1;
  }
  // Example ascending order: "alpha" < "alpha.1" < "beta" < "beta.2" < "beta.11".
  if (int c = compare_identifiers(a.pre_release, b.pre_release)) return c;
  // Absent build metadata ranks lowest, which compare_identifiers gives for an empty list.
  return compare_identifiers(a.build_metadata, b.build_metadata);
}

// Build metadata counts, so "1.0.0+b" is newer than "1.0.0". Equal versions are never newer.
bool is_newer(const Version& offered, const Version& current) {
  return compare_versions(offered, current) > 0;
}

}  // namespace velmora::updater
