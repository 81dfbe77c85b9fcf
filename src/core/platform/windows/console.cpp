/*
 * Connects the program's standard streams and arguments with the Windows console. Console programs
 * start with `enter_console_program`, while `attach_parent_console` lets a program without a
 * console use that of its parent; `write_text` then picks between the console's own UTF-16 output
 * and plain bytes.
 */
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
  // Binary mode stops the C runtime from turning "\n" into "\r\n" and from taking Ctrl-Z as the
  // end of input.
  for (std::FILE* stream : {stdin, stdout, stderr}) ::_setmode(::_fileno(stream), _O_BINARY);

  int count = 0;
  // The arguments of `main` come in the ANSI code page, which can lose characters, so the UTF-16
  // line is split anew.
  const native::LocalMemory<wchar_t*> texts(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(native::narrow(texts.get()[i]));
  return arguments;
}

void attach_parent_console() {
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  const struct {
    std::FILE* stream;
    DWORD id;
    const char* device;
    const char* mode;
  } streams[] = {{stdin, STD_INPUT_HANDLE, "CONIN$", "r"},
                 {stdout, STD_OUTPUT_HANDLE, "CONOUT$", "w"},
                 {stderr, STD_ERROR_HANDLE, "CONOUT$", "w"}};
  for (const auto& [stream, id, device, mode] : streams) {
    // A stream that the caller redirected keeps going where it goes.
    const HANDLE given = ::GetStdHandle(id);
    if (given && given != INVALID_HANDLE_VALUE && ::GetFileType(given) != FILE_TYPE_UNKNOWN) {
      continue;
    }
    if (!std::freopen(device, mode, stream)) continue;
    ::_setmode(::_fileno(stream), _O_BINARY);
    // And the programs that this one starts find the console there too.
    ::SetStdHandle(id, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))));
  }
}

void write_text(std::FILE* stream, std::string_view text) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode fails for files and pipes, which get the bytes unchanged.
  if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // What the stream still buffers must come out first, because WriteConsoleW goes past that
  // buffer.
  std::fflush(stream);
  const std::wstring characters = native::widen(text);
  DWORD written = 0;
  ::WriteConsoleW(handle, characters.data(), static_cast<DWORD>(characters.size()), &written,
                  nullptr);
}

// Windows has no SIGPIPE: a write to a pipe without a reader simply fails.
void fail_writes_without_reader() {}

}  // namespace pelmora::platform
