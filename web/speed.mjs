// The page's speed in headless Chromium, against its goals: its size and its trace's, the time
// from the start of its load to the first prompt, from Enter to the answer in the log with the
// drawing redrawn, and for the trace view to draw one step.
// It prints a table and judges nothing by its status: timings vary with the machine's load.
// The settling is timed from here, through the browser's protocol, so it is the longer by a
// frame or so. Run after the web preset's build: node build-web/web/speed.mjs [LOADS [ENTRIES]]
import { statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { close, launch, openPage, pageFile, waitForReading } from './browser.mjs';

const loads = Number(process.argv[2] ?? 10);
const entries = Number(process.argv[3] ?? 20);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const milliseconds = (value) => `${value.toFixed(1)} ms`;

const browser = await launch();
const firstPrompts = [];
const answers = [];
const settled = [];
let steps = [];
try {
  for (let load = 0; load < loads; load += 1) {
    const page = await openPage(browser);
    // The first wait for input, from the start of the navigation, on the page's own clock.
    firstPrompts.push(await page.evaluate(() => performance.getEntriesByName('wordlist-reading')[0].startTime));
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
        answers.push(
          await page.evaluate(() => {
            const reading = performance.getEntriesByName('wordlist-reading');
            const sent = performance.getEntriesByName('wordlist-sent');
            return reading[reading.length - 1].startTime - sent[sent.length - 1].startTime;
          }),
        );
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
