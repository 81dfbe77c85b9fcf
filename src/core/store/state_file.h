#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/json.h"
#include "core/store/files.h"

namespace pelmora {

/// Why a state file that exists gave no value. Callers answer each kind with their own sentence.
struct LoadError {
  enum class Kind { Unreadable, Unparsable };

  Kind kind;
  /// The system's or the parser's text.
  std::string message;
};

/// What saving does about a file that cannot be parsed. Neither choice loses its content.
enum class IfDamaged {
  /// Fails, until the user repairs or removes the file.
  Refuse,
  /// Renames the file to "<name>.damaged-<time>" and starts afresh.
  SetAside,
  /// The same, also for a file that cannot be read at all: for a setting that a damaged file would
  /// otherwise hold fast until the user found and removed it.
  SetAsideEvenUnreadable,
};

struct StateFileOptions {
  Access access = Access::Default;
  json::Style style = json::Style::Compact;
  IfDamaged if_damaged = IfDamaged::Refuse;
};

/// A file of ours that holds one JSON record. It keeps nothing in memory; its owner makes sure that
/// a load and the save that follows from it are not interleaved with others.
class StateFile {
 public:
  explicit StateFile(Path path, StateFileOptions options = {})
      : path_(std::move(path)), options_(options) {}

  const Path& path() const { return path_; }

  /// Nothing when the file is missing.
  template <class T>
  Result<std::optional<T>, LoadError> load() const {
    const auto text = TRY(read());
    if (!text) return std::nullopt;
    auto state = json::parse<T>(*text);
    if (state) return std::optional<T>(std::move(*state));
    return std::unexpected(LoadError{LoadError::Kind::Unparsable, state.error().message});
  }

  /// A default `T` when the file is missing.
  template <class T>
  Result<T, LoadError> load_or_default() const {
    auto state = TRY(load<T>());
    return state ? std::move(*state) : T{};
  }

  /// Replaces the file atomically, creating its folder if need be. A file that cannot be read, or
  /// parsed as a `T`, is never overwritten: it is refused or set aside as the options say.
  template <class T>
  Result<> save(const T& state) const {
    if (const auto present = load<T>(); !present) TRY(make_way(present.error()));
    return write(json::to_text(state, options_.style));
  }

  /// A file that is missing already is no failure.
  Result<> remove() const { return remove_file(path_); }

 private:
  Result<std::optional<std::string>, LoadError> read() const;
  Result<> make_way(const LoadError& obstacle) const;
  Result<> write(std::string_view text) const;

  Path path_;
  StateFileOptions options_;
};

}  // namespace pelmora
