#include "transmit/AudioEmitter.h"

#include <new>
#include <utility>

#include "synthesis/WaveImage.h"
#include "transmit/TransmitError.h"

namespace transmit {
namespace {

// Opens the device at the first WaitPrepared; its image's header has been read before, so that a malformed image
// fails before anything is opened.
class AudioEmission final : public Emission {
 public:
  AudioEmission(audio::Player& player, std::string device, audio::PlayedImage image)
      : player_(player), device_(std::move(device)), image_(std::move(image)) {}
  ~AudioEmission() override { Stop(); }

  bool WaitPrepared(Deadline deadline, std::stop_token stop) override {
    try {
      if (!playback_) {
        audio::PlayedImage image = std::move(*image_);
        image_.reset();
        playback_ = player_.Start(device_, std::move(image));
      }
      if (playback_->WaitPrepared(deadline, stop)) return true;
    } catch (const audio::PlaybackError& error) {
      throw TransmitError(error.what());
    }
    if (stop.stop_requested()) return false;
    throw TransmitError("Sound server not answering: the sound device \"" + device_ + "\" did not open in time");
  }
  void Go(std::optional<audio::Aim> aim) override { playback_->Go(aim); }
  std::optional<audio::Played> WaitEnded(Deadline deadline, std::stop_token stop) override {
    try {
      return playback_->WaitEnded(deadline, stop);
    } catch (const audio::PlaybackError& error) {
      throw TransmitError(error.what());
    }
  }
  void Stop() override {
    if (playback_) playback_->Stop();
  }
  std::string Overdue() const override { return "Sound server not answering: the sound was not played in time"; }

 private:
  audio::Player& player_;
  std::string device_;
  std::optional<audio::PlayedImage> image_;  // until it is handed to the player
  std::shared_ptr<audio::Playback> playback_;
};

// A whole image as it is, or the first piece of one made as it plays.
audio::PlayedImage ImageOf(const synthesis::Sound& sound) {
  if (!sound.pieces) return audio::PlayedImage(audio::SharedBytes{sound.image, sound.image->Bytes()});
  try {
    return audio::PlayedImage(sound.pieces());
  } catch (const std::bad_alloc&) {
    throw TransmitError(synthesis::kNotEnoughMemory);
  }
}

}  // namespace

// The stream is started and its delay measured before the sound is placed behind it; the sound's own silence
// before the first tone plays meanwhile.
std::chrono::milliseconds AudioEmitter::StartUp(std::chrono::milliseconds silence_first) const {
  return silence_first + audio::kPrimingLead;
}

// Opening the sound device: a sound server may take a while to make a stream.
std::chrono::milliseconds AudioEmitter::ReadyTime() const { return std::chrono::milliseconds(1000); }

std::unique_ptr<Emission> AudioEmitter::Start(const Station& station, const synthesis::Sound& sound) {
  try {
    return std::make_unique<AudioEmission>(player_, station.device, ImageOf(sound));
  } catch (const audio::PlaybackError& error) {
    throw TransmitError(error.what());
  }
}

}  // namespace transmit
