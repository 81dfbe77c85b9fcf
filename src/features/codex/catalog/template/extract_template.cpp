// Runs at build time: cuts the model catalog out of the pinned Codex executable and writes it as
// a C++ source, with the notice of its licence beside the program.
//
//   extract_template <codex executable> <source to write> <notice to write> <licence text>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/store/files.h"
#include "features/codex/catalog/official_catalog.h"

namespace {

constexpr std::string_view kDelimiter = "pelmora_catalog";

int stop(const std::string& message) {
  std::fprintf(stderr, "extract_template: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int count, char** arguments) {
  using namespace pelmora;
  if (count != 5) return stop("usage: extract_template <codex> <source> <notice> <licence>");
  const Path codex = to_path(arguments[1]);
  auto text = codex::codex_catalog_capture_text(codex);
  if (!text) return stop(text.error().message);
  if (auto checked = codex::codex_catalog_extract_from_file(codex); !checked) {
    return stop(checked.error().message);
  }
  if (text->contains(")" + std::string(kDelimiter) + "\"")) return stop("delimiter in catalog");
  // The template keeps CR LF line ends and a final line end whatever system builds it: its length
  // is what the catalog's meta file records for the built-in source. A raw literal would lose the
  // CR, so each line is one raw literal and each line end an escaped one.
  std::string literal;
  for (const std::string_view line : split(replace_all(*text, "\r\n", "\n"), "\n")) {
    literal += fmt::format("R\"{0}({1}){0}\" \"\\r\\n\"\n", kDelimiter, line);
  }

  const std::string source =
      "// Generated at build time from the model catalog of the pinned Codex CLI (Apache-2.0).\n"
      "#include <string_view>\n"
      "namespace pelmora::codex {\n"
      "extern const std::string_view kBuiltinCatalogTemplate;\n"
      "const std::string_view kBuiltinCatalogTemplate =\n" +
      literal + ";\n}\n";
  if (auto written = write_file_atomic(to_path(arguments[2]), source); !written) {
    return stop(written.error().message);
  }

  auto licence = read_file(to_path(arguments[4]));
  if (!licence) return stop(licence.error().message);
  const std::string notice =
      "The built-in model catalog template of this program is the model catalog of the Codex CLI\n"
      "0.154.0, Copyright OpenAI, licensed under the Apache License, Version 2.0:\n\n" +
      *licence;
  const Path notice_path = to_path(arguments[3]);
  if (auto folder = create_folders(notice_path.parent_path()); !folder) {
    return stop(folder.error().message);
  }
  if (auto written = write_file_atomic(notice_path, notice); !written) {
    return stop(written.error().message);
  }
  return 0;
}
