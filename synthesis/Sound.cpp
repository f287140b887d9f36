/*
 * Reckons a sound's frames and key marks without making a sample. The Add functions append at
 * frame_count and move it on, so the order of calls is the order of the sound.
 */
#include "synthesis/Sound.h"

#include "synthesis/ToneSynthesizer.h"

namespace synthesis {

Timeline TimelineOf(KeyingShape keying, int32_t unit_ms, std::string_view elements) {
  Timeline timeline;
  AddSilence(timeline, SegmentFrameCount(kLeadingGap, unit_ms));
  AddElements(timeline, keying, unit_ms, elements);
  return timeline;
}

void AddElements(Timeline& timeline, KeyingShape keying, int32_t unit_ms, std::string_view elements) {
  if (!elements.empty()) timeline.texts.push_back({timeline.frame_count, unit_ms, std::string(elements)});
  for (const char symbol : elements) {
    for (const Segment& segment : ElementSegments(keying, symbol)) {
      // Rounded segment by segment, as ToneSynthesizer::Element does: classic segments of 1 and 3
      // units at 55 ms give 2425 + 7276 = 9701 frames, where 220 ms at once would give 9702.
      const int64_t frameCount = SegmentFrameCount(segment, unit_ms);
      if (segment.tone) AddTone(timeline, keying, frameCount);
      else AddSilence(timeline, frameCount);
    }
  }
}

void AddTone(Timeline& timeline, KeyingShape keying, int64_t frame_count) {
  if (frame_count <= 0) return;
  const int32_t inset = KeyMarkInsetFrames(keying);
  // Only the first tone sets it, and at its segment's start, not at the inset key mark.
  if (!timeline.first_tone_frame) timeline.first_tone_frame = timeline.frame_count;
  timeline.marks.push_back({timeline.frame_count + inset, true});
  timeline.marks.push_back({timeline.frame_count + frame_count - inset, false});
  timeline.frame_count += frame_count;
}

void AddSilence(Timeline& timeline, int64_t frame_count) { timeline.frame_count += frame_count; }

}  // namespace synthesis
