#include "synthesis/WaveBuilder.h"

#include <cstddef>
#include <optional>

#include "synthesis/MorseEncoder.h"
#include "synthesis/ToneSynthesizer.h"
#include "synthesis/WaveImage.h"

namespace synthesis {
namespace {

constexpr std::uint16_t kFormatTagPcm = 1;
constexpr std::uint16_t kChannelCount = 2;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint32_t kFormatRecordSize = 18;  // the PCM record plus its (empty) extra-bytes count
constexpr std::uint32_t kHeaderSize = 46;

// Reads the text again for every character, letting events run first: the text may change while it is read,
// and a character no longer there adds nothing.
std::string EncodeMessage(const MessageSource& message, EventPump& events) {
  std::string elements;
  const std::size_t length = message.CurrentText().size();
  for (std::size_t i = 0; i < length; ++i) {
    events.RunPendingEvents();
    const std::string text = message.CurrentText();
    elements += EncodeCharacter(i < text.size() ? std::optional<char>(text[i]) : std::nullopt);
  }
  return elements;
}

// The sample bytes the elements will take, from the same segment lengths the element operations render, so
// that the header can be written in one forward pass before any sample.
std::uint32_t DataSize(int32_t unit_ms, std::string_view elements) {
  const auto frames = [](int32_t duration_ms) { return static_cast<std::uint32_t>(SegmentFrameCount(duration_ms)); };
  std::uint32_t frameTotal = frames(3 * unit_ms);  // the leading letter gap
  for (const char symbol : elements) {
    switch (symbol) {
      case '1': frameTotal += frames(unit_ms) + frames(unit_ms); break;
      case '3': frameTotal += frames(3 * unit_ms) + frames(unit_ms); break;
      case '0': frameTotal += frames(3 * unit_ms); break;
      case '4': frameTotal += frames(5 * unit_ms); break;
      default: break;
    }
  }
  return frameTotal * 4;
}

void WriteHeader(MemoryImage& image, std::uint32_t dataSize) {
  constexpr std::uint16_t blockAlign = kChannelCount * kBitsPerSample / 8;
  image.WriteUInt32(dataSize + kHeaderSize - 8);
  image.WriteAscii("WAVE");
  image.WriteAscii("fmt ");
  image.WriteUInt32(kFormatRecordSize);
  image.WriteUInt16(kFormatTagPcm);
  image.WriteUInt16(kChannelCount);
  image.WriteUInt32(kFramesPerSecond);
  image.WriteUInt32(blockAlign * kFramesPerSecond);
  image.WriteUInt16(blockAlign);
  image.WriteUInt16(kBitsPerSample);
  image.WriteUInt16(0);  // no extra format bytes
  image.WriteAscii("data");
  image.WriteUInt32(dataSize);
}

}  // namespace

void CreateSineWave(int32_t unit_ms, const MessageSource& message, ProgressSink& progress, EventPump& events) {
  WaveImage = std::make_unique<MemoryImage>();
  WaveImage->WriteAscii("RIFF");
  const std::string elements = EncodeMessage(message, events);
  const std::uint32_t dataSize = DataSize(unit_ms, elements);
  // The whole size is known now: one allocation, never regrown, so the image is never copied.
  WaveImage->Reserve(kHeaderSize + dataSize);
  WriteHeader(*WaveImage, dataSize);

  progress.SetMaximum(static_cast<int>(elements.size()));
  LetterGap(unit_ms);  // the leading gap is not an element: the progress stays where it is
  for (std::size_t i = 0; i < elements.size(); ++i) {
    progress.SetPosition(static_cast<int>(i + 1));
    switch (elements[i]) {
      case '1': Dot(unit_ms); break;
      case '3': Dash(unit_ms); break;
      case '0': LetterGap(unit_ms); break;
      case '4': WordGap(unit_ms); break;
      default: break;
    }
  }
  WaveImage->Seek(0);
}

}  // namespace synthesis
