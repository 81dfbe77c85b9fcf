#pragma once

#include <string>
#include <vector>

namespace pelmora::platform {

/// For `main`: makes the standard streams carry bytes unchanged, and returns the arguments in
/// UTF-8, the program's name first. Windows would translate line ends and use the ANSI code page.
std::vector<std::string> enter_console_program(int argc, char** argv);

}  // namespace pelmora::platform
