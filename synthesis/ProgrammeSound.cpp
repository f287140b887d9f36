/*
 * Lays out a message as a list of steps while counting its frames, then renders those steps to
 * WAVE bytes. The constructor does all the counting, so the size in the header, the key marks and
 * the hops are settled before a sample is made. NextPiece and WholeImage both advance through
 * RenderStep, which keeps one position (step, element, frame) in the object; two playbacks
 * therefore need two objects, and SoundInPieces makes one for each.
 */
#include "synthesis/ProgrammeSound.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "synthesis/Keying.h"
#include "synthesis/MessageText.h"
#include "synthesis/MorseEncoder.h"

namespace synthesis {
namespace {

// Frames in a carrier or a pause: 44.1 a millisecond, the fraction dropped, in 64-bit arithmetic (an hour is
// 158 760 000 frames; SegmentFrameCount's 32-bit product would wrap beyond 48 s).
std::int64_t FramesOf(std::int64_t duration_ms) { return duration_ms * kFramesPerSecond / 1000; }

// Decibels to an amplitude ratio: -20 dB gives 10^-1, a tenth of each channel's volume.
Voice AtLevel(const SoundSettings& sound, double level_dB) {
  const double factor = std::pow(10.0, level_dB / 20);
  return {sound.tone_hz, sound.tone_hz, static_cast<float>(sound.left_volume * factor),
          static_cast<float>(sound.right_volume * factor), sound.keying};
}

std::string HoursAndMinutes(std::int64_t frame_count) {
  const std::int64_t minutes = frame_count / kFramesPerSecond / 60;
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace

ProgrammeSound::ProgrammeSound(const Message& message, const SoundSettings& sound) : keying_(sound.keying) {
  std::int32_t unit_ms = sound.unit_ms;
  Voice voice = AtLevel(sound, 0);
  AddFrames(Step::Kind::Silence, SegmentFrameCount(kLeadingGap, unit_ms), voice);
  std::string text;  // the text in a row so far
  const auto endText = [&] {
    if (!text.empty()) AddText(text, unit_ms, voice, sound.characters);
    text.clear();
  };
  for (const Part& part : message.parts) {
    if (const auto* words = std::get_if<TextPart>(&part)) {
      text += (text.empty() ? "" : " ") + words->text;
      continue;
    }
    // Has to come before the part takes effect: the text gathered so far belongs to the unit and
    // level in force until now, and a hop's mark must fall after its frames.
    endText();
    if (const auto* speed = std::get_if<SpeedPart>(&part)) {
      unit_ms = speed->unit_ms;
    } else if (const auto* carrier = std::get_if<CarrierPart>(&part)) {
      // A standard tone is an edge longer than its nominal length: half an edge before its key-down instant, half
      // after its key-up instant.
      const std::int64_t edge = sound.keying == KeyingShape::Standard ? kStandardEdgeFrameCount : 0;
      AddFrames(Step::Kind::Tone, FramesOf(carrier->duration_ms) + edge, voice);
    } else if (const auto* pause = std::get_if<PausePart>(&part)) {
      AddFrames(Step::Kind::Silence, FramesOf(pause->duration_ms), voice);
    } else if (const auto* level = std::get_if<LevelPart>(&part)) {
      // Reckoned from the sound's own volumes, not from the voice in force, so levels do not add
      // up: -10 dB followed by -20 dB sounds at -20 dB.
      voice = AtLevel(sound, level->level_dB);
    } else if (const auto* hop = std::get_if<BandHop>(&part)) {
      hops_.push_back({timeline_.frame_count, hop->frequency_hz});
    } else {
      throw ProgrammeError("a live field was not resolved before the sound was built");
    }
  }
  endText();
  // The header's size field has 32 bits, so this bound is what lets NextPiece and WholeImage
  // narrow the byte count without losing any of it.
  if (static_cast<std::uint64_t>(timeline_.frame_count) * kBytesPerFrame > kLargestWaveDataSize)
    throw ProgrammeError("the transmission lasts " + HoursAndMinutes(timeline_.frame_count) +
                         ", longer than the 6 h 45 min a WAVE image can give the size of; shorten the programme");
}

void ProgrammeSound::AddText(const std::string& text, std::int32_t unit_ms, const Voice& voice,
                             CharacterSet characters) {
  Step step{Step::Kind::Elements, 0, voice, EncodeText(FromUtf8(text).bytes, characters), unit_ms};
  const std::int64_t start = timeline_.frame_count;
  AddElements(timeline_, keying_, unit_ms, step.elements);
  // Measured from the timeline, so it includes each segment's own rounding; WholeImage passes it
  // as the budget for the step.
  step.frame_count = timeline_.frame_count - start;
  steps_.push_back(std::move(step));
}

void ProgrammeSound::AddFrames(Step::Kind kind, std::int64_t frame_count, const Voice& voice) {
  if (frame_count <= 0) return;
  steps_.push_back({kind, frame_count, voice, "", 0});
  if (kind == Step::Kind::Tone) AddTone(timeline_, keying_, frame_count);
  else AddSilence(timeline_, frame_count);
}

void ProgrammeSound::RenderStep(MemoryImage& image, std::int64_t frame_budget) {
  const Step& step = steps_[step_];
  ToneSynthesizer synthesizer(image, step.voice, cache_);
  if (step.kind == Step::Kind::Elements) {
    const std::size_t start = image.Size();
    // An element is not split, so the first is rendered whatever the budget and the last may
    // overrun it; NextPiece's budget can therefore end below 0.
    do synthesizer.Element(step.elements[element_++], step.unit_ms);
    while (element_ < step.elements.size() &&
           static_cast<std::int64_t>((image.Size() - start) / kBytesPerFrame) < frame_budget);
    if (element_ == step.elements.size()) {
      element_ = 0;
      ++step_;
    }
    return;
  }
  const std::int64_t count = std::min(frame_budget, step.frame_count - step_frame_);
  if (step.kind == Step::Kind::Tone) {
    // A carrier is at most an hour and an edge: its frames fit the synthesizer's 32 bits.
    synthesizer.TonePiece(keying_, static_cast<std::int32_t>(step.frame_count), static_cast<std::int32_t>(step_frame_),
                          static_cast<std::int32_t>(count));
  } else {
    image.WriteZeros(static_cast<std::size_t>(count) * kBytesPerFrame);
  }
  step_frame_ += count;
  if (step_frame_ == step.frame_count) {
    step_frame_ = 0;
    ++step_;
  }
}

std::span<const std::uint8_t> ProgrammeSound::NextPiece() {
  piece_ = MemoryImage();
  if (!header_written_) {
    WriteWaveHeader(piece_,
                    static_cast<std::uint32_t>(static_cast<std::uint64_t>(timeline_.frame_count) * kBytesPerFrame));
    header_written_ = true;
  }
  std::int64_t budget = kPieceFrameCount;
  while (step_ < steps_.size() && budget > 0) {
    // Taken after the header, so its bytes are not charged to the frame budget.
    const std::size_t before = piece_.Size();
    RenderStep(piece_, budget);
    budget -= static_cast<std::int64_t>((piece_.Size() - before) / kBytesPerFrame);
  }
  return piece_.Bytes();
}

// The temporary ProgrammeSound gives the timeline and throws here rather than at playback. The
// lambda holds copies of the message and settings, so it may outlive the caller's; the shared
// pointer keeps copies of one NextPiece function on one position.
Sound SoundInPieces(const Message& message, const SoundSettings& sound) {
  return {nullptr, ProgrammeSound(message, sound).KeyTimeline(), [message, sound] {
            const auto made = std::make_shared<ProgrammeSound>(message, sound);
            return NextPiece([made] { return made->NextPiece(); });
          }};
}

std::shared_ptr<const MemoryImage> ProgrammeSound::WholeImage() {
  auto image = std::make_shared<MemoryImage>();
  image->Reserve(static_cast<std::size_t>(ImageByteCount()));
  WriteWaveHeader(*image, static_cast<std::uint32_t>(static_cast<std::uint64_t>(timeline_.frame_count) * kBytesPerFrame));
  // Starts again from the first step even if pieces were taken already, and leaves the position
  // past the last step, so that NextPiece then gives an empty span.
  element_ = 0;
  step_frame_ = 0;
  for (step_ = 0; step_ < steps_.size();) RenderStep(*image, steps_[step_].frame_count);
  header_written_ = true;
  image->Seek(0);
  return image;
}

}  // namespace synthesis
