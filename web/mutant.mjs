// One run of the page's tests for StrykerJS's command runner, in its sandbox: the built page
// (WORDLIST_PAGE) with its script made again from the page's scripts here, named in their order
// as arguments, which Stryker has instrumented; then the page's tests and the trace view's
// against it, in each browser that WORDLIST_BROWSERS names (colon-separated), as CI runs them.
// Stryker names the mutant to activate in __STRYKER_ACTIVE_MUTANT__, which the instrumented code
// reads from globalThis.__stryker__ in a browser.
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';

function fail(message) {
  console.error(`mutant.mjs: ${message}`);
  process.exit(2);
}

const built = readFileSync(process.env.WORDLIST_PAGE ?? fail('WORDLIST_PAGE names no page'), 'utf8');
const parts = built.split(readFileSync('page-script.js', 'utf8'));
if (parts.length !== 2) {
  fail('the built page does not hold page-script.js exactly once');
}
const scripts = process.argv.slice(2).map((file) => readFileSync(file, 'utf8'));
if (scripts.length === 0) {
  fail('no scripts named');
}
// Stryker puts the same functions into each file that it instruments, after its opening
// comment; one module may declare them only once, so the first file that has them keeps them.
const opening = 'function stryNS_';
const instrumented = scripts.filter((script) => script.includes(opening));
if (instrumented.length === 0) {
  fail("the scripts hold no instrumentation of Stryker's");
}
const first = instrumented[0].indexOf(opening);
let length = instrumented[0].length - first;
for (const script of instrumented.slice(1)) {
  const start = script.indexOf(opening);
  let same = 0;
  while (same < length && script[start + same] === instrumented[0][first + same]) {
    same += 1;
  }
  length = same;
}
const common = instrumented[0].slice(first, first + length);
const header = common.slice(0, common.lastIndexOf('\n') + 1);
if (!header.includes('function stryMutAct_')) {
  fail("the scripts do not begin with Stryker's functions");
}
const active = process.env.__STRYKER_ACTIVE_MUTANT__;
const script = [
  `globalThis.__stryker__ = ${active === undefined ? '{}' : JSON.stringify({ activeMutant: active })};\n`,
  ...scripts.map((text) => (text === instrumented[0] ? text : text.replace(header, ''))),
].join('');
// The tests of the mutant's own script run first, then the others, stopping at the first case
// that fails: the trace view has tests of its own, which the other scripts' mutants may fail too.
const mutated = new RegExp(`stryMutAct_[0-9a-f]+\\("${active}"\\)`);
const own = process.argv.slice(2).find((file, index) => active !== undefined && mutated.test(scripts[index]));
const tests = own === 'trace.js' ? ['trace.test.mjs', 'page.test.mjs'] : ['page.test.mjs', 'trace.test.mjs'];
// The first browser kills most mutants; the second runs only for those that it passes.
const browsers = (process.env.WORDLIST_BROWSERS ?? fail('WORDLIST_BROWSERS names no browser')).split(':');
// Stryker's runs at once share one sandbox: each writes a page of its own.
const page = resolve(`mutant-${process.pid}.html`);
writeFileSync(page, parts[0] + script + parts[1]);
let status = 0;
for (const [browser, test] of browsers.flatMap((browser) => tests.map((test) => [browser, test]))) {
  const run = spawnSync(process.execPath, [test], {
    stdio: 'inherit',
    env: { ...process.env, WORDLIST_PAGE: page, WORDLIST_BROWSER: browser, WORDLIST_FAIL_FAST: '1' },
  });
  status = run.status ?? 1;
  if (status !== 0) {
    break;
  }
}
rmSync(page);
process.exit(status);
