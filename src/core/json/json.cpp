/*
 * Puts a free value on a stream as compact JSON text.
 */
#include "core/json/json.h"

#include <ostream>

namespace pelmora::json {

std::ostream& operator<<(std::ostream& out, const Value& value) {
  return out << to_text(value);
}

}  // namespace pelmora::json
