/*
 * Maps the JSON of the skill catalogue service onto plain structs, each with a constexpr `json`
 * table that ties a key of the answer to a member. The tables spell keys as the service does,
 * camelCase in some answers and snake_case in others, so a member can be renamed freely but its
 * key can't. CatalogClient::decode hands such a type to json::parse. The file, signature and key
 * records then meet in verify_signature, which parses the signed payload itself and compares it
 * with them.
 */
#pragma once

// The skill catalogue service's answers, in its own spelling. They are only read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace pelmora::skills {

struct ApiSkillLabels {
  std::optional<std::string> pricing_type;
  /// Text, also where it means yes or no.
  std::optional<std::string> requires_api_key;

  static constexpr auto json =
      record("ApiSkillLabels", field("pricing_type", &ApiSkillLabels::pricing_type),
             field("requires_api_key", &ApiSkillLabels::requires_api_key));
};

struct ApiNamespace {
  std::string display_name;

  static constexpr auto json =
      record("ApiNamespace", field("displayName", &ApiNamespace::display_name));
};

struct ApiPublisher {
  std::string name;
  bool verified = false;

  static constexpr auto json = record("ApiPublisher", field("name", &ApiPublisher::name),
                                      field("verified", &ApiPublisher::verified).defaulted());
};

struct ApiSubcategory {
  std::string key;
  std::string name;

  static constexpr auto json = record("ApiSubcategory", field("key", &ApiSubcategory::key),
                                      field("name", &ApiSubcategory::name));
};

// The slug is the one field that is neither optional nor defaulted, so it is what an entry can be
// identified by.
struct ApiSkill {
  std::string slug;
  std::optional<std::string> name;
  std::optional<std::string> icon_url;
  std::optional<std::string> description;
  // The catalogue spells this key in snake_case, while the detail answer has "summaryZh" for
  // ApiInstalledPresentation.
  std::optional<std::string> description_zh;
  std::optional<std::string> category;
  std::optional<std::string> version;
  std::uint64_t downloads = 0;
  std::uint64_t installs = 0;
  std::uint64_t stars = 0;
  std::optional<std::string> source;
  std::optional<std::string> owner_name;
  std::optional<ApiSkillLabels> labels;
  // `namespace` is a C++ keyword, hence the underscore; the JSON key has none.
  std::optional<ApiNamespace> namespace_;
  std::optional<ApiPublisher> publisher;
  std::vector<ApiSubcategory> sub_categories;

  static constexpr auto json = record(
      "ApiSkill", field("slug", &ApiSkill::slug), field("name", &ApiSkill::name),
      field("iconUrl", &ApiSkill::icon_url), field("description", &ApiSkill::description),
      field("description_zh", &ApiSkill::description_zh), field("category", &ApiSkill::category),
      field("version", &ApiSkill::version), field("downloads", &ApiSkill::downloads).defaulted(),
      field("installs", &ApiSkill::installs).defaulted(),
      field("stars", &ApiSkill::stars).defaulted(), field("source", &ApiSkill::source),
      field("ownerName", &ApiSkill::owner_name), field("labels", &ApiSkill::labels),
      field("namespace", &ApiSkill::namespace_), field("publisher", &ApiSkill::publisher),
      field("subCategories", &ApiSkill::sub_categories).defaulted());
};

struct ApiSkillsData {
  std::vector<ApiSkill> skills;
  // The service's own number: nothing here ties it to skills.size(), and it isn't defaulted as the
  // counters of ApiSkill are.
  std::uint64_t total = 0;

  static constexpr auto json = record("ApiSkillsData", field("skills", &ApiSkillsData::skills),
                                      field("total", &ApiSkillsData::total));
};

/// Only the catalogue page comes in it.
struct ApiEnvelope {
  // The body's own result code. CatalogClient judges an answer by its HTTP status and doesn't look
  // at this one.
  std::int64_t code = 0;
  std::string message;
  ApiSkillsData data;

  static constexpr auto json =
      record("ApiEnvelope", field("code", &ApiEnvelope::code),
             field("message", &ApiEnvelope::message), field("data", &ApiEnvelope::data));
};

// The skills stand at the top level here, without the envelope that the catalogue page has.
struct ApiShowcaseResponse {
  std::vector<ApiSkill> skills;

  static constexpr auto json =
      record("ApiShowcaseResponse", field("skills", &ApiShowcaseResponse::skills));
};

struct ApiCategory {
  std::string key;
  std::string name;
  std::string name_en;
  bool active = false;

  static constexpr auto json = record(
      "ApiCategory", field("key", &ApiCategory::key), field("name", &ApiCategory::name),
      field("nameEn", &ApiCategory::name_en), field("active", &ApiCategory::active).defaulted());
};

struct ApiCategoriesResponse {
  std::vector<ApiCategory> items;

  static constexpr auto json =
      record("ApiCategoriesResponse", field("items", &ApiCategoriesResponse::items));
};

struct ApiSkillStats {
  std::uint64_t downloads = 0;
  std::uint64_t installs = 0;
  std::uint64_t stars = 0;

  // defaulted() is applied to the record as a whole here, not to single fields as in ApiSkill, so
  // it covers the three counters together.
  static constexpr auto json =
      record("ApiSkillStats", field("downloads", &ApiSkillStats::downloads),
             field("installs", &ApiSkillStats::installs), field("stars", &ApiSkillStats::stars))
          .defaulted();
};

struct ApiLatestVersion {
  std::string version;

  static constexpr auto json =
      record("ApiLatestVersion", field("version", &ApiLatestVersion::version));
};

/// One skill as the detail answer presents it: other names than `ApiSkill`'s.
struct ApiInstalledPresentation {
  std::string slug;
  std::optional<std::string> display_name;
  std::optional<std::string> icon_url;
  std::optional<std::string> summary;
  std::optional<std::string> summary_zh;
  std::optional<std::string> category;
  std::optional<std::string> source;
  std::optional<ApiSkillLabels> labels;
  std::vector<ApiSubcategory> sub_categories;
  // The counters sit in an object of their own, where ApiSkill has them beside its other fields.
  std::optional<ApiSkillStats> stats;

  static constexpr auto json =
      record("ApiInstalledPresentation", field("slug", &ApiInstalledPresentation::slug),
             field("displayName", &ApiInstalledPresentation::display_name),
             field("iconUrl", &ApiInstalledPresentation::icon_url),
             field("summary", &ApiInstalledPresentation::summary),
             field("summaryZh", &ApiInstalledPresentation::summary_zh),
             field("category", &ApiInstalledPresentation::category),
             field("source", &ApiInstalledPresentation::source),
             field("labels", &ApiInstalledPresentation::labels),
             field("subCategories", &ApiInstalledPresentation::sub_categories).defaulted(),
             field("stats", &ApiInstalledPresentation::stats));
};

// Namespace and publisher stand beside the skill and not inside it as in ApiSkill, so describing
// one skill fully takes both levels.
struct ApiSkillDetailResponse {
  ApiInstalledPresentation skill;
  std::optional<ApiLatestVersion> latest_version;
  std::optional<ApiNamespace> namespace_;
  std::optional<ApiPublisher> publisher;

  static constexpr auto json =
      record("ApiSkillDetailResponse", field("skill", &ApiSkillDetailResponse::skill),
             field("latestVersion", &ApiSkillDetailResponse::latest_version),
             field("namespace", &ApiSkillDetailResponse::namespace_),
             field("publisher", &ApiSkillDetailResponse::publisher));
};

// check_file_list fails the whole list if one entry breaks a rule: the path must pass
// is_safe_package_path, the digest must be 64 lower-case hexadecimal digits, and the size must not
// exceed kMaxFileSize.
struct ApiRemoteFile {
  std::string path;
  // Goes into content_hash as text and not as decoded bytes, in lines of the form "path:sha256",
  // so even its letter case affects the result.
  std::string sha256;
  std::uint64_t size = 0;

  static constexpr auto json =
      record("ApiRemoteFile", field("path", &ApiRemoteFile::path),
             field("sha256", &ApiRemoteFile::sha256), field("size", &ApiRemoteFile::size));
};

struct ApiFilesResponse {
  // check_file_list requires this to equal files.size(): a count of 3 with two files listed is
  // refused.
  std::uint64_t count = 0;
  std::vector<ApiRemoteFile> files;

  static constexpr auto json = record("ApiFilesResponse", field("count", &ApiFilesResponse::count),
                                      field("files", &ApiFilesResponse::files));
};

struct ApiSignatureResponse {
  // Must equal both the hash computed from the file list and the one inside the payload, or
  // verify_signature fails.
  std::string content_hash;
  // Selects the entry of ApiPlatformKeys with the same key_id; without a match the verification
  // fails.
  std::string key_id;
  /// The signed text, whose bytes are verified exactly as they came.
  std::string payload;
  // Base64 text. verify_signature decodes it last, after the payload and the key have passed their
  // own checks.
  std::optional<std::string> signature;
  // Named so because `signed` is a C++ keyword. verify_signature tests it first and goes no
  // further when it is false.
  bool is_signed = false;

  static constexpr auto json =
      record("ApiSignatureResponse", field("content_hash", &ApiSignatureResponse::content_hash),
             field("key_id", &ApiSignatureResponse::key_id),
             field("payload", &ApiSignatureResponse::payload),
             field("signature", &ApiSignatureResponse::signature),
             field("signed", &ApiSignatureResponse::is_signed));
};

struct ApiPlatformKey {
  std::string key_id;
  // Compared exactly, letter case included: verify_signature accepts only "Ed25519", together with
  // the status "active" and the expected issuer.
  std::string algorithm;
  // Must decode to crypto_sign_PUBLICKEYBYTES bytes, which is 32, that form a point of the curve.
  std::string public_key_raw_b64;
  std::string status;
  std::string issuer;

  static constexpr auto json =
      record("ApiPlatformKey", field("key_id", &ApiPlatformKey::key_id),
             field("algorithm", &ApiPlatformKey::algorithm),
             field("public_key_raw_b64", &ApiPlatformKey::public_key_raw_b64),
             field("status", &ApiPlatformKey::status), field("issuer", &ApiPlatformKey::issuer));
};

struct ApiPlatformKeys {
  std::vector<ApiPlatformKey> keys;

  static constexpr auto json = record("ApiPlatformKeys", field("keys", &ApiPlatformKeys::keys));
};

/// The statement that the signature covers.
struct SignedSkillPayload {
  std::string content_hash;
  // Compared with the number of files listed, in addition to the content hash.
  json::Usize file_count = 0;
  std::string issuer;
  // Slug and version tie the statement to one package. Without comparing them, a statement signed
  // for one version would also pass for another version with the same files.
  std::string skill_slug;
  std::string skill_version;

  static constexpr auto json =
      record("SignedSkillPayload", field("content_hash", &SignedSkillPayload::content_hash),
             field("file_count", &SignedSkillPayload::file_count),
             field("issuer", &SignedSkillPayload::issuer),
             field("skill_slug", &SignedSkillPayload::skill_slug),
             field("skill_version", &SignedSkillPayload::skill_version));
};

}  // namespace pelmora::skills
