// The DXCC prefix list: its converter from the country file, and the committed list as the
// FT8/FT4 page reads it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dxccList } from '../../scripts/make-dxcc.mjs';
import { buildPrefixRules, countryOf } from '../../web/pages/ft4/ft4.js';

// Records in the country file's layout: overrides, single calls, an internal label as the
// primary prefix, and an entity that is not on the DXCC list.
const CTY = `Spratly Islands:          26:  50:  AS:    9.88:  -114.23:    -8.0:  1S:
    9M0,BM9S,=9M4SDX;
Conway Reef:              32:  56:  OC:  -22.00:  -175.00:   -12.0:  3D2/c:
    =3D2C,=3D2CR(32)[56];
Sicily:                   15:  28:  EU:   37.50:   -14.00:    -1.0:  *IT9:
    IT9,IW9;
United States:            05:  08:  NA:   37.53:    91.67:     5.0:  K:
    AA,K,KA1(4)[7],W,=AL7AA,
    N;
Falkland Islands:         13:  16:  SA:  -51.63:    58.72:     4.0:  VP8:
    VP8,=VP8LP<-51.6/58.7>;
`;

test('the converter keeps DXCC entities and their prefixes', () => {
  assert.deepEqual(dxccList(CTY), [
    { NomeEntita: 'SPRATLY ISLANDS', Prefix: '1S, 9M0, BM9S', ZonaCQ: 26, ZonaITU: 50,
      Latitudine: '10N', Longitudine: '114E', Continente: 'AS-Asia' },
    // known only by single calls: those become its prefixes
    { NomeEntita: 'CONWAY REEF', Prefix: '3D2C, 3D2CR', ZonaCQ: 32, ZonaITU: 56,
      Latitudine: '22S', Longitudine: '175E', Continente: 'OC-Oceania' },
    { NomeEntita: 'UNITED STATES', Prefix: 'K, AA, KA1, W, N', ZonaCQ: 5, ZonaITU: 8,
      Latitudine: '38N', Longitudine: '92W', Continente: 'NA-North America' },
    { NomeEntita: 'FALKLAND ISLANDS', Prefix: 'VP8', ZonaCQ: 13, ZonaITU: 16,
      Latitudine: '52S', Longitudine: '59W', Continente: 'SA-South America' },
  ]);
  assert.throws(() => dxccList('Nowhere: 1: 1: XX: 0: 0: 0: Q1:\n Q1;'), /unknown continent XX/);
});

test('the committed list: 340 entities of seven keys, countries of typical callers', () => {
  const list = JSON.parse(readFileSync(new URL('../../assets/listadxcc.json', import.meta.url), 'utf8'));
  assert.equal(list.length, 340);
  for (const e of list) {
    assert.deepEqual(Object.keys(e), ['NomeEntita', 'Prefix', 'ZonaCQ', 'ZonaITU', 'Latitudine', 'Longitudine', 'Continente']);
    assert.equal(e.NomeEntita, e.NomeEntita.toUpperCase());
    assert.match(e.Prefix, /^[A-Z0-9#/]+(, [A-Z0-9#/]+)*$/, e.NomeEntita);
    assert.ok(Number.isInteger(e.ZonaCQ) && e.ZonaCQ >= 1 && e.ZonaCQ <= 40, e.NomeEntita);
    assert.ok(Number.isInteger(e.ZonaITU) && e.ZonaITU >= 1 && e.ZonaITU <= 90, e.NomeEntita);
    assert.match(e.Latitudine, /^\d{1,2}[NS]$/);
    assert.match(e.Longitudine, /^\d{1,3}[EW]$/);
    assert.match(e.Continente, /^(AF-Africa|AN-Antarctica|AS-Asia|EU-Europe|NA-North America|OC-Oceania|SA-South America)$/);
  }
  assert.equal(list[0].Prefix, '1A');
  const rules = buildPrefixRules(list);
  for (const [call, country] of [
    ['3C0W', 'ANNOBON ISLAND'], ['3C3A', 'EQUATORIAL GUINEA'], ['IK2ABC', 'ITALY'], ['JA1XYZ', 'JAPAN'],
    ['K4ABC', 'UNITED STATES OF AMERICA'], ['F5ABC', 'FRANCE'], ['FG5XY', 'GUADELOUPE'], ['4U1ITU', 'ITU HQ'],
    ['VP8LP', 'FALKLAND ISLANDS'], ['DL1ABC', 'FED. REP. OF GERMANY'],
  ]) {
    assert.equal(countryOf(call, rules), country, call);
  }
});
