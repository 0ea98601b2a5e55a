// The update flow's log: which stream each line goes to, and whole lines from many threads.
#include "updater/update_log.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::updater {
namespace {

// Splits the text into lines with getline. It also records a failure unless the text is empty or
// ends with a newline, so a cut-off final line is caught.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return lines;
}

TEST(UpdateLogTest, FailureLinesGoToTheErrorStreamAndOthersToTheOutputStream) {
  struct Case {
    const char* text;
    bool error_stream;
  };
  // A line goes to the error stream only if it contains the lowercase word "failed". This holds
  // even in mid-sentence, while "Failed" and the empty line go to the output stream.
  const Case cases[] = {
      {"check started quiet=true current=1.0.9", false},
      {"download progress remote=1.2.0 progress=25 downloaded=250 total=1000", false},
      {"app installation needs admin privileges", false},
      {"install failed current=1.0.9: The signature verification failed", true},
      {"initialization failed quiet=false current=1.0.9: Updater does not have any endpoints set.",
       true},
      {"elevated move failed; the previous app is kept at \"/a/b\"", true},
      // Only the word itself counts, wherever it stands.
      {"restoring the installed app failed; it is kept at \"/x\"", true},
      {"Failed with a capital letter is no failure line", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ostringstream out, err;
    UpdateLog log(out, err);
    log.line(c.text);
    // Each line gets the same prefix and a newline of its own.
    const std::string expected = "[velmora-widget] updater " + std::string(c.text) + "\n";
    EXPECT_EQ((c.error_stream ? err : out).str(), expected);
    // The other stream must stay empty, so no line is written to both.
    EXPECT_TRUE((c.error_stream ? out : err).str().empty());
  }
}

TEST(UpdateLogTest, LinesFromManyThreadsStayWhole) {
  std::ostringstream out, err;
  UpdateLog log(out, err);
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread pads with its own letter, 'a' to 'd'. Every third line (i % 3 == 0) is a failure
    // line, so about a third go to the error stream.
    threads.emplace_back([&log, t] {
      const std::string padding(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        log.line((i % 3 == 0 ? "install failed " : "download progress ") + std::to_string(t) + " " +
                 std::to_string(i) + " " + padding);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::map<std::string, int> seen;
  for (const auto* stream : {&out, &err}) {
    for (const auto& line : lines_of(stream->str())) {
      ASSERT_TRUE(line.starts_with("[velmora-widget] updater ")) << line;
      // 25 is the length of the prefix "[velmora-widget] updater ", trailing space included.
      std::istringstream words(line.substr(25));
      std::string kind, second, thread, index, padding;
      words >> kind >> second >> thread >> index >> padding;
      // The 200-letter padding must be intact and match its thread; text from another thread mixed
      // into a line would break it.
      ASSERT_EQ(padding, std::string(200, static_cast<char>('a' + std::stoi(thread)))) << line;
      // The second word is "failed" for failure lines, and only those may appear on the error
      // stream.
      EXPECT_EQ(second == "failed", stream == &err) << line;
      ++seen[thread + " " + index];
    }
  }
  // 4 × 500 = 2000 distinct thread and index pairs must be seen, and each exactly once: no line
  // lost and none written twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
}

}  // namespace
}  // namespace velmora::updater
