#pragma once

// The models that the installed Codex really offers for a home, asked of its own app-server.

#include <chrono>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/value.h"
#include "core/platform/environment.h"
#include "features/codex/install/doctor.h"

namespace pelmora::codex {

/// Starts `executable app-server` for `home`, asks "initialize" and "model/list", and returns the
/// first page of models. The child and all that it started are gone when this returns; after
/// `timeout` they are ended.
Result<json::Array> codex_catalog_query_app_server(
    const Path& executable, const Path& home, const platform::Environment& environment,
    std::chrono::milliseconds timeout = kDiagnosticTimeout);

/// Fails unless every one of `expected` is among the names of the models offered.
Result<> codex_catalog_verify_with_app_server(
    const Path& executable, const Path& home, const platform::Environment& environment,
    const std::vector<std::string>& expected,
    std::chrono::milliseconds timeout = kDiagnosticTimeout);

/// A model's `model`, else its `slug`, where that is a text; repeats stay.
std::vector<std::string> codex_catalog_entry_models(const json::Array& models);

}  // namespace pelmora::codex
