#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/json/value.h"

namespace pelmora::workbuddy {

/// WorkBuddy's models.json, edited as text: its `models` list and its `availableModels` whitelist
/// gain and lose elements, and every other byte stays as it was. Removing what was appended gives
/// the text back as it was.
class ModelsFile {
 public:
  /// None is a missing file. Fails unless the text is a JSON object whose `models`, if present,
  /// is a list.
  static Result<ModelsFile> parse(std::optional<std::string> text);

  const std::string& text() const { return text_; }
  bool exists() const { return !text_.empty(); }

  std::vector<json::Value> entries() const;
  /// The whitelist, when there is one and it is not empty. It is never created.
  std::optional<std::vector<std::string>> whitelist() const;

  /// Removes the entries that `drop` picks.
  void remove_entries(const std::function<bool(const json::Value&)>& drop);
  /// `entries` are JSON texts, appended in their order.
  void append_entries(std::span<const std::string> entries);

  /// Adds the ids that the whitelist lacks and gives them; nothing without a whitelist.
  std::vector<std::string> add_to_whitelist(std::span<const std::string> ids);
  void remove_from_whitelist(std::span<const std::string> ids);

 private:
  explicit ModelsFile(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace pelmora::workbuddy
