#pragma once

#include <cstdint>

#include "synthesis/Keying.h"

namespace synthesis {

constexpr int32_t kFramesPerSecond = 44100;

// Set by the build step before an image is rendered; read by the element operations below.
extern float LeftFreq;     // Hz
extern float RightFreq;    // Hz
extern float LeftVolume;   // peak amplitude, 16-bit sample steps
extern float RightVolume;  // peak amplitude, 16-bit sample steps
extern KeyingShape Keying;  // how the element operations shape and space the tones

// Frames in a segment of duration_ms: the 32-bit product by 44100, divided by 1000 with the remainder dropped.
int32_t SegmentFrameCount(int32_t duration_ms);

// Frames of one segment of an element at unit_ms per unit (see Segment).
int32_t SegmentFrameCount(const Segment& segment, int32_t unit_ms);

// Appends one shaped segment (tone, or silence where a frequency is 0) to WaveImage as 16-bit stereo frames.
void MakeWaveBit(int32_t duration_ms, float leftFrequency, float rightFrequency);

// The elements, each appended as its segments under the Keying shape; the units here are the classic keying's,
// Keying.h lists the standard one's.
void Dot(int32_t unit_ms);        // 1 unit of tone, 1 of silence
void Dash(int32_t unit_ms);       // 3 units of tone, 1 of silence
void LetterGap(int32_t unit_ms);  // 3 units of silence
void WordGap(int32_t unit_ms);    // 5 units of silence

}  // namespace synthesis
