#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "synthesis/Programme.h"
#include "synthesis/Sound.h"
#include "synthesis/ToneSynthesizer.h"
#include "synthesis/WaveBuilder.h"
#include "synthesis/WaveImage.h"

namespace synthesis {

// Where in a programme's sound the rig is to change its frequency: before the frame `frame`.
struct HopMark {
  std::int64_t frame;
  std::int64_t frequency_hz;
  bool operator==(const HopMark&) const = default;
};

// The RIFF/WAVE image of one message of a programme, its fields resolved (ResolveFields), made a piece at a time as
// it is played or written, so that memory does not grow with its length: an hour of carrier takes what a second
// does. Its sizes are known before any sample is made.
//
// The image is laid out as BuildSound lays out a text: the leading gap of 3 units at the sound's own unit, then
// each part in turn. Text (and resolved fields) in a row are one text, a word space between each and the next,
// encoded and sounded as BuildSound sounds it, so that a programme of one text gives BuildSound's image byte for
// byte. A carrier is one tone of its length shaped as the keying shapes every tone (classic: the rise and fall
// inside it; standard: an edge centred on each end, so that it measures its length at half amplitude). A pause is
// silence, a level scales every tone after it, a speed change sets the unit of the text after it, a hop is a mark.
class ProgrammeSound {
 public:
  // Throws ProgrammeError when the image would be too large for a WAVE file (kLargestWaveDataSize: some 6 h 45 min).
  ProgrammeSound(const Message& message, const SoundSettings& sound);

  std::int64_t FrameCount() const { return timeline_.frame_count; }
  std::uint64_t ImageByteCount() const {
    return kWaveHeaderSize + static_cast<std::uint64_t>(timeline_.frame_count) * kBytesPerFrame;
  }
  // Its key marks and first tone, worked out from its parts as the image is rendered from them.
  const Timeline& KeyTimeline() const { return timeline_; }
  const std::vector<HopMark>& Hops() const { return hops_; }

  // The next bytes of the image, the header first, about kPieceFrameCount frames at a time; empty at the end. Valid
  // until the next call.
  std::span<const std::uint8_t> NextPiece();

  // The whole image at once, for a short programme, instead of the pieces: the pieces concatenated are these bytes.
  std::shared_ptr<const MemoryImage> WholeImage();

  static constexpr std::int32_t kPieceFrameCount = 16384;

 private:
  struct Step {
    enum class Kind { Elements, Tone, Silence } kind;
    std::int64_t frame_count;
    Voice voice;                 // Elements and Tone: the level in force
    std::string elements;        // Elements: the element string
    std::int32_t unit_ms = 0;    // Elements
  };

  void AddText(const std::string& text, std::int32_t unit_ms, const Voice& voice, CharacterSet characters);
  void AddFrames(Step::Kind kind, std::int64_t frame_count, const Voice& voice);
  // Renders the step at step_ from where it stands, up to `frame_budget` frames (at least one element of a text).
  void RenderStep(MemoryImage& image, std::int64_t frame_budget);

  std::vector<Step> steps_;
  std::vector<HopMark> hops_;
  Timeline timeline_;
  KeyingShape keying_;
  SegmentCache cache_;

  bool header_written_ = false;
  std::size_t step_ = 0;
  std::size_t element_ = 0;        // in a text step: the next element
  std::int64_t step_frame_ = 0;    // in a tone or silence step: the next frame
  MemoryImage piece_;
};

// The sound of a message as the transmitter plays it, made a piece at a time by a ProgrammeSound of its own for each
// playback: its timeline at once, no image held. Throws ProgrammeError as ProgrammeSound does.
Sound SoundInPieces(const Message& message, const SoundSettings& sound);

}  // namespace synthesis
