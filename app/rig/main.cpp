// keyquill-rig: the one process that talks to the rig through Hamlib, for the program that started it (see
// transmit/RigLink.h and transmit/RigProtocol.h); not meant to be run by hand. Its standard input and output are
// that program's socket.
//   keyquill-rig --ptt-type TYPE --model ID --serial-speed BAUD [--rig-file PORT] [--ptt-file PORT]
//                [--key-line DTR|RTS --key-file PORT | --key-line RIG] [--dcd-type TYPE [--dcd-file PORT]]
//                --lock-folder DIR
//   keyquill-rig --list

#include <clocale>
#include <csignal>
#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "app/process/StandardDescriptors.h"
#include "transmit/BusyInput.h"
#include "transmit/RigProtocol.h"
#include "transmit/RigService.h"
#include "transmit/Station.h"

namespace {

constexpr std::string_view kProgram = "keyquill-rig";

int Number(std::string_view option, std::string_view text) {
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end != text.data() + text.size())
    throw std::invalid_argument(std::string(option) + " takes a whole number, not \"" + std::string(text) + "\"");
  return number;
}

}  // namespace

int main(int argc, char** argv) {
  if (!process::OpenStandardDescriptors()) return 1;
  // Hamlib parses and prints numbers with the C library, and its rig_open reads freed memory in setlocale()
  // whenever LC_NUMERIC is not "C". Nothing here is for people to read in their own locale.
  std::setlocale(LC_ALL, "C");
  // This process outlives the program that started it only to release PTT: the signals a terminal, a session or a
  // service manager sends to a whole group are that program's to act on; the socket closing ends this one.
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) std::signal(signal_number, SIG_IGN);
  // Hamlib reads a settings file from the working folder when it opens a rig; there is none in the root.
  if (chdir("/") != 0) return 1;

  transmit::PttSettings ptt;
  std::optional<std::string> lockFolder;
  std::optional<transmit::ModemLine> keyLine;
  std::string keyFile;
  bool rigKeyer = false;
  transmit::BusyInputSettings busy;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string_view option = argv[i];
      if (option == "--list") return transmit::ListRigs(std::cout);
      if (i + 1 == argc) throw std::invalid_argument(std::string(option) + " needs a value");
      const std::string_view value = argv[++i];
      if (option == "--lock-folder") {
        lockFolder = value;
      } else if (option == "--ptt-type") {
        const std::optional<transmit::PttType> type = transmit::ParsePttType(value);
        if (!type) throw std::invalid_argument("no such PTT type: " + std::string(value));
        ptt.type = *type;
      } else if (option == "--model") {
        ptt.rigModel = Number(option, value);
      } else if (option == "--serial-speed") {
        ptt.serialSpeed = Number(option, value);
      } else if (option == "--rig-file") {
        ptt.rigPort = value;
      } else if (option == "--ptt-file") {
        ptt.pttPort = value;
      } else if (option == "--key-line" && value == transmit::protocol::kRigKeyer) {
        rigKeyer = true;
      } else if (option == "--key-line") {
        if (value != "DTR" && value != "RTS")
          throw std::invalid_argument("--key-line is DTR, RTS or RIG, not " + std::string(value));
        keyLine = value == "DTR" ? transmit::ModemLine::Dtr : transmit::ModemLine::Rts;
      } else if (option == "--key-file") {
        keyFile = value;
      } else if (option == settings::kDcdType.option) {
        const std::optional<transmit::DcdType> type = transmit::ParseDcdType(value);
        if (!type) throw std::invalid_argument("no such DCD type: " + std::string(value));
        busy.type = *type;
      } else if (option == settings::kDcdPort.option) {
        busy.port = value;
      } else {
        throw std::invalid_argument("unknown option " + std::string(option));
      }
    }
    if (!lockFolder) throw std::invalid_argument("--lock-folder is needed");
    if (keyLine.has_value() == keyFile.empty())
      throw std::invalid_argument("--key-line DTR or RTS and --key-file go together");
    if (rigKeyer && keyLine) throw std::invalid_argument("one --key-line: DTR, RTS or RIG");
  } catch (const std::invalid_argument& error) {
    std::cerr << kProgram << ": " << error.what() << " (it is started by keyquill and keyquill-beacon)\n";
    return 2;
  }
  std::optional<transmit::KeyLineSettings> key;
  if (keyLine) key = transmit::KeyLineSettings{*keyLine, keyFile};
  return transmit::ServeRig(ptt, *lockFolder, STDIN_FILENO, STDOUT_FILENO, key, busy, rigKeyer);
}
