#include "features/relays/names.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/crypto/uuid.h"

namespace pelmora::relays {
namespace {

constexpr std::size_t kMaxNameSize = 64;
/// As many as the pages have room for.
constexpr std::size_t kMaxNameCharacters = 8;
constexpr std::size_t kMaxSlugLength = 16;
/// Of a slug key that is made from a UUID.
constexpr std::size_t kIdSlugLength = 8;
/// The last number that is tried behind a name or a slug key that is taken.
constexpr int kLastVariant = 12;

// Those of Pelmora's own entry.
constexpr std::string_view kReservedName = "pelmora";
constexpr std::string_view kReservedSlug = "morapel";

/// The soft hyphen, zero-width characters and controls of the writing direction.
bool is_invisible(char32_t code) {
  return code == 0x00AD || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x202A && code <= 0x202E) || code == 0x2060 ||
         (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

bool is_name_safe(char32_t code) {
  return is_alphanumeric(code) || std::u32string_view(U" -._").contains(code);
}

/// Calls `visit` with the code and the bytes of each character.
template <class Visitor>
void for_each_character(std::string_view text, Visitor visit) {
  while (!text.empty()) {
    const Utf8Character character = decode_utf8(text);
    visit(character.code, text.substr(0, character.size));
    text.remove_prefix(character.size);
  }
}

std::string keep_characters(std::string_view text, bool (*is_kept)(char32_t)) {
  std::string kept;
  for_each_character(text, [&](char32_t code, std::string_view bytes) {
    if (is_kept(code)) kept += bytes;
  });
  return kept;
}

std::string keep_name_safe_chars(std::string_view text) {
  return keep_characters(text, is_name_safe);
}

std::string slug_of(std::string_view name) {
  std::string slug;
  for_each_character(name, [&](char32_t code, std::string_view bytes) {
    if (is_alphanumeric(code)) {
      slug += to_lower(bytes);
    } else if (!slug.empty() && !slug.ends_with('-')) {
      slug += '-';
    }
  });
  const std::string_view kept = trim_end(first_characters(slug, kMaxSlugLength), "-");
  return std::string(kept.empty() ? "relay" : kept);
}

}  // namespace

std::string normalize_display_text(std::string_view text) {
  return collapse_white_space(
      keep_characters(text, [](char32_t code) { return !is_invisible(code); }));
}

Result<std::string> validate_custom_relay_name(std::string_view name) {
  std::string normalized = normalize_display_text(name);
  if (normalized.empty()) return fail("请填写名称");
  if (count_characters(normalized) > kMaxNameCharacters) {
    return fail(fmt::format("名称最多 {} 个字符，请精简后重试", kMaxNameCharacters));
  }
  if (normalized.size() > kMaxNameSize) return fail("名称过长，请精简后重试");
  if (keep_name_safe_chars(normalized) != normalized) {
    return fail("名称只能包含中英文、数字、空格和 - _ . 这几种字符");
  }
  return normalized;
}

std::string custom_relay_name_key(std::string_view name) {
  const std::string_view clipped = first_bytes(trim(name), kMaxNameSize);
  const std::string cleaned =
      normalize_display_text(keep_name_safe_chars(normalize_display_text(clipped)));
  return normalize_display_text(first_characters(cleaned, kMaxNameCharacters));
}

bool custom_relay_name_taken(std::span<const CustomRelayService> services, std::string_view name,
                             std::optional<std::string_view> except_id) {
  const std::string wanted = to_lower(name);
  return wanted == kReservedName || std::ranges::any_of(services, [&](const auto& service) {
           return service.id != except_id && to_lower(service.name) == wanted;
         });
}

Result<> ensure_custom_relay_name_free(std::span<const CustomRelayService> services,
                                       std::string_view name,
                                       std::optional<std::string_view> except_id) {
  if (!custom_relay_name_taken(services, name, except_id)) return {};
  return fail("已有同名的中转站，请换一个名称");
}

std::optional<std::string> unique_custom_relay_name(std::span<const CustomRelayService> services,
                                                    std::string_view name) {
  if (!custom_relay_name_taken(services, name)) return std::string(name);
  for (int number = 2; number <= kLastVariant; ++number) {
    const std::string suffix = fmt::format("-{}", number);
    const std::string_view base =
        trim_end(first_characters(first_bytes(name, kMaxNameSize - suffix.size()),
                                  kMaxNameCharacters - suffix.size()),
                 "- ");
    if (base.empty()) break;
    std::string variant = std::string(base) + suffix;
    if (!custom_relay_name_taken(services, variant)) return variant;
  }
  return std::nullopt;
}

std::string custom_relay_slug_key(const CustomRelayService& service) {
  if (!service.slug_key.empty()) return service.slug_key;
  return std::string(first_characters(replace_all(service.id, "-", ""), kIdSlugLength));
}

std::string new_custom_relay_slug_key(std::string_view name,
                                      std::span<const CustomRelayService> services) {
  const std::string slug = slug_of(name);
  for (int number = 1; number <= kLastVariant; ++number) {
    std::string key = number == 1 ? slug : fmt::format("{}-{}", slug, number);
    const bool is_taken = std::ranges::find(services, key, custom_relay_slug_key) != services.end();
    if (!is_taken && key != kReservedSlug) return key;
  }
  return crypto::random_uuid_simple().substr(0, kIdSlugLength);
}

}  // namespace pelmora::relays
