// ProgressLine: a progress line on a terminal that both the console and the error stream
// write to, as a user's terminal is. The terminal is simulated: what matters is what it
// shows at the end, and that no line ever held a step beside other text.
#include "report/progress_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/run.h"
#include "support/fake_clock.h"
#include "support/memory_files.h"
#include "test_files.h"

using namespace skipclass;

namespace {

// A terminal screen: '\r' goes to the left edge, '\n' to a new line, ESC [ K clears to the
// end of the line, any other byte overwrites the one under the cursor.
struct Screen {
  std::vector<std::string> lines{""};
  std::size_t column = 0;
  // Every line as it stood at each line end and after each clearing (a step written over a
  // longer one is whole only once the rest is cleared), to catch a step beside other text.
  std::vector<std::string> seen;

  explicit Screen(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\r') {
        column = 0;
      } else if (c == '\n') {
        seen.push_back(lines.back());
        lines.emplace_back();
        column = 0;
      } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
        lines.back().resize(column);
        seen.push_back(lines.back());
        i += 2;
      } else {
        std::string& line = lines.back();
        if (line.size() <= column) line.resize(column + 1, ' ');
        line[column++] = c;
      }
    }
    seen.push_back(lines.back());
  }
};

// No line the terminal showed held a step and anything else: a line with a step is that
// step alone, as the bytes wrote it.
void expectNoMixedLine(const std::string& bytes) {
  std::vector<std::string> steps;
  for (std::size_t at = 0; (at = bytes.find("\rskipclass: ", at)) != std::string::npos; ++at) {
    const std::size_t end = bytes.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos) << "a step that does not clear the rest of its line";
    steps.push_back(bytes.substr(at + 1, end - at - 1));
  }
  for (const std::string& line : Screen(bytes).seen) {
    if (line.find("skipclass: ") == std::string::npos) continue;
    EXPECT_NE(std::find(steps.begin(), steps.end(), line), steps.end())
        << "a step beside other text: \"" << line << '"';
  }
}

TEST(ProgressLine, AMessageStartsOnALineOfItsOwnAndTheConsoleComesAfterTheSteps) {
  std::ostringstream terminal;  // standard output and standard error on one terminal
  {
    ProgressLine line(terminal, terminal, true);
    line.console() << "Reading Rules ...\n";
    line.show("reading the rules");
    line.console() << "start" << std::flush;  // a flush must not let it out either
    line.show("reading the trace");
    line.errors() << "trace.txt: warning: the last packet is incomplete\n";
    line.show("classifying, pass 1 of 2");
    line.console() << "rules read: 3 rules\n";
    line.finish();
    line.console() << "after\n";
  }
  const Screen screen(terminal.str());
  expectNoMixedLine(terminal.str());
  EXPECT_EQ(screen.lines, (std::vector<std::string>{
                              "trace.txt: warning: the last packet is incomplete",
                              "Reading Rules ...", "startrules read: 3 rules", "after", ""}));
  // The last step's clearing comes before the console's bytes.
  const std::string bytes = terminal.str();
  EXPECT_LT(bytes.rfind("\x1b[K"), bytes.find("Reading Rules"));
}

TEST(ProgressLine, ARunThatThrowsStillClearsTheLineAndWritesTheConsole) {
  std::ostringstream terminal;
  try {
    ProgressLine line(terminal, terminal, true);
    line.console() << "Reading Rules ...\n";
    line.show("building the index of 3 rules");
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
    terminal << "rules.txt: the fault\n";
  }
  const Screen screen(terminal.str());
  expectNoMixedLine(terminal.str());
  EXPECT_EQ(screen.lines,
            (std::vector<std::string>{"Reading Rules ...", "rules.txt: the fault", ""}));
}

TEST(ProgressLine, OffItPassesEverythingStraightThroughAndShowsNothing) {
  std::ostringstream console, errors;
  ProgressLine line(console, errors, false);
  EXPECT_EQ(&line.console(), &console);
  EXPECT_EQ(&line.errors(), &errors);
  line.show("reading the rules");
  line.console() << "a\n";
  line.errors() << "b\n";
  line.finish();
  EXPECT_EQ(console.str(), "a\n");
  EXPECT_EQ(errors.str(), "b\n");
}

TEST(ProgressLine, NothingShownMeansNothingCleared) {
  std::ostringstream console, errors;
  {
    ProgressLine line(console, errors, true);
    line.errors() << "warning\n";
    line.console() << "summary\n";
  }
  EXPECT_EQ(errors.str(), "warning\n");
  EXPECT_EQ(console.str(), "summary\n");
}

// Whole runs with the progress line on and both streams on one terminal.
struct TerminalRun {
  std::ostringstream terminal;
  int status = -1;
};

void runOnTerminal(TerminalRun& r, const std::string& trace, const std::string& verifyFlag) {
  MemoryFiles files;
  files.setInput("MyFilters.txt", readFile(std::string(SKIPCLASS_EXAMPLES_DIR) + "/MyFilters.txt"));
  files.setInput("trace.txt", trace);
  std::vector<const char*> argv = {"skipclass", "--quiet", "--trace", "trace.txt"};
  if (!verifyFlag.empty()) argv.push_back(verifyFlag.c_str());
  CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  line.config.progress = true;  // as main sets it for a terminal on standard error
  FakeClock clock;
  r.status = runConfigured(line.config, files, r.terminal, r.terminal, Clocks{clock, clock, clock});
}

TEST(ProgressLineRun, AGoodRunEndsWithTheStepsClearedAndTheSummaryOnItsOwnLines) {
  TerminalRun r;
  runOnTerminal(r, readFile(std::string(SKIPCLASS_EXAMPLES_DIR) + "/MyFilters_trace.txt"),
                "--verify");
  ASSERT_EQ(r.status, 0) << r.terminal.str();
  const Screen screen(r.terminal.str());
  expectNoMixedLine(r.terminal.str());
  EXPECT_NE(r.terminal.str().find("skipclass: reading the rules"), std::string::npos)
      << "no step was shown";
  for (const std::string& shown : screen.lines) {
    EXPECT_EQ(shown.find("skipclass: "), std::string::npos) << shown;
  }
  EXPECT_EQ(screen.lines.back(), "");  // the last line ended
}

TEST(ProgressLineRun, AFaultInTheTraceStartsOnItsOwnLineBeforeAnyClassifying) {
  TerminalRun r;
  runOnTerminal(r, "1 2 3 4 5 0 0\n1 2 3 4 5 0 100\n", "");
  ASSERT_EQ(r.status, 1) << r.terminal.str();
  const Screen screen(r.terminal.str());
  expectNoMixedLine(r.terminal.str());
  bool fault = false;
  for (const std::string& shown : screen.lines) {
    if (shown.rfind("trace.txt: line 2: label 100 names no rule", 0) == 0) fault = true;
    EXPECT_EQ(shown.find("Classifying..."), std::string::npos) << "classifying before the fault";
  }
  EXPECT_TRUE(fault) << r.terminal.str();
}

}  // namespace
