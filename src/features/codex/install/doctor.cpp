/*
 * Turns the JSON report of the Codex CLI's doctor into a small summary. The locator finds the CLI,
 * a bounded child process prints the report, and the reader picks out the versions and the text
 * entries of the network check. A failure at one of these steps ends in a default summary, whose
 * `available` is false, so callers have no error to handle.
 */
#include "features/codex/install/doctor.h"

#include "core/base/utf8.h"
#include "core/json/json.h"
#include "core/platform/process.h"

namespace pelmora::codex {
namespace {

constexpr std::size_t kMaxReport = 1024 * 1024;

// Versions may come as text or as a number: 0.1 becomes "0.1". Another kind, or a missing member,
// gives none and does not spoil the summary.
std::optional<std::string> version_text(const json::Value& value) {
  if (const auto text = value.as_string()) return std::string(*text);
  if (value.as_u64() || value.as_i64() || value.as_double()) return json::to_text(value);
  return std::nullopt;
}

}  // namespace

CodexDoctorSummary read_codex_doctor_report(std::string_view report, std::string_view source) {
  const auto parsed = json::parse(report);
  if (!parsed) return {};
  // A report that lacks one of these levels, or has a list in place of the details object, ends
  // here as null.
  const json::Object* details = (*parsed)["checks"]["network.env"]["details"].as_object();
  if (details == nullptr) return {};
  CodexDoctorSummary summary{.available = true,
                             .source = std::string(source),
                             .codex_version = version_text((*parsed)["codexVersion"]),
                             .schema_version = version_text((*parsed)["schemaVersion"])};
  // The object keeps its members in byte order of their names.
  for (const auto& [name, value] : *details) {
    // Entries that are not text are left out, so {"n": 3, "A": "first"} yields just the pair for
    // "A".
    if (const auto text = value.as_string()) summary.details.push_back({name, std::string(*text)});
  }
  // With no text entry left, the versions read above are dropped too: {"n": 1} counts as
  // unavailable.
  if (summary.details.empty()) return {};
  return summary;
}

std::optional<std::string> cli_doctor_command(const Path& executable,
                                              const platform::Environment& environment,
                                              std::chrono::milliseconds timeout,
                                              std::stop_token stop) {
  // A child that outlives the time limit is ended with all that it started.
  const auto ran = platform::run(
      {executable, {"doctor", "--json"}, environment},
      {.deadline = platform::Deadline::after(timeout, std::move(stop)), .max_output = kMaxReport});
  if (!ran || !ran->succeeded() || !is_valid_utf8(ran->output)) return std::nullopt;
  return ran->output;
}

CodexDoctorSummary codex_doctor_summary(const CodexLocator& locator,
                                        std::chrono::milliseconds timeout, std::stop_token stop) {
  const auto cli = locator.locate_cli();
  if (!cli) return {};
  const auto report = cli_doctor_command(*cli, locator.environment(), timeout, std::move(stop));
  if (!report) return {};
  return read_codex_doctor_report(*report, "cli");
}

}  // namespace pelmora::codex
