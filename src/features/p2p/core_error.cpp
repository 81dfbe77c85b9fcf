/*
 * Joins a message with its causes, outermost first: "a" caused by "b" gives "a: b".
 */
#include "features/p2p/core_error.h"

namespace pelmora::p2p {

std::string CoreError::full_text() const {
  std::string text = message;
  for (const CoreError* link = cause.get(); link != nullptr; link = link->cause.get()) {
    text.append(": ").append(link->message);
  }
  return text;
}

}  // namespace pelmora::p2p
