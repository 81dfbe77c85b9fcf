#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "features/codex/config/config_lock.h"
#include "features/codex/config/home.h"
#include "features/codex/toml/document.h"

namespace pelmora::codex {

using DocumentEdit = std::function<Result<>(toml::Document&)>;

/// How one edit of config.toml is to be made.
struct CodexConfigEdit {
  /// Written into the lock.
  std::string source;
  bool create_home = false;
  /// Otherwise a missing file is an empty one.
  bool missing_file_is_done = false;
  bool skip_when_unreadable = false;
  bool skip_when_busy = false;
  bool backup = true;
  /// Removes what the edit is allowed to remove. Every other table and top-level key has to
  /// survive it. Without a normaliser, all of them have to.
  DocumentEdit normaliser = {};
  Duration lock_patience = ConfigLock::kPatience;
};

/// A normaliser for an edit that may remove these top-level keys.
DocumentEdit without_keys(std::vector<std::string> keys);

struct CodexConfigEditError {
  enum class Kind {
    HomeUnavailable,
    LockBusy,
    ReadFailed,
    ParseFailed,
    EditFailed,
    CheckFailed,
    BackupFailed,
    WriteFailed
  };

  Kind kind;
  /// The cause alone.
  std::string message;

  /// The step that failed and its cause, for callers without texts of their own.
  Error explain() const;
};

template <class T = void>
using EditResult = Result<T, CodexConfigEditError>;

/// `result` with its error explained.
template <class T>
Result<T> explained(EditResult<T> result) {
  if (!result) return std::unexpected(result.error().explain());
  if constexpr (!std::is_void_v<T>)
    return std::move(*result);
  else
    return {};
}

enum class EditOutcome { Written, NothingToDo, Skipped };

/// An edit in progress, for one that involves other files too: `prepare`, write those, `commit`.
/// Holds the lock until it is destroyed.
class ConfigTransaction {
 public:
  const Path& home() const { return home_; }
  bool file_exists() const { return file_exists_; }
  toml::Document& document() { return edited_; }
  bool is_changed() const { return edited_.text() != original_.text(); }

  /// Runs the preservation check and makes the backup.
  EditResult<> prepare();
  /// Replaces the file, after `prepare`. An unchanged file is neither backed up nor written.
  EditResult<> commit();
  /// Puts the file back as it was before `commit`.
  Result<> roll_back();

 private:
  friend class CodexConfig;
  ConfigTransaction(CodexConfigEdit edit, Path home, ConfigLock lock, const Clock& clock)
      : edit_(std::move(edit)), home_(std::move(home)), lock_(std::move(lock)), clock_(clock) {}

  CodexConfigEdit edit_;
  Path home_;
  ConfigLock lock_;
  const Clock& clock_;
  bool file_exists_ = false;
  toml::Document original_;
  toml::Document edited_;
};

/// Codex's config.toml, and the one way to change it. Keeps nothing between calls. Thread-safe.
class CodexConfig {
 public:
  CodexConfig(platform::Environment environment, const Clock& clock)
      : environment_(std::move(environment)), clock_(clock) {}

  const platform::Environment& environment() const { return environment_; }
  const Clock& clock() const { return clock_; }
  Result<Path> home() const { return resolve_codex_home(environment_); }

  /// The file as it is now; a missing one is empty. Needs no lock.
  EditResult<toml::Document> read() const;

  /// Locks, reads, applies `change`, checks that nothing else was lost, backs up and replaces.
  EditResult<EditOutcome> edit(const CodexConfigEdit& how, const DocumentEdit& change) const;

  /// Locks and reads. The skip flags of `how` and `missing_file_is_done` are for the caller to
  /// heed.
  EditResult<ConfigTransaction> begin(const CodexConfigEdit& how) const;

  /// Removes what writers of ours that were killed left in the Codex home: temporary files beside
  /// the files we write, and the lock's recovery turn. For the start of the application.
  void remove_leftovers() const;

 private:
  platform::Environment environment_;
  const Clock& clock_;
};

/// A text file of the Codex home: none when it is missing, a failure when it is not UTF-8 or not a
/// regular file (a link to one is followed). A pipe in its place is never opened, since that waits
/// for a writer, and the start of the desktop reads config.toml on its way to the tray.
Result<std::optional<std::string>> read_codex_file(const Path& path);

/// Replaces a file that may hold secrets, or removes it when there is no `content`.
Result<> write_codex_file(const Path& path, const std::optional<std::string>& content);

}  // namespace pelmora::codex
