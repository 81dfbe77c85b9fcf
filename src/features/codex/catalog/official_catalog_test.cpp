/*
 * Feeds small made-up files and the pinned Codex executable to the extractor, and checks what is
 * cut out, which message a bad input gives and how much memory a read takes. The made-up files
 * share the name codex in a temporary folder, so each write replaces the one before. The memory
 * test relies on Linux's /proc files, and the reset has to come before its first measurement.
 */
#include "features/codex/catalog/official_catalog.h"

#include <filesystem>
#include <fstream>

#include "core/json/json.h"
#include "core/store/files.h"
#include "support/expect.h"
#include "support/repository.h"
#include "support/temp_dir.h"

namespace pelmora::codex {
namespace {

// The slug decodes to a}"} with two closing braces and an escaped quote, so a scan that ignored
// strings or escapes would stop too early.
constexpr std::string_view kCatalog = "{\n  \"models\": [{\"slug\": \"a}\\\"}\"}]}";

std::string failure_for(const TempDir& dir, std::string_view bytes) {
  return failure_of(codex_catalog_extract_from_file(dir.write("codex", bytes)));
}

/// Starts the high-water mark of resident memory afresh, at what the process holds now.
void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

/// The high-water mark of this process's resident memory, in KiB.
long peak_memory_kib() {
  const std::string status = must(read_file("/proc/self/status"));
  const auto at = status.find("VmHWM:");
  // Skips the six characters of the label; stol then passes over the blanks and stops at the unit.
  return std::stol(status.substr(at + 6));
}

TEST(OfficialCatalog, CutsTheFirstDocumentOutOfTheBytes) {
  TempDir dir;
  // Ten bytes short of a 1 MiB read: 10 of the marker's 15 bytes end the first read and 5 begin
  // the second.
  const std::string padding(1024 * 1024 - 10, 'x');
  // The marker is split between two reads; braces and quotes inside strings do not count.
  const std::string split = padding + std::string(kCatalog) + "}} tail";
  const auto catalog = must(codex_catalog_extract_from_file(dir.write("codex", split)));
  EXPECT_EQ(catalog["models"].elements()[0]["slug"].as_string(), "a}\"}");

  // The earlier of the two forms wins.
  const std::string crlf = "{\r\n  \"models\": [{\"slug\": \"crlf\"}]}";
  const auto first = must(
      codex_catalog_extract_from_file(dir.write("codex", "..." + crlf + std::string(kCatalog))));
  EXPECT_EQ(first["models"].elements()[0]["slug"].as_string(), "crlf");

  // The second case has a marker but no closing brace, and gets the same message as no marker at
  // all: both run into the end of the file.
  const std::pair<std::string, std::string_view> failures[] = {
      {"no catalog", "未能在 codex 中找到内置模型目录"},
      {"{\n  \"models\": [{\"slug\": \"cut\"", "未能在 codex 中找到内置模型目录"},
      {"{\n  \"models\": []}", "提取到的模型目录为空"},
      {"{\n  \"models\": [{\"slug\": 7}]}", "提取到的模型目录里有条目缺少 slug"},
      // Later markers are not tried.
      {"{\n  \"models\": [,]} " + std::string(kCatalog), "提取到的模型目录不是合法 JSON："},
  };
  for (const auto& [bytes, message] : failures) {
    EXPECT_THAT(failure_for(dir, bytes), testing::StartsWith(std::string(message))) << bytes;
  }
  EXPECT_THAT(failure_of(codex_catalog_extract_from_file(dir / "missing")),
              testing::StartsWith("无法读取 codex："));
}

TEST(OfficialCatalog, AcceptsOneMebibyteAndNotOneByteMore) {
  TempDir dir;
  const std::string head = "{\n  \"models\": [{\"slug\": \"big\", \"pad\": \"";
  const std::string tail = "\"}]}";
  const std::string exact =
      head + std::string(kMaxCatalogSize - head.size() - tail.size(), 'p') + tail;
  EXPECT_TRUE(codex_catalog_extract_from_file(dir.write("codex", exact)).has_value());
  // One byte more makes the size check fail on the last closing brace, before that brace can
  // complete the document.
  const std::string over =
      head + std::string(kMaxCatalogSize + 1 - head.size() - tail.size(), 'p') + tail;
  EXPECT_EQ(failure_for(dir, over), "模型目录超出体积上限，已放弃提取");
}

TEST(OfficialCatalog, ReadsTheRealExecutableInConstantMemoryAndCachesIt) {
  // Holding a file this large in memory would exceed the 32 MiB allowed below, so the limit does
  // tell streaming from reading it whole.
  ASSERT_GT(std::filesystem::file_size(pinned_codex()), 200u * 1024 * 1024);
  reset_peak_memory();
  const long before = peak_memory_kib();
  OfficialCatalogCache cache;
  const auto catalog = must(cache.extract(pinned_codex()));
  EXPECT_LT(peak_memory_kib() - before, 32 * 1024);
  EXPECT_THAT(must(codex_catalog_check_official_models(catalog)), testing::Contains("gpt-5.5"));

  // The cache answers for an unchanged file, and reads again once it changed.
  TempDir dir;
  const Path copy = dir.write("codex", "xx" + std::string(kCatalog));
  EXPECT_TRUE(cache.extract(copy).has_value());
  dir.write("codex", "garbage garbage");
  EXPECT_FALSE(cache.extract(copy).has_value());
}

TEST(OfficialCatalog, ListsTheModelsThatPickersShow) {
  const auto catalog = must(json::parse(R"({"models": [
      {"slug": "hidden-default", "visibility": "hide", "is_default": true},
      {"slug": 4, "visibility": "list"}, {"slug": "a", "visibility": "list"},
      {"slug": "b", "visibility": "hide"}, {"slug": "a", "visibility": "list"}]})"));
  // Being the default outweighs hide, a slug that is a number is skipped, and the second a is
  // dropped.
  EXPECT_THAT(must(codex_catalog_check_official_models(catalog)),
              testing::ElementsAre("hidden-default", "a"));
  EXPECT_EQ(failure_of(codex_catalog_check_official_models(
                must(json::parse(R"({"models": [{"slug": "b"}]})")))),
            "官方模型目录没有可见模型");
  EXPECT_EQ(failure_of(codex_catalog_check_official_models({})), "官方模型目录结构异常");
}

}  // namespace
}  // namespace pelmora::codex
