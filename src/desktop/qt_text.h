#pragma once

#include <QString>
#include <string_view>

namespace pelmora::desktop {

/// From UTF-8. `QString::toStdString` is the way back.
inline QString to_qt(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace pelmora::desktop
