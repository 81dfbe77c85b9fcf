#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace pelmora::accounts {

/// One holder at a time for each key, such as an account's refresh or a sign-in's poll. Unlike a
/// mutex, a turn may be handed to another thread, and waiting for one can be stopped; no mutex is
/// held while its holder works. Thread-safe; it must outlive its turns.
class Turns {
 public:
  /// Gives the key back when destroyed.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), key_(other.key_) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (owner_) owner_->give_back(key_);
    }

   private:
    friend class Turns;
    Turn(Turns& owner, std::string key) : owner_(&owner), key_(std::move(key)) {}
    Turns* owner_;
    std::string key_;
  };

  /// Waits for the key. None when `stop` ended the wait.
  std::optional<Turn> take(std::string_view key, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!given_back_.wait(lock, stop, [&] { return !held_.contains(key); })) return std::nullopt;
    held_.emplace(key);
    return Turn(*this, std::string(key));
  }

  /// None when the key is held.
  std::optional<Turn> try_take(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (held_.contains(key)) return std::nullopt;
    held_.emplace(key);
    return Turn(*this, std::string(key));
  }

 private:
  void give_back(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(key);
    }
    given_back_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable_any given_back_;
  std::set<std::string, std::less<>> held_;
};

}  // namespace pelmora::accounts
