// Hands the resident pages of shared libraries that run only now and then back to the
// kernel. The update check's network, TLS and archive libraries run for a second or two a
// day, yet every page they touched stays in the widget's resident memory between checks;
// MADV_PAGEOUT gives those pages back, and the next check reads them in again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::desktop {

// One line of /proc/<pid>/maps.
struct Mapping {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  std::string permissions;  // e.g. "r-xp"
  std::string path;         // empty for anonymous memory; may end in " (deleted)"
};

// The lines of a maps file that parse; others are skipped.
std::vector<Mapping> parse_mappings(std::string_view maps_text);

// The read-only mappings of the libraries named by `stems` ("libcurl" names libcurl.so and
// libcurl.so.4.8.0, not libcurl-gnutls.so.4). Writable mappings are left alone: they hold
// the libraries' live data, which would only go to swap and come straight back.
std::vector<Mapping> library_mappings(std::span<const Mapping> mappings,
                                      std::span<const std::string_view> stems);

// Advises the kernel to reclaim the pages of the named libraries in this process. Pages that
// other processes map too stay where they are. Returns the bytes advised; 0 when the kernel
// does not know MADV_PAGEOUT (before Linux 5.4) or the maps cannot be read. Advice only:
// nothing the program holds changes, a page touched later is read in again.
std::size_t page_out_libraries(std::span<const std::string_view> stems);

}  // namespace velmora::desktop
