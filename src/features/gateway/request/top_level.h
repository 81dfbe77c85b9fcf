#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

// The members at the top of a body's object, found in one pass over its bytes without indexing
// what lies below them. The body scanner needs a few of them; simdjson, which would index every
// string and bracket of an 85 KB conversation to find them, then reads only those.

namespace pelmora::gateway {

/// Where a member lies: from its key's opening quote to the end of its value.
struct MemberSpan {
  std::size_t begin = 0;
  std::size_t end = 0;

  bool operator==(const MemberSpan&) const = default;
};

/// How a block's bytes are compared: one at a time, or 32 at a time where the processor has AVX2.
/// Both give the same answers.
enum class ByteCompares { Portable, Avx2 };

/// The fastest that this processor runs.
ByteCompares best_byte_compares();
/// Whether this processor runs `compares`.
bool runs(ByteCompares compares);

/// Finds the members of `body`'s object whose key is written as one of `keys`, or with a
/// backslash (an escape that may spell one), and puts them in `members`, in their order. True
/// only where the body is an object whose top level simdjson reads without a doubt: valid UTF-8,
/// no control character in a string, nothing but white space around the object, and each member
/// a string key, a colon and a value that is a string, a number or word, or an array or object
/// whose brackets close. Within a nested value only the strings and brackets count, as they do
/// for simdjson when it passes over a value. False for anything else, which only simdjson's own
/// reading of the whole body can judge; `members` is then not to be used.
bool find_top_level_members(std::string_view body, std::span<const std::string_view> keys,
                            ByteCompares compares, std::vector<MemberSpan>& members);

}  // namespace pelmora::gateway
