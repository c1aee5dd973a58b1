#!/usr/bin/env node
// Builds assets/listadxcc.json, the DXCC prefix list of the FT8/FT4 page, from the country
// file "cty.dat" of Debian's hamradio-files package:
//   node scripts/make-dxcc.mjs [/usr/share/hamradio-files/cty.dat] [assets/listadxcc.json]
// The output is committed, so the build never depends on the package's date.
//
// cty.dat holds one record per entity: a header "Name: CQ: ITU: Cont: Lat: Lon: UTC: Prefix:"
// (latitude positive north, longitude positive WEST) and then its prefixes, separated by
// commas and closed by ";". "=CALL" entries are single callsigns; "(cq)", "[itu]", "<lat/lon>",
// "{cont}" and "~utc~" after an entry override values for it. A primary prefix starting
// with "*" marks an entity that is not on the DXCC list; it is left out.
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const CONTINENTS = {
  AF: 'Africa', AN: 'Antarctica', AS: 'Asia', EU: 'Europe', NA: 'North America',
  OC: 'Oceania', SA: 'South America',
};

// Whole degrees with a hemisphere letter: 41.90 -> "42N", -12.43 -> "12S".
function degrees(value, positive, negative) {
  const whole = Math.round(Math.abs(value));
  return whole + (value < 0 && whole !== 0 ? negative : positive);
}

function stripOverrides(entry) {
  return entry.replace(/[([<{~].*$/, '').trim();
}

export function parseCty(text) {
  const entities = [];
  // Records end with ";"; a header is the text up to its eighth ":".
  for (const record of text.split(';')) {
    const fields = record.split(':');
    if (fields.length < 9) continue;
    const [name, cq, itu, continent, lat, lon, , primary] = fields.map((f) => f.trim());
    const entries = fields.slice(8).join(':').split(',').map((e) => e.trim()).filter(Boolean);
    entities.push({
      name, cq: Number(cq), itu: Number(itu), continent,
      lat: Number(lat), lon: Number(lon), primary, entries,
    });
  }
  return entities;
}

// The prefixes a callsign may start with. cty.dat's own labels such as "3Y/b" are not
// prefixes; single callsigns are kept only for entities known by nothing else (ITU HQ,
// Conway Reef), because as prefixes they would also claim longer calls of other entities.
export function entityPrefixes(entity) {
  const plain = [];
  const calls = [];
  const add = (list, p) => { if (p && !list.includes(p)) list.push(p); };
  if (!entity.primary.includes('/')) add(plain, entity.primary.toUpperCase());
  for (const entry of entity.entries) {
    if (entry.startsWith('=')) add(calls, stripOverrides(entry.slice(1)).toUpperCase());
    else add(plain, stripOverrides(entry).toUpperCase());
  }
  return plain.length ? plain : calls;
}

export function dxccList(ctyText) {
  return parseCty(ctyText)
    .filter((e) => !e.primary.startsWith('*'))
    .map((e) => {
      if (!CONTINENTS[e.continent]) throw new Error(`unknown continent ${e.continent} for ${e.name}`);
      return {
        NomeEntita: e.name.toUpperCase(),
        Prefix: entityPrefixes(e).join(', '),
        ZonaCQ: e.cq,
        ZonaITU: e.itu,
        Latitudine: degrees(e.lat, 'N', 'S'),
        Longitudine: degrees(-e.lon, 'E', 'W'),
        Continente: `${e.continent}-${CONTINENTS[e.continent]}`,
      };
    });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const root = join(dirname(fileURLToPath(import.meta.url)), '..');
  const source = process.argv[2] || '/usr/share/hamradio-files/cty.dat';
  const target = process.argv[3] || join(root, 'assets', 'listadxcc.json');
  const list = dxccList(readFileSync(source, 'latin1'));
  writeFileSync(target, '[\n' + list.map((e) => JSON.stringify(e)).join(',\n') + '\n]\n');
  console.log(`${list.length} entities written to ${target}`);
}
