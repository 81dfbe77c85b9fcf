#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc/invocation.h"

namespace pelmora::ipc {

/// The table of what the UI can call. It is filled at start-up, before the first call.
///
///   commands.sync("network_route_snapshot", store, &RouteStore::snapshot);
///   commands.async("choose", {"origin", "note"},
///                  [&](std::string_view origin, std::optional<std::string> note) { ... });
///
/// A handler is a function, a lambda, or an object and its method. The keys name its parameters in
/// order, and each is read as the parameter's type; an `std::optional` may be left out. A `Caller`
/// or an `std::stop_token`, which fires at shutdown, may stand among the parameters and has no key.
///
/// A handler returns nothing, anything that can be written as JSON, or a `Result` of either. A
/// failure rejects the call with its message or, if it is a record, with that record.
class Commands {
 public:
  enum class Kind {
    /// Runs after every earlier synchronous command has finished, so it should be brief.
    Sync,
    /// Begins after every earlier synchronous command has finished, then runs beside any others
    /// and may block for as long as it needs.
    Async,
  };

  struct Command {
    Kind kind;
    std::vector<std::string> keys;
    std::function<Answer(Invocation&)> run;
  };

  template <class... Handler>
  void sync(std::string_view name, Handler&&... handler) {
    add(name, {Kind::Sync, {}, bind<0>(handler...)});
  }
  template <std::size_t N, class... Handler>
  void sync(std::string_view name, const std::string_view (&keys)[N], Handler&&... handler) {
    add(name, {Kind::Sync, {keys, keys + N}, bind<N>(handler...)});
  }

  template <class... Handler>
  void async(std::string_view name, Handler&&... handler) {
    add(name, {Kind::Async, {}, bind<0>(handler...)});
  }
  template <std::size_t N, class... Handler>
  void async(std::string_view name, const std::string_view (&keys)[N], Handler&&... handler) {
    add(name, {Kind::Async, {keys, keys + N}, bind<N>(handler...)});
  }

  /// Names are compared exactly.
  const Command* find(std::string_view name) const;

 private:
  template <std::size_t Keys, class Function>
  static auto bind(Function function) {
    static_assert(detail::HandlerOf<Function>::kKeyCount == Keys, "one key for each parameter");
    return [function](Invocation& call) {
      return detail::HandlerOf<Function>::invoke(call, function);
    };
  }

  template <std::size_t Keys, class Object, class Method>
  static auto bind(Object& object, Method method) {
    static_assert(detail::HandlerOf<Method>::kKeyCount == Keys, "one key for each parameter");
    return [&object, method](Invocation& call) {
      return detail::HandlerOf<Method>::invoke(call, method, object);
    };
  }

  /// A name that is taken is a programming error, and throws.
  void add(std::string_view name, Command command);

  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace pelmora::ipc
