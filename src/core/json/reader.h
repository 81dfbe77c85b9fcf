#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/json/value.h"

namespace pelmora::json {

/// The start of a value: a whole scalar, or the opening of an array or an object.
struct Token {
  enum class Kind { Scalar, Array, Object };

  Kind kind;
  /// Null for the other kinds.
  Value scalar = {};
};

/// Hands a document to the codecs piece by piece. One implementation reads text and the other a
/// parsed value, so each codec is written once. After a failure the reader is spent.
class Reader {
 public:
  virtual ~Reader() = default;

  virtual ReadResult<Token> next() = 0;
  /// Takes the next value only if it is null.
  virtual ReadResult<bool> take_null() = 0;
  /// Passes over the next value, however deeply it nests.
  virtual ReadResult<> skip() = 0;

  /// In an array: whether an element follows. False closes the array.
  virtual ReadResult<bool> next_element() = 0;
  /// Closes an array that must have no further element.
  virtual ReadResult<> close_array() = 0;
  /// In an object: the key of the value that follows. None closes the object.
  virtual ReadResult<std::optional<std::string>> next_key() = 0;

  /// The digits of a non-negative integer as text, so that no machine width limits them. A text
  /// reader stops after the digits and leaves a fraction or an exponent to whatever reads next.
  virtual ReadResult<std::string> next_digits();

  /// A data error at the reader's place.
  virtual std::unexpected<ReadError> refuse(std::string message) const = 0;

  std::unexpected<ReadError> invalid_type(const Token& found, std::string_view expected) const;
  std::unexpected<ReadError> invalid_value(const Token& found, std::string_view expected) const;
  std::unexpected<ReadError> invalid_length(std::size_t found, std::string_view expected) const;
};

}  // namespace pelmora::json
