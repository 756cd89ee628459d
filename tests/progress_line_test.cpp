// ProgressLine: a progress line on a terminal that both the console and the error stream
// write to, as a user's terminal is. The terminal is simulated: what matters is what it
// shows at the end, and that no line ever held a step beside other text.
#include "report/progress_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace skipclass;

namespace {

// A terminal screen: '\r' goes to the left edge, '\n' to a new line, ESC [ K clears to the
// end of the line, any other byte overwrites the one under the cursor.
struct Screen {
  std::vector<std::string> lines{""};
  std::size_t column = 0;
  // Every line as it stood before each line end or clearing, to catch a step beside text.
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
        seen.push_back(lines.back());
        lines.back().resize(column);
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

// No line the terminal showed held a step and anything else.
void expectNoMixedLine(const Screen& screen) {
  for (const std::string& line : screen.seen) {
    const std::size_t step = line.find("skipclass: ");
    if (step == std::string::npos) continue;
    EXPECT_EQ(step, 0U) << "a step after other text: \"" << line << '"';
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
  expectNoMixedLine(screen);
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
  expectNoMixedLine(screen);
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

}  // namespace
