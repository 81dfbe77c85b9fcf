#include "features/codex/config/masking.h"

#include <algorithm>
#include <array>
#include <functional>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/product/product.h"
#include "features/codex/toml/outline.h"

namespace pelmora::codex {
namespace {

using toml::Entry;
using toml::Span;
using Spans = std::vector<Span>;

constexpr std::array<std::string_view, 5> kSecretWords{"key", "token", "secret", "password",
                                                       "authorization"};
/// Every value in these goes: a header, such as the telemetry exporter's `headers`, carries a
/// credential under whatever name its receiver chose.
constexpr std::array<std::string_view, 4> kSecretTables{"env", "tokens", "http_headers", "headers"};

bool sounds_secret(std::string_view name) {
  const std::string lower = to_ascii_lower(name);
  return std::ranges::any_of(kSecretWords, [&](auto word) { return lower.contains(word); });
}

bool is_identity_header(const toml::Path& path) {
  return path.size() >= 2 && path[path.size() - 2].key == "http_headers" &&
         client_identity_headers(Product{}).get(path.back().key);
}

bool is_in_secret_table(const toml::Path& path) {
  const auto is_secret_table = [](const toml::Step& step) {
    return std::ranges::count(kSecretTables, step.key) > 0;
  };
  return std::ranges::any_of(path, is_secret_table) && !is_identity_header(path);
}

/// The elements of an array go by the array's key.
bool has_secret_key(const toml::Path& path) {
  const auto key = std::find_if(path.rbegin(), path.rend(), [](auto& step) { return !step.index; });
  return key != path.rend() && sounds_secret(key->key);
}

/// `model_auto_compact_token_limit = 200_000` is no secret; `api_key = sk-unquoted` is.
bool is_number_or_flag(std::string_view value) {
  return value == "true" || value == "false" ||
         value.find_first_not_of("0123456789_+-.") == value.npos;
}

/// The element after "--api-key" in a command's arguments.
bool follows_secret_option(const Entry& entry, const Entry& previous, std::string_view text) {
  if (entry.kind != Entry::Kind::Element || !previous.string) return false;
  const std::string_view option = previous.string->of(text);
  return option.starts_with('-') && !option.contains('=') && sounds_secret(option);
}

/// Finds the values of `?api_key=…`, `--token=…`, `Bearer …`, `X-Api-Key: …` (a header given as a
/// command's argument) and `://user:…@` within `range`.
void find_parameters(std::string_view text, Span range, Spans& secrets) {
  text = text.substr(0, range.end);
  const auto end_of = [&](std::size_t from, std::string_view stops) {
    return std::min(text.find_first_of(stops, from), text.size());
  };
  std::size_t word = range.begin;
  for (std::size_t i = range.begin; i < text.size(); ++i) {
    if (is_ascii_alphanumeric(text[i]) || text[i] == '_' || text[i] == '-') continue;
    const std::string_view name = Span{word, i}.of(text);
    word = i + 1;
    const bool is_option = name.starts_with("--") && sounds_secret(name);
    if (text[i] == '=' ? sounds_secret(name) : text[i] == ' ' && (is_option || name == "Bearer")) {
      secrets.push_back({i + 1, end_of(i + 1, "& \r\n")});
    } else if (text.substr(i).starts_with("://")) {
      const Span authority{i + 3, end_of(i + 3, "/?# \r\n")};
      const std::size_t at = authority.of(text).rfind('@');
      if (at != text.npos) secrets.push_back({authority.begin, authority.begin + at});
    } else if (text[i] == ':' && sounds_secret(name)) {
      const std::size_t value = std::min(text.find_first_not_of(" \t", i + 1), text.size());
      secrets.push_back({value, end_of(value, "\r\n")});
    }
  }
}

void find_in_entries(std::string_view text, const std::vector<Entry>& entries, Spans& secrets) {
  const Entry* previous = nullptr;
  for (const Entry& entry : entries) {
    const std::string_view value = entry.value.of(text);
    if (entry.string) {
      const bool is_secret = is_in_secret_table(entry.path) || has_secret_key(entry.path) ||
                             (previous && follows_secret_option(entry, *previous, text));
      is_secret ? secrets.push_back(*entry.string) : find_parameters(text, *entry.string, secrets);
    } else if (!value.starts_with('[') && !value.starts_with('{')) {
      const bool is_secret = is_in_secret_table(entry.path) ||
                             (has_secret_key(entry.path) && !is_number_or_flag(value));
      is_secret ? secrets.push_back(entry.value) : find_parameters(text, entry.value, secrets);
    }
    previous = &entry;
  }
}

/// In order, none empty and none touching another.
Spans merged(Spans spans) {
  std::ranges::sort(spans);
  Spans out;
  for (const Span& span : spans) {
    if (span.begin == span.end) continue;
    if (out.empty() || span.begin > out.back().end) {
      out.push_back(span);
    } else {
      out.back().end = std::max(out.back().end, span.end);
    }
  }
  return out;
}

Spans secrets_of_config(std::string_view text) {
  Spans secrets;
  find_in_entries(text, toml::outline(text, toml::Reading::AsWritten), secrets);
  find_in_entries(text, toml::outline(text, toml::Reading::LineByLine), secrets);
  return merged(std::move(secrets));
}

/// The next string's content or unquoted word of a JSON text. Moves `at` past it.
std::optional<Span> next_json_word(std::string_view text, std::size_t& at) {
  constexpr std::string_view kPunctuation = "{}[]:, \t\r\n";
  const std::size_t begin = text.find_first_not_of(kPunctuation, at);
  if (begin == text.npos) return std::nullopt;
  if (text[begin] != '"') {
    at = std::min(text.find_first_of(kPunctuation, begin), text.size());
    return Span{begin, at};
  }
  std::size_t end = begin + 1;
  while (end < text.size() && text[end] != '"' && text[end] != '\n') {
    end += text[end] == '\\' ? 2 : 1;
  }
  end = std::min(end, text.size());
  at = std::min(end + 1, text.size());
  return Span{begin + 1, end};
}

std::string replaced(std::string_view text, const Spans& secrets,
                     const std::function<std::string(std::size_t number)>& stand_in) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t number = 1; const Span& secret : secrets) {
    out.append(Span{copied, secret.begin}.of(text)).append(stand_in(number++));
    copied = secret.end;
  }
  return out.append(text.substr(copied));
}

std::string masked(std::string_view text, const Spans& secrets) {
  return replaced(text, secrets, [](std::size_t) { return std::string(kMask); });
}

/// How placeholders begin: in a way that nothing in the file does.
std::string placeholder_opening(std::string_view original) {
  std::string opening = "<masked:";
  while (original.contains(opening)) opening += ':';
  return opening;
}

}  // namespace

std::string mask_config(std::string_view text) {
  return masked(text, secrets_of_config(text));
}

std::string mask_auth(std::string_view text) {
  Spans secrets;
  std::string_view name;
  std::size_t at = 0;
  while (const auto word = next_json_word(text, at)) {
    const std::string_view content = word->of(text);
    if (trim_start(text.substr(at)).starts_with(':')) {
      name = content;
      continue;
    }
    const bool is_harmless = name == "auth_mode" || name == "last_refresh" || content == "null" ||
                             is_number_or_flag(content);
    if (!is_harmless) secrets.push_back(*word);
    name = {};
  }
  return masked(text, secrets);
}

std::string mask_parameters(std::string_view text) {
  Spans secrets;
  find_parameters(text, {0, text.size()}, secrets);
  return masked(text, merged(std::move(secrets)));
}

std::string mask_config_for_editing(std::string_view original) {
  const std::string opening = placeholder_opening(original);
  return replaced(original, secrets_of_config(original),
                  [&](std::size_t number) { return fmt::format("{}{}>", opening, number); });
}

std::string unmask_config(std::string_view edited, std::string_view original) {
  const std::string opening = placeholder_opening(original);
  std::string text(edited);
  for (std::size_t number = 1; const Span& secret : secrets_of_config(original)) {
    text = replace_all(text, fmt::format("{}{}>", opening, number++), secret.of(original));
  }
  return text;
}

}  // namespace pelmora::codex
