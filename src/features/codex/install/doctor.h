#pragma once

// A summary of what the Codex CLI's own "doctor --json" sees of the network environment.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "features/codex/install/executables.h"

namespace pelmora::codex {

/// How long a diagnostic run of the Codex tool may take; then its whole process tree is ended.
inline constexpr std::chrono::milliseconds kDiagnosticTimeout{20'000};

struct CodexDoctorSummary {
  bool available = false;
  /// The kind of Codex runtime that made the report: "cli".
  std::optional<std::string> source;
  std::optional<std::string> codex_version;
  std::optional<std::string> schema_version;
  /// [name, value] of the network environment, by name.
  std::vector<std::vector<std::string>> details;

  static constexpr auto json =
      record("CodexDoctorSummary", field("available", &CodexDoctorSummary::available),
             field("source", &CodexDoctorSummary::source),
             field("codexVersion", &CodexDoctorSummary::codex_version),
             field("schemaVersion", &CodexDoctorSummary::schema_version),
             field("details", &CodexDoctorSummary::details));
};

/// The report's network environment; the unavailable summary when it has no text in it.
CodexDoctorSummary read_codex_doctor_report(std::string_view report, std::string_view source);

/// What `executable doctor --json` printed, when it ended well within `timeout` and printed at
/// most 1 MiB of UTF-8. A `stop` ends the doctor at once, as the time limit does.
std::optional<std::string> cli_doctor_command(
    const Path& executable, const platform::Environment& environment,
    std::chrono::milliseconds timeout = kDiagnosticTimeout, std::stop_token stop = {});

/// The summary of the CLI that `locator` finds; every failure gives the unavailable summary.
CodexDoctorSummary codex_doctor_summary(const CodexLocator& locator,
                                        std::chrono::milliseconds timeout = kDiagnosticTimeout,
                                        std::stop_token stop = {});

}  // namespace pelmora::codex
