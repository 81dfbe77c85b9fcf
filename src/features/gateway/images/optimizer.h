#pragma once

#include <stop_token>
#include <string>

namespace pelmora::gateway {

struct OptimizedImage {
  std::string bytes;
  std::string format;
};

/// Makes a large "png", "jpg" or "jpeg" file smaller without visibly changing it: a photograph
/// becomes a "jpeg", anything else a lossless "webp". Where that saves too little, loses too much,
/// fails or is stopped, the input comes back, with "jpg" renamed to "jpeg".
///
/// It can take seconds, so keep it off the event loops. Thread-safe.
OptimizedImage optimize_image(std::string bytes, std::string format, std::stop_token stop = {});

}  // namespace pelmora::gateway
