#pragma once

#include <string_view>

#include "core/json/reader.h"

namespace pelmora::json {

/// Reads strict JSON text in document order. Errors name their line and their column in bytes.
class TextReader final : public Reader {
 public:
  /// `text` must outlive the reader.
  explicit TextReader(std::string_view text) : text_(text) {}

  ReadResult<Token> next() override;
  ReadResult<bool> take_null() override;
  ReadResult<> skip() override;
  ReadResult<bool> next_element() override;
  ReadResult<> close_array() override;
  ReadResult<std::optional<std::string>> next_key() override;
  ReadResult<std::string> next_digits() override;
  std::unexpected<ReadError> refuse(std::string message) const override;

  /// After the top-level value: only white space may follow.
  ReadResult<> finish();

  /// How many bytes of the text have been read.
  std::size_t offset() const { return at_; }

 private:
  struct Brackets;

  ReadResult<Token> read_token();
  ReadResult<bool> next_item(const Brackets& brackets);
  ReadResult<> read_word(std::string_view word);
  ReadResult<Value> read_number();
  ReadResult<> read_digits();
  ReadResult<std::string> read_string();
  ReadResult<char32_t> read_escape();
  ReadResult<char32_t> read_hex_unit();

  bool at_end() const { return at_ == text_.size(); }
  bool take(char wanted);
  void skip_white_space();
  /// A syntax error at the character that is up next.
  std::unexpected<ReadError> malformed(std::string_view message) const;
  std::string position_after(std::size_t size) const;

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  /// The innermost array or object has had no item yet, so no comma is due.
  bool just_opened_ = false;
};

}  // namespace pelmora::json
