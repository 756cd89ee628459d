/*
 * Prints figures that the caller has already gathered; the only values worked out here are the
 * averages. writeBuildEnd belongs after index building and before classification, writeReports
 * after the last packet. Many texts begin with a line break instead of ending with one, so a row
 * is often closed by whatever is written next to the same stream, and moving a statement can join
 * or split rows.
 */
#include "classify/report_writer.h"

#include "rules/rule.h"

namespace skipclass {

using namespace std::string_view_literals;

// The header's extern declaration gives these constants external linkage; a namespace-scope const
// without it would be local to this file. A hex escape takes in every hex digit that follows it,
// so a digit or a letter from a to f typed directly after one would change the byte.
const std::string_view kMemoryAccessHeader =
    "\n************************* "
    "\xe3\xcd\xc7\xd3\xc8\xe5 \xca\xda\xcf\xc7\xcf \xcf\xd3\xca\xd1\xd3? \xc8\xe5 "
    "\xcd\xc7\xdd\xd9\xe5"
    "*********************** "sv;
const std::string_view kBuildTimeHeader =
    "\n************************* "
    "\xe3\xcd\xc7\xd3\xc8\xe5 \xd2\xe3\xc7\xe4 \xcf\xd1\xcc \x90\xd1\xe5 \xe5\xc7 \xcf\xd1 "
    "\xe1?\xd3\xca"
    "*********************** "sv;
const std::string_view kSearchTimeHeader =
    "\n*************************"
    "\xe3\xcd\xc7\xd3\xc8\xe5 \xd2\xe3\xc7\xe4 \xcc\xd3\xca\xcc\xe6"
    "*********************** "sv;

// The memory file's row is left open and unflushed here; the line break that starts the next text
// written to that stream ends it. On the console the total is flushed, but the closing
// "Classifying..." text is not.
void writeBuildEnd(std::int32_t totalMemory, std::ostream& console, std::ostream& memFile) {
  console << "\n finish creat trees" << std::endl;
  console << " Rules added.";
  memFile << "\n total memorry space:" << totalMemory;
  console << "\n total memorry space:" << totalMemory << std::endl;
  console << "\n\nClassifying...\n";
}

void writeReports(const ReportValues& v, std::ostream& console, std::ostream& memFile,
                  std::ostream& searchFile, std::ostream& timeFile) {
  // statistics must be set by the caller: its default is null, and it is dereferenced without a
  // check.
  const RunStatistics& s = *v.statistics;
  const std::size_t n = v.packetCount;
  // The divisor is the constant MaxRules, not a number of rules read; ReportValues carries no such
  // number. The cast keeps the division in floating point.
  const double averageBuildTime = v.totalBuildTime / static_cast<double>(MaxRules);

  console << "\n\n\nFinish!";
  console << "\nnode: " << v.nodeCount;
  console << "\nspace memorry: " << v.totalMemory << std::endl;
  searchFile << "\n*************************start*********************** " << std::endl;

  memFile << "\n totall node: " << v.nodeCount;
  memFile << "\n memorry space src:" << v.memory[fieldPos(Field::SrcIp)] << std::endl;
  memFile << "\n  memorry space des:" << v.memory[fieldPos(Field::DstIp)] << std::endl;
  memFile << "\n  memorry space sp:" << v.memory[fieldPos(Field::SrcPort)] << std::endl;
  memFile << "\n  memorry space dp:" << v.memory[fieldPos(Field::DstPort)] << std::endl;
  memFile << "\n  memorry space pro:" << v.memory[fieldPos(Field::Protocol)] << std::endl;
  memFile << "\n total memorry space:" << v.totalMemory;
  memFile << "\n************************************************** "
             "*********************************"
          << std::endl;

  searchFile << kMemoryAccessHeader << std::endl;
  searchFile << "\nsume access memorry for cllassifay: " << s.totalAccess;
  // This average is a whole number, since averageAccess divides integers: 7 moves over 2 packets
  // print as 3. With no packets it prints 0, while the minimum and maximum are printed as the
  // statistics hold them.
  searchFile << "\nAverage access memorry for cllassifay: " << s.averageAccess(n);
  searchFile << "\nMin access memorry for cllasifay: " << s.minAccess;
  searchFile << "\nMax access memorry for classifay: " << s.maxAccess;
  console << "\nsume access  memorry forcllassifay: " << s.totalAccess;
  console << "\nAverage access  memorry forcllassifay: " << s.averageAccess(n);
  console << "\nMin access memorry for cllasifay: " << s.minAccess;
  console << "\nMax access memorry for classifay: " << s.maxAccess;

  timeFile << kBuildTimeHeader << std::endl;
  timeFile << "\ntotal time creat tree(preprosse) : " << v.totalBuildTime << std::endl;
  // This text has no leading line break, so on the console it continues the row of the maximum
  // access figure, which was left open above. The console gets the average only; the total
  // building time goes to the time file alone.
  console << "avg time creat tree(preprosse) : " << averageBuildTime << std::endl;
  timeFile << "avg time creat tree(preprosse) : " << averageBuildTime << std::endl;

  timeFile << kSearchTimeHeader << std::endl;
  timeFile << "\ntotal time serche : " << s.totalSearchTime << std::endl;
  timeFile << "\nAverage time serach: " << s.averageSearchTime(n) << std::endl;
  timeFile << "\nmax time serach: " << s.maxSearchTime << std::endl;
  timeFile << "\nmin time serach: " << s.minSearchTime << std::endl;
  console << "\ntotal time search : " << s.totalSearchTime << std::endl;
  console << "\nAverage time serach: " << s.averageSearchTime(n) << std::endl;
  console << "\nmax time serach: " << s.maxSearchTime << std::endl;
  console << "\nmin time serche: " << s.minSearchTime << std::endl;

  // The intersection figures go to the time file only; the console gets just a closing empty line.
  timeFile << "\ntotal time eshterakgiry  : " << s.totalIntersectionTime << std::endl;
  timeFile << "\nAverage time eshterakgiry: " << s.averageIntersectionTime(n) << std::endl;
  console << std::endl;
}

}  // namespace skipclass
