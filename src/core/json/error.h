#pragma once

#include <string>

#include "core/base/result.h"

namespace pelmora::json {

/// Why a read failed.
struct ReadError {
  enum class Kind {
    /// The text is not JSON.
    Syntax,
    /// It is JSON, but not of the shape that was asked for.
    Data,
  };

  Kind kind;
  /// When reading text, it ends in " at line L column C".
  std::string message;
  /// The place in the document, as in "routes[2].baseUrl". Empty at the top.
  std::string path = {};

  /// Lets `TRY` pass it on from a function that returns a plain `Result`.
  operator Error() const { return {message}; }
};

template <class T = void>
using ReadResult = Result<T, ReadError>;

}  // namespace pelmora::json
