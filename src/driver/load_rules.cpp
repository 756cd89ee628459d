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

RunFault inputOpenFailure(const RunContext& run, const std::string& file) {
  const bool namesFile = run.config.openFailureNamesFile();
  const std::string text =
      run.writer.inputOpenFault(file, run.files.inputOpenError(file), namesFile);
  return namesFile ? RunFault(text) : RunFault::unended(text);
}

WideRule wideRule(const Rule6& six) {
  WideRule w;
  w.address = six.written;
  w.length = {six.base.srcPrefixLen, six.base.dstPrefixLen};
  w.srcPort = six.base.range(Field::SrcPort);
  w.dstPort = six.base.range(Field::DstPort);
  w.protocol = six.base.range(Field::Protocol);
  return w;
}

LoadedRules loadRules(const RunContext& run) {
  const RunConfig& config = run.config;
  run.progress("reading the rules");
  std::unique_ptr<std::istream> ruleFile = run.files.openInput(config.rulesFile);
  if (!ruleFile) throw inputOpenFailure(run, config.rulesFile);
  LoadedRules loaded;
  HostBitTokens hostBits;
  // IPv6 rules as written, in file order, kept for --verify.
  std::vector<Rule6> written;
  auto readRuleFile = [&](std::istream& in) {
    if (config.ruleFormat.form == RuleFileForm::Tokens) {
      loaded.rules = readRules(in, config.rulesFile, config.ruleFormat, &hostBits);
      return;
    }
    RuleLines lines = readRuleLines(in, config.rulesFile, config.ruleFormat, &hostBits);
    loaded.family = lines.family;
    loaded.fields = fieldCountOf(lines.family);
    if (lines.family == AddressFamily::Ipv6 && config.verify) written = lines.ipv6;
    loaded.rules = indexRules(std::move(lines));
  };
  const bool secondReading = config.verify && config.ruleFormat.protocol != ProtocolReading::Mask;
  if (!secondReading) {
    readRuleFile(*ruleFile);
  } else {
    std::ostringstream whole;
    whole << ruleFile->rdbuf();
    if (ruleFile->bad()) throw RunFault(config.rulesFile + ": read error");
    const std::string text = std::move(whole).str();
    std::istringstream first(text);
    readRuleFile(first);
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
  run.writer.hostBitTokens(run.errors, config.rulesFile, hostBits);
  run.writer.rulesRead(run.console);
  if (loaded.rules.empty() && !config.experimentConsole()) {
    run.writer.noRulesRead(run.errors, config.rulesFile);
  }
  if (config.order == RuleOrder::Length) sortRules(loaded.rules);
  if (!written.empty()) {
    loaded.wide.reserve(loaded.rules.size());
    for (const Rule& r : loaded.rules) loaded.wide.push_back(wideRule(written[r.filePosition]));
  }
  return loaded;
}

}  // namespace skipclass
