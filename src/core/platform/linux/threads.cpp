/*
 * Names the calling thread, cut to 15 bytes because Linux refuses a longer name outright.
 */
#include "core/platform/threads.h"

#include <string>

#include <pthread.h>

namespace pelmora::platform {

void name_this_thread(std::string_view name) {
  constexpr std::size_t kLongestName = 15;
  ::pthread_setname_np(::pthread_self(), std::string(name.substr(0, kLongestName)).c_str());
}

}  // namespace pelmora::platform
