#include "core/platform/opener.h"

#include <fmt/core.h>

#include "core/platform/process.h"

namespace pelmora::platform {
namespace {

/// The file manager may have to start first.
constexpr std::chrono::seconds kAnswerTimeout{10};
/// How long the opener has to refuse an address. A handler that runs longer has taken it.
constexpr std::chrono::seconds kOpenerVerdict{5};

/// Escapes more than a URL needs to: dbus-send would split the text at a comma.
std::string file_url(const std::filesystem::path& path) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string url = "file://";
  for (const unsigned char c : path.native()) {
    if (c == '/' || c == '.' || (c < 0x80 && std::isalnum(c))) {
      url += static_cast<char>(c);
    } else {
      url += {'%', kDigits[c / 16], kDigits[c % 16]};
    }
  }
  return url;
}

}  // namespace

Result<> open_url(const Environment& environment, const std::string& url) {
  const auto code = TRY(start_detached_watched({"xdg-open", {url}, environment}, kOpenerVerdict));
  // xdg-open's own codes: 1 a wrong call, 2 a missing file, 3 no tool, 4 the action failed.
  if (code && *code != 0) return fail(fmt::format("xdg-open failed with exit code {}", *code));
  return {};
}

Result<> open_url_unwatched(const Environment& environment, const std::string& url) {
  return start_detached({"xdg-open", {url}, environment});
}

Result<> reveal_in_folder(const Environment& environment, const std::filesystem::path& path) {
  std::error_code error;
  const auto item = std::filesystem::canonical(path, error);
  if (error) return fail(error);

  const auto shown =
      run({"dbus-send",
           {"--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
            "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
            "array:string:" + file_url(item), "string:"},
           environment},
          {.deadline = Deadline::after(kAnswerTimeout)});
  if (shown && shown->succeeded()) return {};
  return start_detached({"xdg-open", {item.parent_path()}, environment});
}

}  // namespace pelmora::platform
