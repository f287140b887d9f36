#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/Devices.h"
#include "audio/Playback.h"
#include "synthesis/Programme.h"
#include "synthesis/ProgrammeSound.h"
#include "tests/support/AlsaTestConfig.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestImages.h"

namespace {

using testsupport::DescribedPcm;
using testsupport::FileCapturePcm;
using testsupport::ScopedAlsaConfig;
using Bytes = std::vector<std::uint8_t>;

// A missing file reads as no bytes, the same as an empty one, so tests that care about the
// difference ask exists() instead. Stream buffer iterators keep whitespace bytes, which formatted
// reading would skip.
Bytes ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sample bytes of an image the program built: its header is 46 bytes, ending in "data" and the data size.
Bytes SampleData(const Bytes& image) {
  // The offsets add up as 12 bytes of RIFF header, 8 of chunk header and an 18-byte format record,
  // which puts "data" at 38 and, after its 4-byte size, the samples at 46.
  EXPECT_EQ(std::string(image.begin() + 38, image.begin() + 42), "data");
  return {image.begin() + 46, image.end()};
}

// RIFF numbers are little-endian whatever the host's order: 0x1234 goes in as 34 12.
void AppendUInt16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void AppendUInt32(Bytes& bytes, std::uint32_t value) {
  AppendUInt16(bytes, static_cast<std::uint16_t>(value & 0xffff));
  AppendUInt16(bytes, static_cast<std::uint16_t>(value >> 16));
}

// A chunk as it stands in a file, with the pad byte that an odd-sized body is followed by.
Bytes Chunk(const std::string& id, const Bytes& body, std::optional<std::uint32_t> declared_size = std::nullopt) {
  Bytes chunk(id.begin(), id.end());
  AppendUInt32(chunk, declared_size.value_or(static_cast<std::uint32_t>(body.size())));
  chunk.insert(chunk.end(), body.begin(), body.end());
  // The pad byte is not counted in the size field: a body of 3 bytes declares 3 and takes up 4.
  if (body.size() % 2 != 0) chunk.push_back(0);
  return chunk;
}

// The defaults describe valid 16-bit stereo PCM at 44100 frames a second. Nothing derives one
// field from another, so a case that changes channels or bits must set block_align itself, and a
// damaged case can make the fields contradict each other.
struct Format {
  std::uint16_t tag = 1;
  std::uint16_t channels = 2;
  std::uint32_t frames_per_second = 44100;
  std::uint16_t block_align = 4;
  std::uint16_t bits_per_sample = 16;
  std::size_t record_size = 16;  // 16, or 18 and more with the extra-bytes count
};

Bytes FormatChunk(const Format& format) {
  Bytes body;
  AppendUInt16(body, format.tag);
  AppendUInt16(body, format.channels);
  AppendUInt32(body, format.frames_per_second);
  AppendUInt32(body, format.frames_per_second * format.block_align);
  AppendUInt16(body, format.block_align);
  AppendUInt16(body, format.bits_per_sample);
  // The fields above fill 16 bytes; a record size of 17 adds one zero byte and Chunk then pads the
  // body, while a size under 16 would cut off fields.
  body.resize(format.record_size);  // the extra-bytes count, if any, is 0 and so are the extra bytes
  return Chunk("fmt ", body);
}

Bytes RiffImage(const std::vector<Bytes>& chunks) {
  Bytes body{'W', 'A', 'V', 'E'};
  for (const Bytes& chunk : chunks) body.insert(body.end(), chunk.begin(), chunk.end());
  Bytes image{'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own 8 bytes of id and size: a 24-byte format chunk and a 48-byte
  // data chunk give 4 + 24 + 48 = 76 in an image of 84.
  AppendUInt32(image, static_cast<std::uint32_t>(body.size()));
  image.insert(image.end(), body.begin(), body.end());
  return image;
}

// A few frames of a ramp, different in every byte position, so that a swapped or dropped byte shows.
Bytes RampSamples(std::size_t byte_count) {
  Bytes samples(byte_count);
  // Runs 3, 10, 17 and so on, wrapping after 255 to 6; as 7 is odd, no value repeats within 256
  // bytes.
  for (std::size_t i = 0; i < byte_count; ++i) samples[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return samples;
}

// Every test gets its own folder and an ALSA configuration whose default PCM writes into default.raw there.
class AlsaFileTest : public ::testing::Test {
 protected:
  std::filesystem::path File(const std::string& name) const { return folder_.Path() / name; }

  // The extra definitions follow the default's, so one that starts with pcm.!default replaces it,
  // as the NoSoundServer case does.
  ScopedAlsaConfig UseConfig(const std::string& definitions) const {
    return ScopedAlsaConfig(File("asound.conf"), FileCapturePcm("!default", File("default.raw")) + definitions);
  }

  // Destroyed after the test body's locals, so the configuration and environment objects never
  // outlive the folder they point into.
  testsupport::TemporaryFolder folder_;
};

struct ImageCase {
  std::string name;
  Bytes image;
  Bytes samples;
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface stands beside the fixture because TestWithParam derives from testing::Test
// itself, which would give the class two such bases.
class PlayIntoFileTest : public AlsaFileTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(PlayIntoFileTest, TheDefaultPcmReceivesEverySampleOfTheImageExactly) {
  const ScopedAlsaConfig config = UseConfig("");
  audio::PlayWaveImage(GetParam().image);
  EXPECT_EQ(ReadFile(File("default.raw")), GetParam().samples);
}

// The image in pieces of `piece_size` bytes after a first one that holds its header and as many bytes again: pieces
// that end inside a frame, and the sample bytes of the first piece, are played as any others.
audio::NextPiece InPieces(const Bytes& image, std::size_t piece_size) {
  const auto header_size = static_cast<std::size_t>(audio::ReadWaveImage(image).samples.data() - image.data());
  std::size_t offset = 0;
  return [&image, piece_size, offset, first = std::min(image.size(), header_size + piece_size)]() mutable {
    const std::size_t size = std::min(image.size() - offset, offset == 0 ? first : piece_size);
    const std::span<const std::uint8_t> piece(image.data() + offset, size);
    offset += size;
    return piece;
  };
}

TEST_P(PlayIntoFileTest, PlayedInPiecesOfAnySizeItIsTheSame) {
  for (const std::size_t piece_size : {std::size_t{1}, std::size_t{4095}, std::size_t{1} << 20}) {
    const ScopedAlsaConfig config = UseConfig("");
    const audio::Played played = audio::PlayWaveImage(InPieces(GetParam().image, piece_size));
    EXPECT_FALSE(played.stopped) << piece_size;
    EXPECT_EQ(ReadFile(File("default.raw")), GetParam().samples) << "pieces of " << piece_size;
    std::filesystem::remove(File("default.raw"));
  }
}

// A programme's sound made as it plays, a piece at a time, is the whole image it renders: here 9 pieces of its own
// and 4 chunks that wait their turn, both ending inside the other's.
TEST_F(AlsaFileTest, AProgrammePlayedAsItIsMadeIsItsWholeImage) {
  const ScopedAlsaConfig config = UseConfig("");
  const synthesis::Message message =
      synthesis::ParseProgramme("text paris\ncarrier 2 s\nlevel -10 dB\npause 700 ms\ntext k\n").messages[0];
  const synthesis::SoundSettings sound{80, 850, 30000, 0};
  const synthesis::Sound pieced = synthesis::SoundInPieces(message, sound);
  ASSERT_EQ(pieced.image, nullptr);
  ASSERT_GT(pieced.timeline.frame_count, 8 * synthesis::ProgrammeSound::kPieceFrameCount);
  audio::PlayWaveImage(pieced.pieces());
  const auto whole = synthesis::ProgrammeSound(message, sound).WholeImage();
  EXPECT_EQ(ReadFile(File("default.raw")), SampleData(Bytes(whole->Bytes().begin(), whole->Bytes().end())));
  // Each playback makes the sound afresh.
  std::filesystem::remove(File("default.raw"));
  audio::PlayWaveImage(pieced.pieces());
  EXPECT_EQ(ReadFile(File("default.raw")).size(), whole->Size() - synthesis::kWaveHeaderSize);
}

// Pieces that fail as they are made, or run out before the data chunk's end, end the playback with a reason; what
// was made before is played.
TEST_F(AlsaFileTest, PiecesThatFailOrRunShortEndThePlaybackWithAReason) {
  const Bytes image = testsupport::BuildWaveImage("paris paris");
  struct Case {
    std::string name;
    std::function<void()> after_two_pieces;  // throws, or returns to end the pieces there
    std::string message;
  };
  const Case cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "Not enough memory for the sound"},
      {"a failure", [] { throw std::runtime_error("the sensor file went away"); },
       "Sound could not be played: the sensor file went away"},
      {"cut short", [] {}, "Sound could not be played: the sound image is cut short"},
  };
  for (const Case& c : cases) {
    const ScopedAlsaConfig config = UseConfig("");
    int made = 0;
    audio::NextPiece pieces = [&, whole = InPieces(image, 100'000)]() mutable {
      if (++made > 2) {
        c.after_two_pieces();
        return std::span<const std::uint8_t>();
      }
      return whole();
    };
    try {
      audio::PlayWaveImage(pieces);
      ADD_FAILURE() << c.name << ": played to its end";
    } catch (const audio::PlaybackError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
    EXPECT_EQ(made, 3) << c.name;
    std::filesystem::remove(File("default.raw"));
  }
  // A first piece without the whole header is refused before anything is opened.
  const ScopedAlsaConfig config = UseConfig("");
  EXPECT_THROW(audio::PlayWaveImage(InPieces(Bytes(image.begin(), image.begin() + 30), 1)), audio::PlaybackError);
  EXPECT_FALSE(std::filesystem::exists(File("default.raw")));
}

std::vector<ImageCase> ImagesToPlay() {
  const Bytes sos = testsupport::BuildWaveImage("sos");
  const Bytes stereo = testsupport::BuildWaveImage("73", {.unit_ms = 55, .tone_hz = 1200, .right_volume = 12000});
  const Bytes empty = testsupport::BuildWaveImage("");
  const Bytes mono = RampSamples(2 * 3001);
  const Bytes stereo22050 = RampSamples(4 * 1500);
  const Bytes odd = RampSamples(4 * 10);
  return {
      {"Sos", sos, SampleData(sos)},
      {"BothChannels", stereo, SampleData(stereo)},
      {"LeadingGapOnly", empty, SampleData(empty)},
      // The format comes from the header, whatever it says.
      {"MonoWithPlainFormatRecord", RiffImage({FormatChunk({.channels = 1, .block_align = 2}), Chunk("data", mono)}),
       mono},
      {"Rate22050",
       RiffImage({FormatChunk({.frames_per_second = 22050, .record_size = 18}), Chunk("data", stereo22050)}),
       stereo22050},
      // Other chunks, padded to an even length, are stepped over; bytes after the RIFF size belong to nobody.
      {"OtherChunksAndTrailingBytes",
       [&] {
         // The bodies of 3 and 5 bytes are each followed by a pad byte; a reader that forgot it
         // would look for the next chunk id one byte early.
         Bytes image = RiffImage({Chunk("LIST", Bytes{1, 2, 3}), FormatChunk({.record_size = 20}),
                                  Chunk("fact", Bytes{4, 5, 6, 7, 8}), Chunk("data", odd)});
         // RiffImage has already written the size, 4 + 12 + 28 + 14 + 48 = 106, so these bytes,
         // from offset 114 on, lie outside it.
         image.insert(image.end(), {9, 9, 9});
         return image;
       }(),
       odd},
  };
}

INSTANTIATE_TEST_SUITE_P(Images, PlayIntoFileTest, ::testing::ValuesIn(ImagesToPlay()),
                         [](const auto& info) { return info.param.name; });

struct DamagedCase {
  std::string name;
  Bytes image;
  std::string message;
};

void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.name; }

class DamagedImageTest : public AlsaFileTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedImageTest, IsRefusedWithAReasonAndNothingIsPlayed) {
  const ScopedAlsaConfig config = UseConfig("");
  try {
    audio::PlayWaveImage(GetParam().image);
    ADD_FAILURE() << "played a damaged image";
  } catch (const audio::PlaybackError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
  // Absence asks more than emptiness: the image must be refused before the output file is even
  // created.
  EXPECT_FALSE(std::filesystem::exists(File("default.raw")));
}

// Messages are compared whole, so a case should have no second defect that could be reported
// instead. EightBit and Float therefore set a matching block_align, 2 channels * 1 byte = 2 and 2
// * 4 = 8, which leaves the sample format as the reason for refusal.
std::vector<DamagedCase> DamagedImages() {
  const Bytes sos = testsupport::BuildWaveImage("sos");
  const Bytes data = Chunk("data", RampSamples(40));
  const std::string prefix = "Sound could not be played: ";
  // FormatRecordOf17 falls between the 16-byte record and the 18-byte one with its count.
  // 0xFFFFFFFF plus an 8-byte chunk header would wrap to 7 in 32 bits and seem to fit. In
  // PartialFrame, 42 bytes are ten frames of 4 and 2 bytes over.
  return {
      {"Empty", {}, prefix + "not a WAVE sound image"},
      {"HeaderOnly", Bytes(sos.begin(), sos.begin() + 11), prefix + "not a WAVE sound image"},
      {"NotRiff",
       [&] {
         Bytes image = sos;
         image[3] = 'X';
         return image;
       }(),
       prefix + "not a WAVE sound image"},
      {"NotWave",
       [&] {
         Bytes image = sos;
         image[8] = 'A';
         return image;
       }(),
       prefix + "not a WAVE sound image"},
      {"CutShort", Bytes(sos.begin(), sos.end() - 1), prefix + "the sound image is cut short"},
      {"DataLongerThanImage", RiffImage({FormatChunk({}), Chunk("data", RampSamples(40), 44)}),
       prefix + "the sound image is cut short"},
      {"ChunkSizeBeyondEverything", RiffImage({Chunk("LIST", {}, 0xFFFFFFFF), FormatChunk({}), data}),
       prefix + "the sound image is cut short"},
      {"NoFormat", RiffImage({data}), prefix + "the sound image has no format"},
      {"NoData", RiffImage({FormatChunk({})}), prefix + "the sound image has no sound data"},
      {"FormatRecordTooShort", RiffImage({Chunk("fmt ", Bytes(14)), data}),
       prefix + "the sound image's format is damaged"},
      {"FormatRecordOf17", RiffImage({FormatChunk({.record_size = 17}), data}),
       prefix + "the sound image's format is damaged"},
      {"NoChannels", RiffImage({FormatChunk({.channels = 0, .block_align = 0}), data}),
       prefix + "the sound image's format is damaged"},
      {"NoRate", RiffImage({FormatChunk({.frames_per_second = 0}), data}),
       prefix + "the sound image's format is damaged"},
      {"WrongBlockAlign", RiffImage({FormatChunk({.block_align = 2}), data}),
       prefix + "the sound image's format is damaged"},
      {"EightBit", RiffImage({FormatChunk({.block_align = 2, .bits_per_sample = 8}), data}),
       prefix + "only 16-bit PCM sound can be played"},
      {"Float", RiffImage({FormatChunk({.tag = 3, .block_align = 8, .bits_per_sample = 32}), data}),
       prefix + "only 16-bit PCM sound can be played"},
      {"PartialFrame", RiffImage({FormatChunk({}), Chunk("data", RampSamples(42))}),
       prefix + "the sound image ends in a partial frame"},
  };
}

INSTANTIATE_TEST_SUITE_P(Images, DamagedImageTest, ::testing::ValuesIn(DamagedImages()),
                         [](const auto& info) { return info.param.name; });

TEST_F(AlsaFileTest, AStopRaisedBeforehandPlaysNothingAndIsNoError) {
  const ScopedAlsaConfig config = UseConfig("");
  std::stop_source stop;
  stop.request_stop();
  audio::PlayWaveImage(testsupport::BuildWaveImage("sos"), audio::kDefaultDevice, stop.get_token());
  // Holds whether the file was never made or was made and left empty.
  EXPECT_TRUE(ReadFile(File("default.raw")).empty());
}

// The names and descriptions of what ListOutputDevices lists, in its order.
std::vector<std::pair<std::string, std::string>> ListedOutputs() {
  // Pairs bring their own comparison and GoogleTest can print them, so a test can compare the
  // whole list, order included.
  std::vector<std::pair<std::string, std::string>> listed;
  for (const audio::OutputDevice& device : audio::ListOutputDevices())
    listed.emplace_back(device.name, device.description);
  return listed;
}

// What a transmitter can be plugged into is listed, with the name playback takes: the default, a sound card's output
// (here a card that is not plugged in, as a configuration names it, directly or through conversions) and a sound
// server's. The plugins defined beside them are not, though their names are still taken.
TEST_F(AlsaFileTest, OnlyTheDefaultSoundCardsAndSoundServersAreListed) {
  // What a device is, not just what lies beneath it, decides: keyquill_converted and
  // keyquill_shared reach card 7 through plug, asym and dmix and are listed, while keyquill_upmix
  // reaches the same card and is not. keyquill_loop names itself as its slave, so code that
  // follows slaves has to notice the loop or it would never end.
  const ScopedAlsaConfig config = UseConfig(
      DescribedPcm("keyquill_card", "type hw card 7", "USB Audio CODEC") +
      DescribedPcm("keyquill_converted", "type plug slave.pcm \"hw:7\"", "The card, any rate and format") +
      DescribedPcm("keyquill_shared",
                   "type asym playback.pcm { type plug slave.pcm { type dmix ipc_key 5678 slave.pcm \"hw:7\" } }",
                   "The card, shared") +
      DescribedPcm("keyquill_pulse", "type pulse", "PulseAudio Sound Server") +
      DescribedPcm("keyquill_pipewire", "type pipewire", "PipeWire Sound Server") +
      // The plugins, as ALSA's plugin packages define them: over the default card, which is an output itself.
      DescribedPcm("keyquill_rate",
                   "@args [ SLAVE ] @args.SLAVE { type string default \"plug:hw\" }\n"
                   "  type rate converter \"samplerate\" slave { pcm $SLAVE rate 48000 }",
                   "Rate Converter Plugin Using Samplerate Library") +
      DescribedPcm("keyquill_upmix", "type upmix slave.pcm \"plug:hw:7\"", "Plugin for channel upmix (4,6,8)") +
      DescribedPcm("keyquill_loop", "type plug slave.pcm \"keyquill_loop\"", "A plug into itself") +
      FileCapturePcm("keyquill_file", File("file.raw"), "Samples into a file"));

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"default", "Default sound output"},
      {"keyquill_card", "USB Audio CODEC"},
      {"keyquill_converted", "The card, any rate and format"},
      {"keyquill_shared", "The card, shared"},
      {"keyquill_pulse", "PulseAudio Sound Server"},
      {"keyquill_pipewire", "PipeWire Sound Server"},
  };
  EXPECT_EQ(ListedOutputs(), expected);
  // ALSA's own "Discard all samples" is left out too, and listing opens nothing.
  EXPECT_FALSE(std::filesystem::exists(File("file.raw")));
  for (const char* plugin : {"null", "keyquill_rate", "keyquill_upmix", "keyquill_loop", "keyquill_file"})
    EXPECT_TRUE(audio::IsOutputDeviceName(plugin)) << plugin;
}

TEST_F(AlsaFileTest, NamedDevicesPlayEachIntoItsOwnFile) {
  const ScopedAlsaConfig config =
      UseConfig(FileCapturePcm("keyquill_first", File("first.raw"), "Keyquill test output one") +
                FileCapturePcm("keyquill_second", File("second.raw"), "Keyquill test output two"));

  const Bytes image = testsupport::BuildWaveImage("k");
  audio::PlayWaveImage(image, "keyquill_second");
  EXPECT_EQ(ReadFile(File("second.raw")), SampleData(image));
  // A device name that was ignored, or replaced by the default, would leave one of these files
  // behind.
  EXPECT_FALSE(std::filesystem::exists(File("first.raw")));
  EXPECT_FALSE(std::filesystem::exists(File("default.raw")));
}

TEST_F(AlsaFileTest, ADeviceDescriptionOfSeveralLinesIsListedOnOne) {
  const ScopedAlsaConfig config = UseConfig(DescribedPcm("keyquill_card", "type hw card 7", "USB Audio\nFront"));
  const std::vector<audio::OutputDevice> devices = audio::ListOutputDevices();
  const auto card =
      std::find_if(devices.begin(), devices.end(), [](const auto& device) { return device.name == "keyquill_card"; });
  // This has to end the test on failure, as the next line would dereference end().
  ASSERT_NE(card, devices.end());
  EXPECT_EQ(card->description, "USB Audio, Front");
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate what getenv returned. A variable
    // that was unset leaves old_ without a value, unlike one set to an empty string, and the
    // destructor then unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironmentVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The tests' configuration keeps out the files that alsa.conf loads last, where a desktop's sound server or a user
// redefines `default` (PipeWire's /etc/alsa/conf.d/99-pipewire-default.conf, ~/.asoundrc): the user's own files
// stand here for them all, as the same hook reads them.
TEST_F(AlsaFileTest, TheMachinesOwnAlsaFilesNeitherTakeTheSoundNorAddDevices) {
  // Both definitions leave a trace if they are read: sound taken by the redefined default makes
  // user.raw, and users_card is a described sound card, which the device list would show.
  const std::string users_default = "pcm.!default { type file slave.pcm \"null\" file \"" +
                                    File("user.raw").string() +
                                    "\" format \"raw\" }\n"
                                    "pcm.users_card { type hw card 7 hint { show on description \"User's card\" } }\n";
  std::filesystem::create_directories(File("config") / "alsa");
  std::ofstream(File(".asoundrc")) << users_default;
  std::ofstream(File("config") / "alsa" / "asoundrc") << users_default;
  // HOME leads alsa.conf to .asoundrc and XDG_CONFIG_HOME to alsa/asoundrc. Both are set before
  // the configuration is made and put back after it is gone.
  const ScopedEnvironmentVariable home("HOME", folder_.Path().string());
  const ScopedEnvironmentVariable config_home("XDG_CONFIG_HOME", File("config").string());
  const ScopedAlsaConfig config = UseConfig("");

  const Bytes image = testsupport::BuildWaveImage("t");
  audio::PlayWaveImage(image);
  EXPECT_EQ(ReadFile(File("default.raw")), SampleData(image));
  EXPECT_FALSE(std::filesystem::exists(File("user.raw")));
  for (const audio::OutputDevice& device : audio::ListOutputDevices()) EXPECT_NE(device.name, "users_card");
}

struct FailureCase {
  std::string name;
  std::string definitions;  // added to the test configuration
  std::string device;
  std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class DeviceFailureTest : public AlsaFileTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DeviceFailureTest, SaysWhatWentWrongInAShortLine) {
  // A sound server that is not there, for the cases that go through one.
  const ScopedEnvironmentVariable server("PULSE_SERVER", "unix:" + File("no-server").string());
  const ScopedAlsaConfig config = UseConfig(GetParam().definitions);
  try {
    audio::PlayWaveImage(testsupport::BuildWaveImage("e"), GetParam().device);
    ADD_FAILURE() << "playback did not fail";
  } catch (const audio::PlaybackError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

// What it means, the device, ALSA's words and its library's first message (which never reaches standard error), and
// what to do about it.
const std::string kChooseAnother =
    ": is it plugged in? Choose an output that is listed (File \u2192 Sound Output..., keyquill-beacon --list-devices)";

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceFailureTest,
    ::testing::Values(
        FailureCase{"CardNotPluggedIn", "", "plughw:CARD=keyquill_gone,DEV=0",
                    "No sound device found (ALSA \"plughw:CARD=keyquill_gone,DEV=0\": No such device; Cannot get card "
                    "index for keyquill_gone)" + kChooseAnother},
        FailureCase{"NoSoundCard", "pcm.keyquill_card { type hw card 7 hint { show on description \"Card\" } }\n",
                    "keyquill_card",
                    "No sound device found (ALSA \"keyquill_card\": No such file or directory)" + kChooseAnother},
        FailureCase{"NoSoundServer", "pcm.!default { type pulse }\n", "default",
                    "Sound server not reachable (ALSA \"default\": Connection refused; PulseAudio: Unable to connect: "
                    "Connection refused): is PulseAudio or PipeWire running for this user?"},
        FailureCase{"UnknownName", "", "keyquill_missing", "\"keyquill_missing\" is not the name of a sound output"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AlsaFileTest, AReaderThatHasGoneFailsThePlaybackAndSigpipeIsLeftAsItWas) {
  // The reader of the pipe ends at once; a write into the pipe then raises SIGPIPE, which would end this process.
  const ScopedAlsaConfig config = UseConfig(FileCapturePcm("keyquill_pipe", "|true", "Pipe"));
  sigset_t maskBefore;
  pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);
  try {
    audio::PlayWaveImage(testsupport::BuildWaveImage("sos"), "keyquill_pipe");
    ADD_FAILURE() << "playback did not fail";
  } catch (const audio::PlaybackError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Sound device failed (ALSA \"keyquill_pipe\": Input/output error; |true write failed, file data may be "
              "corrupt: Broken pipe): was it unplugged, or has the program reading it ended?");
  }
  sigset_t maskAfter;
  pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
  EXPECT_EQ(sigismember(&maskAfter, SIGPIPE), sigismember(&maskBefore, SIGPIPE));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// Changes the current folder for one test, where a relative file name given to ALSA would be written.
class ScopedCurrentFolder {
 public:
  // The folder to return to is taken before the change. The current folder belongs to the whole
  // process, so relative paths used by other threads change their meaning meanwhile.
  explicit ScopedCurrentFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedCurrentFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST_F(AlsaFileTest, OnlyTheNamesOfOutputDevicesAreAcceptedAndARefusedOneRunsAndWritesNothing) {
  // Being defined does not make a name acceptable: keyquill_card passes, while the other is
  // refused for its space.
  const ScopedAlsaConfig config =
      UseConfig(FileCapturePcm("keyquill_card", File("card.raw"), "Keyquill test card") +
                FileCapturePcm("\"keyquill odd\"", File("odd.raw"), "A name with a space"));
  // Relative names such as file:written would be made here, where the loop below looks for them.
  // The old folder is current again before folder_ is destroyed.
  const ScopedCurrentFolder inTheTestFolder(folder_.Path());
  const std::string ran = File("ran").string();  // what the commands below would make
  // Taken as a file name by ALSA's file plugin, this would run touch, so a file called ran shows
  // that a command got through.
  const std::string touch = "|touch " + ran;
  struct NameCase {
    std::string name;
    bool accepted;
  };
  // Accepted are a defined plain name, or a card form with its card, device and subdevice given by
  // position or as CARD, DEV and SUBDEV; no such card needs to be present. Refused are quotes,
  // braces, arguments that name a file or a slave, undefined names, empty arguments and stray
  // spaces or line breaks.
  const NameCase cases[] = {
      {"default", true},
      {"keyquill_card", true},
      {"hw:0", true},
      {"hw:1,0", true},
      {"plughw:1,0,-1", true},
      {"plughw:CARD=USB_Audio,DEV=0", true},
      {"hw:CARD=0,DEV=3,SUBDEV=-1", true},
      {"sysdefault:CARD=PCH", true},
      {"front:CARD=Device,DEV=0", true},
      {"dmix:CARD=Generic-1,DEV=0", true},
      {"default:CARD=PCH", true},
      {"file:'" + touch + "'", false},
      {"file:\"" + touch + "\"", false},
      {"file:" + File("written").string(), false},
      {"file:written", false},
      {"file:FILE=written", false},
      {"tee:default,written", false},
      {"tee:SLAVE=default,FILE=written,FORMAT=raw", false},
      {"{ type file slave.pcm null file \"" + touch + "\" }", false},
      {"plug:{ type file slave.pcm null file \"" + touch + "\" }", false},
      {"plug:\"file:'" + touch + "'\"", false},
      {"plug:SLAVE=\"tee:default,written\"", false},
      {"plughw:\"0\"", false},
      {"plughw:CARD='0',DEV=0", false},
      {"hw:CARD=0,FILE=written", false},
      {"hw:0,written", false},
      {"shm:written,default", false},
      {"default:'" + touch + "'", false},
      {"keyquill_missing", false},
      {"keyquill odd", false},
      {"", false},
      {"default ", false},
      {" default", false},
      {"hw:", false},
      {"hw:0,", false},
      {"hw:0;written", false},
      {"pcm.default", false},
      {"<confdir:alsa.conf>", false},
      {"$HOME", false},
      {"default\n", false},
  };
  const Bytes image = testsupport::BuildWaveImage("e");
  for (const NameCase& c : cases) {
    EXPECT_EQ(audio::IsOutputDeviceName(c.name), c.accepted) << c.name;
    // Accepted names are judged but not played, since hw:0 could be a real sound card.
    if (c.accepted) continue;
    try {
      // Playback has to refuse the name by itself, not count on its caller having asked
      // IsOutputDeviceName.
      audio::PlayWaveImage(image, c.name);
      ADD_FAILURE() << "played through " << c.name;
    } catch (const audio::PlaybackError& error) {
      EXPECT_EQ(std::string(error.what()), "\"" + c.name + "\" is not the name of a sound output");
    }
    // Looking after each refused name ties a file to the name that first made it. card.raw and
    // default.raw would show such a name being played through a valid device instead.
    for (const char* made : {"ran", "written", "card.raw", "odd.raw", "default.raw"})
      EXPECT_FALSE(std::filesystem::exists(File(made))) << c.name << " made " << made;
  }

  // The list offers only what playback takes.
  for (const audio::OutputDevice& device : audio::ListOutputDevices())
    EXPECT_TRUE(audio::IsOutputDeviceName(device.name)) << device.name;
}

}  // namespace
