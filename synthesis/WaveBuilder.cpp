#include "synthesis/WaveBuilder.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "synthesis/FixedMessage.h"
#include "synthesis/MorseEncoder.h"
#include "synthesis/Sound.h"
#include "synthesis/ToneSynthesizer.h"
#include "synthesis/WaveImage.h"

namespace synthesis {
namespace {

constexpr std::uint16_t kFormatTagPcm = 1;
constexpr std::uint16_t kChannelCount = 2;
constexpr std::uint16_t kBitsPerSample = 16;
static_assert(kBytesPerFrame == kChannelCount * kBitsPerSample / 8);
constexpr std::uint32_t kFormatRecordSize = 18;  // the PCM record plus its (empty) extra-bytes count
constexpr std::uint32_t kHeaderSize = kWaveHeaderSize;

// Reads the text again for every character, letting events run first: the text may change while it is read,
// and a character no longer there adds nothing. Each position contributes the character it holds when its turn
// comes; only then is the whole encoded, so a prosign spread over several positions is read like any character.
std::string EncodeMessage(const MessageSource& message, CharacterSet characters, EventPump& events) {
  std::string typed;
  const std::size_t length = message.CurrentText().size();
  for (std::size_t i = 0; i < length; ++i) {
    events.RunPendingEvents();
    const std::string text = message.CurrentText();
    if (i < text.size()) typed += text[i];
  }
  return EncodeText(typed, characters);
}

// Everything after "RIFF" up to the first sample.
void WriteHeader(MemoryImage& image, std::uint32_t dataSize) {
  image.WriteUInt32(dataSize + kHeaderSize - 8);
  image.WriteAscii("WAVE");
  image.WriteAscii("fmt ");
  image.WriteUInt32(kFormatRecordSize);
  image.WriteUInt16(kFormatTagPcm);
  image.WriteUInt16(kChannelCount);
  image.WriteUInt32(kFramesPerSecond);
  image.WriteUInt32(kBytesPerFrame * kFramesPerSecond);
  image.WriteUInt16(static_cast<std::uint16_t>(kBytesPerFrame));
  image.WriteUInt16(kBitsPerSample);
  image.WriteUInt16(0);  // no extra format bytes
  image.WriteAscii("data");
  image.WriteUInt32(dataSize);
}

// Writes the whole image of the message into `image`, which is empty, and leaves its position at 0. The timeline,
// worked out from the same segments the element operations render, gives the sample bytes before any sample, so
// that the header is written in one forward pass, and it is returned as the marks of exactly these samples.
Timeline CreateSineWave(MemoryImage& image, const Voice& voice, int32_t unit_ms, CharacterSet characters,
                        const MessageSource& message, ProgressSink& progress, EventPump& events) {
  image.WriteAscii("RIFF");
  const std::string elements = EncodeMessage(message, characters, events);
  Timeline timeline = TimelineOf(voice.keying, unit_ms, elements);
  const auto dataSize = static_cast<std::uint32_t>(timeline.frame_count * kBytesPerFrame);
  // The whole size is known now: one allocation, never regrown, so the image is never copied.
  image.Reserve(kHeaderSize + dataSize);
  WriteHeader(image, dataSize);

  SegmentCache segments;
  ToneSynthesizer synthesizer(image, voice, segments);
  progress.SetMaximum(static_cast<int>(elements.size()));
  // The leading gap is not an element: the progress stays where it is.
  synthesizer.MakeWaveBit(kLeadingGap.units * unit_ms, 0, 0);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    progress.SetPosition(static_cast<int>(i + 1));
    synthesizer.Element(elements[i], unit_ms);
  }
  image.Seek(0);
  return timeline;
}

Voice VoiceOf(const SoundSettings& sound) {
  return {sound.tone_hz, sound.tone_hz, sound.left_volume, sound.right_volume, sound.keying};
}

}  // namespace

void WriteWaveHeader(MemoryImage& image, std::uint32_t dataSize) {
  image.WriteAscii("RIFF");
  WriteHeader(image, dataSize);
}

Sound BuildMarkedSound(const SoundSettings& sound, const MessageSource& message, ProgressSink& progress,
                       EventPump& events) {
  auto image = std::make_shared<MemoryImage>();
  Timeline timeline =
      CreateSineWave(*image, VoiceOf(sound), sound.unit_ms, sound.characters, message, progress, events);
  return {std::move(image), std::move(timeline)};
}

Sound BuildMarkedSound(const SoundSettings& sound, std::string_view text) {
  NoProgress progress;
  NoEvents events;
  return BuildMarkedSound(sound, FixedMessage(std::string(text)), progress, events);
}

std::shared_ptr<const MemoryImage> BuildSound(const SoundSettings& sound, const MessageSource& message,
                                              ProgressSink& progress, EventPump& events) {
  return BuildMarkedSound(sound, message, progress, events).image;
}

std::shared_ptr<const MemoryImage> BuildSound(const SoundSettings& sound, std::string_view text) {
  return BuildMarkedSound(sound, text).image;
}

Sound BuildMarkedTone(const SoundSettings& sound, std::int32_t duration_ms) {
  if (duration_ms < 0 || duration_ms > kLongestTone_ms) {
    throw std::out_of_range("A tone of " + std::to_string(duration_ms) + " ms is outside 0 to " +
                            std::to_string(kLongestTone_ms) + " ms");
  }
  const int64_t frameCount = SegmentFrameCount(duration_ms);
  const auto dataSize = static_cast<std::uint32_t>(frameCount) * kBytesPerFrame;
  auto image = std::make_shared<MemoryImage>();
  image->Reserve(kHeaderSize + dataSize);
  image->WriteAscii("RIFF");
  WriteHeader(*image, dataSize);
  SegmentCache segments;
  ToneSynthesizer(*image, VoiceOf(sound), segments).MakeWaveBit(duration_ms, sound.tone_hz, sound.tone_hz);
  image->Seek(0);
  Timeline timeline;
  timeline.frame_count = frameCount;
  if (frameCount > 0) {
    // Shaped as the classic keying shapes every segment, whatever the sound's keying.
    const int32_t inset = KeyMarkInsetFrames(KeyingShape::Classic);
    timeline.first_tone_frame = 0;
    timeline.marks = {{inset, true}, {frameCount - inset, false}};
  }
  return {std::move(image), std::move(timeline)};
}

std::shared_ptr<const MemoryImage> BuildTone(const SoundSettings& sound, std::int32_t duration_ms) {
  return BuildMarkedTone(sound, duration_ms).image;
}

Timeline BuildWaveImage(const SoundSettings& sound, const MessageSource& message, ProgressSink& progress,
                        EventPump& events) {
  LeftFreq = sound.tone_hz;
  RightFreq = sound.tone_hz;
  LeftVolume = sound.left_volume;
  RightVolume = sound.right_volume;
  Keying = sound.keying;
  WaveImage = std::make_shared<MemoryImage>();
  return CreateSineWave(*WaveImage, {LeftFreq, RightFreq, LeftVolume, RightVolume, Keying}, sound.unit_ms, sound.characters,
                 message, progress, events);
}

}  // namespace synthesis
