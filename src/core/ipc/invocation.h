#pragma once

// Turns a typed C++ function into a command: reads its arguments and writes its answer.

#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/json/json.h"

namespace pelmora::ipc {

/// Who made a call.
struct Caller {
  /// The calling window's label.
  std::string window;
};

/// What resolves or rejects a call, as compact JSON text.
struct Answer {
  bool ok;
  std::string json;

  static Answer failure(std::string_view message) { return {false, json::to_text(message)}; }
  bool operator==(const Answer&) const = default;
};

/// One call in progress, from which a handler's parameters are taken in order.
class Invocation {
 public:
  Invocation(std::string_view command, std::span<const std::string> keys, std::string_view payload,
             Caller caller, std::stop_token stop);

  /// `Caller` and `std::stop_token` are supplied; any other type is read from the next key.
  template <class T>
  Result<> take(T& parameter) {
    if constexpr (std::same_as<T, Caller>) {
      parameter = caller_;
    } else if constexpr (std::same_as<T, std::stop_token>) {
      parameter = stop_;
    } else {
      return take_argument(json::detail::Target(&parameter), json::kIsOptional<T>);
    }
    return {};
  }

 private:
  Result<> take_argument(json::detail::Target parameter, bool is_optional);
  Result<> read_argument(std::string_view key, json::detail::Target parameter, bool is_optional);

  std::string_view command_;
  std::span<const std::string> keys_;
  /// Not even parsed for a command without arguments. Text that is not JSON stands for a payload
  /// of raw bytes, which no argument can be read from.
  json::ReadResult<json::Value> payload_;
  Caller caller_;
  std::stop_token stop_;
};

namespace detail {

/// What holds a parameter's value during the call.
template <class T>
struct Holder : std::type_identity<T> {};
template <>
struct Holder<std::string_view> : std::type_identity<std::string> {};
template <class T>
struct Holder<std::span<const T>> : std::type_identity<std::vector<T>> {};
template <class T>
struct Holder<std::optional<T>> : std::type_identity<std::optional<typename Holder<T>::type>> {};

template <class T>
Answer answer_with(const T& value) {
  return {true, json::to_text(value)};
}

template <class T, class E>
Answer answer_with(const Result<T, E>& result) {
  if (!result) {
    if constexpr (json::Writable<E>) {
      return {false, json::to_text(result.error())};
    } else {
      return Answer::failure(result.error().message);
    }
  }
  if constexpr (std::is_void_v<T>) {
    return {true, "null"};
  } else {
    return answer_with(*result);
  }
}

template <class Return, class... Parameters>
struct Handler {
  template <class T>
  static constexpr bool kIsSupplied = std::same_as<T, Caller> || std::same_as<T, std::stop_token>;
  static constexpr std::size_t kKeyCount =
      (!kIsSupplied<std::remove_cvref_t<Parameters>> + ... + 0);

  /// `object` is given when `function` is a method.
  static Answer invoke(Invocation& invocation, const auto& function, auto&... object) {
    std::tuple<typename Holder<std::remove_cvref_t<Parameters>>::type...> holders{};
    return std::apply(
        [&](auto&... value) {
          Result<> taken;
          if (!((taken = invocation.take(value)) && ...)) return answer_with(taken);
          if constexpr (std::is_void_v<Return>) {
            std::invoke(function, object..., std::move(value)...);
            return answer_with(taken);
          } else {
            return answer_with(std::invoke(function, object..., std::move(value)...));
          }
        },
        holders);
  }
};

template <class Return, class... Parameters>
Handler<Return, Parameters...> handler_of(Return (*)(Parameters...));
template <class Return, class Class, class... Parameters>
Handler<Return, Parameters...> handler_of(Return (Class::*)(Parameters...));
template <class Return, class Class, class... Parameters>
Handler<Return, Parameters...> handler_of(Return (Class::*)(Parameters...) const);
template <class Lambda>
auto handler_of(const Lambda&) -> decltype(handler_of(&Lambda::operator()));

template <class Function>
using HandlerOf = decltype(handler_of(std::declval<Function>()));

}  // namespace detail
}  // namespace pelmora::ipc
