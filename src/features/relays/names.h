#pragma once

// A service's display name and its slug key, both of which are unique among its owner's services.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "features/relays/records.h"

namespace pelmora::relays {

/// Drops invisible characters, trims, and makes each run of white space one blank.
std::string normalize_display_text(std::string_view text);

/// The normalised name, if a service may have it.
Result<std::string> validate_custom_relay_name(std::string_view name);

/// What is left of another program's name once it is cut and cleaned to pass as ours. May be empty.
std::string custom_relay_name_key(std::string_view name);

/// Whether Pelmora's own entry, or a service other than `except_id`, has this name in any case.
bool custom_relay_name_taken(std::span<const CustomRelayService> services, std::string_view name,
                             std::optional<std::string_view> except_id = std::nullopt);

/// `custom_relay_name_taken` as a failure.
Result<> ensure_custom_relay_name_free(std::span<const CustomRelayService> services,
                                       std::string_view name,
                                       std::optional<std::string_view> except_id = std::nullopt);

/// `name`, or the first of "name-2" to "name-12" that is free.
std::optional<std::string> unique_custom_relay_name(std::span<const CustomRelayService> services,
                                                    std::string_view name);

/// The stored slug key; the start of the id stands in for a missing one.
std::string custom_relay_slug_key(const CustomRelayService& service);

/// A slug key, made from `name`, that none of `services` has.
std::string new_custom_relay_slug_key(std::string_view name,
                                      std::span<const CustomRelayService> services);

}  // namespace pelmora::relays
