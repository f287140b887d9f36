#pragma once

#include <cstdint>
#include <span>

namespace synthesis {

// How the key is worked.
// Classic: every tone carries an exponential rise and fall of 1000 frames inside its own length, and the spacing
// is 1 unit between elements, 4 between letters and 9 between words.
// Standard: the ITU spacing of 1, 3 and 7 units, and raised-cosine edges of 220 frames (5 ms) centred on the
// nominal key-down and key-up instants, so that a dot measures one unit and a dash three at half amplitude.
enum class KeyingShape { Classic, Standard };

// One stretch of an element: tone or silence, the frames of `units` Morse units, less those of `less_units`, plus
// `extra_frames` (fewer when negative). A gap that completes the silence an element leaves after itself is the
// whole gap's frames less those of that silence, so that the whole, like every tone, is cut to a frame only once.
struct Segment {
  bool tone;
  int32_t units;
  int32_t extra_frames = 0;
  int32_t less_units = 0;
};

// Frames in a standard edge. A tone starts half an edge before its nominal key-down instant and ends half an edge
// after its key-up instant: its segment is one edge longer than its units, the silence after it one edge shorter.
constexpr int32_t kStandardEdgeFrameCount = 220;

// The segments an element symbol ("1" dot, "3" dash, "0" letter gap, "4" word gap) is rendered as under a shape;
// no segments for any other symbol. The builder reads this table both to work out DataSize and to render.
std::span<const Segment> ElementSegments(KeyingShape shape, char symbol);

// The silence before the first element: 3 units in both shapes, long enough for a standard tone's early edge.
inline constexpr Segment kLeadingGap{false, 3};

// Frames from the start of a tone's segment to its key-down mark, and from its key-up mark to the segment's end.
// Standard: half an edge, the nominal instant where the tone passes half amplitude. Classic: none, the segment's
// own ends. Its exponential passes half amplitude 861 frames inside (20 ms, ln 2 / 0.005 short of the 1000-frame
// rise), so half-amplitude marks would key a 55 ms dot for 16 ms and its space for 94: a key line would send
// badly weighted Morse. The classic table's units are what it means to key, the transmitter shapes its own edges,
// and the segment's ends are where its tone is heard to begin and stop.
constexpr int32_t KeyMarkInsetFrames(KeyingShape shape) {
  return shape == KeyingShape::Standard ? kStandardEdgeFrameCount / 2 : 0;
}

}  // namespace synthesis
