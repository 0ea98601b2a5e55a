#include "updater/archive_extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::updater {
namespace fs = std::filesystem;
namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ReadHandle = std::unique_ptr<archive, ReadDeleter>;
using WriteHandle = std::unique_ptr<archive, WriteDeleter>;

// Error texts travel to the page as JSON, which needs valid UTF-8; entry names are
// arbitrary bytes. Keeps valid UTF-8, replaces control characters and invalid bytes.
std::string printable(std::string_view text, std::size_t limit = 300) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < limit) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80             ? 1
                      : (c & 0xE0) == 0xC0 ? 2
                      : (c & 0xF0) == 0xE0 ? 3
                      : (c & 0xF8) == 0xF0 ? 4
                                           : 0;
    bool valid = len > 0 && i + len <= text.size() && !(len == 2 && c < 0xC2);
    for (std::size_t k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (!valid || (len == 1 && (c < 0x20 || c == 0x7F))) {
      out += '?';
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  if (i < text.size()) out += "...";
  return out;
}

Error archive_failure(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return make_error(printable(text && *text ? text : fallback));
}

Error refuse(std::string_view name, std::string_view reason) {
  return make_error("Refusing to unpack the archive entry \"" + printable(name) +
                    "\": " + std::string(reason));
}

// Splits an archive path into its components, without empty and "." ones.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// An entry's path: its first component (the top-level entry it belongs to; empty for the
// archive's root itself, "." or "./") and the rest, below the bundle directory. Rejects
// paths that are absolute or contain "..", whatever their position.
struct EntryPath {
  std::string top;
  std::vector<std::string> rest;
};

Result<EntryPath> bundle_relative(std::string_view name) {
  if (name.empty()) return refuse(name, "it has an empty path");
  if (name.front() == '/') return refuse(name, "it has an absolute path");
  auto parts = split(name);
  for (const auto& part : parts) {
    if (part == "..") return refuse(name, "its path contains \"..\"");
  }
  EntryPath path;
  if (!parts.empty()) {
    path.top = std::move(parts.front());
    parts.erase(parts.begin());
  }
  path.rest = std::move(parts);
  return path;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

enum class Kind { kDirectory, kFile, kSymlink };

class Extractor {
 public:
  explicit Extractor(fs::path root) : root_(std::move(root)) {}

  // `open` attaches the package to the reader.
  Status run(const std::function<int(archive*)>& open) {
    ReadHandle reader(archive_read_new());
    WriteHandle writer(archive_write_disk_new());
    if (!reader || !writer) return make_error("Out of memory while opening the package");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // libarchive's own guards, behind the checks below: no "..", no writing through a
    // symlink, no absolute path other than the ones built here under the root.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (open(reader.get()) != ARCHIVE_OK) {
      return archive_failure(reader.get(), "The package could not be read");
    }

    bool first = true;
    for (;;) {
      archive_entry* entry = nullptr;
      const int r = archive_read_next_header(reader.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return archive_failure(reader.get(), "The package could not be read");
      if (first) {
        first = false;
        if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
          return make_error("The package is not a gzip-compressed tar archive");
        }
      }
      if (auto status = unpack(reader.get(), writer.get(), entry); !status) return status;
    }
    if (first) return make_error("The package holds no files");
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
      return archive_failure(writer.get(), "The package could not be unpacked");
    }
    return Status::success();
  }

 private:
  Status unpack(archive* reader, archive* writer, archive_entry* entry) {
    const char* raw_name = archive_entry_pathname(entry);
    if (!raw_name) return make_error("An archive entry has no readable path");
    const std::string name = raw_name;
    auto path = bundle_relative(name);
    if (!path) return path.error();
    if (!path->top.empty()) {
      if (!top_) {
        top_ = path->top;
      } else if (*top_ != path->top) {
        return make_error(std::string(kNotTheApplication) +
                          ": it holds more than one top-level entry (\"" + printable(*top_) +
                          "\" and \"" + printable(path->top) + "\")");
      }
    }
    auto* parts = &path->rest;
    if (parts->empty()) {
      // The top-level bundle directory itself: the extraction root stands in for it.
      if (archive_entry_filetype(entry) != AE_IFDIR) {
        return refuse(name, "only a directory may stand at the top of the package");
      }
      return skip_data(reader);
    }

    // Nothing may be written through a symlink unpacked earlier, nor replace one.
    for (std::size_t n = 1; n <= parts->size(); ++n) {
      const auto it = kinds_.find(join(*parts, n));
      if (it != kinds_.end() && it->second == Kind::kSymlink) {
        return refuse(name, n < parts->size() ? "its path leads through a symbolic link"
                                              : "it would replace a symbolic link");
      }
    }
    const std::string rel = join(*parts, parts->size());
    const fs::path target = root_ / rel;

    Kind kind = Kind::kFile;
    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink) {
      auto link = bundle_relative(hardlink);
      if (!link) return refuse(name, "its hard link target is outside the package");
      const auto& link_parts = link->rest;
      const auto it = kinds_.find(join(link_parts, link_parts.size()));
      if (link_parts.empty() || link->top != top_ || it == kinds_.end() ||
          it->second != Kind::kFile) {
        return refuse(name, "a hard link may only point to a file unpacked before it");
      }
      archive_entry_set_hardlink(entry, (root_ / join(link_parts, link_parts.size())).c_str());
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
          kind = Kind::kFile;
          break;
        case AE_IFDIR:
          kind = Kind::kDirectory;
          break;
        case AE_IFLNK: {
          kind = Kind::kSymlink;
          if (kinds_.contains(rel)) return refuse(name, "a symbolic link may not replace a path");
          const char* link = archive_entry_symlink(entry);
          if (!link || !symlink_stays_inside(link, parts->size() - 1)) {
            return refuse(name, "its symbolic link points outside the package");
          }
          break;
        }
        default:
          return refuse(name, "it is neither a file, a directory nor a link");
      }
    }

    archive_entry_set_pathname(entry, target.c_str());
    // No set-user-id, set-group-id or sticky bits: the elevated move may make root the
    // owner of what is unpacked here.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
      return archive_failure(writer, "The package could not be unpacked");
    }
    if (archive_entry_size(entry) > 0) {
      if (auto status = copy_data(reader, writer); !status) return status;
    }
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN) {
      return archive_failure(writer, "The package could not be unpacked");
    }

    for (std::size_t n = 1; n < parts->size(); ++n)
      kinds_.try_emplace(join(*parts, n), Kind::kDirectory);
    kinds_[rel] = kind;
    return Status::success();
  }

  // A link target may climb with leading ".." no higher than the root, then only descend:
  // a ".." after a name could climb out through a symlink named by that name.
  static bool symlink_stays_inside(std::string_view link, std::size_t depth) {
    if (link.empty() || link.front() == '/') return false;
    bool descending = false;
    for (const auto& part : split(link)) {
      if (part == "..") {
        if (descending || depth == 0) return false;
        --depth;
      } else {
        descending = true;
      }
    }
    return true;
  }

  static Status skip_data(archive* reader) {
    if (archive_read_data_skip(reader) < ARCHIVE_WARN) {
      return archive_failure(reader, "The package could not be read");
    }
    return Status::success();
  }

  static Status copy_data(archive* reader, archive* writer) {
    for (;;) {
      const void* buffer = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(reader, &buffer, &size, &offset);
      if (r == ARCHIVE_EOF) return Status::success();
      if (r < ARCHIVE_WARN) return archive_failure(reader, "The package could not be read");
      if (archive_write_data_block(writer, buffer, size, offset) < ARCHIVE_WARN) {
        return archive_failure(writer, "The package could not be unpacked");
      }
    }
  }

  fs::path root_;
  std::optional<std::string> top_;     // the one top-level entry's name, once seen
  std::map<std::string, Kind> kinds_;  // what this run has put at each relative path
};

// Feeds libarchive from a file descriptor with pread, one block at a time.
class FileSource {
 public:
  explicit FileSource(int fd) : fd_(fd), block_(kBlockBytes) {}

  int open(archive* reader) {
    return archive_read_open(reader, this, nullptr, &FileSource::read, nullptr);
  }

 private:
  static constexpr std::size_t kBlockBytes = 256 * 1024;

  static la_ssize_t read(archive* reader, void* self, const void** buffer) {
    auto& source = *static_cast<FileSource*>(self);
    for (;;) {
      const ssize_t n =
          ::pread(source.fd_, source.block_.data(), source.block_.size(), source.offset_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        archive_set_error(reader, error, "%s", std::generic_category().message(error).c_str());
        return -1;
      }
      source.offset_ += n;
      *buffer = source.block_.data();
      return n;
    }
  }

  int fd_;
  off_t offset_ = 0;
  std::vector<std::uint8_t> block_;
};

// A canonical root: libarchive refuses to write through any symlink in the path, including
// one above the destination (such as a symlinked home directory).
Status extract(const fs::path& destination, const std::function<int(archive*)>& open) {
  try {
    std::error_code ec;
    const auto root = fs::canonical(destination, ec);
    if (ec) return make_error(ec.message());
    return Extractor(root).run(open);
  } catch (const std::exception& e) {
    return make_error(std::string("The package could not be unpacked: ") + e.what());
  }
}

}  // namespace

Status extract_package(std::span<const std::uint8_t> package, const fs::path& destination) {
  return extract(destination, [package](archive* reader) {
    return archive_read_open_memory(reader, package.data(), package.size());
  });
}

Status extract_package_file(int package_fd, const fs::path& destination) {
  FileSource source(package_fd);
  return extract(destination, [&source](archive* reader) { return source.open(reader); });
}

}  // namespace velmora::updater
