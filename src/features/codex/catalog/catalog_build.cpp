/*
 * Builds a model catalog from the official one: relay models are appended, a given list decides
 * which official models are shown, and context windows are overridden.
 * codex_catalog_build_from_official runs these steps on a Builder that holds its own copy of the
 * document; check() must come first, because it picks the template and fills the slug index that
 * later steps copy from. Added entries are told from official ones by the form of their slug,
 * relay--model. Other functions here load the built-in template, collect the models to add and
 * compare two catalogs.
 */
#include "features/codex/catalog/catalog_build.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/base/text.h"
#include "core/json/json.h"

namespace pelmora::codex {

namespace {

using json::Array;
using json::Object;
using json::Value;

constexpr std::array<std::string_view, 7> kReasoningLevels = {"none", "minimal", "low", "medium",
                                                              "high", "xhigh",   "max"};
// Entries chosen by choose_listed are numbered from 0 by position, so added ones come above them
// as long as fewer than 10,000 are chosen.
constexpr std::int64_t kAddedPriority = 10'000;
constexpr std::string_view kSynthesisedSlug = "gpt-6.1-sol";
constexpr std::int64_t kSynthesisedWindow = 1'050'000;

std::optional<std::string_view> slug_of(const Value& entry) {
  return entry["slug"].as_string();
}

// `entry` must be an object, which the callers check beforehand. The setting is verified before
// the first change, so a refused one leaves the entry as it was. Levels keep their order and
// repeats are dropped: low, high, low gives low and high.
Result<> apply_reasoning_levels(Value& entry, const CatalogReasoning& reasoning) {
  const auto accepted = [](const std::string& level) {
    return std::ranges::find(kReasoningLevels, level) != kReasoningLevels.end();
  };
  if (reasoning.levels.empty() || !std::ranges::all_of(reasoning.levels, accepted) ||
      std::ranges::find(reasoning.levels, reasoning.default_level) == reasoning.levels.end()) {
    return fail("模型思考深度配置无效，请检查可选档位与默认值");
  }
  Array levels;
  std::vector<std::string_view> seen;
  for (const std::string& level : reasoning.levels) {
    if (std::ranges::find(seen, level) != seen.end()) continue;
    seen.push_back(level);
    levels.push_back(Object{{"description", level}, {"effort", level}});
  }
  Object& members = *entry.as_object();
  members["supported_reasoning_levels"] = std::move(levels);
  members["default_reasoning_level"] = reasoning.default_level;
  members["supports_reasoning_summaries"] = true;
  members["default_reasoning_summary"] = "none";
  return {};
}

void strip_announcements(Object& entry) {
  entry.erase("upgrade");
  entry.erase("availability_nux");
}

class Builder {
 public:
  explicit Builder(Value document) : document_(std::move(document)) {}

  Result<> check() {
    models_ = document_.find("models") ? document_.find("models")->as_array() : nullptr;
    if (models_ == nullptr) return fail("官方模型目录结构异常");
    if (models_->empty()) return fail("官方模型目录为空");
    const auto first_with = [&](auto test) -> const Value* {
      const auto found = std::ranges::find_if(*models_, test);
      return found == models_->end() ? nullptr : &*found;
    };
    // The template is the first entry marked as default, else the first one listed, else the first
    // of all.
    template_ = first_with([](const Value& e) { return e["is_default"].as_bool() == true; });
    if (!template_)
      template_ = first_with([](const Value& e) { return e["visibility"].as_string() == "list"; });
    if (!template_) template_ = &models_->front();
    // Template and index hold copies, because appending to the array can move its entries and
    // leave pointers to them invalid. Of two entries with the same slug the index keeps the later.
    template_copy_ = *template_;
    for (const Value& entry : *models_) {
      if (const auto slug = slug_of(entry)) by_slug_[std::string(*slug)] = entry;
    }
    return {};
  }

  /// The entry that a new one for `name` starts from.
  Result<Value> base_entry(std::string_view name) const {
    // The index holds official entries alone, so a relay model called gpt-5.5 starts from the
    // official gpt-5.5 and not from one added earlier.
    if (const auto found = by_slug_.find(name); found != by_slug_.end()) return found->second;
    if (name != kSynthesisedSlug) return template_copy_;
    const auto sibling = by_slug_.find(std::string_view("gpt-6-sol"));
    Value base = sibling != by_slug_.end() ? sibling->second : template_copy_;
    if (!base.as_object()) return fail("模型条目不是对象");
    TRY(apply_reasoning_levels(base, {{"low", "medium", "high", "xhigh", "max"}, "medium"}));
    Object& members = *base.as_object();
    members["max_context_window"] = kSynthesisedWindow;
    // The window is lowered to the cap but not raised: 2,000,000 becomes 1,050,000 and 400,000
    // stays.
    if (const auto window = members["context_window"].as_i64()) {
      members["context_window"] = std::min(*window, kSynthesisedWindow);
    }
    members["description"] = "适合复杂编程、电脑操作与专业任务";
    return base;
  }

  // New entries are gathered in `kept` and appended at the end, so a failure midway leaves the
  // models as they were. A slug that exists is skipped but still uses up its number: for new
  // models a, a, b the two entries get priorities 10,000 and 10,002.
  Result<> add_relay_models(const std::vector<CatalogAddedModel>& added) {
    std::set<std::string, std::less<>> known;
    for (const auto& [slug, entry] : by_slug_) known.insert(slug);
    Array kept;
    for (std::size_t number = 0; number < added.size(); ++number) {
      const CatalogAddedModel& model = added[number];
      std::string slug = model.relay_key + "--" + model.model;
      if (known.contains(slug)) continue;
      Value entry = TRY(base_entry(model.model));
      if (!entry.as_object()) return fail("模型条目不是对象");
      Object& members = *entry.as_object();
      members["slug"] = slug;
      members["display_name"] = model.relay_label + " · " + model.model;
      members["priority"] = kAddedPriority + static_cast<std::int64_t>(number);
      members["visibility"] = "list";
      strip_announcements(members);
      members["is_default"] = false;
      if (model.reasoning) TRY(apply_reasoning_levels(entry, *model.reasoning));
      if (to_ascii_lower(model.model).contains("deepseek")) {
        members["web_search_tool_type"] = "text";
        members["shell_type"] = "shell_command";
        members["tool_mode"] = nullptr;
        members["use_responses_lite"] = false;
        members["reasoning_summary_format"] = "experimental";
      }
      known.insert(std::move(slug));
      kept.push_back(std::move(entry));
    }
    models().insert(models().end(), kept.begin(), kept.end());
    return {};
  }

  // An empty list leaves visibility as it is. Otherwise official entries outside the list are
  // hidden and the others take their position as priority: with b, a in the list, b gets 0 and a
  // gets 1. Added entries are passed over and stay listed.
  Result<> choose_listed(const std::vector<std::string>& visible) {
    if (visible.empty()) return {};
    for (Value& entry : models()) {
      Object* members = entry.as_object();
      const auto slug = slug_of(entry);
      if (!members || !slug || slug->empty() || is_added_slug(*slug)) continue;
      const auto position = std::ranges::find(visible, *slug);
      if (position == visible.end()) {
        (*members)["visibility"] = "hide";
      } else {
        (*members)["visibility"] = "list";
        (*members)["priority"] = static_cast<std::int64_t>(position - visible.begin());
      }
    }
    // Taken after the relay models were added, so a listed slug that names one of them does not
    // get a second entry.
    std::set<std::string, std::less<>> present;
    for (const Value& entry : models()) {
      if (const auto slug = slug_of(entry)) present.emplace(*slug);
    }
    Array missing;
    for (std::size_t position = 0; position < visible.size(); ++position) {
      const std::string& slug = visible[position];
      // A slug listed twice is added once.
      if (present.contains(slug)) continue;
      // Listed slugs that the catalog lacks get an entry here, which is how gpt-6.1-sol appears
      // when it is chosen.
      Value entry = TRY(base_entry(slug));
      Object* members = entry.as_object();
      if (!members) continue;
      (*members)["slug"] = slug;
      (*members)["display_name"] = slug;
      (*members)["visibility"] = "list";
      (*members)["priority"] = static_cast<std::int64_t>(position);
      (*members)["is_default"] = false;
      strip_announcements(*members);
      present.insert(slug);
      missing.push_back(std::move(entry));
    }
    models().insert(models().end(), missing.begin(), missing.end());
    return {};
  }

  void apply_windows(const WindowOverrides& windows, const std::vector<std::string>& visible) {
    if (windows.empty()) return;
    for (Value& entry : models()) {
      Object* members = entry.as_object();
      if (!members) continue;
      const std::string_view slug = slug_of(entry).value_or("");
      std::string_view key = slug;
      if (is_added_slug(slug)) {
        // The override is looked up by model name: one for gpt-5.5 also reaches relay--gpt-5.5.
        // The cut is at the first "--", so a--b--c looks up b--c.
        key = slug.substr(slug.find("--") + 2);
      } else if (!visible.empty() && std::ranges::find(visible, slug) == visible.end()) {
        continue;
      }
      const auto window = windows.find(key);
      if (window == windows.end()) continue;
      // Capped by the entry's own maximum: 2,000,000 against a maximum of 1,050,000 gives
      // 1,050,000. Without a maximum it is taken as given.
      std::int64_t value = window->second;
      if (const auto most = (*members)["max_context_window"].as_i64())
        value = std::min(value, *most);
      (*members)["context_window"] = value;
    }
  }

  std::string text() const { return json::to_text(document_); }

 private:
  Array& models() { return *document_.find("models")->as_array(); }

  Value document_;
  Array* models_ = nullptr;
  const Value* template_ = nullptr;
  Value template_copy_;
  std::map<std::string, Value, std::less<>> by_slug_;
};

// One malformed entry, even an added one, gives no result at all, so that a comparison does not
// rest on part of a list. Hidden and added entries are checked but left out.
std::optional<std::vector<std::string>> listed_base_slugs(std::string_view text) {
  const auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  const Array* models = (*parsed)["models"].as_array();
  if (!models) return std::nullopt;
  std::vector<std::string> slugs;
  for (const Value& entry : *models) {
    const auto slug = slug_of(entry);
    const auto visibility = entry["visibility"].as_string();
    if (!slug || slug->empty() || (visibility != "list" && visibility != "hide"))
      return std::nullopt;
    if (visibility == "list" && !is_added_slug(*slug) &&
        std::ranges::find(slugs, *slug) == slugs.end()) {
      slugs.emplace_back(*slug);
    }
  }
  return slugs;
}

}  // namespace

// Needs text on both sides of the first "--": relay--x passes, --x and relay-- do not.
bool is_added_slug(std::string_view slug) {
  const auto at = slug.find("--");
  return at != std::string_view::npos && at > 0 && at + 2 < slug.size();
}

Result<json::Value> codex_catalog_load_builtin_template() {
  auto parsed = json::parse(kBuiltinCatalogTemplate);
  if (!parsed) return fail("内置模型模板读取失败: " + parsed.error().message);
  Value* models = parsed->find("models");
  if (!models || !models->as_array()) return fail("内置模型模板缺少 models");
  for (Value& entry : *models->as_array()) {
    // A text in base_instructions is kept; otherwise it is filled from the entry's own message
    // template, and an entry with neither fails the load.
    if (entry["base_instructions"].as_string()) continue;
    const auto instructions = entry["model_messages"]["instructions_template"].as_string();
    if (!instructions || !entry.as_object()) return fail("内置模型模板缺少指令");
    (*entry.as_object())["base_instructions"] = std::string(*instructions);
  }
  return std::move(*parsed);
}

Result<std::string> codex_catalog_build_from_official(
    const json::Value& source, const std::vector<CatalogAddedModel>& added,
    const WindowOverrides& windows, const std::vector<std::string>& visible_list) {
  // Blank names are dropped first, so a list of blanks counts as empty and leaves the listing
  // alone.
  std::vector<std::string> visible;
  for (const std::string& slug : visible_list) {
    if (const auto trimmed = trim(slug); !trimmed.empty()) visible.emplace_back(trimmed);
  }
  Builder builder(source);
  TRY(builder.check());
  TRY(builder.add_relay_models(added));
  TRY(builder.choose_listed(visible));
  builder.apply_windows(windows, visible);
  return builder.text();
}

// Defaults come before custom models and the first of equal names stays: defaults a, b and custom
// " b ", c give a, b, c. Reasoning is left unset.
std::vector<CatalogAddedModel> codex_catalog_collect_models(
    std::string_view relay_key, std::string_view relay_label, bool include_default_models,
    const std::vector<std::string>& default_models, const std::vector<std::string>& custom_models) {
  std::vector<std::string> names;
  const auto take = [&](const std::vector<std::string>& list) {
    for (const std::string& name : list) {
      const auto trimmed = trim(name);
      if (!trimmed.empty() && std::ranges::find(names, trimmed) == names.end()) {
        names.emplace_back(trimmed);
      }
    }
  };
  if (include_default_models) take(default_models);
  take(custom_models);
  std::vector<CatalogAddedModel> models;
  for (std::string& name : names) {
    models.push_back({std::string(relay_key), std::string(relay_label), std::move(name), {}});
  }
  return models;
}

// Without a readable earlier catalog nothing counts as added. A model that was hidden before and
// is listed now does count, because the slugs compared are those of listed entries.
std::vector<std::string> codex_catalog_added_model_slugs(std::optional<std::string_view> previous,
                                                         std::string_view next) {
  if (!previous) return {};
  const auto before = listed_base_slugs(*previous);
  const auto after = listed_base_slugs(next);
  if (!before || !after) return {};
  std::vector<std::string> added;
  for (const std::string& slug : *after) {
    if (std::ranges::find(*before, slug) == before->end()) added.push_back(slug);
  }
  return added;
}

}  // namespace pelmora::codex
