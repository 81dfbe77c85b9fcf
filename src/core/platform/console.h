#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::platform {

/// For `main`: makes the standard streams carry bytes unchanged, and returns the arguments in
/// UTF-8, the program's name first. Windows would translate line ends and use the ANSI code page.
std::vector<std::string> enter_console_program(int argc, char** argv);

/// For the command line's role: joins the console of the program that started this one, if it
/// has one, so that the standard streams that the caller did not redirect write there. A window
/// program has no console of its own on Windows; elsewhere the streams are the caller's already.
void attach_parent_console();

/// Writes UTF-8 text to a standard stream: as characters where the stream is a console, so that
/// it reads rightly whatever the console's code page, and as the bytes themselves otherwise.
void write_text(std::FILE* stream, std::string_view text);

/// For a console program whose output a reader may close: a write to it then fails instead of
/// ending the process. Windows reports a broken pipe as a failed write already.
void fail_writes_without_reader();

}  // namespace pelmora::platform
