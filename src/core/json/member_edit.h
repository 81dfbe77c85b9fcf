#pragma once

#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/json/value.h"

namespace pelmora::json {

/// `text`, which must hold a JSON object, with its top-level members made equal to `members`, and
/// every other byte as it was: for a file that people and other programs write too. A member whose
/// value changed gets the new value's compact text in its place, one that is gone is cut out with
/// its comma, and one that is new goes at the end, laid out like the last. An object without
/// members is written afresh, pretty-printed. A value that `spellings` holds the text of under its
/// key, as `member_spellings` gives it, is written in that text rather than the compact one.
ReadResult<std::string> with_members(std::string_view text, const Object& members,
                                     const Object& spellings = {});

/// For each top-level member of `text`, which must hold a JSON object, its value as it is written
/// there (for a key given twice, the last), as a string.
ReadResult<Object> member_spellings(std::string_view text);

}  // namespace pelmora::json
