#include "core/platform/console.h"

namespace pelmora::platform {

std::vector<std::string> enter_console_program(int argc, char** argv) {
  return {argv, argv + argc};
}

void attach_parent_console() {}

void write_text(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace pelmora::platform
