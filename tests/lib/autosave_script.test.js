// Runs the autosave page script in a fresh script context against a scripted stand-in for
// XMLHttpRequest and checks the request it sends and the marker it leaves in the address.
// Usage: node autosave_script.test.js <print_autosave_scripts>
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const vm = require('node:vm');

const requests = JSON.parse(execFileSync(process.argv[2], { encoding: 'utf8' }));

// One run of `script`: `answer` is {status, text} or {throws: message} for send().
function run(script, answer) {
  const calls = [];
  const location = { hash: '' };
  class XMLHttpRequest {
    constructor() { this.headers = {}; this.withCredentials = false; calls.push(this); }
    open(method, address, async) { this.opened = [method, address, async]; }
    setRequestHeader(name, value) { this.headers[name] = value; }
    send(body) {
      this.sent = body;
      this.credentials = this.withCredentials;
      if (answer.throws) throw new Error(answer.throws);
      this.status = answer.status;
      this.responseText = answer.text;
    }
  }
  const value = vm.runInNewContext(script, { XMLHttpRequest, location }, { timeout: 1000 });
  return { value, hash: location.hash, calls };
}

const long = 'x'.repeat(300);
const surrogateCut = 'a'.repeat(239) + '\u{1f600}';  // the 240th code unit is a high surrogate
const outcomes = [
  // [answer, expected hash (a function for "error-"), returned value, why]
  [{ status: 200, text: '[{"result":{"data":1}}]' }, 'plovix-e2e=ok', 'ok', 'saved'],
  [{ status: 299, text: '"result"' }, 'plovix-e2e=ok', 'ok', 'last 2xx status'],
  [{ status: 200, text: '[{"error":"result"}]' }, 'plovix-e2e=ok', 'ok',
   'the quoted word anywhere counts'],
  [{ status: 200, text: '{result: 1}' }, 'plovix-e2e=fail-200-%7Bresult%3A%201%7D', 'fail',
   '2xx without the quoted word'],
  [{ status: 300, text: '"result"' }, 'plovix-e2e=fail-300-%22result%22', 'fail', 'not 2xx'],
  [{ status: 199, text: '' }, 'plovix-e2e=fail-199-', 'fail', 'below 200'],
  [{ status: 500, text: long }, 'plovix-e2e=fail-500-' + 'x'.repeat(240), 'fail',
   'response cut to 240 characters'],
  [{ status: 404, text: 'caf\u00e9 & "x" #' }, 'plovix-e2e=fail-404-caf%C3%A9%20%26%20%22x%22%20%23',
   'fail', 'response text percent-encoded'],
  [{ status: 500, text: surrogateCut }, (rest) => decodeURIComponent(rest).startsWith('URIError'),
   'err', 'a cut through a surrogate pair makes the encoding throw'],
  [{ throws: 'NetworkError: A network error occurred.' },
   (rest) => rest === encodeURIComponent('Error: NetworkError: A network error occurred.'),
   'err', 'a failed request'],
  [{ throws: 'e'.repeat(400) },
   (rest) => decodeURIComponent(rest) === ('Error: ' + 'e'.repeat(400)).slice(0, 240),
   'err', 'exception text cut to 240 characters'],
];

let failures = 0, checks = 0;
function check(what, fn) {
  checks++;
  try {
    fn();
  } catch (error) {
    failures++;
    console.error(`${what}: ${error.message}`);
  }
}

for (const request of requests) {
  const name = JSON.stringify(request.body).slice(0, 60);
  check(`${name}: parses as one expression`, () => {
    new vm.Script(request.script);
    new vm.Script('"use strict"; void ' + request.script);
  });
  check(`${name}: sends exactly the body`, () => {
    const { calls } = run(request.script, { status: 200, text: '"result"' });
    assert.equal(calls.length, 1, 'one request');
    const [xhr] = calls;
    assert.deepEqual(xhr.opened, ['POST', request.address, false], 'synchronous POST');
    assert.equal(xhr.credentials, true, 'with credentials');
    assert.deepEqual(xhr.headers, { 'Content-Type': 'application/json' });
    assert.equal(xhr.sent, request.body, 'the body as written natively');
  });
  for (const [answer, expected, value, why] of outcomes) {
    check(`${name}: ${why}`, () => {
      const result = run(request.script, answer);
      assert.equal(result.value, value);
      if (typeof expected === 'string') {
        assert.equal(result.hash, expected);
      } else {
        assert.ok(result.hash.startsWith('plovix-e2e=error-'), result.hash);
        assert.ok(expected(result.hash.slice('plovix-e2e=error-'.length)), result.hash);
      }
    });
  }
}

if (failures > 0) {
  console.error(`${failures} of ${checks} checks failed`);
  process.exit(1);
}
console.log(`autosave script: ${checks} checks passed`);
