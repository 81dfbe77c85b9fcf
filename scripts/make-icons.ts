// Draws every bitmap icon from its SVG source. The results are committed, so run this only after
// changing a source: `npx tsx scripts/make-icons.ts`. Needs rsvg-convert (librsvg2-bin).
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";

const inRepository = (path: string) => new URL(`../${path}`, import.meta.url);
const read = (path: string) => readFileSync(inRepository(path), "utf8");
const write = (path: string, data: string | Buffer) => writeFileSync(inRepository(path), data);

function png(svg: string, size: number): Buffer {
  return execFileSync("rsvg-convert", [`--width=${size}`, `--height=${size}`], { input: svg });
}

/** A Windows icon: a directory of 16-byte entries, then the images. */
function ico(svg: string, sizes: number[]): Buffer {
  const directory = Buffer.alloc(6 + 16 * sizes.length);
  directory.writeUInt16LE(1, 2); // The kind: icons, not cursors.
  directory.writeUInt16LE(sizes.length, 4);
  let offset = directory.length;
  const images = sizes.map((size, index) => {
    const image = png(svg, size);
    const entry = directory.subarray(6 + 16 * index);
    entry.fill(size % 256, 0, 2); // Width and height; 0 stands for 256.
    entry.writeUInt16LE(1, 4); // Colour planes.
    entry.writeUInt16LE(32, 6); // Bits per pixel.
    entry.writeUInt32LE(image.length, 8);
    entry.writeUInt32LE(offset, 12);
    offset += image.length;
    return image;
  });
  return Buffer.concat([directory, ...images]);
}

/** A macOS icon: chunks of a type and a length, one for each size inside an outer one. */
function icns(svg: string, sizeByType: Record<string, number>): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(8, type);
    head.writeUInt32BE(head.length + data.length, 4);
    return Buffer.concat([head, data]);
  };
  const images = Object.entries(sizeByType).map(([type, size]) => chunk(type, png(svg, size)));
  return chunk("icns", Buffer.concat(images));
}

const logo = read("ui/public/logo.svg");
const icon = read("src/desktop/icons/icon.svg");
const tray = read("src/desktop/icons/tray.svg");

write("ui/public/favicon.svg", logo);
write("ui/public/favicon-16.png", png(logo, 16));
write("ui/public/favicon-32.png", png(logo, 32));
write("ui/public/apple-touch-icon.png", png(icon, 180));

write("src/desktop/icons/32x32.png", png(icon, 32));
write("src/desktop/icons/128x128.png", png(icon, 128));
write("src/desktop/icons/128x128@2x.png", png(icon, 256));
write("src/desktop/icons/icon.icns", icns(icon, { icp5: 32, ic07: 128, ic08: 256 }));
write("src/desktop/icons/icon.ico", ico(icon, [16, 24, 32, 48, 64, 256]));

const TRAY_TINTS = {
  idle: ".body { fill: #9dbdd4 } .mark { color: #2575a8 }",
  active: ".body { fill: #d9effc } .mark { color: #1f6e99 }",
};
for (const [state, tints] of Object.entries(TRAY_TINTS)) {
  const styled = (rules: string) => tray.replace("<defs>", `<style>${rules}</style><defs>`);
  write(
    `src/desktop/icons/tray-${state}.png`,
    png(styled(`${tints} .arrow { display: none }`), 256),
  );
  write(`src/desktop/icons/tray-${state}-update.png`, png(styled(tints), 256));
}
