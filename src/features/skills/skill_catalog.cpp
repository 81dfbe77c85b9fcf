/*
 * Answers the market's read-only requests: the categories, a page of skills, and the facts about
 * one package. catalog cleans a copy of the query and then goes one of two ways: a showcase comes
 * as one list that is filtered and paged here, while other sorts hand filters and paging to the
 * search endpoint. Both ways build their items through catalog_skill, so these look the same to
 * the caller. package_info joins the file list, the signature and, when listed, the dependency
 * manifest; only the manifest may fail to load without failing the call.
 */
#include <algorithm>
#include <array>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/crypto/digest.h"
#include "features/skills/api_records.h"
#include "features/skills/package_checks.h"
#include "features/skills/skill_hub.h"
#include "features/skills/skill_hub_shared.h"

namespace pelmora::skills {
namespace {

constexpr char kFilterInvalid[] = "技能市场筛选条件无效，请重新输入";
constexpr char kQueryInvalid[] = "技能市场查询条件无效，请刷新后重试";

// A skill without labels or without a pricing type counts as not paid.
bool is_paid(const std::optional<ApiSkillLabels>& labels) {
  return labels && labels->pricing_type &&
         equals_ignoring_ascii_case(*labels->pricing_type, "paid");
}

/// Trims a filter's text; false when it is too long or holds a line break or NUL.
bool clean_filter(std::optional<std::string>& text, std::size_t limit) {
  // A filter of blanks only is reset to none, so later code can take a present filter as a real
  // one.
  if (!text) return true;
  text = std::string(trim(*text));
  if (text->empty()) {
    text.reset();
    return true;
  }
  // The explicit length 3 keeps the leading NUL in the set; read as a C string, the set would be
  // empty.
  return count_characters(*text) <= limit &&
         text->find_first_of(std::string_view("\0\n\r", 3)) == std::string::npos;
}

// Changes the query as well as checking it: the filters are trimmed in place, so catalog must use
// this copy and not what it was asked with.
Result<> check_query(SkillHubCatalogQuery& query) {
  if (!clean_filter(query.keyword, 100) || !clean_filter(query.category, 64) ||
      !clean_filter(query.source, 16) || !clean_filter(query.api_key, 16)) {
    return fail(kFilterInvalid);
  }
  if (query.category && !is_slug(*query.category)) return fail("技能市场分类无效，请刷新后重试");
  static constexpr std::array kSorts{"rank",      "stars",      "score",
                                     "downloads", "updated_at", "curated_score"};
  // These ranges also bound the paging arithmetic in catalog: the first index is at most 9999 *
  // 100 = 999900.
  if (std::ranges::find(kSorts, query.sort_by) == kSorts.end() || query.page < 1 ||
      query.page > 10000 || query.page_size < 1 || query.page_size > 100 ||
      (query.source && *query.source != "openshelf" && *query.source != "community") ||
      (query.api_key && *query.api_key != "none" && *query.api_key != "required")) {
    return fail(kQueryInvalid);
  }
  return {};
}

/// Whether a showcase's skill passes the query's filters, as the catalogue's own search would.
bool matches(const ApiSkill& skill, const SkillHubCatalogQuery& query) {
  if (query.keyword) {
    const std::string keyword = to_lower(*query.keyword);
    // Line breaks part the three texts, and clean_filter refuses a keyword that holds one, so a
    // match cannot run from the slug into the name. Only the first description that is not blank
    // is searched, the Chinese one before the other.
    const std::string haystack = to_lower(skill.slug + "\n" + text_or_empty(skill.name) + "\n" +
                                          first_given({&skill.description_zh, &skill.description}));
    if (haystack.find(keyword) == std::string::npos) return false;
  }
  if (query.category) {
    // `pay-skill` is answered from the pricing label instead of the skill's category field.
    if (*query.category == "pay-skill" ? !is_paid(skill.labels)
                                       : skill.category != *query.category) {
      return false;
    }
  }
  if (query.source && skill.source != *query.source) return false;
  // The label has three states. An unknown one is nullopt, which equals neither true nor false, so
  // such a skill passes neither `required` nor `none`.
  if (query.api_key && requires_api_key(skill.labels) != (*query.api_key == "required")) {
    return false;
  }
  return true;
}

}  // namespace

std::string SkillHub::homepage(std::string_view slug) const {
  // A slug of the wrong form gives no link, since it would go into the address as it stands.
  return is_slug(slug) ? client_.addresses().site_url + "/skills/" + std::string(slug) : "";
}

CatalogSkill SkillHub::catalog_skill(const ApiSkill& skill) const {
  CatalogSkill item{
      .id = skill.slug,
      .skill_name = skill.slug,
      .display_name = first_given({&skill.name}),
      .icon_url = skill.icon_url,
      .summary = first_given({&skill.description_zh, &skill.description}),
      .category = text_or_empty(skill.category),
      .version = text_or_empty(skill.version),
      .requires_api_key = requires_api_key(skill.labels),
      .downloads = skill.downloads,
      .installs = skill.installs,
      .stars = skill.stars,
      .source = text_or_empty(skill.source),
      .publisher_handle = skill.namespace_ ? skill.namespace_->display_name : "",
      .publisher_verified = skill.publisher && skill.publisher->verified,
      .homepage = homepage(skill.slug),
      .installable = is_slug(skill.slug) && skill.version && is_version(*skill.version),
  };
  // Keeps a skill with a blank name from showing an empty title.
  if (item.display_name.empty()) item.display_name = skill.slug;
  // first_given takes pointers to optional strings, so the plain names are wrapped in locals that
  // live until the call. The publisher comes before the namespace, and the owner is last.
  const std::optional<std::string> publisher =
      skill.publisher ? std::optional(skill.publisher->name) : std::nullopt;
  const std::optional<std::string> space =
      skill.namespace_ ? std::optional(skill.namespace_->display_name) : std::nullopt;
  item.publisher_name = first_given({&publisher, &space, &skill.owner_name});
  for (const ApiSubcategory& sub : skill.sub_categories) {
    item.subcategories.push_back({sub.key, sub.name});
  }
  return item;
}

Result<std::vector<SkillHubCategory>> SkillHub::categories(std::stop_token stop) {
  const auto answer = TRY(client_.get<ApiCategoriesResponse>(
      {.path = "/api/v1/categories", .step = "load categories"}, std::move(stop)));
  std::vector<SkillHubCategory> offered;
  for (const ApiCategory& category : answer.items) {
    // Keys that are not slugs are left out because check_query would refuse them when they came
    // back as a filter.
    if (category.active && is_slug(category.key)) {
      offered.push_back({category.key, category.name, category.name_en});
    }
  }
  return offered;
}

Result<SkillCatalogPage> SkillHub::catalog(const SkillHubCatalogQuery& asked,
                                           std::stop_token stop) {
  SkillHubCatalogQuery query = asked;
  TRY(check_query(query));
  SkillCatalogPage page{.page = query.page, .page_size = query.page_size};
  // These two sorts are showcases with no paging or filters in the request, so both are done here,
  // and the showcase's own order is kept.
  if (query.sort_by == "rank" || query.sort_by == "curated_score") {
    const std::string name = query.sort_by == "rank" ? "trending" : "recommended";
    const auto showcase = TRY(client_.get<ApiShowcaseResponse>(
        {.path = "/api/v1/showcase/" + name, .step = "load showcase"}, std::move(stop)));
    std::vector<const ApiSkill*> passing;
    for (const ApiSkill& skill : showcase.skills) {
      if (matches(skill, query)) passing.push_back(&skill);
    }
    // The total counts every skill that passes, not just this page. Page 3 of size 20 starts at
    // index 40 and ends before 60; a page past the end is empty and not an error.
    page.total = passing.size();
    const std::uint64_t first = std::uint64_t{query.page - 1} * query.page_size;
    for (std::uint64_t i = first; i < passing.size() && i < first + query.page_size; ++i) {
      page.skills.push_back(catalog_skill(*passing[i]));
    }
    return page;
  }
  net::FormFields parameters{{"sortBy", query.sort_by},
                             {"order", "desc"},
                             {"page", std::to_string(query.page)},
                             {"pageSize", std::to_string(query.page_size)}};
  if (query.keyword) parameters.emplace_back("keyword", *query.keyword);
  if (query.category) parameters.emplace_back("category", *query.category);
  if (query.source) parameters.emplace_back("source", *query.source);
  if (query.api_key) {
    parameters.emplace_back("labels", *query.api_key == "required" ? "requires_api_key:true"
                                                                   : "requires_api_key:false");
  }
  const auto envelope = TRY(client_.get<ApiEnvelope>(
      {.path = "/api/skills", .query = std::move(parameters), .step = "load catalog"},
      std::move(stop)));
  // An answer that decodes can still carry an error code in its body. The service's message goes
  // to the log, and the caller gets a fixed text.
  if (envelope.code != 0) {
    log_line(
        fmt::format("skill_hub catalog API returned code {}: {}", envelope.code, envelope.message));
    return fail("SkillHub 暂时无法返回技能目录，请稍后重试");
  }
  page.total = envelope.data.total;
  for (const ApiSkill& skill : envelope.data.skills) page.skills.push_back(catalog_skill(skill));
  return page;
}

Result<SkillPackageInfo> SkillHub::package_info(const std::string& slug, const std::string& version,
                                                std::stop_token stop) {
  // Both values are put into the signature path unchanged, so their form is checked before any
  // request is built.
  if (!is_slug(slug) || !is_version(version)) return fail(kInvalidRequest);
  const CatalogRequest requests[] = {
      {.path = skill_path(slug, "/files"),
       .query = {{"version", version}},
       .step = "load package information"},
      {.path = "/api/v1/open/skills/" + slug + "/versions/" + version + "/signature",
       .step = "load package signature"},
  };
  // `stop` is copied here because the manifest request below still needs it.
  auto answers = client_.fetch_all(requests, kMaxAnswerSize, kTooLarge, stop);
  const auto list =
      CatalogClient::decode<ApiFilesResponse>(TRY(std::move(answers[0])), requests[0].step);
  const auto signature =
      CatalogClient::decode<ApiSignatureResponse>(TRY(std::move(answers[1])), requests[1].step);
  // Decoding errors are returned only now, after both downloads were looked at, so a failed
  // signature download is reported ahead of an unreadable file list.
  TRY(list);
  TRY(signature);
  // Must pass before the listed sizes and paths are used below.
  TRY(check_file_list(*list));
  SkillPackageInfo info{.file_count = list->files.size(), .is_signed = signature->is_signed};
  for (const ApiRemoteFile& file : list->files) {
    info.total_bytes += file.size;
    info.has_scripts |= file.path.starts_with("scripts/");
    info.has_assets |= file.path.starts_with("assets/");
  }
  const auto manifest = std::ranges::find(list->files, "agents/openai.yaml", &ApiRemoteFile::path);
  if (manifest != list->files.end()) {
    // A failed download or a digest other than the listed one leaves `has_dependencies` at its
    // default; the rest of the information is still returned.
    const auto text = client_.fetch({.path = skill_path(slug, "/file"),
                                     .query = {{"path", manifest->path}, {"version", version}},
                                     .step = "load package information"},
                                    manifest->size, std::move(stop));
    if (text && crypto::sha256_hex(*text) == manifest->sha256) {
      info.has_dependencies = declares_dependencies(*text);
    }
  }
  return info;
}

}  // namespace pelmora::skills
