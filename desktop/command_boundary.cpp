#include "desktop/command_boundary.h"

#include "core/base/fatal.h"

namespace tonvik::shell {

// This never returns, ending the program with the fixed command-failure text.
void command_failed() noexcept { fatal(kCommandFailedText); }

}  // namespace tonvik::shell
