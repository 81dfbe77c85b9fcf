/*
 * Cuts a JSON model catalog out of an executable's bytes and checks its shape. The file is read in
 * chunks until an opening marker turns up; from there a brace counter copies bytes until the
 * outermost brace closes, and only then can the text be parsed. One public function returns the
 * raw text and another the checked document, both through the same capture. The cache at the end
 * keeps one parsed catalog with the stamp of the file it came from.
 */
#include "features/codex/catalog/official_catalog.h"

#include <algorithm>
#include <array>

#include "core/json/json.h"
#include "core/platform/files.h"

namespace pelmora::codex {
namespace {

constexpr std::size_t kReadSize = 1024 * 1024;
constexpr std::string_view kMarkerLf = "{\n  \"models\": [";
constexpr std::string_view kMarkerCrLf = "{\r\n  \"models\": [";

/// Follows the braces of a JSON document outside its strings.
class Capture {
 public:
  Capture() { bytes_.reserve(256 * 1024); }

  /// Takes bytes until the document is whole; false when it grew too large.
  Result<bool> take(std::string_view data, std::size_t& used) {
    // False means that the data ran out with the document still open. Depth, string and escape
    // state live in the members, so a string or even an escape may continue in the next call.
    for (used = 0; used < data.size();) {
      const char c = data[used++];
      bytes_ += c;
      if (bytes_.size() > kMaxCatalogSize) return fail("模型目录超出体积上限，已放弃提取");
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        in_string_ = !in_string_;
      } else if (!in_string_ && c == '{') {
        // Only braces are counted, not brackets: a document with one model goes 1, 2, 1, 0 and
        // ends at the last brace.
        ++depth_;
      } else if (!in_string_ && c == '}' && --depth_ == 0) {
        return true;
      }
    }
    return false;
  }

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
};

Result<std::string> capture_document(const Path& executable) {
  auto file = TRY(prefixed("无法读取 codex：", platform::File::open(executable)));
  std::string window;
  std::string chunk(kReadSize, '\0');
  std::optional<Capture> capture;
  for (;;) {
    const std::size_t got = TRY(prefixed("读取 codex 失败：", file.read(chunk)));
    if (got == 0) return fail("未能在 codex 中找到内置模型目录");
    window.append(chunk, 0, got);
    if (!capture) {
      const auto lf = window.find(kMarkerLf);
      const auto crlf = window.find(kMarkerCrLf);
      // npos is the largest value, so the minimum is the earlier marker, or the only one found.
      const auto start = std::min(lf, crlf);
      // Keeping 15 bytes, the length of the LF marker, is enough for the CR LF one too: it has 16,
      // so at most 15 of them can end a read.
      if (start == std::string::npos) {
        // A marker may be split between two reads.
        window.erase(0, window.size() - std::min(window.size(), kMarkerLf.size()));
        continue;
      }
      window.erase(0, start);
      capture.emplace();
    }
    std::size_t used = 0;
    if (TRY(capture->take(window, used))) return capture->bytes();
    window.clear();
  }
}

Result<json::Value> checked_catalog(std::string_view document) {
  auto parsed = json::parse(document);
  if (!parsed) return fail("提取到的模型目录不是合法 JSON：" + parsed.error().message);
  const json::Array* models = (*parsed)["models"].as_array();
  if (models == nullptr) return fail("提取到的模型目录缺少 models 数组");
  if (models->empty()) return fail("提取到的模型目录为空");
  if (!std::ranges::all_of(*models, [](const json::Value& entry) {
        return entry["slug"].as_string().has_value();
      })) {
    return fail("提取到的模型目录里有条目缺少 slug");
  }
  return std::move(*parsed);
}

}  // namespace

Result<std::string> codex_catalog_capture_text(const Path& executable) {
  return capture_document(executable);
}

Result<json::Value> codex_catalog_extract_from_file(const Path& executable) {
  const std::string document = TRY(capture_document(executable));
  return checked_catalog(document);
}

Result<std::vector<std::string>> codex_catalog_check_official_models(const json::Value& catalog) {
  const json::Array* models = catalog["models"].as_array();
  if (models == nullptr) return fail("官方模型目录结构异常");
  std::vector<std::string> visible;
  for (const json::Value& entry : *models) {
    const bool shown =
        entry["visibility"].as_string() == "list" || entry["is_default"].as_bool() == true;
    const auto slug = entry["slug"].as_string();
    if (shown && slug && std::ranges::find(visible, *slug) == visible.end()) {
      visible.emplace_back(*slug);
    }
  }
  if (visible.empty()) return fail("官方模型目录没有可见模型");
  return visible;
}

Result<json::Value> OfficialCatalogCache::extract(const Path& executable) {
  // The stamp is taken before the read. Should the file change in between, the entry carries the
  // old stamp and the next call reads again.
  const FileStamp stamp = stamp_of(executable);
  {
    const std::scoped_lock lock(mutex_);
    if (entry_ && entry_->stamp == stamp) return entry_->catalog;
  }
  json::Value catalog = TRY(codex_catalog_extract_from_file(executable));
  const std::scoped_lock lock(mutex_);
  entry_ = Entry{stamp, catalog};
  return catalog;
}

}  // namespace pelmora::codex
