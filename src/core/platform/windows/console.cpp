#include "core/platform/console.h"

#include <winsock2.h>

#include <windows.h>

#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "core/platform/windows/win32.h"

namespace pelmora::platform {

std::vector<std::string> enter_console_program(int, char**) {
  for (std::FILE* stream : {stdin, stdout, stderr}) ::_setmode(::_fileno(stream), _O_BINARY);

  int count = 0;
  const native::LocalMemory<wchar_t*> texts(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(native::narrow(texts.get()[i]));
  return arguments;
}

void fail_writes_without_reader() {}

}  // namespace pelmora::platform
