// Build step for the page: the table of time zones whose location lies south of the equator,
// made from the time zone database's own coordinates, so that the page can name the seasons
// as they fall where the user lives.
//
//   node scripts/hemisphere-table.mjs <zoneinfo dir> <out.js>
//
// Sources, all in the zoneinfo directory (Debian's tzdata):
//   zone1970.tab, zone.tab  every zone with its principal location's latitude and longitude;
//                           a latitude below zero puts the zone in the southern hemisphere
//   tzdata.zi               the link lines ("L target name"): older and alternative names,
//                           which the web view's engine reports for some zones (it says
//                           America/Buenos_Aires, Asia/Calcutta)
// A link name without coordinates of its own takes its target's hemisphere when the target
// serves one country. A target serving several countries (Africa/Nairobi for Kenya and
// Eritrea) says nothing about which of them an old name stood for, so such a link counts as
// southern only when every one of those countries lies wholly south of the equator; the
// others keep the northern names, as unknown zones do.
//
// The table is a regular expression that matches the southern names, written with the
// shortest beginnings that tell a name from every name of the other hemisphere in the same
// area (the page carries it, so it is kept small):
//   Africa\/(?:Jo|Map)   the zones of the area whose names begin so
//   Australia\/          every zone of the area
//   Pacific\/(?!Guam|H)  every zone of the area but those beginning so
//   Bahia$               a whole name, as it begins a name of the other hemisphere
// followed by [^/]*$ for the rest of the name, which stays inside its area. Whatever it
// does not match is northern. It is checked against every name of the database before it is
// written: a table that reads one name wrongly fails the build.
import { readFileSync, writeFileSync, existsSync, renameSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { runInNewContext } from "node:vm";

const read = (dir, name) => {
  const path = join(dir, name);
  return existsSync(path) ? readFileSync(path, "utf8") : null;
};

// "-3352+15113" is 33°52' south; "+0107+10351" lies on or north of the equator.
const COORDINATES = /^[+-]\d{4,6}[+-]\d{5,7}$/;

function readTab(text, file, zones, countryZones) {
  for (const line of text.split("\n")) {
    if (!line || line.startsWith("#")) continue;
    const [codes, coordinates, name] = line.split("\t");
    if (!name || !COORDINATES.test(coordinates)) throw new Error(`${file}: bad line "${line}"`);
    const south = coordinates[0] === "-";
    const countries = codes.split(",");
    const known = zones.get(name);
    // zone.tab gives a zone's own country; zone1970.tab every country it serves.
    if (!known || countries.length > known.countries.length) zones.set(name, { south, countries });
    if (file === "zone.tab") {
      const list = countryZones.get(codes) ?? [];
      list.push(south);
      countryZones.set(codes, list);
    }
  }
}

/** Every zone and link name of the database, mapped to true when it is southern. */
export function classifyZones(zoneinfo) {
  const zones = new Map();
  const countryZones = new Map();
  let tabs = 0;
  for (const file of ["zone1970.tab", "zone.tab"]) {
    const text = read(zoneinfo, file);
    if (text === null) continue;
    readTab(text, file, zones, countryZones);
    tabs++;
  }
  if (!tabs) throw new Error(`no zone1970.tab or zone.tab in ${zoneinfo}`);
  const southern = new Map([...zones].map(([name, zone]) => [name, zone.south]));
  const whollySouth = (country) => (countryZones.get(country) ?? [false]).every(Boolean);
  for (const line of (read(zoneinfo, "tzdata.zi") ?? "").split("\n")) {
    const [kind, target, name] = line.split(" ");
    if (kind === "Z" && !southern.has(target)) southern.set(target, false);
    if (kind !== "L" || southern.has(name)) continue;
    const zone = zones.get(target);
    const south =
      !!zone?.south && (zone.countries.length === 1 || zone.countries.every(whollySouth));
    southern.set(name, south);
  }
  return southern;
}

const splitName = (name) => {
  const cut = name.lastIndexOf("/");
  return [name.slice(0, Math.max(cut, 0)), name.slice(cut + 1)];
};

// The shortest beginning of each name that begins none of the other names, as a regular
// expression; a name that begins another one ("Bahia", "Bahia_Banderas") is written whole.
function beginnings(names, others) {
  const ended = others.map((other) => `${other}$`);
  const out = new Set();
  for (const name of names) {
    let n = 1;
    while (ended.some((other) => other.startsWith(`${name}$`.slice(0, n)))) n++;
    out.add(`${name}$`.slice(0, n).replaceAll("+", "\\+"));
  }
  return [...out].sort().join("|");
}

/** The regular expression's source for a classification from classifyZones. */
export function encodeTable(southern) {
  const areas = new Map();
  for (const [name, south] of southern) {
    const [area, city] = splitName(name);
    if (!areas.has(area)) areas.set(area, { south: [], north: [] });
    areas.get(area)[south ? "south" : "north"].push(city);
  }
  const groups = [];
  for (const area of [...areas.keys()].sort()) {
    const { south, north } = areas.get(area);
    if (!south.length) continue;
    const prefix = area ? `${area}/`.replaceAll("/", "\\/") : "";
    // The shorter of the two: the southern names, or every name but the northern ones.
    const named = `${prefix}(?:${beginnings(south, north)})`;
    const all = north.length ? `${prefix}(?!${beginnings(north, south)})` : prefix;
    groups.push(all.length < named.length ? all : named);
  }
  return `^(?:${groups.join("|")})[^\\/]*$`;
}

/** The page's script asset holding the table, checked against the classification. */
export function hemisphereScript(zoneinfo) {
  const southern = classifyZones(zoneinfo);
  const script = `window.velmoraSouth = /${encodeTable(southern)}/;\n`;
  // Read back the way the page does: the script run, its expression applied to every name.
  const page = { window: {} };
  runInNewContext(script, page);
  const table = page.window.velmoraSouth;
  for (const [name, south] of southern) {
    if (!/^[\w/+-]+$/.test(name)) throw new Error(`zone name the table cannot hold: "${name}"`);
    if (table.test(name) !== south) throw new Error(`table misreads ${name}`);
  }
  return script;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [zoneinfo, out] = process.argv.slice(2);
  if (!zoneinfo || !out) {
    console.error("usage: node hemisphere-table.mjs <zoneinfo dir> <out.js>");
    process.exit(2);
  }
  try {
    const script = hemisphereScript(zoneinfo);
    writeFileSync(`${out}.tmp`, script);
    renameSync(`${out}.tmp`, out);
  } catch (err) {
    console.error(`hemisphere-table: ${err.message}`);
    process.exit(1);
  }
}
