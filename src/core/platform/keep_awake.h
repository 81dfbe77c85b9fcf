#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/base/result.h"
#include "core/platform/environment.h"

namespace pelmora::platform {

/// Keeps the computer from going to sleep by itself. A request ends with this object, and with
/// the process however that ends. Thread-safe.
class KeepAwake {
 public:
  struct Request {
    bool system = false;
    bool display = false;

    bool operator==(const Request&) const = default;
  };

  /// `application` is the name under which the system lists the request.
  KeepAwake(Environment environment, std::string application)
      : environment_(std::move(environment)), application_(std::move(application)) {}

  /// Replaces the request in force; asking for nothing withdraws it, which cannot fail. After a
  /// failure the earlier request still holds.
  Result<> set(Request request);

 private:
  /// One request, in force for as long as it lives.
  struct Hold {
    virtual ~Hold() = default;
  };

  Result<std::unique_ptr<Hold>> start_hold(Request request) const;

  const Environment environment_;
  const std::string application_;
  std::mutex mutex_;
  Request request_;
  std::unique_ptr<Hold> hold_;
};

}  // namespace pelmora::platform
