#include "transmit/RigMessages.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "transmit/TransmitError.h"

namespace transmit {
namespace {

// Where the ports a type keys are listed.
std::string WhereListed(PttType type) {
  switch (type) {
    case PttType::Cm108:
      return "ls /dev/hidraw* lists the hidraw devices";
    case PttType::Parallel:
      return "ls /dev/parport* lists the parallel ports";
    default:
      return "ls /dev/serial/by-id lists the serial ports";
  }
}

// How this user comes to open a device that it may not.
std::string PermissionRemedy(const struct stat& device) {
  const group* owners = ::getgrgid(device.st_gid);
  const bool groupMay = (device.st_mode & S_IRGRP) != 0 && (device.st_mode & S_IWGRP) != 0;
  if (owners != nullptr && device.st_gid != 0 && groupMay) {
    const std::string name = owners->gr_name;
    return "add the user to the " + name + " group (sudo adduser $USER " + name + ") and log in again";
  }
  return "give it to a group of the user's with a udev rule (GROUP=\"plugdev\", MODE=\"0660\") and log in again";
}

bool Networked(const rig_caps& caps) {
  return caps.port_type == RIG_PORT_NETWORK || caps.port_type == RIG_PORT_UDP_NETWORK;
}

// The rig as the user knows it: "rigctld at localhost:4532", "Icom IC-7300 at /dev/ttyUSB0"; for a type that keys a
// line, the port keyed.
std::string RigName(const PttSettings& ptt, const rig_caps& caps) {
  if (ptt.type != PttType::Rig) {
    if (ptt.type == PttType::Gpio || ptt.type == PttType::GpioN) return "GPIO pin " + ptt.pttPort;
    return ptt.pttPort.empty() ? ptt.rigPort : ptt.pttPort;
  }
  const std::string rig = caps.rig_model == RIG_MODEL_NETRIGCTL
                              ? std::string("rigctld")
                              : std::string(caps.mfg_name) + " " + caps.model_name;
  return ptt.rigPort.empty() ? rig : rig + " at " + ptt.rigPort;
}

// What to look at when a line could not be opened or keyed.
std::string LineRemedy(PttType type) {
  switch (type) {
    case PttType::Cm108:
      return "is it the hidraw device of a CM108 sound interface?";
    case PttType::Gpio:
    case PttType::GpioN:
      return "is the pin free, and may the user set it (the gpio group)?";
    case PttType::Parallel:
      return "is it a parallel port?";
    default:
      return "is it a serial port?";
  }
}

// Hamlib's results that mean the rig answered and said no, rather than did not answer.
bool Refused(int code) {
  switch (std::abs(code)) {
    case RIG_EINVAL:
    case RIG_ENIMPL:
    case RIG_ENAVAIL:
    case RIG_ERJCTED:
      return true;
    default:
      return false;
  }
}

}  // namespace

void CheckPort(const std::string& path, PttType type) {
  if (path.empty() || path.front() != '/') return;
  struct stat device {};
  if (::stat(path.c_str(), &device) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw TransmitError(path + ": no such device: is it plugged in? (" + WhereListed(type) + ")");
    throw TransmitError(path + ": " + std::strerror(errno));
  }
  if (!S_ISCHR(device.st_mode))
    throw TransmitError(path + " is not a device: choose the port itself (" + WhereListed(type) + ")");
  // Asked of the permissions alone: opening a serial port would set its lines, and might key the transmitter.
  if (::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
    throw TransmitError(path + ": permission denied: " + PermissionRemedy(device));
}

std::string RigOpenFailure(const PttSettings& ptt, const rig_caps& caps, int code, const std::string& reason) {
  const std::string rig = RigName(ptt, caps);
  if (ptt.type != PttType::Rig) return rig + " could not be opened (" + reason + "): " + LineRemedy(ptt.type);
  if (Networked(caps)) {
    return rig + " could not be reached (" + reason + "): is " +
           (caps.rig_model == RIG_MODEL_NETRIGCTL ? "rigctld" : "it") + " running, and listening there?";
  }
  if (std::abs(code) == RIG_ETIMEOUT)
    return rig + " did not answer (" + reason + "): is the rig on, and are the rig model and serial speed its own?";
  return rig + " could not be opened (" + reason + "): is it the rig's port, and the rig model its own?";
}

std::string PttFailure(const PttSettings& ptt, const rig_caps& caps, int code, const std::string& reason,
                       std::string_view verb) {
  const std::string rig = RigName(ptt, caps);
  const std::string what = std::string(verb) + " PTT (" + reason + "): ";
  if (ptt.type != PttType::Rig)
    return rig + " would not " + std::string(verb) + " PTT by " + std::string(PttTypeName(ptt.type)) + " (" +
           reason + "): " + LineRemedy(ptt.type);
  if (caps.rig_model == RIG_MODEL_NETRIGCTL) {
    if (Refused(code)) return rig + " would not " + what + "was it started with -P RIG?";
    return rig + " did not " + what + "is it still running, and its rig on?";
  }
  if (Refused(code))
    return rig + " would not " + what + "does the rig take PTT by CAT? If not, key its RTS or DTR line";
  return rig + " did not " + what + "is the rig on, and are the rig model and serial speed its own?";
}

}  // namespace transmit
