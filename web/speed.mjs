// The page's speed in headless Chromium, against its goals: its size and its trace's, the time
// from the start of its load to the first prompt, from Enter to the answer in the log with the
// drawing redrawn, and for the trace view to draw one step.
// It prints a table and judges nothing by its status: timings vary with the machine's load.
// The settling is timed from here, through the browser's protocol and to the frame after it
// (waitForReading's), so it is the longer by a frame or two. Then pastes: PASTES entries of "1" each pasted at once, until all are answered and
// shown, with the longest task and the tab's growth in memory; the entry typed after 9,999
// pasted; one long line; and the largest paste again with later() made of setTimeout, to see
// what later()'s message to itself gains. Run after the web preset's build:
// node build-web/web/speed.mjs [LOADS [ENTRIES [PASTES [LINE_MB]]]], PASTES as 10000,100000.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { close, launch, openPage, pageFile, paste, waitForReading } from './browser.mjs';

const loads = Number(process.argv[2] ?? 10);
const entries = Number(process.argv[3] ?? 20);
const pastes = (process.argv[4] ?? '10000,100000,1000000').split(',').map(Number);
const lineMegabytes = Number(process.argv[5] ?? 50);

// The page's times, taken from outside its code, on its own clock: each Enter that submits the
// entry, and each wait for input after running, as the main element's data-state shows it. A
// mutation observer is called at the end of the task that made the change, before the browser
// paints.
function timeThePage() {
  window.sent = [];
  window.reading = [];
  document.addEventListener('submit', () => window.sent.push(performance.now()), true);
  let last = null;
  new MutationObserver((records) => {
    const now = performance.now();
    records.forEach((record, i) => {
      // What a change set is what the next one found, or what the attribute holds now.
      const state = records[i + 1]?.oldValue ?? record.target.dataset.state;
      if (state === 'reading' && last !== 'reading') {
        window.reading.push(now);
      }
      last = state;
    });
  }).observe(document, { subtree: true, attributeFilter: ['data-state'], attributeOldValue: true });
}

// Scripts to run, in turn, before the page's own.
const scripts = (...functions) => functions.filter(Boolean).map((script) => `(${script})();`).join('\n');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const milliseconds = (value) => `${value.toFixed(1)} ms`;

// The resident memory of this browser's renderers, in bytes, after a garbage collection in the
// page: the processes below the browser's own (its zygote's children) that are renderers.
async function rendererMemory(page) {
  const session = await page.createCDPSession();
  await session.send('HeapProfiler.collectGarbage');
  await session.detach();
  const parents = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      parents.set(pid, /PPid:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    } catch {
      // A process that ended meanwhile.
    }
  }
  const below = (pid) => {
    for (let parent = parents.get(pid); parent !== undefined; parent = parents.get(parent)) {
      if (parent === String(page.browser().process().pid)) {
        return true;
      }
    }
    return false;
  };
  let bytes = 0;
  for (const pid of parents.keys()) {
    try {
      if (below(pid) && readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) {
        bytes += Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
      }
    } catch {
      // A process that ended meanwhile.
    }
  }
  return bytes;
}

// later() made of setTimeout, which the browser holds back to 4 ms once nested: its message
// channel replaced before the page's script makes one.
function laterBySetTimeout() {
  globalThis.MessageChannel = class {
    constructor() {
      this.port1 = { onmessage: null };
      this.port2 = { postMessage: () => setTimeout(() => this.port1.onmessage(), 0) };
    }
  };
}

// A paste of count times unit, and end, from the paste event until its last answer is shown and the
// program waits again: the time, the longest task meanwhile, and the tab's growth in memory. The
// text is made in the page and the event sent in a task of its own, so that neither the
// making nor its way through the browser's protocol is counted.
async function pasting(launched, unit, count, { end = '', script } = {}) {
  const page = await openPage(launched, { script: scripts(timeThePage, script), motion: false });
  const before = await rendererMemory(page);
  await page.evaluate(
    (repeated, times, last) => {
      window.pasteData = new DataTransfer();
      window.pasteData.setData('text/plain', repeated.repeat(times) + last);
    },
    unit,
    count,
    end,
  );
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        window.longTasks = [];
        setTimeout(() => {
          performance.mark('wordlist-pasted');
          const event = new ClipboardEvent('paste', { clipboardData: window.pasteData, bubbles: true, cancelable: true });
          document.getElementById('entry').dispatchEvent(event);
          delete window.pasteData;
          resolve();
        }, 0);
      }),
  );
  // After the frame that waitForReading waits for, a task: the long tasks are all reported.
  await waitForReading(page);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  const result = await page.evaluate(() => ({
    milliseconds: window.reading.at(-1) - performance.getEntriesByName('wordlist-pasted')[0].startTime,
    longest: Math.max(0, ...window.longTasks),
  }));
  result.growth = (await rendererMemory(page)) - before;
  await page.close();
  return result;
}

// The entry typed after a paste of so many: Enter to its answer in the log.
async function typedAfterPaste(launched, count) {
  const page = await openPage(launched, { script: timeThePage, motion: false });
  await paste(page, '1\n'.repeat(count));
  await waitForReading(page);
  await page.type('#entry', '1');
  await page.keyboard.press('Enter');
  await waitForReading(page);
  const answer = await page.evaluate(() => window.reading.at(-1) - window.sent.at(-1));
  await page.close();
  return answer;
}

const browser = await launch();
const pasted = [];
let typedAfter;
let line;
let withTimeout;
const firstPrompts = [];
const answers = [];
const settled = [];
let steps = [];
try {
  for (let load = 0; load < loads; load += 1) {
    const page = await openPage(browser, { script: timeThePage });
    // The first wait for input, from the start of the navigation, on the page's own clock.
    firstPrompts.push(await page.evaluate(() => window.reading[0]));
    if (load === 0) {
      // The first five remove a word each; after them, each says that the list is empty.
      for (let entry = 0; entry < entries; entry += 1) {
        await page.type('#entry', '1');
        const start = Date.now();
        await page.keyboard.press('Enter');
        await waitForReading(page);
        if (entry < 5) {
          settled.push(Date.now() - start);
        }
        answers.push(await page.evaluate(() => window.reading.at(-1) - window.sent.at(-1)));
      }
      // Each step of the history, back from its end, each drawn within the click's task.
      steps = await page.evaluate(() => {
        const back = document.getElementById('trace-back');
        const times = [];
        while (!back.disabled) {
          const start = performance.now();
          back.click();
          times.push(performance.now() - start);
        }
        return times;
      });
    }
    await page.close();
  }
  for (const count of pastes) {
    pasted.push([count, await pasting(browser, '1\n', count)]);
  }
  typedAfter = await typedAfterPaste(browser, 9999);
  line = await pasting(browser, '1'.repeat(1e6), lineMegabytes, { end: '\n' });
  withTimeout = await pasting(browser, '1\n', Math.max(...pastes), { script: laterBySetTimeout });
} finally {
  await close(browser);
}

const size = statSync(pageFile).size / 1024;
const traceSize = statSync(join(dirname(pageFile), 'web/trace.json')).size / 1024;
const rows = [
  ['size of build-web/wordlist-demo.html', `${size.toFixed(1)} KiB`, 'at most 300 KiB', size <= 300],
  ['size of the trace in it, build-web/web/trace.json', `${traceSize.toFixed(1)} KiB`, '', true],
  [
    `load to first prompt, median of ${loads} (slowest)`,
    `${milliseconds(median(firstPrompts))} (${milliseconds(Math.max(...firstPrompts))})`,
    'within 1 s',
    Math.max(...firstPrompts) <= 1000,
  ],
  [
    `Enter to the answer in the log and the drawing redrawn, median of ${entries} (slowest)`,
    `${milliseconds(median(answers))} (${milliseconds(Math.max(...answers))})`,
    'within 50 ms',
    Math.max(...answers) <= 50,
  ],
  [
    `Enter to the drawing settled after a word's removal, its exit done, median of ${settled.length} (slowest)`,
    `${milliseconds(median(settled))} (${milliseconds(Math.max(...settled))})`,
    'within 1 s',
    Math.max(...settled) <= 1000,
  ],
  [
    `a step of the trace view drawn, Back over all ${steps.length} steps, median (slowest)`,
    `${milliseconds(median(steps))} (${milliseconds(Math.max(...steps))})`,
    'within 16 ms',
    Math.max(...steps) <= 16,
  ],
];
console.log('| what | measured | goal | met |\n|---|---|---|---|');
for (const [what, measured, goal, met] of rows) {
  console.log(`| ${what} | ${measured} | ${goal} | ${met ? 'yes' : 'no'} |`);
}

const megabytes = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
console.log('\n| entries pasted | answered and shown | per entry | longest task | tab memory growth |\n|---|---|---|---|---|');
for (const [count, { milliseconds: time, longest, growth }] of pasted) {
  console.log(`| ${count.toLocaleString('en')} | ${milliseconds(time)} | ${((time * 1000) / count).toFixed(2)} µs | ${milliseconds(longest)} | ${megabytes(growth)} |`);
}
const largest = Math.max(...pastes);
const at = (count) => pasted.find(([pastedCount]) => pastedCount === count)?.[1];
const goals = [
  ['100,000 entries pasted, answered and shown', at(100000) && milliseconds(at(100000).milliseconds), 'within 2 s', at(100000)?.milliseconds <= 2000],
  [`longest task over every paste`, milliseconds(Math.max(...pasted.map(([, { longest }]) => longest))), 'at most 50 ms', pasted.every(([, { longest }]) => longest <= 50)],
  ['tab memory growth at 1,000,000 entries', at(1000000) && megabytes(at(1000000).growth), 'under 100 MB', at(1000000)?.growth < 100e6],
  ['Enter to the answer of the entry typed after 9,999 pasted', milliseconds(typedAfter), 'within 5 ms', typedAfter <= 5],
  [`a line of ${lineMegabytes} MB pasted, answered`, milliseconds(line.milliseconds), '', true],
  [`its longest task`, milliseconds(line.longest), 'at most 200 ms', line.longest <= 200],
  [`its tab memory growth`, megabytes(line.growth), `under ${4 * lineMegabytes} MB`, line.growth < 4 * lineMegabytes * 1e6],
  [`${largest.toLocaleString('en')} entries pasted with later() made of setTimeout`, `${milliseconds(withTimeout.milliseconds)}, against ${milliseconds(at(largest).milliseconds)}`, 'later() pays', withTimeout.milliseconds > at(largest).milliseconds],
];
console.log('\n| what | measured | goal | met |\n|---|---|---|---|');
for (const [what, measured, goal, met] of goals) {
  console.log(`| ${what} | ${measured} | ${goal} | ${met ? 'yes' : 'no'} |`);
}
