// SPDX-License-Identifier: Apache-2.0
// node-pty, the contender of bench/pty/run in Node.js, in one process kept warm between the
// driver's blocks: spawn until the first onData, and until onExit (which node-pty fires once the
// terminal's output has ended, so every byte has been seen by then).
//
// Arguments: NODE-PTY-DIR COMMANDS REPORT EXPECTED PROGRAM [ARG...]. Each line read from COMMANDS
// is a number of rounds to run; for each round a line "SAMPLE node_pty first-ns end-ns" goes to
// REPORT, then "DONE" once the block is over. The program must write exactly EXPECTED and exit
// with 0, or the benchmark stops.
'use strict';
const fs = require('fs');
const readline = require('readline');

const [ptyDir, commands, reportPath, expected, program, ...args] = process.argv.slice(2);
const pty = require(ptyDir);
const report = fs.openSync(reportPath, 'w');

function round() {
  return new Promise((resolve, reject) => {
    let first = -1n;
    let output = '';
    const start = process.hrtime.bigint();
    const child = pty.spawn(program, args, {
      name: 'xterm', cols: 80, rows: 24, cwd: process.cwd(), env: process.env,
    });
    child.onData((data) => {
      if (first < 0n) first = process.hrtime.bigint() - start;
      output += data;
    });
    child.onExit(({ exitCode }) => {
      const end = process.hrtime.bigint() - start;
      if (exitCode !== 0 || output !== expected) {
        reject(new Error(`node-pty: exit code ${exitCode} after writing ${JSON.stringify(output)}`));
        return;
      }
      resolve(`SAMPLE node_pty ${first} ${end}\n`);
    });
  });
}

async function main() {
  const lines = readline.createInterface({ input: fs.createReadStream(commands) });
  for await (const line of lines) {
    const rounds = Number.parseInt(line, 10);
    let block = '';
    for (let i = 0; i < rounds; i++) block += await round();
    fs.writeSync(report, `${block}DONE\n`);
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
