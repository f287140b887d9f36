// Builds the largest image a user can ask for, 40 zeros at 110 ms per unit, in each keying, beside the cheapest
// conceivable way of producing that many bytes: memset into a new buffer, of 4 kB pages and of 2 MB pages. Every
// iteration of each gets memory never written before, as a program building its one image does. Prints the ratios
// to both and each build's memory at its peak. The classic keying's image is the largest; the standard keying's is
// shorter (its gaps are), so it is held to the same goal on fewer bytes.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>

#include "synthesis/HugePageBlock.h"
#include "synthesis/WaveBuilder.h"
#include "synthesis/WaveImage.h"

namespace {

std::size_t liveHeapBytes = 0;
std::size_t peakHeapBytes = 0;

const std::string kLongestMessage(40, '0');
constexpr int32_t kSlowestUnit_ms = 110;
constexpr std::size_t kLongestImageBytes = 46 + 17909892;
constexpr auto kClassic = synthesis::KeyingShape::Classic;
constexpr auto kStandard = synthesis::KeyingShape::Standard;

// Every build gets a tone of its own, so that nothing of the one before could help it. Both channels sound, so
// both are computed.
std::shared_ptr<const synthesis::MemoryImage> BuildLongestImage(float tone_hz, synthesis::KeyingShape keying) {
  return synthesis::BuildSound({kSlowestUnit_ms, tone_hz, 32767, 32767, keying}, kLongestMessage);
}

float ToneForBuild(std::size_t build) { return static_cast<float>(500 + build % 701); }

// glibc maps an allocation above its threshold afresh, and unmaps it when freed; but after the first such free it
// raises the threshold, and the next buffer comes from the heap, already mapped and some ten times cheaper to fill.
// A fixed threshold keeps every large buffer fresh.
constexpr int kFreshMappingBytes = 1 << 20;

void MemsetIntoFreshPages(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kLongestImageBytes]);
    std::memset(buffer.get(), 0, kLongestImageBytes);
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
  }
}

void MemsetIntoFresh2MBPages(benchmark::State& state) {
  for (auto _ : state) {
    const synthesis::HugePageBlock buffer(kLongestImageBytes);
    std::memset(buffer.Data(), 0, kLongestImageBytes);
    benchmark::DoNotOptimize(buffer.Data());
    benchmark::ClobberMemory();
  }
}

// The resident memory of this process, from the kernel's count: the heap counter below sees address space asked
// for, which for a large image includes up to 2 MB that is only there to start it on a 2 MB boundary.
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string field;
  while (status >> field) {
    double kilobytes = 0;
    if (field == "VmRSS:" && status >> kilobytes) return kilobytes * 1024;
  }
  return 0;
}

void CreateLongestImage(benchmark::State& state, synthesis::KeyingShape keying) {
  std::size_t build = 0;
  for (auto _ : state) {
    const auto image = BuildLongestImage(ToneForBuild(build++), keying);
    benchmark::DoNotOptimize(image->Bytes().data());
  }

  // One more build, outside the timing, to see what it holds at its peak.
  const std::size_t heapBeforeBuild = liveHeapBytes;
  const double residentBeforeBuild = ResidentBytes();
  peakHeapBytes = liveHeapBytes;
  const auto image = BuildLongestImage(ToneForBuild(build), keying);
  const auto imageBytes = static_cast<double>(image->Size());
  const auto peakBytes = static_cast<double>(peakHeapBytes - heapBeforeBuild);
  state.counters["image_bytes"] = imageBytes;
  state.counters["peak_heap_bytes"] = peakBytes;
  state.counters["peak_beyond_image_bytes"] = peakBytes - imageBytes;
  state.counters["resident_bytes"] = ResidentBytes() - residentBeforeBuild;
}

BENCHMARK(MemsetIntoFreshPages)->Unit(benchmark::kMillisecond);
BENCHMARK(MemsetIntoFresh2MBPages)->Unit(benchmark::kMillisecond);
void CreateLongestSineWave(benchmark::State& state) { CreateLongestImage(state, kClassic); }
void CreateLongestStandardWave(benchmark::State& state) { CreateLongestImage(state, kStandard); }
BENCHMARK(CreateLongestSineWave)->Unit(benchmark::kMillisecond);
BENCHMARK(CreateLongestStandardWave)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's CPU time per iteration (the median when repeated) for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}  // plain text: it mostly ends up in logs

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string family = run.run_name.function_name;
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medianFamilies_[family] = true;
        cpuTime_[family] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Iteration && !medianFamilies_[family]) {
        cpuTime_[family] = run.GetAdjustedCPUTime();
      }
    }
  }

  void PrintRatios() const {
    const std::pair<const char*, const char*> builds[] = {
        {"CreateLongestSineWave", "CreateSineWave, classic keying"},
        {"CreateLongestStandardWave", "CreateSineWave, standard keying"}};
    const std::tuple<const char*, const char*, const char*> baselines[] = {
        {"MemsetIntoFreshPages", "memset of the classic image's size into fresh 4 kB pages", ""},
        {"MemsetIntoFresh2MBPages", "memset of the classic image's size into fresh 2 MB pages", " (goal: at most 3)"}};
    for (const auto& [baselineFamily, baselineLabel, goal] : baselines) {
      const auto baseline = cpuTime_.find(baselineFamily);
      if (baseline == cpuTime_.end() || baseline->second <= 0) continue;
      for (const auto& [family, label] : builds) {
        const auto build = cpuTime_.find(family);
        if (build == cpuTime_.end()) continue;
        std::cout << label << " / " << baselineLabel << ": " << build->second / baseline->second << goal << "\n";
      }
    }
  }

 private:
  std::map<std::string, double> cpuTime_;
  std::map<std::string, bool> medianFamilies_;
};

}  // namespace

// Counting every allocation lets the benchmark show that the build holds one image and little else.
void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  liveHeapBytes += malloc_usable_size(block);
  if (liveHeapBytes > peakHeapBytes) peakHeapBytes = liveHeapBytes;
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  liveHeapBytes -= malloc_usable_size(block);
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, kFreshMappingBytes);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
