#include "synthesis/Keying.h"

#include <array>

namespace synthesis {
namespace {

constexpr int32_t kEdge = kStandardEdgeFrameCount;

// Classic: a dot is 1 unit of tone and 1 of silence, a dash 3 and 1; the letter gap adds 3 units of silence to
// the last element's own 1, the word gap 5 more.
constexpr std::array<Segment, 2> kClassicDot{{{true, 1}, {false, 1}}};
constexpr std::array<Segment, 2> kClassicDash{{{true, 3}, {false, 1}}};
constexpr std::array<Segment, 1> kClassicLetterGap{{{false, 3}}};
constexpr std::array<Segment, 1> kClassicWordGap{{{false, 5}}};

// Standard: the element's tone is longer by one edge (half before the key-down instant, half after the key-up
// instant) and its silence shorter by one, so the element keeps its length of 2 or 4 units. The letter gap makes
// the element's own unit of silence 3 units, the word gap makes those 7.
constexpr std::array<Segment, 2> kStandardDot{{{true, 1, kEdge}, {false, 1, -kEdge}}};
constexpr std::array<Segment, 2> kStandardDash{{{true, 3, kEdge}, {false, 1, -kEdge}}};
constexpr std::array<Segment, 1> kStandardLetterGap{{{false, 3, 0, 1}}};
constexpr std::array<Segment, 1> kStandardWordGap{{{false, 7, 0, 3}}};

}  // namespace

std::span<const Segment> ElementSegments(KeyingShape shape, char symbol) {
  const bool standard = shape == KeyingShape::Standard;
  switch (symbol) {
    case '1': return standard ? std::span<const Segment>(kStandardDot) : kClassicDot;
    case '3': return standard ? std::span<const Segment>(kStandardDash) : kClassicDash;
    case '0': return standard ? std::span<const Segment>(kStandardLetterGap) : kClassicLetterGap;
    case '4': return standard ? std::span<const Segment>(kStandardWordGap) : kClassicWordGap;
    default: return {};
  }
}

}  // namespace synthesis
