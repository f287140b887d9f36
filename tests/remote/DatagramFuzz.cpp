// Feeds arbitrary bytes to the datagram parser as a datagram from the network, with both character sets, checking
// that it never fails, that a text keys only characters that sound and only what came before its '^', and that a
// refusal is one printable line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "remote/Datagram.h"
#include "remote/Protocol.h"
#include "synthesis/MessageText.h"
#include "synthesis/Utf8.h"

namespace {

// Aborts by hand instead of using assert, so the checks hold in a build with NDEBUG too; libFuzzer
// takes the abort as a crash and keeps the input that led to it.
void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

void CheckText(const remote::KeyText& text, std::string_view datagram, synthesis::CharacterSet set) {
  Check(!text.parts.empty(), "a text with no part");
  // When as_sent is longer than the datagram, substr gives only what there is, so the comparison
  // fails instead of reading past the end.
  Check(datagram.substr(0, text.as_sent.size()) == text.as_sent, "the text as sent is not the datagram's start");
  Check(text.as_sent.find('^') == std::string::npos, "the text as sent holds its '^'");
  for (const remote::TextPart& part : text.parts) {
    // SoundingText serves as the yardstick: run over text that is already reduced to what sounds,
    // it has to give the same text back.
    Check(synthesis::SoundingText(part.keyed, set) == part.keyed, "a part keys a character that does not sound");
    Check(part.keyed.find_first_of("+-^") == std::string::npos, "a speed change or a '^' keyed");
    Check(part.speed_change_wpm % remote::protocol::kSpeedStep_wpm == 0, "a speed change not in steps");
    // One byte can hold one sign at most, worth 2 wpm, so n bytes change the speed by no more than
    // 2n: "++" gives 4.
    Check(std::abs(part.speed_change_wpm) <= static_cast<int>(2 * datagram.size()), "a speed change too large");
  }
}

void CheckRefusal(const remote::Refused& refused) {
  Check(!refused.reason.empty(), "a refusal with no reason");
  Check(!synthesis::FirstInvalidUtf8(refused.reason), "a refusal that is not UTF-8");
  // The cast matters where char is signed: the first byte of "ä", 0xC3, would be negative there
  // and fail as a control character.
  for (const char byte : refused.reason)
    Check(static_cast<unsigned char>(byte) >= 0x20 && byte != '\x7f', "a refusal that is not one printable line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  for (const synthesis::CharacterSet set :
       {synthesis::CharacterSet::LettersAndDigits, synthesis::CharacterSet::WithPunctuation}) {
    const remote::Request request = remote::ParseDatagram(datagram, set);
    // Checked one way only, since a short datagram may be refused as well, for a bad value or
    // broken UTF-8.
    if (size > remote::protocol::kLongestDatagram_bytes)
      Check(std::holds_alternative<remote::Refused>(request), "a datagram too long taken");
    if (const auto* text = std::get_if<remote::KeyText>(&request)) CheckText(*text, datagram, set);
    if (const auto* refused = std::get_if<remote::Refused>(&request)) CheckRefusal(*refused);
    // The lower bound is 1 because a tune of 0 seconds comes back as Nothing, not as a Tune.
    if (const auto* tune = std::get_if<remote::Tune>(&request))
      Check(tune->duration.count() >= 1 && tune->duration.count() <= remote::protocol::kLongestTune_s,
            "a tune out of bounds");
  }
  return 0;
}
