// Reading a trace of 1,000,000 generated packets from a file, as a run reads it (through
// DiskFiles, with the file's size as a hint), beside the loop of `std::ifstream >> unsigned`
// that a user would otherwise write. Both fill a vector of packet records; items_per_second
// is packets per second and bytes_per_second the trace bytes read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_data.h"
#include "platform/file_store.h"
#include "input/packet.h"
#include "input/trace_reader.h"
#include "workload.h"

using namespace skipclass;

namespace {

constexpr std::uint64_t kTracePackets = 1'000'000;
const std::string kTraceName = "MyFilters_trace.txt";

// A generated trace in a folder of its own, removed with the object.
class TraceFolder {
 public:
  TraceFolder()
      : folder_(std::filesystem::temp_directory_path() /
                ("skipclass-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
    const workload::Texts texts = workload::generate(bench::kRules, kTracePackets, bench::kSeed);
    std::ofstream(folder_ / kTraceName, std::ios::binary) << texts.trace;
    bytes_ = texts.trace.size();
  }
  ~TraceFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  TraceFolder(const TraceFolder&) = delete;
  TraceFolder& operator=(const TraceFolder&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::filesystem::path folder_;
  std::uint64_t bytes_ = 0;
};

void describe(benchmark::State& state, const TraceFolder& trace, std::size_t packets) {
  state.counters["packets"] = static_cast<double>(packets);
  state.counters["MB"] = static_cast<double>(trace.bytes()) / 1e6;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(packets));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(trace.bytes()));
}

// The experiment's token form, and the line form of research runs (seven columns, labels
// checked), over the same file.
void BM_ReadTrace(benchmark::State& state, TraceForm form) {
  const TraceFolder trace;
  DiskFiles files(trace.folder());
  std::size_t packets = 0;
  for (auto _ : state) {
    std::unique_ptr<std::istream> in = files.openInput(kTraceName);
    const TraceData read =
        readTraceFile(*in, kTraceName, form, files.inputSize(kTraceName),
                      static_cast<std::size_t>(-1), TraceLabels{std::nullopt, 1U << 20});
    packets = read.packets.size();
    benchmark::DoNotOptimize(read.packets.data());
  }
  describe(state, trace, packets);
}
BENCHMARK_CAPTURE(BM_ReadTrace, tokens, TraceForm::Tokens)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadTrace, lines, TraceForm::Lines)->Unit(benchmark::kMillisecond);

void BM_ReadTraceIfstreamLoop(benchmark::State& state) {
  const TraceFolder trace;
  std::size_t packets = 0;
  for (auto _ : state) {
    std::ifstream in(trace.folder() / kTraceName);
    std::vector<packetHeaderbystamp> read;
    unsigned v[7];
    while (in >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6]) {
      read.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6], {}});
    }
    packets = read.size();
    benchmark::DoNotOptimize(read.data());
  }
  describe(state, trace, packets);
}
BENCHMARK(BM_ReadTraceIfstreamLoop)->Unit(benchmark::kMillisecond);

}  // namespace
