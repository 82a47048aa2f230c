// The operator's commands on Quillon's own store: held sign-ups and invite codes. They read
// the configuration in the working directory, as the service does.
#pragma once

#include "cli/arguments.h"

namespace cli {

// Runs command (anything but Serve and Usage). Prints on standard output; a failure is one
// line on standard error. The exit status: 0 on success, 1 on failure.
int runOwnCommand(const Command& command);

}  // namespace cli
