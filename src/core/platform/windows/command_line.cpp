#include "core/platform/windows/command_line.h"

#include <algorithm>
#include <cwctype>

#include "core/platform/windows/win32.h"

namespace pelmora::platform::native {
namespace {

enum class Reader { Program, Script };

/// Whether the argument means itself, unquoted, to every reader.
bool is_plain(std::wstring_view argument) {
  constexpr std::wstring_view kHarmless = L"#$*+-./:?@\\_";
  return !argument.empty() && std::ranges::all_of(argument, [&](wchar_t character) {
    return character < 0x80 && (std::iswalnum(character) || kHarmless.contains(character));
  });
}

std::wstring quoted(std::wstring_view argument, Reader reader) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'"') {
      // Backslashes count double before a quote. To cmd.exe, \" would end the quoted text.
      text.append(backslashes, L'\\');
      text += reader == Reader::Script ? L'"' : L'\\';
    } else if (character == L'%' && reader == Reader::Script) {
      // cmd.exe expands %NAME% even in quotes. An empty slice of %cd% takes the sign's partner.
      text += L"%%cd:~,";
    }
    backslashes = character == L'\\' ? backslashes + 1 : 0;
    text += character;
  }
  text.append(backslashes, L'\\');
  return text + L'"';
}

std::wstring joined(const Path& program, const std::vector<std::string>& arguments, Reader reader) {
  std::wstring line = quoted(program.native(), reader);
  for (const auto& argument : arguments) {
    const std::wstring text = widen(argument);
    // Programs that read their line themselves, such as explorer.exe, choke on needless quotes.
    const bool stands_alone = reader == Reader::Script
                                  ? is_plain(text)
                                  : !text.empty() && text.find_first_of(L" \t\n\"") == text.npos;
    line += L' ' + (stands_alone ? text : quoted(text, reader));
  }
  return line;
}

/// Windows ignores dots and blanks at the end of a name, so "tool.cmd. " is a script too.
bool is_script(const Path& program) {
  std::wstring name = program.filename().native();
  name.erase(name.find_last_not_of(L". ") + 1);
  std::ranges::transform(name, name.begin(), std::towlower);
  return name.ends_with(L".cmd") || name.ends_with(L".bat");
}

/// cmd.exe does not know the extended-length form that canonical paths have.
Path without_extended_prefix(const Path& path) {
  constexpr std::wstring_view kShare = LR"(\\?\UNC\)";
  constexpr std::wstring_view kDrive = LR"(\\?\)";
  const std::wstring& text = path.native();
  if (text.starts_with(kShare)) return LR"(\\)" + text.substr(kShare.size());
  return text.starts_with(kDrive) ? text.substr(kDrive.size()) : text;
}

Result<Path> command_interpreter() {
  std::wstring folder(MAX_PATH, L'\0');
  folder.resize(::GetSystemDirectoryW(folder.data(), MAX_PATH));
  if (folder.empty()) return fail_win32();
  return Path(folder) / L"cmd.exe";
}

std::wstring environment_block(const Environment& environment) {
  std::wstring block;
  for (const auto& [name, value] : environment.variables()) {
    block += widen(name + '=' + value) + L'\0';
  }
  return block + L'\0';
}

}  // namespace

Result<CommandLine> to_command_line(const Command& command) {
  const Path program = Path(command.program).make_preferred();
  auto block = environment_block(command.environment);
  if (!is_script(program)) {
    return CommandLine{program.native(), joined(program, command.arguments, Reader::Program),
                       block};
  }

  // cmd.exe would start all the same, and report a missing script as a mere exit code.
  if (::GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) return fail_win32();
  const auto script = joined(without_extended_prefix(program), command.arguments, Reader::Script);
  if (script.find_first_of(L"\r\n") != script.npos) {
    return fail(std::make_error_code(std::errc::invalid_argument));
  }
  const auto interpreter = TRY(command_interpreter());
  return CommandLine{interpreter.native(), L"cmd.exe /e:on /v:off /d /s /c \"" + script + L'"',
                     block};
}

}  // namespace pelmora::platform::native
