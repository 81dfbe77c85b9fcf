/*
 * Lists the names of running processes as one JSON object, read from the numbered folders of
 * /proc. Names keep the folder order and may repeat, one for each process; the two network fields
 * are constants.
 */
#include "core/platform/software_inventory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/base/text.h"
#include "core/base/utf8.h"

namespace pelmora::platform {
namespace {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Raw control characters are not allowed in a JSON string. The test casts to unsigned
      // because a signed char would make UTF-8 bytes negative and blank them too.
      out += ' ';
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

Result<std::string> read_software_inventory(std::string_view) {
  std::error_code error;
  std::filesystem::directory_iterator processes("/proc", error);
  if (error) return fail("inventory read: " + error.message());
  std::string names;
  for (const auto& entry : processes) {
    const std::string id = entry.path().filename().string();
    // Entries such as "self" or "meminfo" are not process ids.
    if (id.empty() || !std::ranges::all_of(id, is_ascii_digit)) continue;
    std::ifstream file(entry.path() / "comm");
    std::string name;
    // A process that ended meanwhile has nothing to read.
    if (!std::getline(file, name) || name.empty()) continue;
    if (!names.empty()) names += ',';
    // The system keeps a name's first 15 bytes, which may end inside a character.
    append_json_string(names, utf8_lossy(name));
  }
  // Processes bash and sshd give "names":["bash","sshd"]; with none the array is empty.
  return R"({"names":[)" + names + R"(],"virtual_network":false,"virtual_network_names":[]})";
}

}  // namespace pelmora::platform
