#pragma once

// The simulated reader's line commands, shared by the launcher's control channel and its options.
//
//   card on [UID [BLOCK]]   lay a card on the reader (hex; the block defaults to the relay scheme's rule)
//   card off                lift it
//   state N                 0 application, 1 boot loader with application, 3 boot loader without
//   firmware A.B.C          firmware version reported by the status query
//   terminal N              terminal id (decimal or 0x hex)
//   hardware A.B            hardware version
//   flashed A.B.C           version reported after a complete firmware image
//   fault KIND [cmd=N] [code=N] [ext=N] [skip=N] [times=N] [at=N] [delay=N] [count=N] [for=MS]
//         [from=MS] [after=image]  KIND: error, silence, split, overlong, unplug, restart
//   faults clear
//   after-image MODE [times=N]  once an image is complete: takes, restart, bootloader, old
//   timing NAME=MS ...      status, detect, relay, end, firmware, resetLeave, resetAway, imageRestart, other
//   unplug | plug
//   status                  one line of key=value pairs
//   requests                the commands received so far, in order
//   image [PATH]            the last complete firmware image: its length and hex, or written to PATH
//   ping
//
// Every command answers one line: "ok" with optional data, or "error " and a reason.

#include "SimReader.h"

#include <string>

namespace simreader
{

std::string executeCommand(SimReader& reader, const std::string& line);

bool parseHexBytes(const std::string& text, Bytes& out);
std::string toHex(const Bytes& bytes);

} // namespace simreader
