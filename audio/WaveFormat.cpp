#include "audio/WaveFormat.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "audio/Playback.h"

namespace audio {
namespace {

constexpr std::uint16_t kFormatTagPcm = 1;
constexpr std::size_t kRiffHeaderSize = 12;  // "RIFF", size, "WAVE"
constexpr std::size_t kChunkHeaderSize = 8;  // id, size
constexpr std::size_t kPcmFormatSize = 16;   // without the extra-bytes count that an 18-byte record adds

[[noreturn]] void ThrowDamaged(std::string_view reason) {
  throw PlaybackError("Sound could not be played: " + std::string(reason));
}

std::uint16_t ReadUInt16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t ReadUInt32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(ReadUInt16(bytes, offset)) |
         static_cast<std::uint32_t>(ReadUInt16(bytes, offset + 2)) << 16;
}

bool HasId(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view id) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset, 4) == id;
}

struct Chunk {
  std::size_t body_offset;
  std::size_t body_size;
};

// Finds the chunk `id` among the chunks of the RIFF body; chunk bodies are padded to an even length. With
// `may_run_on`, the chunk found may end past the bytes at hand (the rest of the image is still to come).
std::optional<Chunk> FindChunk(std::span<const std::uint8_t> riff, std::string_view id, bool may_run_on = false) {
  std::size_t offset = kRiffHeaderSize;
  while (riff.size() - offset >= kChunkHeaderSize) {
    const std::size_t bodySize = ReadUInt32(riff, offset + 4);
    const std::size_t bodyOffset = offset + kChunkHeaderSize;
    const bool found = HasId(riff, offset, id);
    if (bodySize > riff.size() - bodyOffset && !(found && may_run_on)) ThrowDamaged("the sound image is cut short");
    if (found) return Chunk{bodyOffset, bodySize};
    offset = bodyOffset + bodySize + bodySize % 2;
    if (offset > riff.size()) break;
  }
  return std::nullopt;
}

// The header of an image, whole or its first piece (`whole` false), and its data chunk: the samples at hand.
WaveStart ReadWave(std::span<const std::uint8_t> waveImage, bool whole) {
  if (waveImage.size() < kRiffHeaderSize || !HasId(waveImage, 0, "RIFF") || !HasId(waveImage, 8, "WAVE")) {
    ThrowDamaged("not a WAVE sound image");
  }
  // The RIFF size bounds the chunks; bytes after it belong to nobody and are not read.
  const std::size_t riffSize = ReadUInt32(waveImage, 4);
  if (whole && riffSize > waveImage.size() - 8) ThrowDamaged("the sound image is cut short");
  const auto riff = waveImage.first(std::min<std::size_t>(riffSize + 8, waveImage.size()));

  const std::optional<Chunk> format = FindChunk(riff, "fmt ");
  if (!format) ThrowDamaged("the sound image has no format");
  // 16 bytes is the plain PCM record; 18 and more add an extra-bytes count and the extra bytes.
  if (format->body_size != kPcmFormatSize && format->body_size < kPcmFormatSize + 2) {
    ThrowDamaged("the sound image's format is damaged");
  }
  WaveSound sound;
  const std::uint16_t formatTag = ReadUInt16(riff, format->body_offset);
  sound.channel_count = ReadUInt16(riff, format->body_offset + 2);
  sound.frames_per_second = ReadUInt32(riff, format->body_offset + 4);
  sound.block_align = ReadUInt16(riff, format->body_offset + 12);
  sound.bits_per_sample = ReadUInt16(riff, format->body_offset + 14);
  if (formatTag != kFormatTagPcm || sound.bits_per_sample != 16) ThrowDamaged("only 16-bit PCM sound can be played");
  if (sound.channel_count == 0 || sound.frames_per_second == 0 ||
      sound.block_align != sound.channel_count * sound.bits_per_sample / 8) {
    ThrowDamaged("the sound image's format is damaged");
  }

  const std::optional<Chunk> data = FindChunk(riff, "data", !whole);
  if (!data) ThrowDamaged("the sound image has no sound data");
  if (data->body_size % sound.block_align != 0) ThrowDamaged("the sound image ends in a partial frame");
  sound.samples = riff.subspan(data->body_offset, std::min(data->body_size, riff.size() - data->body_offset));
  return {sound, data->body_size};
}

}  // namespace

WaveSound ReadWaveImage(std::span<const std::uint8_t> waveImage) { return ReadWave(waveImage, true).sound; }

WaveStart ReadWaveStart(std::span<const std::uint8_t> firstPiece) { return ReadWave(firstPiece, false); }

}  // namespace audio
