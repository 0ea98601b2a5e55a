#include "app/context.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>

namespace velmora::app {
namespace {

struct PageSpan {
  std::uintptr_t begin = 0;  // first whole page inside the bytes
  std::uintptr_t end = 0;    // end of the last whole page inside them
};

PageSpan whole_pages(std::span<const std::uint8_t> bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return {(reinterpret_cast<std::uintptr_t>(bytes.data()) + page - 1) & ~(page - 1),
          reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size()) & ~(page - 1)};
}

// How many pages of `pages` are mapped into this process right now, from the kernel's page
// map (bit 63 of each entry: present in memory).
std::size_t mapped_pages(PageSpan pages) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SIZE_MAX;
  std::size_t mapped = 0;
  for (std::uintptr_t address = pages.begin; address < pages.end; address += page) {
    std::uint64_t entry = 0;
    const auto offset = static_cast<off_t>(address / page * sizeof entry);
    if (pread(fd, &entry, sizeof entry, offset) != static_cast<ssize_t>(sizeof entry)) {
      close(fd);
      return SIZE_MAX;
    }
    if (entry >> 63) ++mapped;
  }
  close(fd);
  return mapped;
}

std::uint64_t checksum(std::span<const std::uint8_t> bytes) {
  // Volatile reads: every page is really touched, and the sum is computed afresh each time.
  const volatile std::uint8_t* data = bytes.data();
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) sum = sum * 31 + data[i];
  return sum;
}

TEST(IconPages, ReleasedAfterStartUpAndReadBackUnchanged) {
  const auto context = build_app_context(compiled_config());
  ASSERT_TRUE(context.ok()) << context.error().message;
  const std::span<const std::uint8_t> icon = context->icon_rgba;
  const PageSpan pages = whole_pages(icon);
  const std::size_t page_count = (pages.end - pages.begin) / sysconf(_SC_PAGESIZE);
  ASSERT_GT(page_count, 1000u);  // 4 MiB of 4 KiB pages, less the two at the ends

  const std::uint64_t before = checksum(icon);
  ASSERT_NE(before, 0u) << "an all-zero icon could not tell lost pixels from kept ones";
  ASSERT_EQ(mapped_pages(pages), page_count) << "reading the icon maps all of its pages";

  ASSERT_TRUE(release_icon_pages());
  EXPECT_EQ(mapped_pages(pages), 0u) << "the icon's pages are no longer held by the process";

  // The tray or window code may read the icon again: it must find the same pixels.
  EXPECT_EQ(checksum(icon), before);
  EXPECT_EQ(mapped_pages(pages), page_count);
}

}  // namespace
}  // namespace velmora::app
