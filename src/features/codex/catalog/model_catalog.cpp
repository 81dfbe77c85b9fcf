/*
 * Builds our model catalog, installs it in the Codex home and answers what the UI asks about
 * models, windows and defaults. An apply picks a source, builds the text, writes the catalog and
 * its meta file, points config.toml at them and lets the app-server verify the result, undoing its
 * steps on failure. The meta file records the source, and the refresh status later compares that
 * record with what is installed. Files are written before the pointer is set and removed after it
 * is gone. The model menu is cached under its own mutex.
 */
#include "features/codex/catalog/model_catalog.h"

#include <algorithm>
#include <cstdio>

#include "core/base/text.h"
#include "core/json/json.h"
#include "core/store/files.h"
#include "features/codex/catalog/app_server.h"
#include "features/codex/config/context_window.h"
#include "features/codex/config/settings.h"
#include "features/codex/install/desktop_app.h"
#include "features/codex/sessions/state_db.h"

namespace pelmora::codex {

namespace {

// Stands in the meta file where the executable's path would be, so a switch between the built-in
// catalog and an installed Codex shows up as a different fingerprint.
constexpr std::string_view kBuiltinSourcePath = "builtin:codex-model-catalog";
constexpr std::int64_t kDefaultMinWindow = 272'000;

// There is no file to take a time from, so modified_nanos stays 0. The template's name tells two
// templates of equal length apart.
CatalogSourceFingerprint builtin_fingerprint() {
  return {.path = std::string(kBuiltinSourcePath),
          .len = kBuiltinCatalogTemplate.size(),
          .fallback_version = std::string(kBuiltinTemplateName)};
}

// Path, size and modification time stand for the content, which is not hashed. An executable
// replaced in place is noticed when its size or time differs.
CatalogSourceFingerprint fingerprint_of(const Path& executable) {
  const FileStamp stamp = stamp_of(executable);
  return {.path = to_utf8(executable), .len = stamp.size, .modified_nanos = stamp.modified};
}

// Text that does not parse counts as 0 models instead of failing.
std::uint64_t count_models(std::string_view catalog) {
  const auto parsed = json::parse(catalog);
  return parsed ? (*parsed)["models"].elements().size() : 0;
}

/// Puts a file back as it was: its old text, or nothing.
Result<> restore_file(const Path& file, const std::optional<std::string>& text) {
  if (!text) return remove_file(file);
  return write_file_atomic(file, *text);
}

}  // namespace

Result<std::vector<CodexModelOption>> model_menu_from_list(const json::Array& models) {
  std::vector<CodexModelOption> menu;
  for (const json::Value& model : models) {
    // Only a literal true hides a model; one whose flag is missing or not a boolean stays in the
    // menu.
    if (model["hidden"].as_bool() == true) continue;
    // "model" wins over "id", which serves only when "model" holds no text. An entry with neither
    // is skipped, as nothing could select it.
    const auto slug =
        model["model"].as_string() ? model["model"].as_string() : model["id"].as_string();
    if (!slug) continue;
    CodexModelOption option{
        .slug = std::string(*slug),
        .display_name = std::string(model["displayName"].as_string().value_or(*slug)),
        .default_reasoning_effort =
            std::string(model["defaultReasoningEffort"].as_string().value_or("")),
        .is_default = model["isDefault"].as_bool() == true};
    for (const json::Value& effort : model["supportedReasoningEfforts"].elements()) {
      // "effort" is consulted only when "reasoningEffort" is missing, not when it is null.
      const json::Value* name = effort.find("reasoningEffort");
      if (!name) name = effort.find("effort");
      if (name && name->as_string())
        option.supported_reasoning_efforts.emplace_back(*name->as_string());
    }
    menu.push_back(std::move(option));
  }
  // An empty menu is a failure, so model_menu never caches one and asks again on the next call.
  if (menu.empty()) return fail("当前工具没有返回任何可选模型");
  return menu;
}

// Reasoning is looked up by the model name alone, after trimming and without the relay key. A
// model that the spec has no reasoning for keeps the field empty.
std::vector<CatalogAddedModel> catalog_injection_entries(
    const std::vector<CatalogInjectionSpec>& specs) {
  std::vector<CatalogAddedModel> entries;
  for (const CatalogInjectionSpec& spec : specs) {
    for (CatalogAddedModel& model :
         codex_catalog_collect_models(spec.relay_key, spec.relay_label, spec.include_default_models,
                                      spec.default_models, spec.custom_models)) {
      if (const auto reasoning = spec.model_reasoning.find(model.model);
          reasoning != spec.model_reasoning.end()) {
        model.reasoning =
            CatalogReasoning{reasoning->second.levels, reasoning->second.default_level};
      }
      entries.push_back(std::move(model));
    }
  }
  return entries;
}

// A missing executable and one whose catalog cannot be extracted both lead to the template. The
// source then has no executable, which makes apply skip the check through the app-server.
Result<ModelCatalog::Source> ModelCatalog::choose_source() {
  if (const auto executable = locator_.locate_catalog_executable()) {
    if (auto catalog = official_.extract(*executable)) {
      return Source{std::move(*catalog), fingerprint_of(*executable), *executable};
    }
  }
  return Source{TRY(codex_catalog_load_builtin_template()), builtin_fingerprint(), {}};
}

// Takes the same decisions as choose_source and must change together with it.
CatalogSourceFingerprint ModelCatalog::present_source() {
  // A Codex whose own catalog cannot be read is served by the built-in one, as an apply would be,
  // or a catalog written a moment ago would be due for a refresh again at once, and for good.
  const auto executable = locator_.locate_catalog_executable();
  if (!executable || !official_.extract(*executable)) return builtin_fingerprint();
  return fingerprint_of(*executable);
}

// The text is built before the config transaction begins, so bad input fails without touching the
// home. The transaction stays open to the end, because a failed verification still has to roll
// back config.toml.
Result<CatalogInjectionResult> ModelCatalog::apply(
    const std::vector<CatalogInjectionSpec>& specs,
    const std::optional<std::vector<std::string>>& menu_models) {
  const std::vector<CatalogAddedModel> entries = catalog_injection_entries(specs);
  std::vector<std::string> slugs;
  // The same form as the slugs in the built catalog, since the app-server is asked for them by
  // this name.
  for (const CatalogAddedModel& entry : entries)
    slugs.push_back(entry.relay_key + "--" + entry.model);

  const Source source = TRY(choose_source());
  // If no window setting can be loaded, the apply goes on with the defaults of WindowConfig.
  const WindowConfig windows = load_context_window_override(settings_).value_or(WindowConfig{});
  const auto overrides = windows.per_model_overrides();
  const WindowOverrides per_model(overrides.begin(), overrides.end());
  const std::string text = TRY(codex_catalog_build_from_official(
      source.catalog, entries, per_model, menu_models.value_or(std::vector<std::string>{})));

  auto transaction =
      TRY(explained(config_.begin({.source = "desktop-model-catalog",
                                   .create_home = true,
                                   .normaliser = without_keys({std::string(kProfileKey)})})));
  const Path catalog_file = transaction.home() / kCatalogFile;
  const Path meta_file = transaction.home() / kCatalogMetaFile;
  constexpr std::string_view kPreviousUnreadable = " 读取原有模型目录失败: ";
  // Both old texts are read before the first write, as put_back has nothing else to restore from.
  // A file that cannot be read stops the apply while the old state is still whole.
  const auto previous = TRY(prefixed(kPreviousUnreadable, read_codex_file(catalog_file)));
  const auto previous_meta = TRY(prefixed(kPreviousUnreadable, read_codex_file(meta_file)));
  const std::vector<std::string> added = codex_catalog_added_model_slugs(previous, text);
  // Only reported to the caller: if the processes cannot be listed, the list is empty and the
  // apply goes on.
  const auto running =
      list_codex_app_server_processes(locator_).value_or(std::vector<std::uint32_t>{});

  // The catalog goes back before its meta file; if the first step fails, the second is not tried.
  const auto put_back = [&]() -> Result<> {
    TRY(restore_file(catalog_file, previous));
    return restore_file(meta_file, previous_meta);
  };
  TRY(prefixed("写入模型目录失败：", write_file_atomic(catalog_file, text)));
  // The new catalog must not stay beside the old meta file, which would describe another source.
  // The caller gets the write error, not one from putting back.
  if (auto meta = write_file_atomic(meta_file, json::to_text(source.fingerprint)); !meta) {
    std::ignore = put_back();
    return fail("写入模型目录失败：" + meta.error().message);
  }
  // The lambda catches the early returns of TRY, so a failure at any of these steps still reaches
  // put_back below instead of leaving apply at once.
  auto pointed = [&]() -> Result<> {
    toml::Document& document = transaction.document();
    TRY(document.set({kCatalogKey}, to_utf8(catalog_file)));
    TRY(document.remove({kProfileKey}));
    TRY(explained(transaction.prepare()));
    return explained(transaction.commit());
  }();
  if (!pointed) pointed = prefixed("更新模型目录配置失败: ", std::move(pointed));
  if (!pointed) {
    std::ignore = put_back();
    return std::unexpected(pointed.error());
  }

  if (source.executable) {
    // Codex must offer the relay models and also the official ones that became listed with this
    // catalog. With relay model "k--m" and newly listed "b", both are expected.
    std::vector<std::string> expected = slugs;
    expected.insert(expected.end(), added.begin(), added.end());
    auto verified = codex_catalog_verify_with_app_server(*source.executable, transaction.home(),
                                                         config_.environment(), expected);
    if (!verified) {
      // config.toml goes back first, also when a catalog of ours lay there without its pointer:
      // Codex does not start while it points at a file that is missing. If it cannot go back,
      // the catalog that it points at stays.
      Result<> restored = transaction.roll_back();
      if (restored) restored = put_back();
      return fail(verified.error().message +
                  (restored ? "。已还原为应用前的模型目录。"
                            : "。自动还原未完成: " + restored.error().message));
    }
  }
  return CatalogInjectionResult{.path = to_utf8(catalog_file),
                                .total_models = count_models(text),
                                .injected = slugs.size(),
                                .added_models = added,
                                .running_app_servers = running};
}

// An unreadable config or one that points to another catalog gives false for both flags. Once the
// catalog is ours, every doubt counts as due for a refresh.
CatalogRefreshStatus ModelCatalog::refresh_status() {
  const auto document = config_.read();
  const auto home = config_.home();
  if (!document || !home || !uses_own_catalog(*document)) return {};
  // A missing meta file, an unreadable one and one that does not parse all end as no record, and
  // so as a refresh.
  const auto meta = to_optional(read_codex_file(*home / kCatalogMetaFile)).value_or(std::nullopt);
  const auto recorded =
      meta ? to_optional(json::parse<CatalogSourceFingerprint>(*meta)) : std::nullopt;
  // Codex reads the file that config.toml names. After the home was moved, that may be a file that
  // is gone, and Codex does not start until an apply names ours again.
  const Path named = *home / to_path((*document)[kCatalogKey].text().value_or(""));
  std::error_code error;
  // The conditions run from cheap to dear: present_source, which may have to extract a catalog, is
  // asked last. The comparison of files gives false on an error, so a named file that is gone
  // counts as not current.
  const bool current =
      recorded && std::filesystem::equivalent(named, *home / kCatalogFile, error) &&
      (!recorded->fallback_version || recorded->fallback_version == kBuiltinTemplateName) && [&] {
        CatalogSourceFingerprint present = present_source();
        // The template's name was compared above, and only if one was recorded. Copying it here
        // lets a record without a name still match by path, length and time.
        present.fallback_version = recorded->fallback_version;
        return present == *recorded;
      }();
  return {.managed = true, .refresh_needed = !current};
}

Result<> ModelCatalog::clear() {
  const Path home = TRY(config_.home());
  // Without a home there is nothing to clear, and none is created. If the question itself fails,
  // that is not taken for absence, and the transaction goes on to meet the error.
  if (std::error_code error; !std::filesystem::exists(home, error) && !error) return {};
  auto transaction =
      TRY(explained(config_.begin({.source = "desktop-model-catalog-clear",
                                   .normaliser = without_keys({std::string(kCatalogKey)})})));
  toml::Document& document = transaction.document();
  // A pointer to the user's own catalog stays. Our pointer has to be committed away before the
  // files go, since Codex does not start while it names a missing file.
  if (uses_own_catalog(document)) TRY(document.remove({kCatalogKey}));
  TRY(explained(transaction.prepare()));
  TRY(explained(transaction.commit()));
  // Still under the lock: an apply that waits for it writes a catalog that must stay.
  return prefixed("删除模型目录失败：", remove_own_catalog_files(home));
}

Result<std::vector<CodexModelOption>> ModelCatalog::model_menu() {
  const Path executable = TRY(locator_.locate_catalog_executable());
  const Path home = TRY(config_.home());
  // The stamps are taken before the query. If a file changes while the app-server answers, the
  // menu is stored under the older stamps, and the next call asks again.
  std::vector<FileStamp> stamps = {stamp_of(executable), stamp_of(home / kConfigFile),
                                   stamp_of(home / kCatalogFile)};
  // Codex lists the models of whichever catalog config.toml names, the user's own as well.
  if (const auto config = config_.read()) {
    if (const auto named = (*config)[kCatalogKey].text(); named && !named->empty()) {
      stamps.push_back(stamp_of(home / to_path(*named)));
    }
  }
  {
    // The mutex is held for the lookup and later for the store, not for the slow query between
    // them. Two callers may therefore both query, and the later result stays.
    const std::scoped_lock lock(menu_mutex_);
    if (menu_ && menu_->stamps == stamps) return menu_->menu;
  }
  const auto models = TRY(codex_catalog_query_app_server(executable, home, config_.environment()));
  auto menu = TRY(model_menu_from_list(models));
  const std::scoped_lock lock(menu_mutex_);
  menu_ = CachedMenu{std::move(stamps), menu};
  return menu;
}

// A menu that cannot be loaded fails the whole answer, but an unknown current selection only
// leaves its fields empty.
Result<TessaryModelMenu> ModelCatalog::thread_models(
    const std::optional<std::string>& codex_thread_id) {
  TessaryModelMenu answer;
  for (const CodexModelOption& option : TRY(model_menu())) {
    answer.models.push_back({option.slug, option.display_name, option.supported_reasoning_efforts,
                             option.default_reasoning_effort});
  }
  const Path home = TRY(config_.home());
  if (!codex_thread_id) {
    // An unreadable or missing config.toml is parsed as empty text.
    const auto text = to_optional(read_codex_file(home / kConfigFile)).value_or(std::nullopt);
    const ConfigModelDefaults defaults = parse_config_model_defaults(text.value_or(""));
    answer.current = {defaults.model, defaults.effort};
    return answer;
  }
  if (auto database = open_codex_state_db_read_only_opt(resolve_codex_state_db_path(home))) {
    const auto row = database->query_first<std::optional<std::string>, std::optional<std::string>>(
        "select model, reasoning_effort from threads where id = ?1", *codex_thread_id);
    // The outer test is for a failed query, the inner one for a thread that has no row.
    if (row && *row) {
      answer.current = {std::get<0>(**row), std::get<1>(**row)};
    }
  }
  return answer;
}

// Returns false when nothing had to be written, and fails when the file differs from what the
// caller saw. The model must be in the current menu, and an effort must be one that this model
// supports.
Result<bool> ModelCatalog::set_defaults(const Defaults& selection, const Defaults& expected,
                                        const std::optional<std::string>& expected_provider) {
  constexpr std::string_view kChanged = "本机配置已发生变化，请取消修改并刷新后重试。";
  const auto is_as_expected = [&](const toml::Document& document) {
    const auto text_of = [&](std::string_view key) {
      const auto value = document[key].text();
      return value ? std::optional<std::string>(*value) : std::nullopt;
    };
    return Defaults{text_of(kModelKey), text_of(kEffortKey)} == expected &&
           text_of(kSelectedProviderKey) == expected_provider;
  };
  // Asked first, and again under the lock: the menu takes a while to load.
  if (const auto present = config_.read(); present && !is_as_expected(*present)) {
    return fail(std::string(kChanged));
  }

  const auto menu = TRY(model_menu());
  const auto chosen =
      std::ranges::find(menu, selection.model.value_or(""), &CodexModelOption::slug);
  // A selection without a model is refused even though the lookup ran, with an empty slug.
  if (!selection.model || chosen == menu.end()) return fail("请选择当前模型菜单中的模型。");
  if (selection.effort &&
      std::ranges::find(chosen->supported_reasoning_efforts, *selection.effort) ==
          chosen->supported_reasoning_efforts.end()) {
    return fail("该模型不支持所选思考强度，请重新选择。");
  }

  // Records why the edit failed, so that a changed file gets its own message and not the general
  // one for a failed save.
  bool stale = false;
  const auto saved = config_.edit(
      {.source = "desktop-model-defaults", .normaliser = without_keys({std::string(kEffortKey)})},
      [&](toml::Document& document) -> Result<> {
        if (!is_as_expected(document)) {
          stale = true;
          return fail(std::string(kChanged));
        }
        // An unchanged selection leaves the document alone, but only after the check that the file
        // still holds it.
        if (selection == expected) return {};
        TRY(document.set({kModelKey}, *selection.model));
        // No effort means that the key is removed; an old effort left there might not suit the new
        // model.
        return selection.effort ? document.set({kEffortKey}, *selection.effort)
                                : document.remove({kEffortKey});
      });
  if (stale) return fail(std::string(kChanged));
  if (!saved) {
    // The detail goes to stderr, and the caller gets a general message.
    std::fprintf(stderr, "保存 Codex 默认设置失败: %s\n", saved.error().explain().message.c_str());
    return fail("无法保存当前工具默认设置，原配置已保留，请稍后重试。");
  }
  return *saved == EditOutcome::Written;
}

// Returns all models with both windows and marks the ones asked for, so the caller does the
// filtering. Unlike choose_source, it does not fall back to the template.
std::vector<ModelWindowEntry> ModelCatalog::model_windows_list(
    const std::vector<std::string>& names) {
  const auto executable = locator_.locate_catalog_executable();
  if (!executable) return {};
  const auto catalog = official_.extract(*executable);
  if (!catalog) return {};
  std::vector<ModelWindowEntry> windows;
  for (const json::Value& entry : (*catalog)["models"].elements()) {
    const auto slug = entry["slug"].as_string();
    const auto window = entry["context_window"].as_i64();
    const auto most = entry["max_context_window"].as_i64();
    if (!slug || !window || !most) continue;
    const bool listed = names.empty() || std::ranges::find(names, *slug) != names.end();
    windows.push_back({std::string(*slug),
                       std::string(entry["display_name"].as_string().value_or(*slug)), *window,
                       *most, listed});
  }
  return windows;
}

// Names are trimmed because slugs are compared exactly. If only blank names are given, such as {"
// "}, the list ends up empty, and every model counts as listed.
ModelWindowsResult ModelCatalog::model_windows(
    const std::optional<std::vector<std::string>>& menu_models) {
  std::vector<std::string> names;
  for (const std::string& name : menu_models.value_or(std::vector<std::string>{})) {
    if (const auto trimmed = trim(name); !trimmed.empty()) names.emplace_back(trimmed);
  }
  ModelWindowsResult result;
  for (ModelWindowEntry& entry : model_windows_list(names)) {
    if (entry.listed) result.models.push_back(std::move(entry));
  }
  // The smallest default among the listed models is the lower limit for a global window: defaults
  // of 272000 and 400000 give 272000. std::ranges::min must not be called on an empty range, hence
  // the fixed value for that case.
  result.min_window =
      result.models.empty()
          ? kDefaultMinWindow
          : std::ranges::min(result.models, {}, &ModelWindowEntry::default_window).default_window;
  return result;
}

}  // namespace pelmora::codex
