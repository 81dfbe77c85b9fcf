#include "core/platform/console.h"

namespace pelmora::platform {

std::vector<std::string> enter_console_program(int argc, char** argv) {
  return {argv, argv + argc};
}

}  // namespace pelmora::platform
