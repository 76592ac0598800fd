// Reads {"input", "base"} JSON lines and prints what this Node.js's URL class makes of each.
const readline = require('readline');
const fields = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
                'pathname', 'search', 'hash'];
const out = [];
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (!line) return;
  const request = JSON.parse(line);
  let answer;
  try {
    const url = request.base == null ? new URL(request.input) : new URL(request.input, request.base);
    answer = {};
    for (const f of fields) answer[f] = url[f];
  } catch (e) {
    answer = { failure: true };
  }
  out.push(JSON.stringify(answer));
}).on('close', () => process.stdout.write(out.join('\n') + '\n'));
