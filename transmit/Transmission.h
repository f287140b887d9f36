#pragma once

// One transmission, the same for the window's beacon and keyquill-beacon: key PTT, wait the lead time, play the
// whole sound until its last sample has been heard, wait the tail time, release PTT.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "transmit/Ptt.h"
#include "transmit/Station.h"
#include "transmit/TransmitError.h"

namespace transmit {

// Sends a RIFF/WAVE image through station.device, PTT keyed as station.ptt says. With PttType::None this is
// exactly audio::PlayWaveImage.
//
// PTT is released on every way out, and is never held much longer than the lead, the sound and the tail:
// - If PTT cannot be keyed, nothing is played (TransmitError with Hamlib's reason).
// - If `stop` is given and raised, the sound is cut off, PTT released and the call returns without an error, within
//   a fraction of a second even when the sound server does not answer. Raised before the call, nothing is keyed.
// - A playback that fails, or that the sound server does not finish in time, releases PTT and throws TransmitError.
// - A release that fails is tried once more, and reported as a TransmitError if it fails again.
void Transmit(std::span<const std::uint8_t> image, const Station& station, const std::atomic<bool>* stop = nullptr);

// The same with a PTT of the caller's.
void Transmit(std::span<const std::uint8_t> image, const std::string& device, Ptt& ptt,
              std::chrono::milliseconds lead, std::chrono::milliseconds tail, const std::atomic<bool>* stop = nullptr);

}  // namespace transmit
