/*
 * Builds the text of a shell script that hands over to another program, fixed arguments first and
 * the caller's own after them, and sets the executable bits on a file.
 */
#include "core/platform/launcher_script.h"

#include <filesystem>

namespace pelmora::platform {
namespace {

/// In single quotes the shell expands nothing; a quote itself is closed, escaped and reopened.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // The text it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string script_file_name(std::string_view command) {
  return std::string(command);
}

// For /opt/a b with -x the last line is exec '/opt/a b' '-x' "$@". The marker stands unquoted in a
// comment, so it has to be a single line.
std::string forwarding_script(const Path& program, const std::vector<std::string>& leading,
                              std::string_view marker) {
  std::string line = "exec " + shell_quoted(program.string());
  for (const auto& argument : leading) line += " " + shell_quoted(argument);
  return "#!/bin/sh\n# " + std::string(marker) + "\n" + line + " \"$@\"\n";
}

Result<> make_runnable(const Path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Adding leaves the read and write bits as they were.
  fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, error);
  if (error) return fail(error);
  return {};
}

}  // namespace pelmora::platform
