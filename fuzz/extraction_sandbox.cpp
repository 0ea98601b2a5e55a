#include "extraction_sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>

namespace velmora::fuzz {
namespace fs = std::filesystem;
namespace {

// A plain buffer, so the exit handler never sees an already destroyed path object.
char g_base[4096];

void remove_base() {
  std::error_code ec;
  fs::remove_all(g_base, ec);
}

const fs::path& base() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "velmora-extract-fuzz-XXXXXX").string();
    if (pattern.size() >= sizeof g_base || !mkdtemp(pattern.data())) std::abort();
    pattern.copy(g_base, pattern.size());
    std::atexit(remove_base);
    return fs::path(pattern);
  }();
  return dir;
}

const fs::path& scratch() {
  static const fs::path dir = base() / "scratch";
  return dir;
}

[[noreturn]] void fail(const char* what, const fs::path& path) {
  std::fprintf(stderr, "after extraction: %s: %s\n", what, path.c_str());
  std::abort();
}

// Gives the owner full access to every folder below `dir` (the extractor keeps the modes
// of the archive, which may be 0), so that they can be listed and emptied.
void open_up(const fs::path& dir) {
  if (::chmod(dir.c_str(), 0700) != 0) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) open_up(it->path());
  }
}

bool inside(const fs::path& path, const fs::path& root) {
  const auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

const fs::path& fresh_scratch() {
  const fs::path& dir = scratch();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir, ec))) {
    open_up(dir);
    fs::remove_all(dir, ec);
    if (ec) fail("cannot empty the scratch directory", dir);
  }
  if (!fs::create_directory(dir, ec)) fail("cannot create the scratch directory", dir);
  return dir;
}

void check_scratch() {
  const fs::path& dir = scratch();
  std::error_code ec;
  // The hostile seeds aim their absolute paths here.
  const fs::path absolute_target = "/velmora-fuzz-outside";
  if (fs::exists(fs::symlink_status(absolute_target, ec))) {
    fail("written at an absolute path", absolute_target);
  }
  for (fs::directory_iterator it(base(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() != dir) fail("written beside the scratch directory", it->path());
  }
  const auto dir_status = fs::symlink_status(dir, ec);
  if (ec || !fs::is_directory(dir_status)) fail("the scratch directory was replaced", dir);

  open_up(dir);
  const fs::path root = fs::canonical(dir, ec);
  if (ec) fail("cannot resolve the scratch directory", dir);
  // Every file's inode, with its link count and the names found for it here.
  struct Inode {
    nlink_t links = 0;
    nlink_t seen = 0;
    fs::path path;
  };
  std::map<std::pair<dev_t, ino_t>, Inode> files;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) fail("cannot inspect", path);
    if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) fail("set-id or sticky bit", path);
    if (S_ISLNK(st.st_mode)) {
      std::error_code resolve_ec;
      const auto resolved = fs::weakly_canonical(path, resolve_ec);
      // A loop of links resolves to nothing and so cannot lead anywhere.
      if (!resolve_ec && resolved != root && !inside(resolved, root)) {
        fail("symlink resolving outside", path);
      }
    } else if (S_ISREG(st.st_mode)) {
      auto& file = files[{st.st_dev, st.st_ino}];
      file.links = st.st_nlink;
      ++file.seen;
      file.path = path;
    } else if (!S_ISDIR(st.st_mode)) {
      fail("special file", path);
    }
  }
  if (ec) fail("cannot list the scratch directory", dir);
  for (const auto& [inode, file] : files) {
    if (file.links != file.seen) fail("hard link shared with a file outside", file.path);
  }
}

}  // namespace velmora::fuzz
