// Fallback for bench/page_size.sh where the brotli tool is missing.
import { readFileSync } from "node:fs";
import { brotliCompressSync, constants } from "node:zlib";

let total = 0;
for (const file of process.argv.slice(2)) {
  const raw = readFileSync(file);
  const size = brotliCompressSync(raw, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
  }).length;
  console.log(`${file.padEnd(36)} ${String(raw.length).padStart(7)} -> ${String(size).padStart(6)} bytes`);
  total += size;
}
console.log(`total (Brotli, without fonts): ${total} bytes`);
