#include "features/workbuddy/models_file.h"

#include <algorithm>

#include "core/json/json.h"
#include "features/workbuddy/config_files.h"
#include "features/workbuddy/json_text.h"

namespace pelmora::workbuddy {
namespace {

/// The indent of the line on which `at` lies.
std::string indent_at(const std::string& text, std::size_t at) {
  const std::size_t line = text.rfind('\n', at);
  const std::size_t start = line == std::string::npos ? 0 : line + 1;
  std::size_t end = start;
  while (end < at && (text[end] == ' ' || text[end] == '\t')) ++end;
  return text.substr(start, end - start);
}

std::string indented(std::string_view value, const std::string& indent) {
  std::string out;
  for (char c : value) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

/// Appends `values` to the array at `array`, each on a line of its own.
void append_to_array(std::string& text, Span array, std::span<const std::string> values) {
  if (values.empty()) return;
  std::size_t close = 0;
  const auto elements = children(text, array.begin, close);
  if (elements.empty()) {
    const std::string outer = indent_at(text, array.begin);
    const std::string inner = outer + "  ";
    std::string body;
    for (std::size_t i = 0; i < values.size(); ++i) {
      body += (i ? ",\n" : "\n") + inner + indented(values[i], inner);
    }
    text.replace(array.begin + 1, close - array.begin - 1, body + "\n" + outer);
    return;
  }
  const bool same_line = text.find('\n', array.begin) > elements[0].begin;
  const std::string inner = same_line ? "" : indent_at(text, elements[0].begin);
  std::string added;
  for (const std::string& value : values) {
    added += same_line ? ", " + value : ",\n" + inner + indented(value, inner);
  }
  text.insert(elements.back().end, added);
}

/// Removes the elements of the array at `array` that `drop` picks, with their separators.
void remove_from_array(std::string& text, Span array,
                       const std::function<bool(std::string_view)>& drop) {
  std::size_t close = 0;
  auto elements = children(text, array.begin, close);
  for (std::size_t i = elements.size(); i-- > 0;) {
    const Span element = elements[i];
    if (!drop(std::string_view(text).substr(element.begin, element.end - element.begin))) continue;
    if (elements.size() == 1) {
      text.erase(array.begin + 1, close - array.begin - 1);
    } else if (i > 0) {
      text.erase(elements[i - 1].end, element.end - elements[i - 1].end);
    } else {
      text.erase(element.begin, elements[1].begin - element.begin);
    }
    elements = children(text, array.begin, close);
  }
}

}  // namespace

Result<ModelsFile> ModelsFile::parse(std::optional<std::string> text) {
  if (!text) return ModelsFile("");
  const auto value = json::parse(*text);
  if (!value || !value->as_object()) return fail(kMalformed);
  const json::Value& models = (*value)["models"];
  if (value->find("models") && !models.as_array()) {
    return fail("WorkBuddy 的 models 字段不是列表，未进行修改。");
  }
  return ModelsFile(std::move(*text));
}

std::vector<json::Value> ModelsFile::entries() const {
  if (!exists()) return {};
  const auto value = json::parse(text_);
  const auto elements = (*value)["models"].elements();
  return {elements.begin(), elements.end()};
}

std::optional<std::vector<std::string>> ModelsFile::whitelist() const {
  if (!exists()) return std::nullopt;
  const auto value = json::parse(text_);
  const auto* list = (*value)["availableModels"].as_array();
  if (!list || list->empty()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& id : *list) {
    if (auto text = id.as_string()) ids.emplace_back(*text);
  }
  return ids;
}

void ModelsFile::remove_entries(const std::function<bool(const json::Value&)>& drop) {
  if (const auto models = member(text_, "models")) {
    remove_from_array(text_, *models, [&](std::string_view element) {
      return drop(json::parse(element).value_or(json::Value()));
    });
  }
}

void ModelsFile::append_entries(std::span<const std::string> entries) {
  if (entries.empty()) return;
  if (!exists()) text_ = "{\n  \"models\": []\n}\n";
  if (!member(text_, "models")) {
    const std::size_t open = skip_blanks(text_, 0);
    std::size_t close = 0;
    const auto values = children(text_, open, close);
    const std::string inner = values.empty() ? "  " : indent_at(text_, values.back().begin);
    if (values.empty()) {
      text_.replace(open + 1, close - open - 1, "\n  \"models\": []\n");
    } else {
      text_.insert(values.back().end, ",\n" + inner + "\"models\": []");
    }
  }
  append_to_array(text_, *member(text_, "models"), entries);
}

std::vector<std::string> ModelsFile::add_to_whitelist(std::span<const std::string> ids) {
  const auto present = whitelist();
  if (!present) return {};
  std::vector<std::string> added, texts;
  for (const std::string& id : ids) {
    if (std::ranges::find(*present, id) != present->end() ||
        std::ranges::find(added, id) != added.end()) {
      continue;
    }
    added.push_back(id);
    texts.push_back(json::to_text(id));
  }
  append_to_array(text_, *member(text_, "availableModels"), texts);
  return added;
}

void ModelsFile::remove_from_whitelist(std::span<const std::string> ids) {
  if (ids.empty() || !exists()) return;
  const auto list = member(text_, "availableModels");
  if (!list || text_[list->begin] != '[') return;
  remove_from_array(text_, *list, [&](std::string_view element) {
    const auto id = json::parse<std::string>(element);
    return id && std::ranges::find(ids, *id) != ids.end();
  });
}

}  // namespace pelmora::workbuddy
