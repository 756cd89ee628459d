// Phase: the rules. The rule file is read once; the rules come out in the run's priority
// order. With --verify under the protocol's value reading, ClassBench's comparison needs
// the same rules read with protocol masks: the file's text is then kept from the one read
// and parsed a second time, so it is never opened twice.
#include <sstream>
#include <string>

#include "driver/phases.h"
#include "input/rule_reader.h"
#include "rules/priority.h"
#include "rules/run_fault.h"

namespace skipclass {

std::string inputOpenFailure(const RunConfig& config, const std::string& file) {
  if (!config.openFailureNamesFile()) return std::string(kOpenFailure);
  return file + ": can not open this input file\n";
}

LoadedRules loadRules(const RunContext& run) {
  const RunConfig& config = run.config;
  run.progress("reading the rules");
  std::unique_ptr<std::istream> ruleFile = run.files.openInput(config.rulesFile);
  if (!ruleFile) throw RunFault(inputOpenFailure(config, config.rulesFile));
  LoadedRules loaded;
  const bool secondReading = config.verify && config.ruleFormat.protocol != ProtocolReading::Mask;
  if (!secondReading) {
    loaded.rules = readRules(*ruleFile, config.rulesFile, config.ruleFormat, &run.errors);
  } else {
    std::ostringstream whole;
    whole << ruleFile->rdbuf();
    if (ruleFile->bad()) throw RunFault(config.rulesFile + ": read error\n");
    const std::string text = std::move(whole).str();
    std::istringstream first(text);
    loaded.rules = readRules(first, config.rulesFile, config.ruleFormat, &run.errors);
    // Its warnings were given by the first reading.
    RuleFormat mask = config.ruleFormat;
    mask.protocol = ProtocolReading::Mask;
    std::istringstream second(text);
    try {
      loaded.maskReading = readRules(second, config.rulesFile, mask);
    } catch (const RunFault& e) {
      loaded.maskFault = e.what();
    }
  }
  run.writer.rulesRead(run.console);
  if (loaded.rules.empty() && !config.experimentConsole()) {
    run.errors << config.rulesFile << ": warning: no rules were read; every packet is unmatched\n";
  }
  if (config.order == RuleOrder::Length) sortRules(loaded.rules);
  return loaded;
}

}  // namespace skipclass
