/*
 * Walks a value already in memory and hands it out as tokens. `next_` is the value to read now,
 * and `open_` the stack of containers entered. `next` pushes a container; `next_element` and
 * `next_key` move its cursor on before the child is read, so a child can be skipped without losing
 * the place, and pop it at the end.
 */
#include "core/json/value_reader.h"

namespace pelmora::json {

ReadResult<Token> ValueReader::next() {
  if (next_->as_array()) {
    open_.push_back({.container = next_});
    return Token{Token::Kind::Array};
  }
  if (const Object* members = next_->as_object()) {
    open_.push_back({.container = next_, .member = members->begin()});
    return Token{Token::Kind::Object};
  }
  return Token{Token::Kind::Scalar, *next_};
}

ReadResult<bool> ValueReader::next_element() {
  Open& array = open_.back();
  const auto elements = array.container->elements();
  if (array.element == elements.size()) {
    open_.pop_back();
    return false;
  }
  next_ = &elements[array.element++];
  return true;
}

ReadResult<> ValueReader::close_array() {
  // Taken first, since `next_element` pops the array when nothing is left. With two of three
  // elements read, it returns true and the error gets length 3.
  const std::size_t length = open_.back().container->elements().size();
  if (TRY(next_element())) return invalid_length(length, "fewer elements in array");
  return {};
}

ReadResult<std::optional<std::string>> ValueReader::next_key() {
  Open& object = open_.back();
  if (object.member == object.container->as_object()->end()) {
    open_.pop_back();
    return std::nullopt;
  }
  const auto& [key, value] = *object.member++;
  next_ = &value;
  return key;
}

std::unexpected<ReadError> ValueReader::refuse(std::string message) const {
  return std::unexpected(ReadError{ReadError::Kind::Data, std::move(message)});
}

}  // namespace pelmora::json
