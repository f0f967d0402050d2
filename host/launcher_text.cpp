// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/launcher_text.h"

#include <csignal>
#include <cstring>

namespace boot {
namespace {

// Builds the launcher's two console texts as plain strings and prints nothing itself: menu_text
// lays out the choices from the firmware list and two ready-made blocks, and end_text turns a
// run's result into a sentence. The run's own report wins over anything derived from the status
// number, and the constants here only sort that number into cases.
constexpr int kStatusNotStarted = 127;  // the launcher's child could not start vulm-hw
constexpr int kStatusSignalBase = 128;

}  // namespace

std::string menu_text(const std::vector<Firmware>& files, const std::string& functions,
                      const std::string& positions) {
  std::string text = "\n vulm boot medium " VULM_VERSION
                     ": firmware for TALMERO ATAPI CD-ROM drives\n\n"
                     " IDE functions of this PC:\n" +
                     functions;
  if (!positions.empty()) text += "\n" + positions;
  text += "\n Firmware files on this medium:\n";
  // The number appears only when there is a choice to make: a single file is listed without one,
  // while two are listed as 1) and 2), matching the "1-2" key line below.
  for (size_t i = 0; i < files.size(); ++i)
    text += "  " + (files.size() > 1 ? std::to_string(i + 1) + ") " : std::string()) +
            files[i].file + "  version " + files[i].version + "\n";
  text += "\n";
  if (files.size() == 1)
    text += " Enter  flash the drive with " + files[0].file + "\n";
  else if (files.size() > 1)
    text += " 1-" + std::to_string(files.size()) + "    flash the drive with that file\n";
  if (!files.empty())
    text +=
        " Q      read the drive's version only: nothing is sent (type the drive's number at "
        "the question; its confirmation is answered for you)\n";
  text += " R      restart the PC\n P      power the PC off\n";
  return text;
}

std::string end_text(int status, const std::string& reported) {
  if (!reported.empty()) return reported;
  if (status < 0 || status == kStatusNotStarted)
    return "vulm-hw could not be started: nothing ran.";
  // Statuses 129 to 191 are read as 128 plus a signal number, so 137 becomes signal 9. 128 itself
  // and 192 upward get the plain status sentence.
  if (status > kStatusSignalBase && status < kStatusSignalBase + 64) {
    int signal = status - kStatusSignalBase;
    const char* name = strsignal(signal);
    return "vulm-hw was ended by signal " + std::to_string(signal) + " (" +
           (name != nullptr ? name : "unknown") +
           ") before it said how the run ended: what reached the drive is not known.";
  }
  return "vulm-hw ended with status " + std::to_string(status) +
         " without saying how the run ended: what reached the drive is not known.";
}

}  // namespace boot
