#pragma once

#include <string>

#include "core/product/product.h"

namespace pelmora::desktop {

/// Whether the page may make HTTP requests to this machine. Only the development server needs to.
enum class PlainLoopback { Refused, Allowed };

/// The content security policy of the application's pages.
///
/// It has no "frame-ancestors", which a policy inside a page cannot carry. No page can frame ours
/// all the same: the windows load no foreign page, and no frame at all.
std::string content_policy(const Product& product, PlainLoopback plain_loopback);

}  // namespace pelmora::desktop
