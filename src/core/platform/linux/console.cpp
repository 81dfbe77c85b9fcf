#include "core/platform/console.h"

#include <csignal>

namespace pelmora::platform {

std::vector<std::string> enter_console_program(int argc, char** argv) {
  return {argv, argv + argc};
}

void attach_parent_console() {}

void write_text(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

void fail_writes_without_reader() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace pelmora::platform
