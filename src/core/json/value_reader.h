#pragma once

#include <vector>

#include "core/json/reader.h"

namespace pelmora::json {

/// Reads a parsed value: members come in byte order of their keys, and errors have no position.
class ValueReader final : public Reader {
 public:
  /// `value` must outlive the reader.
  explicit ValueReader(const Value& value) : next_(&value) {}

  ReadResult<Token> next() override;
  ReadResult<bool> take_null() override { return next_->is_null(); }
  ReadResult<> skip() override { return {}; }
  ReadResult<bool> next_element() override;
  ReadResult<> close_array() override;
  ReadResult<std::optional<std::string>> next_key() override;
  std::unexpected<ReadError> refuse(std::string message) const override;

 private:
  struct Open {
    const Value* container;
    std::size_t element = 0;
    Object::const_iterator member = {};
  };

  const Value* next_;
  std::vector<Open> open_;
};

}  // namespace pelmora::json
