// Reads back, as a script engine does, the literals that quote_text_literal makes, in sloppy
// and in strict code, for hostile strings, random ones and every Unicode scalar value.
// Usage: node quote_text_literal.test.js <print_quoted_literals>
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const vm = require('node:vm');

const hostile = [
  '', '"', '\\', '\\"', '"\\', "'", '\'"\'', '\n', '\r\n', '\t', '\0', '\0' + '1', '\0' + '8',
  'a\0' + '00', '\0\0', '\x01\x1f\x7f', '\u0085', '\u2028', '\u2029', 'x\u2028y', '\ufeff',
  '\u200e\u200f\u202e', '\u00ad', '\ud7ff\ue000', '\u{10ffff}', '\u{1f600}', '\u{e0001}',
  '</script><script>alert(1)</script>', '"); alert(1); ("', '${alert(1)}', '`', '\\u{41}',
  '\\x41', '\\\n', 'caf\u00e9 \u65e5\u672c \u0627\u0644', '\u00a0\u3000 ', '\\0' + '1',
];

// A fixed seed: the same strings on every run.
let seed = 0x9e3779b9;
function nextRandom() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}

function randomScalar() {
  // Mostly the awkward ranges: ASCII controls and quotes, the edge of the surrogates, planes.
  const ranges = [[0, 0x7f], [0x80, 0x9f], [0x2000, 0x206f], [0xd700, 0xd7ff], [0xe000, 0xffff],
                  [0x10000, 0x10ffff], [0x30, 0x39]];
  const [lo, hi] = ranges[Math.floor(nextRandom() * ranges.length)];
  return String.fromCodePoint(lo + Math.floor(nextRandom() * (hi - lo + 1)));
}

const random = [];
for (let i = 0; i < 4000; i++) {
  let s = '';
  const length = Math.floor(nextRandom() * 24);
  for (let k = 0; k < length; k++) s += randomScalar();
  random.push(s);
}

let every = '';
for (let c = 0; c <= 0x10ffff; c++) {
  if (c >= 0xd800 && c <= 0xdfff) continue;  // not scalar values
  every += String.fromCodePoint(c);
}

const inputs = [...hostile, ...random, every];
const literals = JSON.parse(execFileSync(process.argv[2], {
  input: JSON.stringify(inputs), encoding: 'utf8', maxBuffer: 64 << 20,
}));
assert.equal(literals.length, inputs.length);

const context = vm.createContext({});
let failures = 0;
inputs.forEach((text, i) => {
  const literal = literals[i];
  try {
    assert.ok(literal.startsWith('"') && literal.endsWith('"'), 'a double-quoted literal');
    assert.equal(vm.runInContext(literal, context), text, 'sloppy code');
    assert.equal(vm.runInContext('"use strict"; ' + literal, context), text, 'strict code');
    // Part of a larger script, as the hooks use it.
    assert.equal(vm.runInContext('(function() { var v = ' + literal + '; return v; })()', context), text, 'in a statement');
  } catch (error) {
    if (++failures <= 10) {
      const shown = text.length > 60 ? `${text.length} characters` : JSON.stringify(text);
      console.error(`${shown}: ${error.message}`);
    }
  }
});

if (failures > 0) {
  console.error(`${failures} of ${inputs.length} strings did not round-trip`);
  process.exit(1);
}
console.log(`quote_text_literal: ${inputs.length} strings round-trip`);
