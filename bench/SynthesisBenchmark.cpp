// Builds the largest image a user can ask for, 40 zeros at 110 ms per unit, beside the cheapest conceivable way
// of producing that many bytes: a fresh buffer filled by memset. Prints the ratio of the two and the build's peak
// heap memory.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "synthesis/FixedMessage.h"
#include "synthesis/ToneSynthesizer.h"
#include "synthesis/WaveBuilder.h"
#include "synthesis/WaveImage.h"

namespace {

std::size_t liveHeapBytes = 0;
std::size_t peakHeapBytes = 0;

const std::string kLongestMessage(40, '0');
constexpr int32_t kSlowestUnit_ms = 110;
constexpr std::size_t kLongestImageBytes = 46 + 17909892;

// Every build gets a tone of its own: a message repeats only its own few segments, so one build must never find
// those of the one before already rendered. Both channels sound, so both are computed.
void BuildLongestImage(float tone_hz) {
  synthesis::LeftFreq = tone_hz;
  synthesis::RightFreq = tone_hz;
  synthesis::LeftVolume = 32767;
  synthesis::RightVolume = 32767;
  synthesis::NoProgress progress;
  synthesis::NoEvents events;
  synthesis::CreateSineWave(kSlowestUnit_ms, synthesis::FixedMessage(kLongestMessage), progress, events);
}

float ToneForBuild(std::size_t build) { return static_cast<float>(500 + build % 701); }

void MemsetOfImageSize(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kLongestImageBytes]);
    std::memset(buffer.get(), 0, kLongestImageBytes);
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
  }
}

void CreateLongestSineWave(benchmark::State& state) {
  std::size_t build = 0;
  for (auto _ : state) {
    BuildLongestImage(ToneForBuild(build++));
    benchmark::DoNotOptimize(synthesis::WaveImage->Bytes().data());
  }

  // One more build, outside the timing, with the old image released first, to see what it holds at its peak.
  synthesis::WaveImage.reset();
  const std::size_t heapBeforeBuild = liveHeapBytes;
  peakHeapBytes = liveHeapBytes;
  BuildLongestImage(ToneForBuild(build));
  const auto imageBytes = static_cast<double>(synthesis::WaveImage->Size());
  const auto peakBytes = static_cast<double>(peakHeapBytes - heapBeforeBuild);
  state.counters["image_bytes"] = imageBytes;
  state.counters["peak_heap_bytes"] = peakBytes;
  state.counters["peak_beyond_image_bytes"] = peakBytes - imageBytes;
}

BENCHMARK(MemsetOfImageSize)->Unit(benchmark::kMillisecond);
BENCHMARK(CreateLongestSineWave)->Unit(benchmark::kMillisecond);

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

  void PrintRatio() const {
    const auto build = cpuTime_.find("CreateLongestSineWave");
    const auto memset = cpuTime_.find("MemsetOfImageSize");
    if (build == cpuTime_.end() || memset == cpuTime_.end() || memset->second <= 0) return;
    std::cout << "CreateSineWave / memset of the same size: " << build->second / memset->second
              << " (goal: at most 3)\n";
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
