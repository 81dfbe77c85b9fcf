/*
 * Declares the data and entry points through which an agent's tool call reaches a team hub. The
 * record structs map JSON replies, with camelCase keys, onto C++ members: a directory reply holds
 * sources, a query reply holds one status with an optional answer and an optional failure.
 * TeamTools takes a tool name with JSON arguments and hands back text plus an error flag, while
 * its directory and submit steps pass failures on as Result. The free functions work on parsed
 * structs alone, so they need no relay.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/json/record.h"
#include "core/json/value.h"
#include "features/hub/hub_relay.h"

namespace pelmora::hub {

struct DirectoryWorkspace {
  std::string name;
  static constexpr auto json =
      record("DirectoryWorkspace", field("name", &DirectoryWorkspace::name));
};

// One entry of the hub's directory. Only id, name, version, syncedAt and online are not marked as
// defaulted. A defaulted member with an initialiser, such as consent or freshness_days, starts
// from that value, so changing an initialiser changes what a freshly built source says.
struct DirectorySource {
  std::string id;
  std::string name;
  std::string description;
  std::string entity_kind = "source";
  std::string slug;
  std::string cannot_answer;
  std::string authorization_scope = "interface";
  std::string consent = "notify_owner";
  std::vector<std::string> source_ids;
  std::string owner_label;
  std::string reviewer_label;
  std::uint32_t freshness_days = 30;
  std::vector<std::string> example_questions;
  std::string version;
  // Kept as text; nothing in this struct checks its format.
  std::string synced_at;
  bool online = false;

  static constexpr auto json = record(
      "DirectorySource", field("id", &DirectorySource::id), field("name", &DirectorySource::name),
      field("description", &DirectorySource::description).defaulted(),
      field("entityKind", &DirectorySource::entity_kind).defaulted(),
      field("slug", &DirectorySource::slug).defaulted(),
      field("cannotAnswer", &DirectorySource::cannot_answer).defaulted(),
      field("authorizationScope", &DirectorySource::authorization_scope).defaulted(),
      field("consent", &DirectorySource::consent).defaulted(),
      field("sourceIds", &DirectorySource::source_ids).defaulted(),
      field("ownerLabel", &DirectorySource::owner_label).defaulted(),
      field("reviewerLabel", &DirectorySource::reviewer_label).defaulted(),
      field("freshnessDays", &DirectorySource::freshness_days).defaulted(),
      field("exampleQuestions", &DirectorySource::example_questions).defaulted(),
      field("version", &DirectorySource::version), field("syncedAt", &DirectorySource::synced_at),
      field("online", &DirectorySource::online));
};

// The hub's own flag stands apart from the online flag of each source, so a reply can list
// sources, even online ones, while hub_online is false.
struct DirectoryResponse {
  DirectoryWorkspace workspace;
  bool hub_online = false;
  std::vector<DirectorySource> sources;

  static constexpr auto json =
      record("DirectoryResponse", field("workspace", &DirectoryResponse::workspace),
             field("hubOnline", &DirectoryResponse::hub_online),
             field("sources", &DirectoryResponse::sources));
};

struct QueryCitation {
  std::string path;
  std::string locator;
  std::string note;
  static constexpr auto json = record("QueryCitation", field("path", &QueryCitation::path),
                                      field("locator", &QueryCitation::locator),
                                      field("note", &QueryCitation::note).defaulted());
};

// Status and confidence are plain strings, so the type turns no value away; code that branches on
// them needs a path for text it does not know.
struct QueryAnswer {
  std::string status;
  std::string confidence;
  std::string answer;
  std::vector<QueryCitation> citations;
  static constexpr auto json =
      record("QueryAnswer", field("status", &QueryAnswer::status),
             field("confidence", &QueryAnswer::confidence), field("answer", &QueryAnswer::answer),
             field("citations", &QueryAnswer::citations));
};

struct QueryFailure {
  std::string message;
  static constexpr auto json = record("QueryFailure", field("message", &QueryFailure::message));
};

// There are two levels of status here: this struct's own, for the query, and the one inside
// answer. The answer and the failure are separate optionals, and the type rules out neither both
// nor none, so test each before use.
struct QueryStatus {
  std::string id;
  std::string status;
  std::string source_name;
  std::string source_version;
  std::string created_at;
  std::uint64_t duration_ms = 0;
  // A double, so it can hold a fraction of its unit, unlike the whole milliseconds above.
  double cost_fen = 0;
  std::string knowledge_status = "unreviewed";
  // Optional but not marked as defaulted, unlike the knowledge fields on either side of it.
  std::optional<std::string> knowledge_reason;
  std::uint32_t knowledge_revision = 0;
  std::optional<QueryAnswer> answer;
  std::optional<QueryFailure> failure;

  static constexpr auto json = record(
      "QueryStatus", field("id", &QueryStatus::id), field("status", &QueryStatus::status),
      field("sourceName", &QueryStatus::source_name),
      field("sourceVersion", &QueryStatus::source_version),
      field("createdAt", &QueryStatus::created_at), field("durationMs", &QueryStatus::duration_ms),
      field("costFen", &QueryStatus::cost_fen),
      field("knowledgeStatus", &QueryStatus::knowledge_status).defaulted(),
      field("knowledgeReason", &QueryStatus::knowledge_reason),
      field("knowledgeRevision", &QueryStatus::knowledge_revision).defaulted(),
      field("answer", &QueryStatus::answer), field("failure", &QueryStatus::failure));
};

/// The answer of "hub/query/<id>".
struct StatusResponse {
  QueryStatus query;
  static constexpr auto json = record("StatusResponse", field("query", &StatusResponse::query));
};

// Takes only the id out of the reply; that id is what "hub/query/<id>" needs later.
struct SubmitQuery {
  std::string id;
  static constexpr auto json = record("SubmitQuery", field("id", &SubmitQuery::id));
};

/// The answer of a question sent to "hub/query".
struct SubmitResponse {
  SubmitQuery query;
  static constexpr auto json = record("SubmitResponse", field("query", &SubmitResponse::query));
};

/// What a tool gives the agent: its text, and whether it is a failure.
struct ToolOutcome {
  std::string text;
  bool is_error = false;
};

/// The three tools as "tools/list" offers them.
json::Value hub_tool_definitions();

/// The team hub's side of the tools: the relay, and how long to sleep between polls.
class TeamTools {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // The relay is held by reference and must outlive this object. Sleeping goes through the given
  // function, so a caller can pass one that returns at once instead of really waiting.
  TeamTools(HubRelay& relay, Sleep sleep);

  /// Runs the tool called `name` with the call's "arguments".
  ToolOutcome call(std::string_view name, const json::Value& arguments);

  Result<DirectoryResponse> fetch_directory();
  ToolOutcome list_teammates();
  ToolOutcome ask_teammate(const json::Value& arguments);
  ToolOutcome get_teammate_query(const json::Value& arguments);
  // Takes the id and the wait as plain values, so it can be used without a JSON arguments object.
  // The wait is in seconds but Sleep takes milliseconds: a wait of 5 is 5000 there.
  ToolOutcome wait_for_query(const std::string& query_id, std::uint64_t wait_seconds);

 private:
  // Wants a whole DirectorySource, which is what resolve_teammate yields, so a teammate's name has
  // to be resolved before a question can be sent.
  Result<std::string> submit(const DirectorySource& source, std::string_view question);

  HubRelay& relay_;
  Sleep sleep_;
};

std::string render_teammate_directory(const DirectoryResponse& directory);
// The source comes back by value, not as a pointer into `sources`, so it stays valid after the
// directory is gone.
Result<DirectorySource> resolve_teammate(const std::vector<DirectorySource>& sources,
                                         std::string_view who);
// Takes the whole status and not just the answer, so a query that has no answer can be rendered
// too.
std::string render_query_answer(const QueryStatus& status);
std::string quote_lines_markdown(std::string_view text);

}  // namespace pelmora::hub
