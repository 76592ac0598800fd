// The same figures as url_bench, for this Node.js's URL class: `new URL(input[, base])`.
// Usage: node node_bench.js URLTESTDATA_JSON ADDRESSES_TXT
const fs = require('fs');
const [data, listFile] = process.argv.slice(2);
const wpt = JSON.parse(fs.readFileSync(data, 'utf8')).filter((c) => typeof c === 'object')
  .map((c) => ({ text: c.input, base: typeof c.base === 'string' ? c.base : '' }));
const addresses = fs.readFileSync(listFile, 'utf8').split('\n').filter((l) => l)
  .map((l) => ({ text: l, base: '' }));
const isAscii = (s) => /^[\x00-\x7f]*$/.test(s);
let sink = 0;

function round(inputs, repeats) {
  const start = process.hrtime.bigint();
  for (let r = 0; r < repeats; ++r) {
    for (const input of inputs) {
      try {
        const url = input.base ? new URL(input.text, input.base) : new URL(input.text);
        sink += url.href.length;
      } catch (e) {
        sink += 1;
      }
    }
  }
  return Number(process.hrtime.bigint() - start);
}

function nsPerInput(inputs) {
  let repeats = 1;
  while (round(inputs, repeats) < 2e8) repeats *= 2;
  let best = Infinity;
  for (let trial = 0; trial < 7; ++trial) best = Math.min(best, round(inputs, repeats));
  return best / (repeats * inputs.length);
}

const sets = [
  ['addresses, ASCII', addresses.filter((a) => isAscii(a.text))],
  ['addresses, non-ASCII host', addresses.filter((a) => !isAscii(a.text))],
  ['addresses, all', addresses],
  ['conformance inputs (base parsed each time)', wpt],
];
for (const [name, inputs] of sets) {
  console.log(JSON.stringify({ set: name, count: inputs.length, ns: nsPerInput(inputs) }));
}
if (sink === 0) process.exit(1);
