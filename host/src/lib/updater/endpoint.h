// URLs of the updater: the endpoint's template variables and the normalized written form in
// which URLs are handed on.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "updater/updater.h"

namespace velmora::updater {

// Parses `text` as an absolute URL and writes it back in libcurl's normalized form. A
// relative or malformed URL fails with the URL parser's text.
Result<std::string> normalize_url(std::string_view text);

// Replaces the template variables in the endpoint's written form, every occurrence, in this
// order: "%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D",
// "%7B%7Bbundle_type%7D%7D", "{{current_version}}", "{{target}}", "{{arch}}",
// "{{bundle_type}}". The version is percent-encoded (control bytes, DEL, bytes above 0x7F
// and "+"); target is the operating-system word. The result is parsed again as a URL.
Result<std::string> substitute_endpoint(std::string_view endpoint, std::string_view current_version,
                                        const Platform& platform);

}  // namespace velmora::updater
