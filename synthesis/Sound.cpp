#include "synthesis/Sound.h"

#include "synthesis/ToneSynthesizer.h"

namespace synthesis {

Timeline TimelineOf(KeyingShape keying, int32_t unit_ms, std::string_view elements) {
  Timeline timeline;
  timeline.frame_count = SegmentFrameCount(kLeadingGap, unit_ms);
  const int32_t inset = KeyMarkInsetFrames(keying);
  for (const char symbol : elements) {
    for (const Segment& segment : ElementSegments(keying, symbol)) {
      const int64_t frameCount = SegmentFrameCount(segment, unit_ms);
      if (segment.tone && frameCount > 0) {
        if (!timeline.first_tone_frame) timeline.first_tone_frame = timeline.frame_count;
        timeline.marks.push_back({timeline.frame_count + inset, true});
        timeline.marks.push_back({timeline.frame_count + frameCount - inset, false});
      }
      timeline.frame_count += frameCount;
    }
  }
  return timeline;
}

}  // namespace synthesis
