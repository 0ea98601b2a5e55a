// Brotli size (quality 11) of one file, for bench/page_size.sh where the brotli tool is missing.
import { readFileSync } from "node:fs";
import { brotliCompressSync, constants } from "node:zlib";

const raw = readFileSync(process.argv[2]);
const size = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
console.log(size);
