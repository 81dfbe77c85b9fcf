#include "core/platform/internet_settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include <unistd.h>

#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/platform/files.h"
#include "core/platform/folders.h"
#include "core/platform/process.h"

namespace pelmora::platform {
namespace {

/// A value that the file holds in a form of the registry's export other than a text or a
/// `dword:`, such as `hex:` or `hex(2):`.
struct OtherType {
  std::string text;
};
using Value = std::variant<std::string, std::uint32_t, OtherType>;

/// A value of the key, and the lines of the file that hold it.
struct Entry {
  Value value;
  std::size_t first_line = 0;
  std::size_t line_count = 1;
};
/// By name in ASCII lower case: the registry finds a value whatever the letter case of its name.
using Values = std::map<std::string, Entry, std::less<>>;

Values::const_iterator find_value(const Values& values, std::string_view name) {
  return values.find(to_ascii_lower(name));
}

/// The file as it stands, line by line with each line's own ending, so that a change of one value
/// leaves every other line as the user or the registry editor wrote it.
struct Contents {
  std::vector<std::string> lines;
  Values values;
  /// Where a new value goes: after the key's last line, before any section of a subkey.
  std::size_t end_of_key = 0;
  /// The registry editor writes its exports in UTF-16LE with a byte order mark.
  bool utf16 = false;
  /// There is no file yet: the first value written makes one, headed as an export's section.
  bool missing = false;
};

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

/// A text value: quoted, or as the bytes of a REG_SZ (`hex(1):`) when it holds a line break or a
/// NUL, which a quoted text on its one line cannot carry.
std::string text_value(std::string_view text) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) {
    return quote(text);
  }
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string result = "hex(1):";
  std::u16string units = to_utf16(text);
  units += u'\0';
  for (const char16_t unit : units) {
    for (const unsigned byte : {unit & 0xFFU, static_cast<unsigned>(unit) >> 8}) {
      if (result.size() > 7) result += ',';
      result += kDigits[byte >> 4];
      result += kDigits[byte & 0xFU];
    }
  }
  return result;
}

std::unexpected<Error> unrecognised() {
  return fail("代理设置文件格式无法识别");
}

Result<Value> parse_value(std::string_view text) {
  constexpr std::string_view kDword = "dword:";
  if (text.starts_with('"')) {
    auto value = read_quoted(text);
    if (!value || !text.empty()) return unrecognised();
    return Value(std::move(*value));
  }
  if (text.starts_with(kDword)) {
    text.remove_prefix(kDword.size());
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.size() != 8) {
      return unrecognised();
    }
    return Value(number);
  }
  return Value(OtherType{std::string(text)});
}

/// The bytes of `hex(T):01,02,…` when the value is of type T.
std::optional<std::string> hex_bytes(const OtherType& value, std::string_view type) {
  const auto list = strip_prefix(value.text, type);
  if (!list) return std::nullopt;
  std::string bytes;
  if (list->empty()) return bytes;
  for (const std::string_view pair : split(*list, ",")) {
    const auto byte = parse_integer<std::uint8_t>(trim(pair), 16);
    if (!byte || trim(pair).size() > 2) return std::nullopt;
    bytes += static_cast<char>(*byte);
  }
  return bytes;
}

std::u16string utf16le_units(std::string_view bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return units;
}

/// A REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ value in UTF-16LE, read as Windows reads it: trailing
/// NULs dropped and, in a list, the NULs between its texts made line breaks.
std::optional<std::string> registry_text(const OtherType& value) {
  const bool list = value.text.starts_with("hex(7):");
  std::optional<std::string> bytes;
  for (const std::string_view type : {"hex(1):", "hex(2):", "hex(7):"}) {
    if (!bytes) bytes = hex_bytes(value, type);
  }
  if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
  std::u16string units = utf16le_units(*bytes);
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  if (list) std::ranges::replace(units, u'\0', u'\n');
  return from_utf16(units);
}

/// A REG_DWORD or REG_DWORD_BIG_ENDIAN value written out as bytes.
std::optional<std::uint32_t> registry_number(const OtherType& value) {
  const bool big_endian = value.text.starts_with("hex(5):");
  const auto bytes = hex_bytes(value, big_endian ? "hex(5):" : "hex(4):");
  if (!bytes || bytes->size() != 4) return std::nullopt;
  std::uint32_t number = 0;
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<unsigned char>((*bytes)[big_endian ? i : 3 - i]);
    number = number << 8 | byte;
  }
  return number;
}

/// The first line of what the registry editor exports, after a byte order mark if there is one.
bool is_export_header(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  return line == "Windows Registry Editor Version 5.00" || line == "REGEDIT4";
}

/// A whole export of the key has sections for its subkeys too ("…\Internet Settings\ZoneMap"),
/// whose values are not the key's own, though some share their names ("AutoDetect").
bool is_subkey_section(std::string_view line) {
  return to_ascii_lower(line).contains("\\internet settings\\");
}

std::string_view without_ending(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

Result<Contents> parse(std::string_view text) {
  Contents contents;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    contents.lines.emplace_back(text.substr(at, next - at));
    at = next;
  }
  bool in_subkey = false;
  for (std::size_t i = 0; i < contents.lines.size(); ++i) {
    std::string_view line = without_ending(contents.lines[i]);
    if (i == 0 && is_export_header(line)) continue;
    if (line.starts_with('[')) in_subkey = is_subkey_section(line);
    if (line.empty() || line.starts_with(';') || line.starts_with('[')) continue;
    const std::size_t first = i;
    std::optional<std::string> name;
    if (line.starts_with('@')) {  // The key's default value, which has no name.
      line.remove_prefix(1);
      name.emplace();
    } else {
      name = read_quoted(line);
    }
    if (!name || !line.starts_with('=')) return unrecognised();
    line.remove_prefix(1);
    std::string value(line);
    // The registry's export breaks a long binary value into lines that end in "\".
    while (value.ends_with('\\') && !value.starts_with('"') && i + 1 < contents.lines.size()) {
      value.pop_back();
      const std::string_view more = without_ending(contents.lines[++i]);
      value += more.substr(std::min(more.find_first_not_of(' '), more.size()));
    }
    if (in_subkey) continue;
    contents.values.insert_or_assign(to_ascii_lower(*name),
                                     Entry{TRY(parse_value(value)), first, i + 1 - first});
    contents.end_of_key = i + 1;
  }
  if (contents.values.empty()) {
    // With no value of the key yet, a new one goes at the end of the key's own lines.
    contents.end_of_key = contents.lines.size();
    for (std::size_t i = 0; i < contents.lines.size(); ++i) {
      const std::string_view line = without_ending(contents.lines[i]);
      if (line.starts_with('[') && is_subkey_section(line)) {
        contents.end_of_key = i;
        break;
      }
    }
    while (contents.end_of_key > 0 &&
           without_ending(contents.lines[contents.end_of_key - 1]).empty()) {
      --contents.end_of_key;
    }
  }
  return contents;
}

constexpr std::string_view kUtf16Mark = "\xFF\xFE";

/// A missing file is not-found; a line that is not a value is an error.
Result<Contents> load(const Path& path) {
  const auto missing = [] {
    return std::unexpected(
        Error{"代理设置不存在", std::make_error_code(std::errc::no_such_file_or_directory)});
  };
  // Only a regular file is opened: opening a pipe in its place would wait for a writer that may
  // never come, and every request would wait with it.
  std::error_code error;
  const auto type = std::filesystem::status(path, error).type();
  if (type == std::filesystem::file_type::not_found) return missing();
  if (error || type != std::filesystem::file_type::regular) return fail("无法读取代理设置文件");
  auto file = File::open(path);
  if (!file) {
    if (!std::filesystem::exists(path, error) && !error) return missing();
    return fail("无法读取代理设置文件");
  }
  // A read that fails, as it does for a folder in the file's place, is a failure: never a file
  // without settings.
  std::string bytes;
  std::array<char, 16384> chunk;
  for (;;) {
    const auto count = file->read(chunk);
    if (!count) return fail("无法读取代理设置文件");
    if (*count == 0) break;
    bytes.append(chunk.data(), *count);
  }
  if (!bytes.starts_with(kUtf16Mark)) return parse(bytes);
  if (bytes.size() % 2 != 0) return unrecognised();
  auto contents = TRY(parse(from_utf16(utf16le_units(std::string_view(bytes).substr(2)))));
  contents.utf16 = true;
  return contents;
}

/// The line ending that the file already uses.
std::string_view line_ending(const Contents& contents) {
  return !contents.lines.empty() && contents.lines.front().ends_with("\r\n") ? "\r\n" : "\n";
}

/// The file with one value set, or removed when `value` is none; every other line stays.
std::string edited(const Contents& contents, std::string_view name,
                   std::optional<std::string_view> value) {
  const std::string_view ending = line_ending(contents);
  std::vector<std::string> lines = contents.lines;
  // A file whose last line has no ending keeps it so, and a value written at its end and then
  // removed gives the file back as it was.
  const bool open_end = !lines.empty() && !lines.back().ends_with('\n');
  const auto found = find_value(contents.values, name);
  // A value that is there keeps its name as the file spells it, as the registry keeps it.
  std::string spelled = quote(name);
  if (found != contents.values.end()) {
    std::string_view line = without_ending(contents.lines[found->second.first_line]);
    if (line.starts_with('@')) {
      spelled = "@";
    } else if (const auto own = read_quoted(line)) {
      spelled = quote(*own);
    }
  }
  std::vector<std::string> replacement;
  if (value) replacement.push_back(spelled + '=' + text_value(*value) + std::string(ending));
  if (found != contents.values.end()) {
    const std::size_t first_line = found->second.first_line;
    const bool at_end = first_line + found->second.line_count == lines.size();
    const auto first = lines.begin() + static_cast<std::ptrdiff_t>(first_line);
    lines.erase(first, first + static_cast<std::ptrdiff_t>(found->second.line_count));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(first_line), replacement.begin(),
                 replacement.end());
    if (open_end && at_end && first_line + replacement.size() > 0) {
      std::string& last = lines[first_line + replacement.size() - 1];
      last = std::string(without_ending(last));
    }
  } else {
    if (contents.missing) replacement.insert(replacement.begin(), "[Internet Settings]\n");
    const bool at_end = contents.end_of_key == lines.size();
    auto at = lines.begin() + static_cast<std::ptrdiff_t>(contents.end_of_key);
    // The line before may be the file's last, without an ending of its own.
    if (at != lines.begin() && !at[-1].ends_with('\n')) at[-1] += ending;
    lines.insert(at, replacement.begin(), replacement.end());
    if (open_end && at_end) lines.back() = std::string(without_ending(lines.back()));
  }
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

/// In the file's own encoding.
std::string encoded(const Contents& contents, std::string_view text) {
  if (!contents.utf16) return std::string(text);
  std::string bytes(kUtf16Mark);
  for (const char16_t unit : to_utf16(text)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

/// ".internet-settings.reg.tmp-PROCESS", beside the file.
std::string temporary_prefix(const Path& path) {
  return "." + path.filename().string() + ".tmp-";
}

Result<> store(const Path& settings, std::string_view text) {
  // Through any links to it, which the user keeps, as for a file of their dotfiles.
  const Path path = follow_links(settings).value_or(settings);
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const Path temporary =
      path.parent_path() / (temporary_prefix(settings) + std::to_string(::getpid()));
  std::filesystem::remove(temporary, ignored);
  auto file = TRY(File::create_like(temporary, path));
  Result<> stored = file.write(text);
  if (stored) stored = file.flush();
  if (stored) stored = replace_file(temporary, path);
  // What failed leaves the user's folder as it was, and gives a full disk its room back.
  if (!stored) std::filesystem::remove(temporary, ignored);
  return stored;
}

}  // namespace

struct InternetSettings::State {
  Path path;
  Contents contents;
};

InternetSettings::InternetSettings(std::unique_ptr<State> state) : state_(std::move(state)) {}
InternetSettings::InternetSettings(InternetSettings&&) noexcept = default;
InternetSettings& InternetSettings::operator=(InternetSettings&&) noexcept = default;
InternetSettings::~InternetSettings() = default;

Result<InternetSettings> InternetSettings::open(const Environment& environment, bool) {
  auto path = TRY(or_fail(settings_path(environment), "无法定位代理设置文件"));
  auto contents = load(path);
  if (!contents && !contents.error().is_not_found()) {
    return std::unexpected(contents.error());
  }
  return InternetSettings(std::make_unique<State>(
      std::move(path), std::move(contents).value_or(Contents{.missing = true})));
}

Result<std::optional<std::string>> InternetSettings::read_text(std::string_view name) const {
  const auto found = find_value(state_->contents.values, name);
  if (found == state_->contents.values.end()) return std::nullopt;
  const Value& value = found->second.value;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* other = std::get_if<OtherType>(&value)) {
    if (auto text = registry_text(*other)) return std::move(*text);
  }
  return fail("代理设置值类型不符");
}

Result<std::optional<std::uint32_t>> InternetSettings::read_number(std::string_view name) const {
  const auto found = find_value(state_->contents.values, name);
  if (found == state_->contents.values.end()) return std::nullopt;
  const Value& value = found->second.value;
  if (const auto* number = std::get_if<std::uint32_t>(&value)) return *number;
  if (const auto* other = std::get_if<OtherType>(&value)) {
    if (const auto number = registry_number(*other)) return *number;
  }
  return fail("代理设置值类型不符");
}

Result<> InternetSettings::write_text(std::string_view name, std::string_view value) {
  const std::string text = edited(state_->contents, name, value);
  auto next = TRY(parse(text));
  next.utf16 = state_->contents.utf16;
  TRY(store(state_->path, encoded(next, text)));
  state_->contents = std::move(next);
  return {};
}

Result<> InternetSettings::remove(std::string_view name) {
  if (find_value(state_->contents.values, name) == state_->contents.values.end()) return {};
  const std::string text = edited(state_->contents, name, std::nullopt);
  auto next = TRY(parse(text));
  next.utf16 = state_->contents.utf16;
  TRY(store(state_->path, encoded(next, text)));
  state_->contents = std::move(next);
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

void remove_abandoned_internet_settings_files(const Environment& environment) {
  namespace fs = std::filesystem;
  const auto path = settings_path(environment);
  if (!path) return;
  const std::string prefix = temporary_prefix(*path);
  std::error_code error;
  for (fs::directory_iterator entry(follow_links(*path).value_or(*path).parent_path(), error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const auto writer = parse_integer<std::uint32_t>(std::string_view(name).substr(prefix.size()));
    std::error_code ignored;
    if (!writer || entry->is_symlink(ignored) || !entry->is_regular_file(ignored)) continue;
    // A process that started after the file was written is another that was given the id later.
    const auto written = entry->last_write_time(ignored);
    if (ignored ? is_process_running(*writer)
                : is_process_running_since(*writer, std::chrono::file_clock::to_sys(written))) {
      continue;
    }
    fs::remove(entry->path(), ignored);
  }
}

}  // namespace pelmora::platform
