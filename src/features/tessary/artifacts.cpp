/*
 * Stores generated images as files with a database row each, lists those rows, and finds the file
 * that may be sent to a peer. Registration decodes and recognises the bytes, moves a finished file
 * into place and inserts its row last, taking the file away again if the insert fails. Sending
 * goes the other way: it starts from the row and compares the file on disk with it before giving
 * out a path.
 */
#include "features/tessary/artifacts.h"

#include <filesystem>

#include "core/base/encoding.h"
#include "core/base/utf8.h"
#include "core/crypto/digest.h"
#include "core/platform/files.h"
#include "core/store/files.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {
namespace {

constexpr std::size_t kLargestFile = 67'108'864;
// Padded Base64 of 67'108'864 bytes takes 4 * 22'369'622 = 89'478'488 characters, slightly less
// than this bound. Text within it can therefore still decode to too many bytes, and the decoded
// size needs its own check.
constexpr std::size_t kLargestText = 89'478'501;

// The column order must match ArtifactRow, because rows are unpacked by position. The trailing
// blank lets a WHERE clause be appended directly.
constexpr std::string_view kArtifactColumns =
    "SELECT artifact_id, thread_id, operation_id, kind, display_name, mime, size, digest FROM "
    "tessary_artifacts ";

struct ImageType {
  std::string_view mime;
  std::string_view extension;
};

// Judges by the leading bytes alone; the rest of the image is not examined. The result supplies
// both the stored MIME type and the file's extension.
std::optional<ImageType> image_type(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return ImageType{"image/png", "png"};
  if (bytes.starts_with("\xff\xd8\xff")) return ImageType{"image/jpeg", "jpg"};
  // The length test has to come first, since substr(8, 4) throws on a view shorter than 8 bytes.
  // Bytes 4 to 7 may hold anything: "RIFF1234WEBP" is accepted.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return ImageType{"image/webp", "webp"};
  }
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
    return ImageType{"image/gif", "gif"};
  }
  return std::nullopt;
}

using ArtifactRow = std::tuple<std::string, std::string, std::string, std::string, std::string,
                               std::string, std::int64_t, std::string>;

// Takes the row by value so that its strings can be moved out. The initialisers follow the member
// order of TessaryArtifactRecord, where several neighbours are strings and a swap would still
// compile.
TessaryArtifactRecord artifact_from_row(ArtifactRow row) {
  auto& [id, thread, operation, kind, name, mime, size, digest] = row;
  return {std::move(id),
          std::move(thread),
          std::move(operation),
          std::move(kind),
          std::move(name),
          std::move(mime),
          size,
          std::move(digest)};
}

/// A left-over temporary file of the same name is emptied first.
Result<> write_whole(const Path& path, std::string_view bytes) {
  TRY(remove_file(path));
  auto file = TRY(platform::File::create(path));
  TRY(file.write(bytes));
  // The result of the flush is passed on, so a write error that only shows up here still stops the
  // file from being moved into place.
  return file.flush();
}

}  // namespace

std::string artifact_locator(const Path& file) {
  return utf8_lossy(to_utf8(file));
}

Result<TessaryArtifactRecord> register_generated_artifact(
    StoreDb& db, const RegisterGeneratedArtifactInput& input, const Path& artifacts,
    std::string_view artifact_id, std::int64_t now) {
  TRY(check_id("operationId", input.operation_id));
  // Measured before decoding, so that oversized text never gets a decoded copy in memory.
  if (input.base64.size() > kLargestText) return fail("生成文件超过 Tessary 允许的大小");
  const auto bytes = decode_base64(input.base64);
  if (!bytes) return fail("当前工具返回的生成图片格式无效");
  // Empty text decodes without error to no bytes, and is refused here and not as bad Base64.
  if (bytes->empty() || bytes->size() > kLargestFile) {
    return fail("生成文件为空或超过 Tessary 允许的大小");
  }
  const auto type = image_type(*bytes);
  if (!type) return fail("当前工具返回了不支持的生成图片格式");
  // The thread is taken from the operation's row, not from the caller, so the two ids stored with
  // the artifact agree. This is also the last check before the disk is touched: input refused up
  // to here leaves no file.
  const auto thread = TRY(db.query_one<std::string>(
      "生成文件对应的 operation 不存在：",
      "SELECT thread_id FROM tessary_operations WHERE operation_id=?1", input.operation_id));

  TRY(create_artifacts_folder(artifacts));
  // For the id "a1" and a PNG, the bytes go to ".a1.tmp" and then become "a1.png". Both names are
  // in one folder, so the move does not cross file systems.
  const Path temporary = artifacts / to_path("." + std::string(artifact_id) + ".tmp");
  const Path file =
      artifacts / to_path(std::string(artifact_id) + "." + std::string(type->extension));
  TRY(prefixed("写入生成文件失败：", write_whole(temporary, *bytes)));
  // Passing an error code keeps the removals below from throwing, and their outcome is ignored so
  // that the caller gets the failure that led to them.
  std::error_code error;
  if (auto moved = platform::replace_file(temporary, file); !moved) {
    std::filesystem::remove(temporary, error);
    return fail("提交生成文件失败：" + moved.error().message);
  }
  const std::string name = "生成图片." + std::string(type->extension);
  // Taken from the decoded bytes in memory, the same ones that were written.
  const std::string digest = "sha256:" + crypto::sha256_hex(*bytes);
  // A folder name that is not UTF-8 is written with replacements: a locator that is not text
  // could not be read back, and every later clean-up would fail on it.
  const std::string locator = artifact_locator(file);
  auto inserted = db.execute(
      "登记生成文件失败：",
      "INSERT INTO tessary_artifacts (artifact_id, thread_id, operation_id, kind, local_locator, "
      "display_name, mime, size, digest, created_at) VALUES (?1, ?2, ?3, 'generated_image', ?4, "
      "?5, ?6, ?7, ?8, ?9)",
      artifact_id, thread, input.operation_id, locator, name, type->mime, bytes->size(), digest,
      now);
  if (!inserted) {
    // Without its row the file would be an orphan in the folder, so it goes before the error is
    // returned.
    std::filesystem::remove(file, error);
    return std::unexpected(std::move(inserted.error()));
  }
  return TessaryArtifactRecord{std::string(artifact_id),
                               thread,
                               input.operation_id,
                               "generated_image",
                               name,
                               std::string(type->mime),
                               static_cast<std::int64_t>(bytes->size()),
                               digest};
}

Result<std::vector<TessaryArtifactRecord>> list_artifacts(
    StoreDb& db, std::string_view thread_id, const std::optional<std::string>& operation_id) {
  TRY(check_id("threadId", thread_id));
  // Leaving the operation out is allowed, but one that is given must be a valid id. A missing one
  // is bound as NULL, which switches the operation condition in the query off.
  if (operation_id) TRY(check_id("operationId", *operation_id));
  // Built once, on the first call. Artifacts of the same creation time are ordered by id, which
  // keeps the list and its cut at 128 rows stable.
  static const std::string sql =
      std::string(kArtifactColumns) +
      "WHERE thread_id=?1 AND (?2 IS NULL OR operation_id=?2) ORDER BY created_at, artifact_id "
      "LIMIT 128";
  auto rows = TRY((db.query<std::string, std::string, std::string, std::string, std::string,
                            std::string, std::int64_t, std::string>(
      QuerySteps{"准备读取 Tessary 产物失败：", "读取 Tessary 产物失败：",
                 "解码 Tessary 产物失败："},
      sql, thread_id, operation_id)));
  std::vector<TessaryArtifactRecord> records;
  for (auto& row : rows) records.push_back(artifact_from_row(std::move(row)));
  return records;
}

Result<std::optional<TessaryArtifactRecord>> artifact_by_id(StoreDb& db,
                                                            std::string_view artifact_id) {
  TRY(check_id("artifactId", artifact_id));
  static const std::string sql = std::string(kArtifactColumns) + "WHERE artifact_id=?1";
  auto row = TRY(
      (db.query_first<std::string, std::string, std::string, std::string, std::string, std::string,
                      std::int64_t, std::string>("读取 Tessary 产物失败：", sql, artifact_id)));
  // An unknown id is an ordinary answer here, while artifact_for_peer treats it as a failure.
  if (!row) return std::nullopt;
  return artifact_from_row(std::move(*row));
}

Result<TessaryArtifactFile> artifact_for_peer(TessaryStore& store, std::string_view artifact_id) {
  // Checked outside store.with, so that a blank id is refused without opening the store.
  TRY(check_id("artifactId", artifact_id));
  return store.with([&](StoreDb& db) -> Result<TessaryArtifactFile> {
    auto [locator, size, digest] = TRY((db.query_one<std::string, std::int64_t, std::string>(
        "Tessary 产物不存在：",
        "SELECT local_locator, size, digest FROM tessary_artifacts WHERE artifact_id=?1",
        artifact_id)));
    const Path folder = TRY(store.artifacts_folder());
    std::error_code error;
    // Both paths are made canonical before they are compared. If only the file's were, a link
    // somewhere above the artifacts folder would make its own files seem to lie outside.
    const Path canonical_folder = std::filesystem::canonical(folder, error);
    if (error) return fail("无法校验 Tessary 产物目录：" + error.message());
    // canonical needs an existing file, so one that has been deleted is reported here. It also
    // resolves ".." and links, and the resolved path is the one returned.
    Path file = std::filesystem::canonical(to_path(locator), error);
    if (error) return fail("Tessary 产物文件不可用：" + error.message());
    if (!path_lies_inside(file, canonical_folder)) return fail("Tessary 产物定位超出受管目录");
    const auto status = std::filesystem::status(file, error);
    if (error) return fail("无法读取 Tessary 产物属性：" + error.message());
    // A folder or a pipe in the file's place has no length that a registration could have given.
    if (!std::filesystem::is_regular_file(status)) return fail("Tessary 产物大小与登记信息不一致");
    const auto length = std::filesystem::file_size(file, error);
    if (error) return fail("无法读取 Tessary 产物属性：" + error.message());
    // The sign is tested before the cast, because -1 would turn into a huge unsigned number. The
    // limit applies even when row and file agree: 67'108'865 bytes registered as such are refused.
    if (size < 0 || length != static_cast<std::uintmax_t>(size) || length > kLargestFile) {
      return fail("Tessary 产物大小与登记信息不一致");
    }
    return TessaryArtifactFile{std::move(file), static_cast<std::uint64_t>(size),
                               std::move(digest)};
  });
}

}  // namespace pelmora::tessary
