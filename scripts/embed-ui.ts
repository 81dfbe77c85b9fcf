// A step of the CMake build: compresses the built UI into the C++ source of the asset table
// (src/desktop/model/assets.h).
//
//   embed-ui.ts <folder> <output.cpp> <Brotli quality>
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const [folder, output, quality] = process.argv.slice(2);
if (!folder || !output || !quality)
  throw new Error("usage: embed-ui.ts <folder> <output> <quality>");

const octal = (byte: number) => `\\${byte.toString(8).padStart(3, "0")}`;
const literal = (bytes: Buffer) => `"${Array.from(bytes, octal).join("")}"sv`;

/** Files with the same content share one constant. */
const constantByLiteral = new Map<string, string>();

const entries = readdirSync(folder, { recursive: true, encoding: "utf8" })
  .filter((name) => statSync(join(folder, name)).isFile())
  .map((name) => {
    const bytes = readFileSync(join(folder, name));
    const params = { [constants.BROTLI_PARAM_QUALITY]: Number(quality) };
    const data = literal(brotliCompressSync(bytes, { params }));
    if (!constantByLiteral.has(data)) constantByLiteral.set(data, `kData${constantByLiteral.size}`);
    const path = JSON.stringify(`/${name.replaceAll(sep, "/")}`);
    return `{${path}, ${constantByLiteral.get(data)}, ${bytes.length}},`;
  });

writeFileSync(
  output,
  `// Made by scripts/embed-ui.ts.
#include "desktop/embedded_ui.h"

namespace pelmora::desktop {

using namespace std::string_view_literals;

${[...constantByLiteral].map(([data, name]) => `constexpr auto ${name} = ${data};`).join("\n")}

std::span<const CompressedAsset> embedded_ui() {
  static constexpr CompressedAsset kTable[] = {
    ${entries.join("\n    ")}
  };
  return kTable;
}

}  // namespace pelmora::desktop
`,
);
