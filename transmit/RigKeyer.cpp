#include "transmit/RigKeyer.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "synthesis/Keying.h"
#include "synthesis/MorseEncoder.h"
#include "synthesis/Speed.h"
#include "transmit/RigProtocol.h"
#include "transmit/TransmitError.h"
#include "transmit/Wait.h"

namespace transmit {
namespace {

using Clock = std::chrono::steady_clock;

// A busy answer is tried again after this pause: a character's time at the faster speeds.
constexpr std::chrono::milliseconds kBusyRetryPause{100};
// A rig still busy this long after what it was given should have been sent has stopped sending.
constexpr std::chrono::seconds kLongestBusy{5};

constexpr int kSlowest_wpm = 5;
constexpr int kFastest_wpm = 99;

// The next piece of `text` from `position`: up to kPieceCharacters, ending after a space where one falls inside, so
// that a word is split only when it is longer than a piece.
std::string_view NextPiece(std::string_view text, std::size_t position) {
  std::string_view piece = text.substr(position, RigKeyer::kPieceCharacters);
  if (position + piece.size() < text.size()) {
    const std::size_t space = piece.rfind(' ');
    if (space != std::string_view::npos && space > 0) piece = piece.substr(0, space + 1);
  }
  return piece;
}

}  // namespace

bool IsCatMorseCharacter(char character) {
  return (character >= 'A' && character <= 'Z') || (character >= '0' && character <= '9') ||
         std::string_view(" /?.,=").find(character) != std::string_view::npos;
}

std::string CatMorseText(std::string_view elements) {
  std::string text = synthesis::DecodeElements(elements);
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  std::string refused;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsCatMorseCharacter(text[i])) continue;
    // A prosign's letters in brackets, as DecodeElements names it, are one refusal.
    const std::size_t length = text[i] == '<' ? text.find('>', i) + 1 - i : 1;
    // The punctuation that shares its code with a prosign is named as both: the text may have had either.
    const std::string named = text[i] == '+'   ? "+ or <AR>"
                              : text[i] == '(' ? "( or <KN>"
                                               : text.substr(i, length);
    if (refused.find(named) == std::string::npos) refused += (refused.empty() ? "" : ", ") + named;
    i += length - 1;
  }
  if (!refused.empty())
    throw TransmitError("The rig's keyer is not given " + refused + ": CAT Morse takes letters, digits and / ? . , = "
                        "alone (<BT> goes as =); leave them out of the message, or key by the tone, DTR or RTS");
  return text;
}

int KeyerSpeed_wpm(int unit_ms) {
  const int paris_ms = 60'000 / synthesis::ParisUnits(synthesis::KeyingShape::Standard);  // 1200
  return (paris_ms + unit_ms - 1) / unit_ms;
}

std::chrono::milliseconds KeyerDuration(std::string_view text, int wpm) {
  const std::int64_t units =
      synthesis::UnitsOf(synthesis::EncodeText(text, synthesis::CharacterSet::WithPunctuation),
                         synthesis::KeyingShape::Standard);
  const std::int64_t paris_ms = 60'000 / synthesis::ParisUnits(synthesis::KeyingShape::Standard);
  return std::chrono::milliseconds((units * paris_ms + wpm - 1) / wpm);
}

std::string FormatMorseRequest(const MorseRequest& request) {
  return std::to_string(
             std::chrono::duration_cast<std::chrono::nanoseconds>(request.begin_at.time_since_epoch()).count()) +
         " " + std::to_string(request.wpm) + " " + request.text;
}

MorseRequest ParseMorseRequest(std::string_view text) {
  const auto number = [&text](std::string_view what) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data() + text.size() || *end != ' ' || value < 0)
      throw std::invalid_argument("a morse request needs " + std::string(what) + " and then the text");
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    return value;
  };
  MorseRequest request;
  request.begin_at = Clock::time_point(std::chrono::nanoseconds(number("the instant to begin at")));
  const std::int64_t wpm = number("the speed in words per minute");
  if (wpm < kSlowest_wpm || wpm > kFastest_wpm)
    throw std::invalid_argument("a keyer speed of " + std::to_string(wpm) + " wpm is outside " +
                                std::to_string(kSlowest_wpm) + " to " + std::to_string(kFastest_wpm));
  request.wpm = static_cast<int>(wpm);
  if (text.find_first_not_of(' ') == std::string_view::npos) throw std::invalid_argument("a morse request has no text");
  const auto refused = std::ranges::find_if_not(text, IsCatMorseCharacter);
  if (refused != text.end())
    throw std::invalid_argument("CAT Morse is not given the character with code " +
                                std::to_string(static_cast<unsigned char>(*refused)));
  request.text = text;
  return request;
}

void RigKeyer::Send(unsigned long number, std::string_view arguments) {
  MorseRequest request;
  try {
    request = ParseMorseRequest(arguments);
  } catch (const std::invalid_argument& error) {
    throw TransmitError(error.what());
  }
  keying_.Start([this, number, request = std::move(request)](std::stop_token stop) { Key(number, request, stop); });
}

void RigKeyer::Stop() { keying_.RequestStop(); }

void RigKeyer::Key(unsigned long number, const MorseRequest& request, std::stop_token stop) {
  const std::string id = std::to_string(number) + " ";
  const auto stopped = [&] {
    cat_.Stop();
    say_(id + std::string(protocol::kError) + " " + std::string(protocol::kStopped));
  };
  try {
    // The speed first, in the time the request was given ahead, so that the first element goes at its instant.
    cat_.SetSpeed(request.wpm);
    if (!WaitUntil(request.begin_at, stop)) return stopped();
    // When the rig is reckoned to have sent all it was given so far, and when it began the piece before.
    Clock::time_point sentBy = Clock::now();
    Clock::time_point lastBegins = sentBy;
    for (std::size_t position = 0; position < request.text.size();) {
      const std::string_view piece = NextPiece(request.text, position);
      // One piece ahead of the rig: the next goes once the last has begun, so that its buffer never holds more than
      // two and the keying never waits for CAT between them.
      if (!WaitUntil(lastBegins, stop)) return stopped();
      const Clock::time_point giveUp = std::max(sentBy, Clock::now()) + kLongestBusy;
      while (cat_.Send(piece) == CatMorse::Answer::Busy) {
        if (Clock::now() >= giveUp)
          throw TransmitError("the rig's keyer stayed busy, taking no more text for " +
                              std::to_string(kLongestBusy.count()) + " s");
        if (!WaitFor(kBusyRetryPause, stop)) return stopped();
      }
      lastBegins = std::max(sentBy, Clock::now());
      sentBy = lastBegins + KeyerDuration(piece, request.wpm);
      position += piece.size();
    }
    if (!WaitUntil(sentBy, stop)) return stopped();
    say_(id + std::string(protocol::kOk));
  } catch (const TransmitError& failure) {
    // A call the stop cut short, or that failed meanwhile, is a stop all the same.
    if (stop.stop_requested()) return stopped();
    say_(id + std::string(protocol::kError) + " " + failure.what());
  }
}

}  // namespace transmit
