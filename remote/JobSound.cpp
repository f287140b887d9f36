#include "remote/JobSound.h"

#include <algorithm>
#include <memory>

#include "synthesis/Keying.h"
#include "synthesis/Programme.h"
#include "synthesis/ProgrammeSound.h"

namespace remote {
namespace {

// A piece holds the encoder's bytes, Latin-1 for what is not ASCII; a programme's text is UTF-8.
std::string Utf8OfLatin1(const std::string& bytes) {
  std::string utf8;
  for (const char byte : bytes) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x80) {
      utf8 += byte;
    } else {
      utf8 += static_cast<char>(0xC0 | (code >> 6));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

// The sound cut off where its last tone ends: the silence after it would hold the job's end, and its reply, back
// by a letter gap. A standard tone ends half an edge after its key-up mark.
synthesis::Sound EndingAtTheLastKeyUp(const synthesis::Sound& whole, synthesis::KeyingShape keying) {
  if (whole.timeline.marks.empty()) return whole;
  const std::int64_t frame_count =
      std::min(whole.timeline.frame_count,
               whole.timeline.marks.back().frame + synthesis::KeyMarkInsetFrames(keying));
  const auto byte_count = static_cast<std::size_t>(frame_count) * synthesis::kBytesPerFrame;
  auto image = std::make_shared<synthesis::MemoryImage>();
  image->Reserve(synthesis::kWaveHeaderSize + byte_count);
  synthesis::WriteWaveHeader(*image, static_cast<std::uint32_t>(byte_count));
  image->WriteBytes(whole.image->Bytes().subspan(synthesis::kWaveHeaderSize, byte_count));
  image->Seek(0);
  synthesis::Timeline timeline = whole.timeline;
  timeline.frame_count = frame_count;
  return {std::move(image), std::move(timeline)};
}

}  // namespace

synthesis::Sound SoundOf(const Job& job, const synthesis::SoundSettings& station) {
  synthesis::Message message;
  for (const Job::Piece& piece : job.pieces) {
    message.parts.emplace_back(synthesis::SpeedPart{piece.unit_ms});
    message.parts.emplace_back(synthesis::TextPart{Utf8OfLatin1(piece.text)});
  }
  if (job.key_down.count() > 0) message.parts.emplace_back(synthesis::CarrierPart{job.key_down.count()});
  synthesis::SoundSettings sound = station;
  if (!job.pieces.empty()) sound.unit_ms = job.pieces.front().unit_ms;  // the leading gap at the first piece's unit
  sound.tone_hz = static_cast<float>(job.tone_hz);
  const float share = static_cast<float>(job.volume_percent) / 100;
  sound.left_volume *= share;
  sound.right_volume *= share;
  synthesis::ProgrammeSound built(message, sound);
  return EndingAtTheLastKeyUp({built.WholeImage(), built.KeyTimeline()}, sound.keying);
}

}  // namespace remote
