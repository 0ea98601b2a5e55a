/*
 * Checks the two steps that pick out a process's library mappings, and the call that gives their
 * pages back. parse_mappings turns text in the /proc maps layout into entries with a begin, an end
 * and a path. library_mappings keeps the entries whose file carries one of the given library stems
 * and whose permissions allow no writing. The second test maps two real files named like such a
 * library: one readable and executable, one private and written. It measures resident memory
 * through /proc/self/smaps before and after page_out_libraries, to see that only the unwritten
 * mapping shrinks.
 */
#include "desktop/library_pages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

// A stem matches only when it is followed by ".so" and then the end of the name or another dot:
// libcurl.so and libcurl.so.4.8.0 are chosen, while libcurl-gnutls.so.4, libcurlx.so.1 and
// libcurl.sox are not.
constexpr std::array<std::string_view, 3> kStems{"libcurl", "libssl", "libvelmorapages"};

TEST(LibraryPages, ChoosesOnlyReadOnlyMappingsOfTheNamedLibraries) {
  struct Case {
    std::string line;
    bool chosen;
  };
  // The rejected lines are a writable mapping, anonymous and [heap] mappings, a bare name with no
  // leading slash, text that is not a mapping, a range whose end is below its begin, and a
  // permission field of three letters. A path with a space in it, or with a " (deleted)" suffix,
  // is still chosen.
  const Case cases[] = {
      {"7f0000000000-7f0000010000 r-xp 00010000 08:01 1234 /usr/lib/libcurl.so.4.8.0", true},
      {"7f0000010000-7f0000020000 r--p 00000000 08:01 1234 /usr/lib/libcurl.so.4.8.0", true},
      {"7f0000020000-7f0000021000 rw-p 00020000 08:01 1234 /usr/lib/libcurl.so.4.8.0", false},
      {"7f0000030000-7f0000040000 r-xp 00000000 08:01 1235 /usr/lib/libcurl.so", true},
      {"7f0000040000-7f0000050000 r-xp 00000000 08:01 1236 /usr/lib/libcurl-gnutls.so.4", false},
      {"7f0000050000-7f0000060000 r-xp 00000000 08:01 1237 /usr/lib/libcurlx.so.1", false},
      {"7f0000060000-7f0000070000 r-xp 00000000 08:01 1238 /usr/lib/libcurl.sox", false},
      {"7f0000070000-7f0000080000 r-xp 00000000 08:01 1239 /opt/my libs/libssl.so.3", true},
      {"7f0000080000-7f0000090000 r-xp 00000000 08:01 1240 /usr/lib/libssl.so.3 (deleted)", true},
      {"7f0000090000-7f00000a0000 r-xp 00000000 08:01 1241 /usr/lib/libcrypto.so.3", false},
      {"7f00000a0000-7f00000b0000 r--p 00000000 00:00 0 ", false},
      {"7f00000b0000-7f00000c0000 rw-p 00000000 00:00 0 [heap]", false},
      {"7f00000c0000-7f00000d0000 r--p 00000000 00:00 0 libcurl.so.4", false},  // not a file path
      {"not a mapping at all", false},
      {"7f00000e0000-7f00000d0000 r-xp 00000000 08:01 1242 /usr/lib/libcurl.so.4", false},
      {"7f00000f0000-7f0000100000 r-x 00000000 08:01 1243 /usr/lib/libcurl.so.4", false},
  };
  for (const Case& c : cases) {
    // Each line is parsed alone with its newline, so a count of one or zero says exactly whether
    // that single line was chosen.
    const auto mappings = parse_mappings(c.line + "\n");
    EXPECT_EQ(library_mappings(mappings, kStems).size(), c.chosen ? 1U : 0U) << c.line;
  }

  // Parsed here without a trailing newline; the path keeps its inner space, so everything after
  // the inode field is taken as the path.
  const auto spaced = parse_mappings(cases[7].line);
  ASSERT_EQ(spaced.size(), 1U);
  EXPECT_EQ(spaced[0].begin, 0x7f0000070000U);
  EXPECT_EQ(spaced[0].end, 0x7f0000080000U);
  EXPECT_EQ(spaced[0].path, "/opt/my libs/libssl.so.3");
}

// Resident KiB of this process's mappings of `path`, read back from the kernel.
std::size_t resident_kib(const fs::path& path) {
  // In smaps, each mapping's header line is followed by its field lines, and the Rss field gives
  // its resident size in kB.
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  // True while the lines being read belong to a header whose path ends with the file's path; the
  // Rss of every such mapping is added up.
  bool inside = false;
  std::size_t total = 0;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') != std::string::npos && line.find(' ') > line.find('-')) {
      inside = line.ends_with(path.string());
    } else if (inside && line.starts_with("Rss:")) {
      std::istringstream fields(line.substr(4));
      std::size_t kib = 0;
      fields >> kib;
      total += kib;
    }
  }
  return total;
}

// Owns one mapping. MAP_FAILED means there is nothing to unmap, so an assertion that stops
// map_file before or at mmap leaves the destructor with nothing to do.
struct MappedFile {
  void* address = MAP_FAILED;
  std::size_t length = 0;
  ~MappedFile() {
    if (address != MAP_FAILED) ::munmap(address, length);
  }
};

// A file on disk (a page-out of tmpfs pages would need swap), mapped the way the loader maps
// a library's code; every page is touched so that it is resident.
void map_file(const fs::path& path, std::size_t length, int protection, MappedFile& mapped) {
  {
    std::ofstream out(path, std::ios::binary);
    const std::string block(length, 'v');
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Written back first: dirty page-cache pages are not reclaimed at once.
  ASSERT_EQ(::fsync(fd), 0);
  mapped.length = length;
  // MAP_PRIVATE sends writes to private copies rather than to the file, so the file itself stays
  // all 'v'. The descriptor can be closed once the mapping exists.
  mapped.address = ::mmap(nullptr, length, protection, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped.address, MAP_FAILED);
  volatile const char* bytes = static_cast<const char*>(mapped.address);
  // One read every 4096 bytes faults each page in; volatile keeps the compiler from dropping reads
  // whose values are never used.
  for (std::size_t offset = 0; offset < length; offset += 4096) (void)bytes[offset];
}

TEST(LibraryPages, ReadOnlyPagesLeaveAndWrittenDataStays) {
  const fs::path dir = fs::path(VELMORA_BINARY_DIR) / "library_pages_test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // 4 MiB, which is 4096 KiB in the smaps figures below.
  constexpr std::size_t kLength = 4 << 20;
  // Both names start with the stem libvelmorapages followed by ".so.", so the two files differ
  // only in how they are mapped.
  const fs::path code = dir / "libvelmorapages.so.1";
  const fs::path data = dir / "libvelmorapages.so.2";
  MappedFile code_map;
  MappedFile data_map;
  ASSERT_NO_FATAL_FAILURE(map_file(code, kLength, PROT_READ | PROT_EXEC, code_map));
  ASSERT_NO_FATAL_FAILURE(map_file(data, kLength, PROT_READ | PROT_WRITE, data_map));
  // The library's own data, changed in memory the way relocations and globals are.
  std::memset(data_map.address, 'w', kLength);
  // At least 2048 KiB must be resident beforehand, so the drop checked below is measured against a
  // real amount.
  ASSERT_GE(resident_kib(code), kLength / 1024 / 2);
  const std::size_t data_before = resident_kib(data);

  // The count returned must be at least the 4 MiB of the code mapping.
  EXPECT_GE(page_out_libraries(kStems), kLength);

  // Under 512 KiB afterwards, an eighth of the file.
  EXPECT_LT(resident_kib(code), kLength / 1024 / 8);
  // The written mapping is rw-p, which library_mappings does not choose, so its resident size must
  // not change at all.
  EXPECT_EQ(resident_kib(data), data_before);
  // Reading the code again brings it back unchanged; the written data was never lost.
  EXPECT_EQ(static_cast<const char*>(code_map.address)[kLength - 1], 'v');
  EXPECT_EQ(static_cast<const char*>(data_map.address)[kLength / 2], 'w');
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmora::desktop
