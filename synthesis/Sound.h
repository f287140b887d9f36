#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synthesis/Keying.h"
#include "synthesis/WaveImage.h"

namespace synthesis {

// The key going down or coming up at a frame of the sound, counted from its first sample.
struct KeyMark {
  int64_t frame;
  bool down;

  bool operator==(const KeyMark&) const = default;
};

// Where a sound's tones lie, worked out from the element string and the keying's table alone: the frames its
// image has, its key-down and key-up marks in turn (KeyMarkInsetFrames inside each tone's segment), and the first
// frame of the first tone's segment, where the sound first leaves silence (its first sample is 0, the tone's
// phase starting there, and a standard edge's second rounds to 0 too: the first sample that is not 0 comes a frame
// or two later). A key line keyed from the marks, the tone played from the image and the schedule's first-tone
// instant all come from this one reckoning.
struct Timeline {
  // A text's stretch of the timeline: its element string at its unit, and the frame where its first segment
  // begins. For a keyer that is given characters rather than marks (a rig's own keyer through CAT), which sends the
  // same Morse at the same speed from them.
  struct Text {
    int64_t first_frame;
    int32_t unit_ms;
    std::string elements;

    bool operator==(const Text&) const = default;
  };

  std::vector<KeyMark> marks;
  std::vector<Text> texts;  // in order; a carrier's tone lies in none
  std::optional<int64_t> first_tone_frame;  // none for a sound of silence alone
  int64_t frame_count = 0;
};

// The leading gap and then the elements, segment by segment, as the image is rendered from them.
Timeline TimelineOf(KeyingShape keying, int32_t unit_ms, std::string_view elements);

// The same for the pieces of a longer sound, each added at the timeline's end: an element string; a steady tone of
// `frame_count` frames, edges included, keyed down and up as a tone segment of that length is; silence.
void AddElements(Timeline& timeline, KeyingShape keying, int32_t unit_ms, std::string_view elements);
void AddTone(Timeline& timeline, KeyingShape keying, int64_t frame_count);
void AddSilence(Timeline& timeline, int64_t frame_count);

// A sound's RIFF/WAVE image made as it is played: each call gives its next bytes, the header first, and an empty
// span at the end; the bytes are valid until the next call.
using NextPiece = std::function<std::span<const std::uint8_t>()>;

// A built sound: its RIFF/WAVE image and the timeline it was rendered from. A sound too long to be held whole (a
// programme's) has no image: `pieces` makes it afresh for each playback, a piece at a time as it plays.
struct Sound {
  std::shared_ptr<const MemoryImage> image;
  Timeline timeline;
  std::function<NextPiece()> pieces = {};
};

}  // namespace synthesis
