// Runs the client-cookie page script in a fresh script context per host name and checks which
// cookie, if any, it writes. Usage: node client_cookie_script.test.js <print_client_cookie_script>
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const vm = require('node:vm');

const nasty = ['a.b', 'x-y.z', '(^|.)*+?[]{}$\\/|'];
const info = JSON.parse(execFileSync(process.argv[2], nasty, { encoding: 'utf8' }));
const { script, service_domain: domain } = info;
const cookie = 'plovix_client=windows-app; path=/; max-age=31536000; secure; samesite=lax';

function cookiesWritten(hostname) {
  const written = [];
  const context = {
    location: { hostname },
    document: {
      get cookie() { return ''; },
      set cookie(value) { written.push(value); },
    },
  };
  vm.runInNewContext(script, context, { timeout: 1000 });
  return written;
}

const dotless = domain.replace(/\./g, 'x');
const cases = [
  [domain, true, 'the Service domain itself'],
  ['app.' + domain, true, 'a subdomain'],
  ['a.b.c.' + domain, true, 'a deep subdomain'],
  ['evil' + domain, false, 'domain glued to another label'],
  ['evil-' + domain, false, 'glued after a hyphen'],
  [domain + '.evil.example', false, 'domain as a prefix'],
  [dotless, false, 'a dot of the domain must not match any character'],
  ['app.' + dotless, false, 'the same on a subdomain'],
  [domain.replace(/\.([^.]*)$/, 'x$1'), false, 'last dot replaced'],
  [domain.toUpperCase(), false, 'upper and lower case are told apart'],
  ['APP.' + domain, true, 'the domain part decides: lower-case here'],
  [info.google_signin_host, false, 'sign-in providers get no cookie'],
  [info.github_host, false, 'sign-in providers get no cookie'],
  ['localhost', false, 'local machine gets no cookie'],
  ['127.0.0.1', false, 'local machine gets no cookie'],
  ['', false, 'no host name (about:blank, data:)'],
];

let failures = 0;
for (const [host, expected, why] of cases) {
  try {
    assert.deepEqual(cookiesWritten(host), expected ? [cookie] : [], `${why}: "${host}"`);
  } catch (error) {
    failures++;
    console.error(error.message);
  }
}

// The escaping used for the domain holds for every metacharacter.
for (const text of nasty) {
  const re = new RegExp('^' + info.escaped[text] + '$');
  try {
    assert.ok(re.test(text), `escaped ${JSON.stringify(text)} must match itself`);
    assert.ok(!re.test(text.replace(/[^a-z]/g, 'q')), `escaped ${JSON.stringify(text)} is literal`);
    // Inside a /.../ literal as the page script uses it.
    const literal = vm.runInNewContext('/^' + info.escaped[text] + '$/');
    assert.ok(literal.test(text), `literal form of ${JSON.stringify(text)}`);
  } catch (error) {
    failures++;
    console.error(error.message);
  }
}

if (failures > 0) {
  console.error(`${failures} case(s) failed`);
  process.exit(1);
}
console.log(`client cookie script: ${cases.length + nasty.length} cases passed`);
