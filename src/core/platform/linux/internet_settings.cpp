#include "core/platform/internet_settings.h"

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <variant>

#include <unistd.h>

#include "core/platform/files.h"
#include "core/platform/folders.h"

namespace pelmora::platform {
namespace {

/// A value that the file holds in a form we do not read, such as `hex:`.
struct OtherType {
  std::string text;
};
using Value = std::variant<std::string, std::uint32_t, OtherType>;
using Values = std::map<std::string, Value, std::less<>>;

constexpr std::string_view kFileName = "internet-settings.reg";

std::optional<Path> settings_path(const Environment& environment) {
  if (const auto config = environment.get_path("XDG_CONFIG_HOME"); config && config->is_absolute())
    return *config / kFileName;
  if (const auto home = home_folder(environment)) return *home / ".config" / kFileName;
  return std::nullopt;
}

/// Reads `"text"` with its escapes from the start of `line`, and moves past it.
std::optional<std::string> read_quoted(std::string_view& line) {
  if (!line.starts_with('"')) return std::nullopt;
  std::string text;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '"') {
      line.remove_prefix(i + 1);
      return text;
    }
    if (line[i] == '\\' && ++i == line.size()) break;
    text += line[i];
  }
  return std::nullopt;
}

std::string quote(std::string_view text) {
  std::string result = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') result += '\\';
    result += c;
  }
  return result + '"';
}

Result<Value> parse_value(std::string_view text) {
  constexpr std::string_view kDword = "dword:";
  if (text.starts_with('"')) {
    auto value = read_quoted(text);
    if (!value || !text.empty()) return fail("代理设置文件格式无法识别");
    return Value(std::move(*value));
  }
  if (text.starts_with(kDword)) {
    text.remove_prefix(kDword.size());
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.size() != 8) {
      return fail("代理设置文件格式无法识别");
    }
    return Value(number);
  }
  return Value(OtherType{std::string(text)});
}

/// The first line of what the registry editor exports, after a byte order mark if there is one.
bool is_export_header(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  return line == "Windows Registry Editor Version 5.00" || line == "REGEDIT4";
}

/// A missing file is not-found; a line that is not a value is an error.
Result<Values> load(const Path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error) {
      return std::unexpected(
          Error{"代理设置不存在", std::make_error_code(std::errc::no_such_file_or_directory)});
    }
    return fail("无法读取代理设置文件");
  }
  Values values;
  bool first = true;
  for (std::string raw; std::getline(file, raw);) {
    std::string_view line = raw;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (std::exchange(first, false) && is_export_header(line)) continue;
    if (line.empty() || line.starts_with(';') || line.starts_with('[')) continue;
    auto name = read_quoted(line);
    if (!name || !line.starts_with('=')) return fail("代理设置文件格式无法识别");
    line.remove_prefix(1);
    std::string value(line);
    // The registry's export breaks a long binary value into lines that end in "\".
    while (value.ends_with('\\') && !value.starts_with('"') && std::getline(file, raw)) {
      value.pop_back();
      std::string_view next = raw;
      if (next.ends_with('\r')) next.remove_suffix(1);
      value += next.substr(std::min(next.find_first_not_of(' '), next.size()));
    }
    values.insert_or_assign(std::move(*name), TRY(parse_value(value)));
  }
  if (file.bad()) return fail("无法读取代理设置文件");
  return values;
}

std::string format(const Values& values) {
  std::string text = "[Internet Settings]\n";
  for (const auto& [name, value] : values) {
    text += quote(name) + '=';
    if (const auto* string = std::get_if<std::string>(&value)) {
      text += quote(*string);
    } else if (const auto* number = std::get_if<std::uint32_t>(&value)) {
      char digits[9];
      std::snprintf(digits, sizeof digits, "%08x", *number);
      text += "dword:" + std::string(digits);
    } else {
      text += std::get<OtherType>(value).text;
    }
    text += '\n';
  }
  return text;
}

Result<> store(const Path& path, const Values& values) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const Path temporary =
      path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()));
  std::filesystem::remove(temporary, ignored);
  auto file = TRY(File::create(temporary));
  TRY(file.write(format(values)));
  TRY(file.flush());
  return replace_file(temporary, path);
}

}  // namespace

struct InternetSettings::State {
  Path path;
  Values values;
};

InternetSettings::InternetSettings(std::unique_ptr<State> state) : state_(std::move(state)) {}
InternetSettings::InternetSettings(InternetSettings&&) noexcept = default;
InternetSettings& InternetSettings::operator=(InternetSettings&&) noexcept = default;
InternetSettings::~InternetSettings() = default;

Result<InternetSettings> InternetSettings::open(const Environment& environment, bool) {
  auto path = TRY(or_fail(settings_path(environment), "无法定位代理设置文件"));
  auto values = load(path);
  if (!values && !values.error().is_not_found()) {
    return std::unexpected(values.error());
  }
  return InternetSettings(
      std::make_unique<State>(std::move(path), std::move(values).value_or(Values{})));
}

Result<std::optional<std::string>> InternetSettings::read_text(std::string_view name) const {
  const auto found = state_->values.find(name);
  if (found == state_->values.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
  return fail("代理设置值类型不符");
}

Result<std::optional<std::uint32_t>> InternetSettings::read_number(std::string_view name) const {
  const auto found = state_->values.find(name);
  if (found == state_->values.end()) return std::nullopt;
  if (const auto* number = std::get_if<std::uint32_t>(&found->second)) return *number;
  return fail("代理设置值类型不符");
}

Result<> InternetSettings::write_text(std::string_view name, std::string_view value) {
  Values next = state_->values;
  next.insert_or_assign(std::string(name), Value(std::string(value)));
  TRY(store(state_->path, next));
  state_->values = std::move(next);
  return {};
}

Result<> InternetSettings::remove(std::string_view name) {
  Values next = state_->values;
  if (const auto found = next.find(name); found != next.end())
    next.erase(found);
  else
    return {};
  TRY(store(state_->path, next));
  state_->values = std::move(next);
  return {};
}

Result<std::optional<CurrentUserProxy>> current_user_proxy(const Environment& environment) {
  // As on Windows, a user who never had settings has no configuration, which is not a failure.
  const auto path = TRY(or_fail(settings_path(environment), "无法定位代理设置文件"));
  if (std::error_code unknown; !std::filesystem::exists(path, unknown) && !unknown) {
    return std::nullopt;
  }
  const auto settings = TRY(InternetSettings::open(environment, false));
  CurrentUserProxy proxy;
  proxy.auto_detect = TRY(settings.read_number("AutoDetect")).value_or(0) != 0;
  if (auto url = TRY(settings.read_text("AutoConfigURL")); url && !url->empty()) {
    proxy.auto_config_url = std::move(url);
  }
  if (TRY(settings.read_number("ProxyEnable")).value_or(0) != 0) {
    if (auto server = TRY(settings.read_text("ProxyServer")); server && !server->empty()) {
      proxy.proxy = std::move(server);
    }
  }
  return proxy;
}

Result<ChangeStamp> internet_settings_change_stamp(const Environment& environment) {
  return file_change_stamp(TRY(or_fail(settings_path(environment), "无法定位代理设置文件")));
}

Result<> announce_internet_settings_change() {
  return {};
}

}  // namespace pelmora::platform
