// What the page's tests do on the page and read from it: the keys and pastes of a case's input,
// and what the log, the drawing, the entry and the status then show.
import { paste, waitForReading } from './browser.mjs';

// A case's input, one step at a time: a string is typed, each "\n" in it pressing Enter;
// {paste} is pasted into the entry; {key} pressed; {ctrl: 'd'} is Ctrl-D; {click} clicks the
// element of that id; {wait: 'reading'} waits only for the program to wait for input, with the
// drawing still moving.
export async function perform(page, steps) {
  for (const step of steps) {
    if (typeof step === 'string') {
      await page.type('#entry', step);
    } else if (step.paste !== undefined) {
      await paste(page, step.paste);
    } else if (step.key !== undefined) {
      await page.keyboard.press(step.key);
    } else if (step.ctrl !== undefined) {
      await page.keyboard.down('Control');
      await page.keyboard.press(step.ctrl);
      await page.keyboard.up('Control');
    } else if (step.click !== undefined) {
      await page.click(`#${step.click}`);
    } else if (step.wait !== undefined) {
      await page.waitForFunction((wanted) => document.getElementById('demo').dataset.state === wanted, { polling: 'raf' }, step.wait);
    } else {
      throw new Error(`a step that is none of the kinds: ${JSON.stringify(step)}`);
    }
  }
}

// Until the program waits for input or has ended, the drawing settled, and a frame drawn since,
// in which the log scrolls.
export async function settle(page) {
  await page.waitForFunction(() => ['reading', 'ended'].includes(document.getElementById('demo').dataset.state));
  await waitForReading(page, await page.$eval('#demo', (main) => main.dataset.state));
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// All that the page shows of the run, as text and words.
export async function view(page) {
  return page.evaluate(() => {
    const log = document.getElementById('log');
    const note = log.querySelector('.dropped');
    const drawing = document.getElementById('list');
    const lines = [...log.querySelectorAll('.block > div')].map((line) => line.textContent);
    return {
      state: document.getElementById('demo').dataset.state,
      // The lines of the log, without what the page says of those it no longer shows; and
      // whether each of them is a whole line, which ends at its one newline, the last one
      // perhaps with none yet.
      log: lines.join(''),
      whole: lines.every((line, i) => line.indexOf('\n') === (i === lines.length - 1 && !line.endsWith('\n') ? -1 : line.length - 1)),
      dropped: note === null || note.hidden ? '' : note.textContent,
      errors: [...log.querySelectorAll('.err')].map((span) => span.textContent),
      // Its nodes' words from the top down, as they show.
      words: [...drawing.querySelectorAll('text.word')]
        .map((text) => [text.getBoundingClientRect().top, text.textContent])
        .sort((a, b) => a[0] - b[0])
        .map(([, word]) => word),
      // The words of the nodes that it holds, not leaving, in the order of the document, where
      // each is put as it comes: while the drawing moves, where each shows is on its way.
      drawn: [...drawing.querySelectorAll('.node:not(.leaving) text.word')].map((text) => text.textContent),
      label: drawing.getAttribute('aria-label'),
      entry: document.getElementById('entry').value,
      status: document.getElementById('status').textContent,
      focus: document.activeElement.id,
      overflows: log.scrollHeight > log.clientHeight,
      atEnd: Math.abs(log.scrollTop + log.clientHeight - log.scrollHeight) <= 1,
    };
  });
}
