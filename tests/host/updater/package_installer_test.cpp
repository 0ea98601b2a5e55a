// Installing update packages over a real bundle in a temporary directory, with archives made
// here by libarchive (and some by the tar tool) and handed over in a real package file, and
// failures injected through the seams.
#include "updater/package_installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <iomanip>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bundle_tree.h"
#include "updater/archive_extractor.h"
#include "updater/file_system.h"
#include "updater/package_file.h"
#include "updater/process_runner.h"
#include "updater/trial_state.h"
#include "updater/update_log.h"
#include "updater/update_trial.h"

namespace velmora::updater {
namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing_support::PowerLossFileSystem;
using testing_support::read_text;
using testing_support::snapshot;
using testing_support::write_text;

// ---- archives --------------------------------------------------------------------------

struct Entry {
  // kFifo lets a test put a special file into an archive, which the installer must refuse.
  enum class Type { kFile, kDir, kSymlink, kHardlink, kFifo };
  std::string path;
  Type type = Type::kFile;
  std::string data;  // file contents, or link target
  // This is the default permission for files; the helpers below give directories 0755 and symlinks
  // 0777.
  int mode = 0644;
};

Entry file(std::string path, std::string data, int mode = 0644) {
  return {std::move(path), Entry::Type::kFile, std::move(data), mode};
}
Entry dir(std::string path) { return {std::move(path), Entry::Type::kDir, "", 0755}; }
Entry symlink(std::string path, std::string target) {
  return {std::move(path), Entry::Type::kSymlink, std::move(target), 0777};
}
// A hard-link entry names another archive path as its target and carries no data; make_archive
// writes bytes only for kFile entries.
Entry hardlink(std::string path, std::string target) {
  return {std::move(path), Entry::Type::kHardlink, std::move(target), 0644};
}

// This libarchive write callback appends each block to the Bytes passed as client data and reports
// all of it written, so the archive is built in memory.
la_ssize_t append(archive*, void* out, const void* buffer, size_t size) {
  auto* bytes = static_cast<Bytes*>(out);
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  bytes->insert(bytes->end(), p, p + size);
  return static_cast<la_ssize_t>(size);
}

// Builds a pax-restricted tar, gzip-filtered unless gzip is false, with the entries in the order
// given. Several cases depend on that order, such as a path running through a symlink unpacked
// earlier. Every entry gets the same mtime.
Bytes make_archive(const std::vector<Entry>& entries, bool gzip = true) {
  Bytes out;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(a, &out, nullptr, append, nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.type) {
      case Entry::Type::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Type::kDir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Type::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case Entry::Type::kHardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case Entry::Type::kFifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns Bytes.
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    // Only regular files with contents get a data block; hard links are AE_IFREG but have no size
    // set and no data.
    if (e.type == Entry::Type::kFile && !e.data.empty()) {
      archive_write_data(a, e.data.data(), e.data.size());
    }
    archive_entry_free(entry);
  }
  // Closing flushes the remaining compressed data and the gzip trailer into out before the buffer
  // is returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// ---- trees -----------------------------------------------------------------------------

// A path as the log writes it: quoted, inner quotes and backslashes escaped.
std::string quoted(const fs::path& path) {
  std::ostringstream out;
  out << std::quoted(path.string());
  return out.str();
}

// Lists the names directly in dir, without recursing; the tests use this to show nothing extra was
// left beside the bundle.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A package file holding `bytes`, as the download leaves it.
PackageFile package_file(const Bytes& bytes) {
  // The package file is created in the system temp directory, and the returned PackageFile is
  // moved into the installer call.
  auto file = PackageFile::create(fs::temp_directory_path());
  EXPECT_TRUE(file.ok()) << file.error().message;
  EXPECT_TRUE(file->write(bytes).ok());
  return std::move(*file);
}

// A gzip tar made by the tar tool from `dir`, with `members` (relative to `dir`) as given.
Bytes tar_made(const fs::path& dir, const std::string& members) {
  // The tarball is written next to dir rather than inside it, so tar never archives its own
  // output. It is read back and deleted.
  const fs::path tarball = dir.parent_path() / (dir.filename().string() + ".tar.gz");
  const std::string cmd =
      "tar -C '" + dir.string() + "' -czf '" + tarball.string() + "' " + members;
  // members is passed unquoted, so the shell splits it into the names tar should archive.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string data = read_text(tarball);
  fs::remove(tarball);
  return Bytes(data.begin(), data.end());
}

// ---- seams -----------------------------------------------------------------------------

std::error_code errc(std::errc e) { return std::make_error_code(e); }

// The real file system, with optional hooks that may fail a rename, an exchange or a write.
class HookedFileSystem : public SystemFileSystem {
 public:
  // Each hook returns an error to fail that call instead of performing it, or nullopt to let the
  // real file system act. An unset hook lets every call through.
  std::function<std::optional<std::error_code>(const fs::path&, const fs::path&)> on_rename;
  std::function<std::optional<std::error_code>(const fs::path&, const fs::path&)> on_exchange;
  std::function<std::optional<std::error_code>(const fs::path&)> on_write;

  // When this returns true for a parent, creating a temp directory there fails with permission
  // denied, as for a folder the user cannot write.
  std::function<bool(const fs::path& parent)> fail_temp_directory_in;

  Result<fs::path> create_temp_directory(const fs::path& parent, std::string_view prefix) override {
    if (fail_temp_directory_in && fail_temp_directory_in(parent)) {
      return make_error(errc(std::errc::permission_denied).message());
    }
    return SystemFileSystem::create_temp_directory(parent, prefix);
  }

  std::error_code rename(const fs::path& from, const fs::path& to) override {
    if (on_rename) {
      if (auto ec = on_rename(from, to)) return *ec;
    }
    return SystemFileSystem::rename(from, to);
  }

  std::error_code exchange(const fs::path& a, const fs::path& b) override {
    if (on_exchange) {
      if (auto ec = on_exchange(a, b)) return *ec;
    }
    return SystemFileSystem::exchange(a, b);
  }

  std::error_code write_file_atomically(const fs::path& path, std::string_view text) override {
    if (on_write) {
      if (auto ec = on_write(path)) return *ec;
    }
    return SystemFileSystem::write_file_atomically(path, text);
  }
};

// Records every command. `touch` runs for real; `pkexec` is answered by `elevated`, whose
// default runs the command after "pkexec" without elevation, which is enough to move a
// bundle the test itself owns.
class RecordingRunner : public SystemProcessRunner {
 public:
  // Every argv is kept in call order, including those answered by elevated, so tests can count and
  // inspect them.
  std::vector<std::vector<std::string>> commands;
  std::function<Result<int>(const std::vector<std::string>&)> elevated;

  // The command is recorded before it runs, so a command that fails is still counted.
  Result<int> run(const std::vector<std::string>& argv) override {
    commands.push_back(argv);
    if (!argv.empty() && argv[0] == "pkexec") {
      if (elevated) return elevated(argv);
      // Drops the leading "pkexec" and runs the rest as the current user.
      return SystemProcessRunner::run({argv.begin() + 1, argv.end()});
    }
    return SystemProcessRunner::run(argv);
  }
};

// ---- fixture ---------------------------------------------------------------------------

constexpr const char* kBundleName = "Velmora Widget.app";
// These are the hidden names the installer uses beside the bundle for the kept previous bundle and
// for the trial record.
constexpr const char* kPrevious = ".Velmora Widget.app.previous";
constexpr const char* kRecord = ".Velmora Widget.app.update-state";
// The new version's program: it answers --version as the real one does.
constexpr const char* kNewProgram = "#!/bin/sh\necho 'Velmora Widget 1.2.0'\n";
// The offered version comes first and the installed one second, matching the record's version and
// previous_version checked below.
const InstallVersions kVersions{"1.2.0", "1.0.9"};

// Each test gets its own tree: base_ holds root_, and root_ holds the bundle and an outside folder
// that must stay empty. The hooked file system, the recording runner and the log are shared by
// install(), prove() and the checks.
class PackageInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-install-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then names the directory it created.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    // Quotes, a space and a command substitution in the path: nothing may reach a shell.
    root_ = base_ / "it's \"a\" $(touch pwned) dir";
    bundle_ = root_ / kBundleName;
    outside_ = root_ / "outside";
    fs::create_directories(outside_);
    executable_ = bundle_ / "Contents/MacOS/velmora_widget";
    install_old_bundle();
  }

  // The installed version, alone in its folder.
  void install_old_bundle() {
    // Everything except outside_ is cleared, so a loop can restore the old bundle after a
    // successful update, dropping the kept copy and the record as well.
    for (const auto& entry : fs::directory_iterator(root_)) {
      if (entry.path() != outside_) fs::remove_all(entry.path());
    }
    write_text(executable_, "#!/bin/sh\necho 'Velmora Widget 1.0.9'\n", fs::perms::owner_all);
    write_text(bundle_ / "Contents/Info.plist", "<plist>1.0.9</plist>");
    write_text(bundle_ / "Contents/Resources/old.txt", "old resource");
    // A relative directory symlink inside the bundle, so snapshots compare links as well as files.
    fs::create_directory_symlink("Resources", bundle_ / "Contents/Current");
    // before_ is the reference for every "untouched" and "kept copy" comparison.
    before_ = snapshot(bundle_);
  }

  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(base_, ec);
  }

  Status install(const Bytes& package) {
    // Each call gets a fresh package file and the fixture's shared seams.
    return install_package(package_file(package), executable_, kVersions,
                           {file_system_, runner_, log_});
  }

  // The new version proves itself, as its first view would: the kept copy and the record go.
  void prove() {
    const auto status = prove_trial(executable_, "1.2.0", {file_system_, log_});
    ASSERT_TRUE(status.ok()) << status.error().message;
  }

  // After a failed install: the bundle exactly as it was, nothing written beside it, no
  // temporary directory and no lock file left over.
  void expect_untouched() {
    EXPECT_EQ(snapshot(bundle_), before_);
    EXPECT_TRUE(fs::is_empty(outside_));
    EXPECT_EQ(names_in(root_), (std::set<std::string>{kBundleName, "outside"}));
    // base_ must hold only root_, so no temporary directory was left at that level either.
    EXPECT_EQ(names_in(base_).size(), 1u);
  }

  // The new version under a chosen top-level name: an executable that answers --version, a
  // relative symlink into Resources, and a hard link. Directories are listed before their
  // contents.
  static Bytes new_bundle(const std::string& top = kBundleName) {
    return make_archive({
        dir(top + "/"),
        dir(top + "/Contents/"),
        file(top + "/Contents/MacOS/velmora_widget", kNewProgram, 0755),
        file(top + "/Contents/Info.plist", "<plist>1.2.0</plist>"),
        file(top + "/Contents/Resources/new.txt", "new resource"),
        symlink(top + "/Contents/Frameworks/Lib.framework/Current", "../../Resources"),
        hardlink(top + "/Contents/Resources/copy.txt", top + "/Contents/Resources/new.txt"),
    });
  }

  // The new bundle in place. On trial (the bundle's folder writable): the previous bundle kept
  // beside it, byte for byte, and the trial's record saying so; after the elevated move:
  // nothing beside it.
  void expect_new_bundle(bool on_trial = true) {
    EXPECT_EQ(read_text(bundle_ / "Contents/MacOS/velmora_widget"), kNewProgram);
    EXPECT_TRUE((fs::status(bundle_ / "Contents/MacOS/velmora_widget").permissions() &
                 fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(read_text(bundle_ / "Contents/Info.plist"), "<plist>1.2.0</plist>");
    // The bundle's top folder must end up 0755, the mode of its dir entry.
    EXPECT_EQ(fs::status(bundle_).permissions(), fs::perms(0755));
    // The read resolves through Current -> ../../Resources, which from Frameworks/Lib.framework
    // leads to Contents/Resources, so the link kept its relative target.
    EXPECT_EQ(read_text(bundle_ / "Contents/Frameworks/Lib.framework/Current/new.txt"),
              "new resource");
    // A link count of two shows copy.txt was unpacked as a hard link to new.txt, not as a second
    // copy.
    EXPECT_EQ(fs::hard_link_count(bundle_ / "Contents/Resources/copy.txt"), 2u);
    EXPECT_FALSE(fs::exists(bundle_ / "Contents/Resources/old.txt"));
    if (on_trial) {
      EXPECT_EQ(names_in(root_),
                (std::set<std::string>{kBundleName, "outside", kPrevious, kRecord}));
      EXPECT_EQ(snapshot(root_ / kPrevious), before_);
      const auto record = read_trial_record(root_ / kRecord);
      ASSERT_TRUE(record.ok() && record->has_value());
      EXPECT_EQ((**record).step, TrialStep::OnTrial);
      EXPECT_EQ((**record).version, "1.2.0");
      EXPECT_EQ((**record).previous_version, "1.0.9");
      EXPECT_EQ((**record).starts, 0);
      // The record ties itself to the exact bundle now in place through its file-system identity.
      EXPECT_EQ((**record).new_bundle, file_system_.identity(bundle_));
    } else {
      EXPECT_EQ(names_in(root_), (std::set<std::string>{kBundleName, "outside"}));
    }
    EXPECT_TRUE(fs::is_empty(outside_));
    ASSERT_FALSE(runner_.commands.empty());
    // Each successful install ends by touching the bundle, with its path passed as a single
    // argument.
    EXPECT_EQ(runner_.commands.back(), (std::vector<std::string>{"touch", bundle_.string()}));
  }

  fs::path base_, root_, bundle_, outside_, executable_;
  std::map<std::string, std::string> before_;
  HookedFileSystem file_system_;
  RecordingRunner runner_;
  std::ostringstream log_out_, log_err_;
  UpdateLog log_{log_out_, log_err_};
};

// ---- installing ------------------------------------------------------------------------

TEST_F(PackageInstallerTest, ReplacesTheBundleUnderItsOwnName) {
  // The archive's top-level name does not matter, even with a leading "./"; the bundle keeps its
  // installed name.
  for (const char* top : {kBundleName, "Other.app", "./Other.app"}) {
    SCOPED_TRACE(top);
    install_old_bundle();
    runner_.commands.clear();
    const auto status = install(new_bundle(top));
    ASSERT_TRUE(status.ok()) << status.error().message;
    expect_new_bundle();
    EXPECT_EQ(runner_.commands.size(), 1u);  // touch only: no elevation needed
  }
}

// The same tree as new_bundle, but made by the tar tool, so the installer must read what tar
// writes and not only libarchive's output.
TEST_F(PackageInstallerTest, InstallsAnArchiveMadeByTar) {
  const fs::path src = base_ / "src";
  // owner_all gives the script its owner execute bit, which the installer checks.
  write_text(src / "Other.app/Contents/MacOS/velmora_widget", kNewProgram, fs::perms::owner_all);
  write_text(src / "Other.app/Contents/Info.plist", "<plist>1.2.0</plist>");
  write_text(src / "Other.app/Contents/Resources/new.txt", "new resource");
  fs::create_directories(src / "Other.app/Contents/Frameworks/Lib.framework");
  fs::create_directory_symlink("../../Resources",
                               src / "Other.app/Contents/Frameworks/Lib.framework/Current");
  fs::create_hard_link(src / "Other.app/Contents/Resources/new.txt",
                       src / "Other.app/Contents/Resources/copy.txt");
  const fs::path tarball = base_ / "pkg.tar.gz";
  const std::string cmd = "tar -C '" + src.string() + "' -czf '" + tarball.string() + "' Other.app";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  fs::remove_all(src);
  const std::string data = read_text(tarball);
  fs::remove(tarball);

  const auto status = install(Bytes(data.begin(), data.end()));
  ASSERT_TRUE(status.ok()) << status.error().message;
  expect_new_bundle();
}

// Every case must fail before anything changes: the message contains the expected fragment,
// expect_untouched holds, and no command ran. The empty package expects an empty fragment, so for
// it only a non-empty message is required.
TEST_F(PackageInstallerTest, RefusesHostileOrBrokenArchivesAndLeavesEverythingAsItWas) {
  const std::string out = outside_.string();
  // Incompressible contents, so that cutting the package in half cuts into file data.
  std::string noise(256 * 1024, '\0');
  std::uint32_t x = 12345;
  // Each byte is the high byte of a running 32-bit state, which keeps gzip from shrinking the
  // data.
  for (auto& ch : noise) ch = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const Bytes big = make_archive({file("App.app/Contents/MacOS/velmora_widget", noise, 0755),
                                  file("App.app/Contents/Info.plist", "<plist/>")});
  const std::string a = "App.app/";
  struct Case {
    const char* name;
    Bytes package;
    const char* expected;  // part of the error text
  };
  // In the first case, the extracted "App.app/Contents/ok" entry comes first, so the later ".."
  // entry is refused after unpacking has begun. In "symlink climbing after a name", up resolves to
  // App.app, so esc's target Contents/up/.. leaves the top folder, although neither link alone
  // climbs out. A hard link must name an entry already unpacked as a regular file. "runcated"
  // matches either capitalization.
  const Case cases[] = {
      {"dot-dot into the sentinel",
       make_archive({file(a + "Contents/ok", "x"), file(a + "../outside/pwned", "x")}), "\"..\""},
      {"dot-dot inside the path", make_archive({file(a + "Contents/../../outside/pwned", "x")}),
       "\"..\""},
      {"dot-dot as the first component", make_archive({file("../outside/pwned", "x")}), "\"..\""},
      {"absolute path", make_archive({file(out + "/pwned", "x")}), "absolute path"},
      {"symlink climbing out",
       make_archive(
           {symlink(a + "Contents/esc", "../../outside"), file(a + "Contents/esc/pwned", "x")}),
       "points outside"},
      {"symlink to an absolute path",
       make_archive({symlink(a + "esc", out), file(a + "esc/pwned", "x")}), "points outside"},
      {"symlink climbing after a name",
       make_archive({symlink(a + "Contents/up", ".."), symlink(a + "esc", "Contents/up/.."),
                     file(a + "esc/outside/pwned", "x")}),
       "points outside"},
      {"path through an earlier symlink",
       make_archive({dir(a + "Contents/Resources/"), symlink(a + "Contents/lnk", "Resources"),
                     file(a + "Contents/lnk/pwned", "x")}),
       "through a symbolic link"},
      {"symlink replaced by a file",
       make_archive({symlink(a + "Contents/lnk", "Resources"), file(a + "Contents/lnk", "x")}),
       "replace a symbolic link"},
      {"hard link out through dot-dot",
       make_archive({hardlink(a + "Contents/h", a + "../outside/victim")}), "hard link"},
      {"hard link to an absolute path", make_archive({hardlink(a + "Contents/h", "/etc/passwd")}),
       "hard link"},
      {"hard link to nothing unpacked",
       make_archive({hardlink(a + "Contents/h", a + "Contents/missing")}), "hard link"},
      {"hard link to a symlink",
       make_archive({symlink(a + "Contents/s", "x"), hardlink(a + "Contents/h", a + "Contents/s")}),
       "hard link"},
      {"special file", make_archive({Entry{a + "Contents/fifo", Entry::Type::kFifo, "", 0644}}),
       "neither a file"},
      {"a file as the top-level entry", make_archive({file("App.app", "x")}), "only a directory"},
      {"truncated gzip", Bytes(big.begin(), big.begin() + static_cast<long>(big.size() / 2)),
       "runcated"},
      {"not gzip at all", Bytes(4096, 0x5a), "Unrecognized archive format"},
      {"uncompressed tar", make_archive({file(a + "x", "x")}, false), "not a gzip-compressed"},
      {"empty package", Bytes{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = install(c.package);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message.find(c.expected), std::string::npos) << status.error().message;
    EXPECT_FALSE(status.error().message.empty());
    expect_untouched();
    EXPECT_TRUE(runner_.commands.empty());
  }
  // No entry may have been unpacked relative to the process's working directory either.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// The package must be one top-level folder holding Contents/MacOS/velmora_widget as an executable
// regular file, reached through real folders rather than symlinks. Two top-level names are quoted
// in the order the archive lists them.
TEST_F(PackageInstallerTest, RefusesAPackageThatDoesNotHoldTheApplication) {
  // The issue's own recipe for a package without its top-level folder, by the tar tool.
  const fs::path src = base_ / "src" / kBundleName;
  write_text(src / "Contents/MacOS/velmora_widget", "new binary", fs::perms::owner_all);
  write_text(src / "Contents/Resources/new.txt", "new resource");
  // Neither archive has the bundle's own folder as its top entry: one starts at Contents and the
  // other at ".".
  const Bytes contents_only_by_tar = tar_made(src, "Contents");
  const Bytes dot_by_tar = tar_made(src, ".");
  fs::remove_all(base_ / "src");

  const std::string a = "App.app/";
  // exe() puts the executable under App.app with mode 0755 unless another mode is given.
  const auto exe = [&](int mode = 0755) {
    return file(a + "Contents/MacOS/velmora_widget", "new binary", mode);
  };
  struct Case {
    const char* name;
    Bytes package;
    std::string reason;  // what follows "The update package does not contain the application: "
  };
  const std::string missing = "its top-level folder holds no Contents/MacOS/velmora_widget";
  // The executable needs the owner execute bit: 0055 gives group and others read and execute but
  // nothing to the owner, and is still refused. Contents may not be a symlink, even to a folder
  // that holds the executable.
  const Case cases[] = {
      {"only Contents/ at the top (tar -C X.app Contents)", contents_only_by_tar, missing},
      {"the bundle's inside at the top (tar -C X.app .)", dot_by_tar, missing},
      {"only Contents/ at the top",
       make_archive({dir("Contents/"), file("Contents/MacOS/velmora_widget", "new", 0755)}),
       missing},
      {"a second top-level folder whose executable would win",
       make_archive({dir(a), exe(), file("Other.app/Contents/MacOS/velmora_widget", "evil", 0755)}),
       "it holds more than one top-level entry (\"App.app\" and \"Other.app\")"},
      {"a second top-level file", make_archive({exe(), file("README", "hello")}),
       "it holds more than one top-level entry (\"App.app\" and \"README\")"},
      {"a second top-level folder first", make_archive({dir("Other.app/"), exe()}),
       "it holds more than one top-level entry (\"Other.app\" and \"App.app\")"},
      {"a top-level folder without the executable",
       make_archive({dir(a), file(a + "Contents/Info.plist", "<plist/>")}), missing},
      {"the executable under another name",
       make_archive({file(a + "Contents/MacOS/other_widget", "new", 0755)}), missing},
      {"the top-level folder alone", make_archive({dir(a)}), missing},
      {"the executable a directory",
       make_archive({dir(a + "Contents/MacOS/velmora_widget/"),
                     file(a + "Contents/MacOS/velmora_widget/x", "x", 0755)}),
       "Contents/MacOS/velmora_widget is a folder, not a file"},
      {"the executable a symbolic link",
       make_archive({file(a + "Contents/MacOS/real", "new", 0755),
                     symlink(a + "Contents/MacOS/velmora_widget", "real")}),
       "Contents/MacOS/velmora_widget is a symbolic link, not a file"},
      {"the executable without its execute bit", make_archive({exe(0644)}),
       "Contents/MacOS/velmora_widget is not executable"},
      {"the executable readable and executable by others only", make_archive({exe(0055)}),
       "Contents/MacOS/velmora_widget is not executable"},
      {"Contents a symbolic link to a folder holding the executable",
       make_archive(
           {file(a + "Real/MacOS/velmora_widget", "new", 0755), symlink(a + "Contents", "Real")}),
       "Contents is not a folder"},
      {"MacOS a file", make_archive({file(a + "Contents/MacOS", "x", 0755)}),
       "Contents/MacOS is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = install(c.package);
    ASSERT_FALSE(status.ok());
    // The whole message is compared: kNotTheApplication, a colon, then the case's reason.
    EXPECT_EQ(status.error().message, std::string(kNotTheApplication) + ": " + c.reason);
    expect_untouched();
    EXPECT_TRUE(runner_.commands.empty());
  }
}

// A build folder, an .app without Contents, a bare file name and the root directory are all
// refused, and nothing under root_ changes.
TEST_F(PackageInstallerTest, RefusesToRunOutsideAnApplicationBundle) {
  const fs::path dev = root_ / "build";
  write_text(dev / "velmora_widget", "dev binary", fs::perms::owner_all);
  write_text(root_ / "x.app/MacOS/velmora_widget", "no Contents", fs::perms::owner_all);
  const auto dev_before = snapshot(root_);
  for (const fs::path& exe : {dev / "velmora_widget", root_ / "x.app/MacOS/velmora_widget",
                              fs::path("velmora_widget"), fs::path("/")}) {
    SCOPED_TRACE(exe);
    // Called here without a log, unlike install().
    const auto status =
        install_package(package_file(new_bundle()), exe, kVersions, {file_system_, runner_});
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message.find("not running from an application bundle"),
              std::string::npos)
        << status.error().message;
    EXPECT_EQ(snapshot(root_), dev_before);
    EXPECT_TRUE(runner_.commands.empty());
  }
}

// ---- the new program must run here -----------------------------------------------------

TEST_F(PackageInstallerTest, RefusesAPackageWhoseProgramDoesNotStartOrIsAnotherVersion) {
  struct Case {
    const char* name;
    std::string program;
    std::string expected;  // the start of the error text
  };
  // Each program is a shell script that stands in for the new executable. Its exit status, its
  // stderr, the version line it prints, or the signal that killed it appears in the error.
  const Case cases[] = {
      {"a library missing",
       "#!/bin/sh\necho 'velmora_widget: error while loading shared libraries: libgone.so.1: "
       "cannot open shared object file: No such file or directory' >&2\nexit 127\n",
       "the new version 1.2.0 cannot start on this computer (it stopped with exit status 127): "
       "velmora_widget: error while loading shared libraries: libgone.so.1"},
      {"exits 1", "#!/bin/sh\nexit 1\n",
       "the new version 1.2.0 cannot start on this computer (it stopped with exit status 1)"},
      {"another version", "#!/bin/sh\necho 'Velmora Widget 1.1.0'\n",
       "the package was offered as version 1.2.0, but its program says \"Velmora Widget 1.1.0\""},
      {"crashes", "#!/bin/sh\nkill -SEGV $$\n",
       "the new version 1.2.0 crashed when it started (signal 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status =
        install(make_archive({file("App.app/Contents/MacOS/velmora_widget", c.program, 0755)}));
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().message.starts_with(c.expected)) << status.error().message;
    EXPECT_TRUE(status.error().message.ends_with("; nothing was changed"))
        << status.error().message;
    EXPECT_EQ(snapshot(bundle_), before_);
    EXPECT_TRUE(runner_.commands.empty());
    // Only a note that this version did not run here, so quiet checks do not offer it again.
    EXPECT_EQ(names_in(root_), (std::set<std::string>{kBundleName, "outside", kRecord}));
    // decide_at_start for the installed 1.0.9 reads that note and reports 1.2.0 as declined, with
    // no rollback to report. The record is then removed so the next case starts clean.
    const auto decision = decide_at_start(executable_, "1.0.9", false, {file_system_, log_});
    EXPECT_EQ(decision.declined_version, "1.2.0");
    EXPECT_FALSE(decision.rollback_message);
    fs::remove(root_ / kRecord);
  }
}

// ---- an update on trial ------------------------------------------------------------------

TEST_F(PackageInstallerTest, AnUnfinishedUpdateIsNotOverwrittenButARolledBackOneIs) {
  ASSERT_TRUE(install(new_bundle()).ok());
  const auto on_trial = snapshot(root_);
  // A second install while the first is still on trial is refused and changes nothing, not even
  // the kept copy or the record.
  const auto refused = install(new_bundle());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "the previous update (to version 1.2.0) has not finished yet; restart the widget and "
            "try again");
  EXPECT_EQ(snapshot(root_), on_trial);

  // A version rolled back earlier may be installed again when asked; its record is replaced.
  install_old_bundle();
  // A RolledBack record for the same version 1.2.0, already reported to the user.
  TrialRecord rolled_back;
  rolled_back.step = TrialStep::RolledBack;
  rolled_back.version = "1.2.0";
  rolled_back.previous_version = "1.0.9";
  rolled_back.failure = "crashed at start";
  rolled_back.reported = true;
  // write_trial_record returns a falsy value when it succeeds.
  ASSERT_FALSE(write_trial_record(file_system_, root_ / kRecord, rolled_back));
  // A kept copy with no update under way is a leftover.
  write_text(root_ / kPrevious / "Contents/MacOS/velmora_widget", "stale", fs::perms::owner_all);
  // The stale kept copy and the rolled-back record are both replaced; expect_new_bundle then
  // checks that the kept copy equals before_.
  const auto status = install(new_bundle());
  ASSERT_TRUE(status.ok()) << status.error().message;
  expect_new_bundle();

  prove();
  EXPECT_EQ(names_in(root_), (std::set<std::string>{kBundleName, "outside"}));
  EXPECT_EQ(read_text(executable_), kNewProgram);
}

// When exchange reports function_not_supported, the installer falls back to two renames, and the
// result is the same as with an exchange.
TEST_F(PackageInstallerTest, ASwapWithoutAnAtomicExchangeUsesTwoRenames) {
  file_system_.on_exchange = [](const fs::path&, const fs::path&) {
    return std::optional(errc(std::errc::function_not_supported));
  };
  const auto status = install(new_bundle("Other.app"));
  ASSERT_TRUE(status.ok()) << status.error().message;
  expect_new_bundle();
}

// Each way the swap can fail after it began puts the installed bundle back and leaves
// nothing beside it.
TEST_F(PackageInstallerTest, AFailedSwapPutsTheInstalledBundleBack) {
  struct Case {
    const char* name;
    std::function<void(HookedFileSystem&)> hook;
    std::string expected;
  };
  // fail_rename builds a hook that fails only the renames matching when, with error e; every other
  // rename goes through.
  const auto fail_rename = [this](std::function<bool(const fs::path&, const fs::path&)> when,
                                  std::errc e) {
    return [this, when, e](HookedFileSystem& fs) {
      fs.on_rename = [when, e](const fs::path& from,
                               const fs::path& to) -> std::optional<std::error_code> {
        if (when(from, to)) return errc(e);
        return std::nullopt;
      };
    };
  };
  const auto no_exchange = [](HookedFileSystem& fs) {
    fs.on_exchange = [](const fs::path&, const fs::path&) {
      return std::optional(errc(std::errc::function_not_supported));
    };
  };
  // In "the record of the trial cannot be written", the first atomic write succeeds and only the
  // second fails. In the two-rename case, the rename back from the kept copy is exempt, so the
  // restore itself can succeed.
  const Case cases[] = {
      {"the first record cannot be written",
       [](HookedFileSystem& fs) {
         fs.on_write = [](const fs::path&) {
           return std::optional(errc(std::errc::no_space_on_device));
         };
       },
       "cannot record the update's progress"},
      {"the exchange fails",
       [](HookedFileSystem& fs) {
         fs.on_exchange = [](const fs::path&, const fs::path&) {
           return std::optional(errc(std::errc::device_or_resource_busy));
         };
       },
       errc(std::errc::device_or_resource_busy).message()},
      {"keeping the previous bundle fails",
       fail_rename([this](const fs::path&, const fs::path& to) { return to == root_ / kPrevious; },
                   std::errc::io_error),
       errc(std::errc::io_error).message()},
      {"the record of the trial cannot be written",
       [](HookedFileSystem& fs) {
         // The count is held in a shared_ptr so it survives copies of the std::function.
         auto writes = std::make_shared<int>(0);
         fs.on_write = [writes](const fs::path&) -> std::optional<std::error_code> {
           if (++*writes == 2) return errc(std::errc::no_space_on_device);
           return std::nullopt;
         };
       },
       "cannot record the update's progress"},
      {"two renames: the new bundle cannot be moved into place",
       [&](HookedFileSystem& fs) {
         no_exchange(fs);
         fail_rename(
             [this](const fs::path& from, const fs::path& to) {
               // Fails the move of the new bundle into place but still lets the kept previous
               // bundle be renamed back.
               return to == bundle_ && from != root_ / kPrevious;
             },
             std::errc::io_error)(fs);
       },
       errc(std::errc::io_error).message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh file system for each case clears the hooks the previous case set.
    file_system_ = HookedFileSystem();
    c.hook(file_system_);
    const auto status = install(new_bundle());
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().message.starts_with(c.expected)) << status.error().message;
    expect_untouched();
    EXPECT_TRUE(runner_.commands.empty());
  }
}

// Every rename onto the bundle's path fails, so both the move of the new bundle and the restore
// fail. The error and the error log both give the place where the previous app is kept.
TEST_F(PackageInstallerTest, KeepsThePreviousBundleWhenEvenTheRestoreFails) {
  file_system_.on_exchange = [](const fs::path&, const fs::path&) {
    return std::optional(errc(std::errc::function_not_supported));
  };
  file_system_.on_rename = [&](const fs::path&,
                               const fs::path& to) -> std::optional<std::error_code> {
    if (to == bundle_) return errc(std::errc::no_space_on_device);
    return std::nullopt;
  };
  const auto status = install(new_bundle());
  ASSERT_FALSE(status.ok());
  const fs::path kept = root_ / kPrevious;
  EXPECT_EQ(status.error().message, errc(std::errc::no_space_on_device).message() +
                                        " (the previous app could not be restored and is kept at " +
                                        kept.string() + ")");
  // The only copy of the application is intact where the message says.
  EXPECT_EQ(snapshot(kept), before_);
  EXPECT_FALSE(fs::exists(bundle_));
  EXPECT_EQ(log_err_.str(),
            "[velmora-widget] updater restoring the installed app failed; it is kept at " +
                quoted(kept) + "\n");
}

// A power loss (the process ends at once, its destructors unrun) before each change an
// installation makes; the next start of whichever program is in the bundle then finds one
// whole version there: the previous one, or the new one on trial with the previous one kept
// beside it. Proving the new one then leaves it alone in its folder.
TEST_F(PackageInstallerTest, APowerLossAtAnyStepLeavesOneWholeVersionAfterTheNextStart) {
  // A copy taken before the loop, since install_old_bundle reassigns before_ every round.
  const auto old_bundle = before_;
  std::map<std::string, std::string> new_tree;
  // stop_at is the number of the file-system change at which power is lost. The loop ends with the
  // first round whose install ran to completion without reaching it.
  for (int stop_at = 1;; ++stop_at) {
    SCOPED_TRACE("power lost before change " + std::to_string(stop_at));
    install_old_bundle();
    const Bytes package = new_bundle();
    // The install runs in a forked child, so PowerLossFileSystem can end that process with status
    // kPowerLost while the parent inspects what is left on disk.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      PowerLossFileSystem fs(stop_at);
      RecordingRunner runner;
      std::ostringstream out, err;
      UpdateLog log(out, err);
      const auto status =
          install_package(package_file(package), executable_, kVersions, {fs, runner, log});
      ::_exit(status.ok() ? 0 : 1);
    }
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status));
    // Any other exit status means the install ran to its end, so it must also have succeeded.
    const bool finished = WEXITSTATUS(wait_status) != PowerLossFileSystem::kPowerLost;
    if (finished) {
      ASSERT_EQ(WEXITSTATUS(wait_status), 0);
    }

    // The next start: the program at the bundle's path, whichever version that is.
    ASSERT_TRUE(fs::exists(executable_));
    const bool is_new = read_text(executable_) == kNewProgram;
    // The next start uses the version of whichever program is now at the path, runs supervised,
    // and uses the parent's real file system.
    const auto decision = decide_at_start(executable_, is_new ? "1.2.0" : "1.0.9",
                                          /*supervised=*/true, {file_system_, log_});
    // If the new program is there, it must be on trial with the old bundle kept intact beside it,
    // and proving it keeps it in place. If the old program is there, its bundle must match the old
    // snapshot and nothing is on trial.
    if (read_text(executable_) == kNewProgram) {
      EXPECT_TRUE(decision.on_trial);
      EXPECT_EQ(snapshot(root_ / kPrevious), old_bundle);
      prove();
      EXPECT_EQ(read_text(executable_), kNewProgram);
    } else {
      EXPECT_EQ(snapshot(bundle_), old_bundle);
      EXPECT_FALSE(decision.on_trial);
    }
    // In either outcome, no kept copy, record, temporary directory or lock file remains beside the
    // bundle.
    EXPECT_EQ(names_in(root_), (std::set<std::string>{kBundleName, "outside"}));
    if (finished) break;
  }
}

// ---- the elevated move -------------------------------------------------------------------

TEST_F(PackageInstallerTest, PermissionDeniedMovesWithPkexecAndArgumentsOnly) {
  // Only an exchange onto the bundle is refused for lack of permission, which sends the installer
  // down the elevated path.
  file_system_.on_exchange = [&](const fs::path&,
                                 const fs::path& to) -> std::optional<std::error_code> {
    if (to == bundle_) return errc(std::errc::permission_denied);
    return std::nullopt;
  };
  const auto status = install(new_bundle("Other.app"));
  ASSERT_TRUE(status.ok()) << status.error().message;
  expect_new_bundle(/*on_trial=*/false);

  // The pkexec move first, then the touch after success.
  ASSERT_EQ(runner_.commands.size(), 2u);
  const auto& argv = runner_.commands[0];
  // The argv is pkexec, /bin/sh, -c, the script, "sh" as $0, then the bundle, the unpacked new
  // bundle and a backup path as $1 to $3.
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 3),
            (std::vector<std::string>{"pkexec", "/bin/sh", "-c"}));
  EXPECT_EQ(argv[4], "sh");
  EXPECT_EQ(argv[5], bundle_.string());
  // The unpacked new bundle sits beside the bundle in root_, under a hidden .velmora-update-new-
  // prefix.
  EXPECT_EQ(fs::path(argv[6]).parent_path(), root_);
  EXPECT_TRUE(fs::path(argv[6]).filename().string().starts_with(".velmora-update-new-"));
  // The backup path is current_app inside a directory of its own within root_.
  EXPECT_EQ(fs::path(argv[7]).parent_path().parent_path(), root_);
  EXPECT_EQ(fs::path(argv[7]).filename(), "current_app");
  // The script names its paths only as positional parameters.
  EXPECT_EQ(argv[3].find(root_.string()), std::string::npos);
  EXPECT_EQ(argv[3].find("velmora"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  // Logged through the update flow's log, one whole line on its output stream.
  EXPECT_EQ(log_out_.str(), "[velmora-widget] updater app installation needs admin privileges\n");
  EXPECT_TRUE(log_err_.str().empty());
}

// No temp directory can be made beside the bundle, so unpacking happens in the system temp
// directory and the move into root_ goes through pkexec.
TEST_F(PackageInstallerTest, UnwritableBundleDirectoryUnpacksElsewhereAndElevates) {
  file_system_.fail_temp_directory_in = [&](const fs::path& parent) { return parent == root_; };
  const auto status = install(new_bundle());
  ASSERT_TRUE(status.ok()) << status.error().message;
  expect_new_bundle(/*on_trial=*/false);

  ASSERT_EQ(runner_.commands.size(), 2u);
  const auto& argv = runner_.commands[0];
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_EQ(argv[0], "pkexec");
  EXPECT_EQ(argv[5], bundle_.string());
  // Unpacked in the system's temp directory, and nothing of it left there.
  EXPECT_EQ(fs::path(argv[6]).parent_path(), fs::temp_directory_path());
  // Both the unpacked tree and the backup's directory are removed after the elevated move
  // succeeds.
  EXPECT_FALSE(fs::exists(argv[6]));
  EXPECT_FALSE(fs::exists(fs::path(argv[7]).parent_path()));
}

// The elevation fails in three ways: exit status 126, a runner error, or the real script failing
// its second move. Each ends with the same message, the installed bundle as before, and no touch.
TEST_F(PackageInstallerTest, FailedOrCancelledElevationKeepsTheInstalledBundle) {
  file_system_.on_exchange = [&](const fs::path&,
                                 const fs::path& to) -> std::optional<std::error_code> {
    if (to == bundle_) return errc(std::errc::operation_not_permitted);
    return std::nullopt;
  };
  struct Case {
    const char* name;
    std::function<Result<int>(const std::vector<std::string>&)> elevated;
  };
  // Runs the real script without pkexec for the third case.
  SystemProcessRunner real;
  const Case cases[] = {
      {"cancelled in the dialog", [](const auto&) -> Result<int> { return 126; }},
      {"pkexec missing", [](const auto&) -> Result<int> { return make_error("not found"); }},
      // The real script, with the new bundle gone before it runs: it has already moved the
      // installed bundle aside when its second move fails, and must move it back.
      {"new bundle cannot be moved into place",
       [&](const std::vector<std::string>& argv) -> Result<int> {
         // argv[6] is the unpacked new bundle; removing it makes the script's second move fail.
         fs::remove_all(argv[6]);
         return real.run({argv.begin() + 1, argv.end()});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner_.commands.clear();
    runner_.elevated = c.elevated;
    const auto status = install(new_bundle());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "Failed to move the new app into place");
    expect_untouched();
    ASSERT_EQ(runner_.commands.size(), 1u);  // no touch after a failure
    EXPECT_EQ(runner_.commands[0][0], "pkexec");
  }
}

// elevated renames the bundle to the backup path in argv[7] and returns 1 without moving it back.
// The installer must then say where the app is now, and must still remove its lock file.
TEST_F(PackageInstallerTest, ElevatedMoveThatFailsHalfWayKeepsTheAppAsideAndSaysWhere) {
  file_system_.on_exchange = [&](const fs::path&,
                                 const fs::path& to) -> std::optional<std::error_code> {
    if (to == bundle_) return errc(std::errc::permission_denied);
    return std::nullopt;
  };
  // Moves the installed bundle aside, then fails before the new one is in place.
  runner_.elevated = [](const std::vector<std::string>& argv) -> Result<int> {
    fs::rename(argv[5], argv[7]);
    return 1;
  };
  const auto status = install(new_bundle());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Failed to move the new app into place");
  // at() makes a missing command fail the test instead of reading out of range.
  const fs::path backup = runner_.commands.at(0).at(7);
  EXPECT_EQ(snapshot(backup), before_);
  EXPECT_EQ(log_out_.str(), "[velmora-widget] updater app installation needs admin privileges\n");
  EXPECT_EQ(log_err_.str(),
            "[velmora-widget] updater elevated move failed; the previous app is kept at " +
                quoted(backup) + "\n");
  EXPECT_FALSE(fs::exists(root_ / ".Velmora Widget.app.update-lock"));
}

// ---- one installation at a time --------------------------------------------------------

TEST_F(PackageInstallerTest, ASecondInstallationAtTheSameTimeFailsClearly) {
  // The first install is held inside its exchange until release is set, so the second install runs
  // while the first holds the lock.
  std::promise<void> first_moving;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> blocked{false};
  file_system_.on_exchange = [&](const fs::path&,
                                 const fs::path& to) -> std::optional<std::error_code> {
    // blocked.exchange(true) lets only the first exchange onto the bundle wait; later ones, such
    // as the third install's, pass straight through.
    if (to == bundle_ && !blocked.exchange(true)) {
      first_moving.set_value();
      released.wait();
    }
    return std::nullopt;
  };
  auto first = std::async(std::launch::async, [&] { return install(new_bundle()); });
  first_moving.get_future().wait();

  HookedFileSystem other_fs;
  RecordingRunner other_runner;
  // A separate file system and runner, so the only thing this install shares with the first one is
  // the tree on disk.
  const auto second = install_package(package_file(new_bundle("Other.app")), executable_, kVersions,
                                      {other_fs, other_runner});
  // Released only after the second install has returned, so the two installations overlapped.
  release.set_value();
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message.find("Another update is being installed"), std::string::npos)
      << second.error().message;
  EXPECT_TRUE(other_runner.commands.empty());

  const auto status = first.get();
  ASSERT_TRUE(status.ok()) << status.error().message;
  expect_new_bundle();

  // The lock is released with the installation.
  prove();
  // Without prove() above, this install would be refused, because the previous update would still
  // be on trial.
  const auto third = install(new_bundle());
  EXPECT_TRUE(third.ok()) << third.error().message;
}

// The lock file goes when its holder lets go; an installer that opened it just before and
// takes the lock just after holds a file no longer at the path, and must not go on as if it
// held the lock while a third one locks the new file there.
TEST_F(PackageInstallerTest, TheLockIsNeverHeldTwiceWhileItsFileComesAndGoes) {
  // Four threads take a lock file of their own directly through SystemFileSystem, 6000 tries each.
  const fs::path lock_file = root_ / ".lock";
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      SystemFileSystem fs;
      for (int i = 0; i < 6000; ++i) {
        // On success try_lock_exclusive fills lock. The only failure accepted is
        // resource_unavailable_try_again.
        std::unique_ptr<FileLock> lock;
        const auto ec = fs.try_lock_exclusive(lock_file, lock);
        if (ec) {
          ASSERT_EQ(ec, std::errc::resource_unavailable_try_again) << ec.message();
          continue;
        }
        ASSERT_NE(lock, nullptr);
        ++taken;
        // inside counts the current holders, so any holder that finds another already inside is an
        // overlap.
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        // The decrement happens while the lock is still held, since lock is destroyed only at the
        // end of the iteration; otherwise the next holder could be counted as an overlap.
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_GT(taken, 0);
  // symlink_status makes even a dangling link count, so once every thread has let go, nothing at
  // all may remain at the path.
  EXPECT_FALSE(fs::exists(fs::symlink_status(lock_file)));
}

}  // namespace
}  // namespace velmora::updater
