#include "features/codex/editors/zip_writer.h"

#include <cstdint>

#include <zlib.h>

namespace pelmora::codex {
namespace {

// MS-DOS time 00:00:00 and date 1980-01-01.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// Names are UTF-8.
constexpr std::uint16_t kUtf8Flag = 1 << 11;

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The fields that a local header and a central record share, from "version needed" to the
// name's length.
void put_common(std::string& out, const ZipEntry& entry, std::uint32_t crc) {
  put16(out, 10);  // version needed: 1.0, stored
  put16(out, kUtf8Flag);
  put16(out, 0);  // stored
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, crc);
  put32(out, static_cast<std::uint32_t>(entry.content.size()));
  put32(out, static_cast<std::uint32_t>(entry.content.size()));
  put16(out, static_cast<std::uint16_t>(entry.name.size()));
  put16(out, 0);  // extra field
}

}  // namespace

std::string stored_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string directory;
  for (const ZipEntry& entry : entries) {
    const std::uint32_t crc = crc_of(entry.content);
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put_common(out, entry, crc);
    out += entry.name;
    out += entry.content;

    put32(directory, 0x02014b50);
    put16(directory, 10);  // made by: MS-DOS, 1.0
    put_common(directory, entry, crc);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += entry.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

}  // namespace pelmora::codex
