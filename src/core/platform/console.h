#pragma once

#include <string>
#include <vector>

namespace pelmora::platform {

/// For `main`: makes the standard streams carry bytes unchanged, and returns the arguments in
/// UTF-8, the program's name first. Windows would translate line ends and use the ANSI code page.
std::vector<std::string> enter_console_program(int argc, char** argv);

/// For a console program whose output a reader may close: a write to it then fails instead of
/// ending the process. Windows reports a broken pipe as a failed write already.
void fail_writes_without_reader();

}  // namespace pelmora::platform
