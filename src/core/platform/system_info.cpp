/*
 * Cuts the version out of a banner by searching for its label and the closing bracket, so
 * "Microsoft Windows [Version 10.0.22631.4890]" gives "10.0.22631.4890".
 */
#include "core/platform/system_info.h"

namespace pelmora::platform {
namespace {

std::string_view trim_spaces(std::string_view text) {
  constexpr std::string_view kSpaces = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  // Something other than a space was found, so the second search succeeds too: for " a b " the
  // positions are 1 and 3, which gives the three characters "a b".
  return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

}  // namespace

std::optional<std::string> version_in_ver_banner(std::string_view banner) {
  constexpr std::string_view kLabel = "Version ";
  const auto start = banner.find(kLabel);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = banner.substr(start + kLabel.size());
  const auto end = rest.find(']');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view version = trim_spaces(rest.substr(0, end));
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

}  // namespace pelmora::platform
