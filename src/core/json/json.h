#pragma once

// Reading and writing whole documents. Include record.h alone to declare a record.

#include <iosfwd>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/json/text_reader.h"
#include "core/json/value_reader.h"

namespace pelmora::json {

/// Reads text, such as a file or a reply. A record refuses a key that is given twice.
template <class T = Value>
ReadResult<T> parse(std::string_view text) {
  TextReader reader(text);
  T out{};
  TRY(Codec<T>::read(reader, out));
  TRY(reader.finish());
  return out;
}

/// Reads a parsed value, such as a command argument or a setting.
template <class T>
ReadResult<T> from_value(const Value& value) {
  ValueReader reader(value);
  T out{};
  TRY(Codec<T>::read(reader, out));
  return out;
}

template <Writable T>
std::string to_text(const T& object, Style style = Style::Compact) {
  Writer writer(style);
  Codec<T>::write(writer, object);
  return std::move(writer).text();
}

/// As a free value, which no longer knows the declared order of a record's keys.
template <Writable T>
Value to_value(const T& object) {
  return parse(to_text(object)).value();
}

std::ostream& operator<<(std::ostream& out, const Value& value);

}  // namespace pelmora::json
