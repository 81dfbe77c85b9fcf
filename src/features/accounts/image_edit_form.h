#pragma once

#include "core/base/result.h"
#include "core/json/value.h"
#include "features/gateway/multipart/multipart_form.h"

namespace pelmora::accounts {

/// An image edit's upload form as the JSON body that the backend takes: files become data URLs,
/// counts and flags become numbers and booleans, and the images join one list.
Result<json::Value> image_edit_body(const gateway::MultipartForm& form);

}  // namespace pelmora::accounts
