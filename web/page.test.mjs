// The page in headless Chromium: one row of the table a case, each on a page of its own, opened
// from its file. Run by ctest in build-web/web, where npm ci has put puppeteer-core.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { close, launch, logText, openPage, paste, pageUrl, sendLine, waitForReading } from './browser.mjs';

// The session that the user's README shows: what the program writes there, between the command
// and the shell's next prompt, is what the log must hold once the same lines are typed. The
// lines typed are those that follow its prompts.
const readme = readFileSync(process.env.WORDLIST_README ?? '../../doc/README.md', 'utf8');
const session = readme.split('\n## A session\n')[1].split('\n```\n')[1].split('\n');
const transcript = `${session.slice(session.indexOf('$ wordlist-demo') + 1, session.indexOf('$ echo $?')).join('\n')}\n`;
const sessionLines = ['1', '7', '1 1', '1', 'abc', '1'];
const prompt = 'Ready to delete the current tail? (enter 1 and return): ';
const badEntry = 'Please enter an integer, such as 1.\n';
const opening = 'Sorry the list is empty\n(empty)\nfive, four, three, two, one, \n';

// The words of the last list line of the log, as the program writes them: "(empty)", or each
// word followed by ", ".
function lastList(text) {
  const line = text.split('\n').findLast((candidate) => candidate === '(empty)' || candidate.endsWith(', '));
  return line === '(empty)' ? [] : line.slice(0, -2).split(', ');
}

// The words of the drawing's nodes, from the top down, as they show.
async function drawnWords(page) {
  return page.$$eval('#list text.word', (texts) =>
    texts
      .map((text) => [text.getBoundingClientRect().top, text.textContent])
      .sort((a, b) => a[0] - b[0])
      .map(([, word]) => word),
  );
}

async function endWithCtrlD(page) {
  await page.keyboard.down('Control');
  await page.keyboard.press('d');
  await page.keyboard.up('Control');
  await waitForReading(page, 'ended');
}

const statusText = (page) => page.$eval('#status', (status) => status.textContent);

const cases = [
  {
    name: "the README's session typed in gives the README's transcript in the log",
    async run(page) {
      assert.equal(transcript.split(prompt).length, 9, "the README's session, as this test reads it");
      for (const line of sessionLines) {
        // The prompt shows while the program waits, as on a terminal.
        assert.ok((await logText(page)).endsWith(prompt), `before ${JSON.stringify(line)}`);
        await sendLine(page, line);
        if (line === '7') {
          // What the README shows of the page, renewed by every run: the list of three drawn.
          await page.screenshot({ path: 'page-list.png' });
        }
      }
      await endWithCtrlD(page);
      assert.equal(await logText(page), transcript);
      await page.screenshot({ path: 'page.png' });
      await page.setViewport({ width: 360, height: 800 });
      await page.screenshot({ path: 'page-360.png', fullPage: true });
    },
  },
  {
    name: 'after each entry the drawing shows exactly the words left, and names them',
    async run(page) {
      const seen = [];
      for (const line of ['', ...sessionLines]) {
        if (line !== '') {
          await sendLine(page, line);
        }
        const expected = lastList(await logText(page));
        seen.push(expected.length);
        assert.deepEqual(await drawnWords(page), expected, `after ${JSON.stringify(line)}`);
        const label = await page.$eval('#list', (svg) => svg.getAttribute('aria-label'));
        assert.ok(expected.every((word) => label.includes(word)), label);
      }
      assert.deepEqual(seen, [5, 4, 3, 1, 0, 0, 0], 'the list lines that the session gave');
    },
  },
  {
    name: "the opening's words arrive at the head one by one, and a removed word leaves within 1 s",
    // Each node that comes, starts to leave or goes, with its word and when.
    script: () => {
      window.nodeEvents = [];
      new MutationObserver((records) => {
        const note = (node, event) => {
          if (node instanceof SVGGElement && node.classList.contains('node')) {
            window.nodeEvents.push([event, node.querySelector('.word').textContent, performance.now()]);
          }
        };
        for (const record of records) {
          record.addedNodes.forEach((node) => note(node, 'added'));
          record.removedNodes.forEach((node) => note(node, 'removed'));
          if (record.type === 'attributes' && record.target.classList.contains('leaving')) {
            note(record.target, 'leaving');
          }
        }
      }).observe(document, { childList: true, subtree: true, attributeFilter: ['class'] });
    },
    async run(page) {
      await sendLine(page, '1');
      const events = await page.evaluate(() => window.nodeEvents);
      const added = events.filter(([event]) => event === 'added');
      assert.deepEqual(added.map(([, word]) => word), ['one', 'two', 'three', 'four', 'five']);
      for (let i = 1; i < added.length; i += 1) {
        assert.ok(added[i][2] - added[i - 1][2] >= 100, `${added[i][1]} came with ${added[i - 1][1]}`);
      }
      const leaving = events.filter(([event]) => event === 'leaving');
      const removed = events.filter(([event]) => event === 'removed');
      assert.deepEqual(leaving.map(([, word]) => word), ['one']);
      assert.deepEqual(removed.map(([, word]) => word), ['one']);
      const exit = removed[0][2] - leaving[0][2];
      assert.ok(exit > 100 && exit <= 1000, `${exit} ms from leaving to gone`);
    },
  },
  {
    name: "a bad entry's message appears as standard error, and only it",
    async run(page) {
      await sendLine(page, 'abc');
      await sendLine(page, '1');
      const errors = await page.$$eval('#log .err', (spans) => spans.map((span) => span.textContent));
      assert.deepEqual(errors, [badEntry]);
      assert.equal(await logText(page), `${opening}${prompt}abc\n${badEntry}${prompt}1\nmain(): you just deleted one\nfive, four, three, two, \n\n${prompt}`);
    },
  },
  {
    name: 'Ctrl-D at the start of the line ends the input with "status 0"',
    async run(page) {
      await page.type('#entry', 'x');
      await page.keyboard.down('Control');
      await page.keyboard.press('d');
      await page.keyboard.up('Control');
      assert.equal(await page.$eval('#demo', (main) => main.dataset.state), 'reading', 'Ctrl-D after text');
      await page.keyboard.press('Backspace');
      await endWithCtrlD(page);
      assert.match(await statusText(page), /\bstatus 0\b/);
      assert.equal(await logText(page), `${opening}${prompt}\n`);
    },
  },
  {
    name: 'the End input button ends the input with "status 0"',
    async run(page) {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'end-input');
      await page.keyboard.press('Enter');
      await waitForReading(page, 'ended');
      assert.match(await statusText(page), /\bstatus 0\b/);
      assert.equal(await logText(page), `${opening}${prompt}\n`);
    },
  },
  {
    name: 'starting again, by keyboard, repeats the opening',
    async run(page) {
      await sendLine(page, '1');
      await endWithCtrlD(page);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'restart');
      await page.keyboard.press('Enter');
      await waitForReading(page);
      assert.equal(await logText(page), `${opening}${prompt}`);
      assert.deepEqual(await drawnWords(page), ['five', 'four', 'three', 'two', 'one']);
      assert.equal(await statusText(page), '');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'entry');
      await sendLine(page, '1');
      assert.deepEqual(await drawnWords(page), ['five', 'four', 'three', 'two']);
    },
  },
  {
    name: '10,000 entries pasted at once are all answered, the main thread never blocked over 100 ms',
    async run(page) {
      const entries = 10000;
      await paste(page, '1\n'.repeat(entries));
      await waitForReading(page);
      const text = await logText(page);
      assert.equal(text.split('main(): you just deleted ').length - 1, entries);
      assert.equal(text.split(prompt).length - 1, entries + 1);
      assert.ok(text.endsWith(`1\nSorry the list is empty\nmain(): you just deleted \n(empty)\n\n${prompt}`));
      assert.deepEqual(await drawnWords(page), []);
      const longest = Math.max(0, ...(await page.evaluate(() => window.longTasks)));
      assert.ok(longest <= 100, `a task of ${longest} ms`);
    },
  },
  {
    name: 'no request leaves the file',
    async run(page) {
      for (const line of sessionLines) {
        await sendLine(page, line);
      }
      await endWithCtrlD(page);
      await page.keyboard.press('Enter');
      await waitForReading(page);
      // The WebAssembly, inlined as a data: URL, is read from the file itself.
      const outside = page.requests.filter((url) => url !== pageUrl && !url.startsWith('data:'));
      assert.deepEqual(outside.map((url) => url.slice(0, 80)), []);
      // That requests are seen at all: Chromium reports the page's own file; Firefox reports no
      // load of a file:, but the page's data: icon.
      assert.ok(page.requests.includes(pageUrl) || page.requests.includes('data:,'));
    },
  },
];

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  if (browser !== undefined) {
    await close(browser);
  }
});

for (const { name, script, run } of cases) {
  // Each takes a second or two; the limit is there for a page that hangs.
  test(name, { timeout: 20000 }, async () => {
    const page = await openPage(browser, { script });
    try {
      await run(page);
    } finally {
      await page.close();
    }
  });
}
