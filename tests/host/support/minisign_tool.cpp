/*
 * Runs the minisign command-line tool in a private temporary directory to make a password-less key
 * pair and to sign byte buffers, and base64-encodes the text files it produces. The constructor
 * makes the directory and the key pair; signature_file writes the data to a numbered file, runs
 * minisign -S on it, reads back the .minisig text and deletes both files, and sign wraps that
 * result in base64. run_minisign starts the tool directly with an argument vector, with no shell,
 * so paths and trusted comments need no quoting. The destructor removes the directory together
 * with the secret key.
 */
#include "support/minisign_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

// Declared so posix_spawnp can pass this process's environment, including the PATH used to find
// minisign.
extern char** environ;

namespace velmora::test {
namespace fs = std::filesystem;
namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs minisign with an argument vector, its output silenced; throws when it fails.
void run_minisign(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null so the tool can never block waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run minisign");
  int status = 0;
  // waitpid is retried after EINTR so a signal arriving during the wait does not lose the child's
  // exit status.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for minisign");
  }
  // Death by a signal or any nonzero exit becomes an exception that lists the full argument line.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    throw std::runtime_error("minisign failed: " + line);
  }
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes packs into 24 bits and yields four 6-bit alphabet indexes.
  // Example: "Man" is 0x4D616E, giving indexes 19, 22, 5 and 46, which is "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte yields two characters and "==", two leftover bytes yield three characters
  // and "=". Example: "M" becomes "TQ==".
  if (const auto rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// True only when the tool runs and exits with status 0.
bool MinisignTool::available() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

MinisignTool::MinisignTool() {
  std::string pattern = (fs::temp_directory_path() / "velmora-minisign-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
  dir_ = pattern;
  public_key_ = dir_ / "key.pub";
  // -G makes the key pair and -W skips the password; the secret key stays at dir_/key.sec, where
  // signature_file reads it again.
  run_minisign(
      {"minisign", "-G", "-W", "-p", public_key_.string(), "-s", (dir_ / "key.sec").string()});
}

MinisignTool::~MinisignTool() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string MinisignTool::public_key_file() const { return read_file(public_key_); }

std::string MinisignTool::public_key_base64() const { return base64_encode(public_key_file()); }

std::string MinisignTool::signature_file(std::span<const std::uint8_t> data, Mode mode,
                                         const std::string& trusted_comment) {
  // signatures_ gives each call a new file name, data0, data1 and so on.
  const fs::path file = dir_ / ("data" + std::to_string(signatures_++));
  {
    // The stream is closed at the end of this scope so all the bytes are on disk before minisign
    // reads the file.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  const fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S"};
  // -l selects the legacy signature format; without it the tool signs in its default prehashed
  // mode.
  if (mode == Mode::kLegacy) argv.push_back("-l");
  for (const auto& a :
       {std::string("-s"), (dir_ / "key.sec").string(), std::string("-t"), trusted_comment,
        std::string("-x"), sig.string(), std::string("-m"), file.string()}) {
    argv.push_back(a);
  }
  run_minisign(argv);
  auto text = read_file(sig);
  // Both files are removed so that between calls the directory holds only the key pair.
  fs::remove(file);
  fs::remove(sig);
  return text;
}

std::string MinisignTool::sign(std::span<const std::uint8_t> data, Mode mode,
                               const std::string& trusted_comment) {
  return base64_encode(signature_file(data, mode, trusted_comment));
}

}  // namespace velmora::test
