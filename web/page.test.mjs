// The page in headless Chromium, as a table of cases: each row is what is typed or pasted, and
// what the page must then show: the log's exact text, the drawing's words from the top down,
// its label's exact text, and what else the row names. Each row runs on a page of its own,
// opened from its file, as for a user who asks for reduced motion unless the row is about the
// drawing's motion. Run by ctest in build-web/web, where npm ci has put puppeteer-core.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { cases, pageUrl } from './browser.mjs';
import { perform, settle, view } from './page-view.mjs';

// The session that the user's README shows: what the program writes there, between the command
// and the shell's next prompt, is what the log must hold once the same lines are typed. Its
// prompt is the last thing that the program writes there, where Ctrl-D leaves it; its opening,
// all that comes before the first prompt.
const readme = readFileSync(process.env.WORDLIST_README ?? '../../doc/README.md', 'utf8');
const session = readme.split('\n## A session\n')[1].split('\n```\n')[1].split('\n');
const transcript = `${session.slice(session.indexOf('$ wordlist-demo') + 1, session.indexOf('$ echo $?')).join('\n')}\n`;
const prompt = transcript.slice(transcript.lastIndexOf('\n', transcript.length - 2) + 1, -1);
const [opening, ...answered] = transcript.split(prompt);
// The README's answers to its entries, each after the entry's echo: to the removal of each of
// the five words, then to a removal from the empty list; and the bad entry's message.
const echoed = (text) => text.slice(text.indexOf('\n') + 1);
const removals = [echoed(answered[0]), echoed(answered[1]), echoed(answered[2]), answered[3], echoed(answered[4]), echoed(answered[6])];
const badEntry = echoed(answered[5]);

// The log after n entries of "1", each its own line.
function ones(n) {
  let text = opening + prompt;
  for (let i = 0; i < n; i += 1) {
    text += `1\n${removals[Math.min(i, 5)]}${prompt}`;
  }
  return text;
}

// The log after n entries of "1" on one line, which the program answers without reading again.
const oneLine = (n) => `${opening}${prompt}${'1 '.repeat(n)}\n${Array.from({ length: n }, (_, i) => removals[Math.min(i, 5)] + prompt).join('')}`;

// The log keeps the last 1,000 lines (an open one counted) and says how many came before.
const scrollback = 1000;
const linesOf = (text) => text.match(/[^\n]*\n|[^\n]+$/g);
const kept = (text) => linesOf(text).slice(-scrollback).join('');
const dropped = (text) => `${(linesOf(text).length - scrollback).toLocaleString('en')} earlier lines not shown`;

const five = ['five', 'four', 'three', 'two', 'one'];
const fiveLabel = 'The list from head to tail, 5 words: five, four, three, two, one.';
const four = ['five', 'four', 'three', 'two'];
const fourLabel = 'The list from head to tail, 4 words: five, four, three, two.';
const three = ['five', 'four', 'three'];
const threeLabel = 'The list from head to tail, 3 words: five, four, three.';
const emptyLabel = 'The list is empty: head is null.';
const ended = 'The program ended with status 0.';

// Each Ctrl-D that reaches the window, and whether the page kept it from the browser.
function recordCtrlD() {
  window.ctrlD = [];
  window.addEventListener('keydown', (event) => {
    if (event.ctrlKey && event.key === 'd') {
      window.ctrlD.push(event.defaultPrevented);
    }
  });
}

// Each node of the drawing that comes, starts to leave or goes, with its word, when, and, as it
// starts to move, where its word's box shows at the start and at the end of its move: its
// transition paused at its start, then finished at once, which leaves the drawing's timers be.
function recordNodes() {
  window.nodeEvents = [];
  const move = (node) => {
    const transition = node.getAnimations().find((animation) => animation.transitionProperty === 'transform');
    if (transition === undefined) {
      return null;
    }
    const where = () => {
      const box = node.querySelector('rect').getBoundingClientRect();
      return { left: box.left, top: box.top, held: box.bottom <= node.ownerSVGElement.getBoundingClientRect().bottom + 1 };
    };
    transition.pause();
    transition.currentTime = 0;
    const start = where();
    transition.finish();
    return { start, end: where() };
  };
  new MutationObserver((records) => {
    const note = (node, event) => {
      if (node instanceof SVGGElement && node.classList.contains('node')) {
        window.nodeEvents.push([event, node.querySelector('.word').textContent, performance.now(), event === 'removed' ? null : move(node)]);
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
}

// Each time the entry becomes read-only or End input disabled, and the program's state then.
function recordInputEnd() {
  window.inputEnd = [];
  new MutationObserver((records) => {
    for (const { target, attributeName, oldValue } of records) {
      if (['entry', 'end-input'].includes(target.id) && oldValue === null) {
        window.inputEnd.push(`${target.id} ${attributeName} while ${document.getElementById('demo').dataset.state}`);
      }
    }
  }).observe(document, { subtree: true, attributeFilter: ['readonly', 'disabled'], attributeOldValue: true });
}

// How many tasks wrote to the log since the last paste (each mutation observer's call follows
// the task that wrote); and Ctrl-D pressed in the entry once the first of them is done, while the
// program waits for its next slice, with the program's state then.
function endAfterFirstWrite() {
  window.addEventListener('paste', () => (window.logWrites = 0), true);
  new MutationObserver((records) => {
    if (window.logWrites === undefined || !records.some((record) => record.target.closest?.('#log') ?? record.target.parentElement?.closest('#log'))) {
      return;
    }
    window.logWrites += 1;
    if (window.logWrites === 1) {
      window.stateAtCtrlD = document.getElementById('demo').dataset.state;
      document.getElementById('entry').dispatchEvent(new KeyboardEvent('keydown', { key: 'd', ctrlKey: true, bubbles: true, cancelable: true }));
    }
  }).observe(document, { childList: true, subtree: true, characterData: true });
}

const long = (length) => 'x'.repeat(length);
const cut = (shown, length) => `${shown} … ${length.toLocaleString('en')} bytes in all\n`;

// input: the steps of page-view.mjs's perform(); expect: what view() must then give, log, label
// and words in every row. A row with now: true is seen as soon as the answer is in the log, the
// drawing still moving, and gives the words that the drawing holds in place of where they show;
// any other row is seen once the drawing has settled. A row with a viewport opens its page at
// that size, 1000 by 800 pixels otherwise. A row's input starts once the page shows its first
// prompt, or, with opened, once it is in that state.
const rows = [
  {
    name: 'a bad entry is answered on standard error, and only it',
    input: ['abc\n', '1\n'],
    expect: {
      log: `${opening}${prompt}abc\n${badEntry}${prompt}1\n${removals[0]}${prompt}`,
      marked: [['echo', 'abc\n'], ['err', badEntry], ['echo', '1\n']],
      words: four,
      label: fourLabel,
    },
  },
  {
    name: "an entry's removal, found in standard output's list line, is the trace view's next call",
    input: ['1\n'],
    expect: { log: ones(1), words: four, label: fourLabel, trace: (label) => /^Step \d+ of \d+: deleteTail, line \d+$/.test(label) },
  },
  {
    name: 'Ctrl-D on an empty line ends the input, the focus left in the entry',
    input: [{ ctrl: 'd' }],
    expect: { log: `${opening}${prompt}\n`, words: five, label: fiveLabel, state: 'ended', status: ended, focus: 'entry' },
  },
  {
    name: 'the End input button, reached by keyboard, ends the input',
    input: [{ key: 'Tab' }, { key: 'Enter' }],
    expect: { log: `${opening}${prompt}\n`, words: five, label: fiveLabel, state: 'ended', status: ended },
  },
  {
    name: 'Ctrl-D after text sends it without a newline, and a second Ctrl-D ends the input',
    input: ['1', { ctrl: 'd' }, { ctrl: 'd' }],
    expect: { log: `${opening}${prompt}1${removals[0]}${prompt}\n`, words: four, label: fourLabel, state: 'ended', entry: '' },
  },
  {
    name: 'keys of a line typed on after the end neither restart the program nor clear its log',
    input: ['1\n', { ctrl: 'd' }, 'abc\n', ' ', { key: 'Enter' }],
    expect: { log: `${ones(1)}\n`, words: four, label: fourLabel, state: 'ended', status: ended, focus: 'entry' },
  },
  {
    name: 'after End input, what the entry holds is not sent, by Enter, Ctrl-D or a paste',
    input: ['1', { click: 'end-input' }, { click: 'entry' }, { key: 'Enter' }, { ctrl: 'd' }, { paste: '7\n' }],
    expect: { log: `${opening}${prompt}\n`, words: five, label: fiveLabel, state: 'ended', entry: '1' },
  },
  {
    name: 'End input during a long answer makes the entry read-only at once, and what is typed on is not sent',
    script: recordInputEnd,
    input: [{ paste: '1\n'.repeat(10000) }, { ctrl: 'd' }, 'abc\n'],
    expect: {
      log: `${kept(ones(10000))}\n`,
      dropped: dropped(ones(10000)),
      words: [],
      label: emptyLabel,
      state: 'ended',
      entry: '',
      inputEnd: ['entry readonly while running', 'end-input disabled while running'],
    },
  },
  {
    name: 'no Ctrl-D reaches the browser, wherever the focus is',
    script: recordCtrlD,
    input: [{ click: 'log' }, { ctrl: 'd' }, { click: 'entry' }, { ctrl: 'd' }, { ctrl: 'd' }, { wait: 'ended' }, { key: 'Tab' }, { ctrl: 'd' }],
    expect: { log: `${opening}${prompt}\n`, words: five, label: fiveLabel, state: 'ended', focus: 'restart', ctrlD: [true, true, true, true] },
  },
  {
    name: 'Ctrl-D outside the entry neither sends what it holds nor ends the input',
    input: ['1', { click: 'log' }, { ctrl: 'd' }],
    expect: { log: `${opening}${prompt}`, words: five, label: fiveLabel, state: 'reading', entry: '1' },
  },
  {
    name: 'Start again, pressed, repeats the opening, and hides until the end; a list line while its words arrive shows them all',
    motion: true,
    now: true,
    input: ['1\n', { ctrl: 'd' }, { wait: 'ended' }, { key: 'Tab' }, { key: 'Enter' }, { wait: 'reading' }, '1\n'],
    expect: { log: ones(1), drawn: four, label: fourLabel, status: '', focus: 'entry', restart: 'hidden' },
  },
  {
    name: 'on a screen too short for the console, the page opens at its top, the focus in the entry',
    viewport: { width: 1000, height: 400 },
    input: [],
    expect: { log: `${opening}${prompt}`, words: five, label: fiveLabel, focus: 'entry', pageScrolled: 0 },
  },
  {
    name: 'a browser without WebAssembly is told that the program stopped, and why',
    script: () => delete globalThis.WebAssembly,
    opened: 'ended',
    input: [],
    expect: { log: '', words: [], label: emptyLabel, state: 'ended', status: (status) => /^The program stopped: \w*Error: .+\.$/.test(status) },
  },
  {
    name: 'Ctrl-D with Alt or Meta held is not Ctrl-D',
    input: ['1', { held: ['Control', 'Alt'], key: 'd' }, { held: ['Control', 'Meta'], key: 'd' }],
    expect: { log: `${opening}${prompt}`, words: five, label: fiveLabel, state: 'reading', entry: '1' },
  },
  {
    name: "a paste's lines are sent after what the entry held, and its remainder stays there",
    input: ['1', { paste: '\n1\nab' }],
    expect: { log: ones(2), words: three, label: threeLabel, entry: 'ab' },
  },
  {
    name: 'a paste with no newline sends nothing, and is left to the browser',
    input: ['1', { paste: '7' }],
    expect: { log: `${opening}${prompt}`, words: five, label: fiveLabel, entry: '1' },
  },
  {
    name: 'a lone carriage return in a paste ends a line, as a terminal makes it',
    input: [{ paste: '1\r1\r\n1\r' }],
    expect: { log: ones(3), words: ['five', 'four'], label: 'The list from head to tail, 2 words: five, four.', entry: '' },
  },
  {
    name: "an entry's leading U+FEFF is echoed, also in a cut echo",
    input: [{ paste: `\uFEFF1\n\uFEFF${long(1500)}\n` }],
    expect: { log: `${opening}${prompt}\uFEFF1\n${badEntry}${prompt}${cut(`\uFEFF${long(997)}`, 1503)}${badEntry}${prompt}`, words: five, label: fiveLabel },
  },
  {
    name: 'an echo of 1,000 bytes is shown whole',
    input: [{ paste: `${long(1000)}\n` }],
    expect: { log: `${opening}${prompt}${long(1000)}\n${badEntry}${prompt}`, words: five, label: fiveLabel },
  },
  {
    name: 'a longer echo is cut and its length said, while the program reads every byte, over more than one read',
    input: [{ paste: `${' '.repeat(70000)}1\n` }],
    expect: {
      log: `${opening}${prompt}${cut(' '.repeat(1000), 70001)}${removals[0]}${prompt}`,
      marked: [['echo', ' '.repeat(1000)], ['cut', ' … 70,001 bytes in all'], ['echo', '\n']],
      words: four,
      label: fourLabel,
    },
  },
  {
    name: 'a lone surrogate at the end of what Ctrl-D sends is read as U+FFFD',
    input: [{ paste: '1\n\uD800' }, { ctrl: 'd' }, { ctrl: 'd' }],
    expect: { log: `${ones(1)}\uFFFD${badEntry}${prompt}\n`, words: four, label: fourLabel, state: 'ended' },
  },
  {
    name: 'a long line sent by Ctrl-D is echoed cut, its length said, with no newline',
    input: [{ paste: `1\n1${' '.repeat(1500)}` }, { ctrl: 'd' }],
    expect: {
      log: `${ones(1)}1${' '.repeat(999)} … 1,501 bytes in all${removals[1]}${prompt}`,
      marked: [['echo', '1\n'], ['echo', `1${' '.repeat(999)}`], ['cut', ' … 1,501 bytes in all']],
      words: three,
      label: threeLabel,
    },
  },
  {
    name: 'an echo cut inside a character leaves the character out',
    input: [{ paste: `a${'é'.repeat(600)}\n` }],
    expect: { log: `${opening}${prompt}${cut(`a${'é'.repeat(499)}`, 1201)}${badEntry}${prompt}`, words: five, label: fiveLabel },
  },
  {
    name: 'a line over twice what the page encodes at once is read whole, and echoed once',
    input: [{ paste: `${' '.repeat(2 ** 21)}1\n` }],
    expect: { log: `${opening}${prompt}${cut(' '.repeat(1000), 2 ** 21 + 1)}${removals[0]}${prompt}`, words: four, label: fourLabel },
  },
  {
    name: 'a character of two UTF-16 units where the page cuts a long line is read whole',
    input: [{ paste: `${' '.repeat(2 ** 20 - 1)}\u{1F600}\n` }],
    expect: { log: `${opening}${prompt}${cut(' '.repeat(1000), 2 ** 20 + 3)}${badEntry}${prompt}`, words: five, label: fiveLabel },
  },
  {
    name: "the log's end is kept in view, also when its pane narrows and its lines wrap",
    // The page's three columns, at 1,000 pixels, narrow the log to under half its width at 800.
    input: [{ paste: '1\n'.repeat(30) }, { width: 800 }, { width: 1000 }],
    expect: { log: ones(30), words: [], label: emptyLabel, overflows: true, atEnd: true },
  },
  {
    name: 'a user who scrolls the log back by its wheel keeps their place as its pane narrows',
    input: [{ paste: '1\n'.repeat(30) }, { width: 800 }, { wheel: -300 }, { width: 1000 }],
    expect: { log: ones(30), words: [], label: emptyLabel, atEnd: false },
  },
  {
    name: 'a user who scrolls the log back by a key keeps their place as its pane narrows',
    input: [{ paste: '1\n'.repeat(30) }, { width: 800 }, { key: 'Tab', held: ['Shift'] }, { key: 'PageUp' }, { width: 1000 }],
    expect: { log: ones(30), words: [], label: emptyLabel, focus: 'log', atEnd: false },
  },
  {
    name: "a user who scrolls the log back, then to its end again, is kept at the end as its pane narrows",
    input: [{ paste: '1\n'.repeat(30) }, { width: 800 }, { key: 'Tab', held: ['Shift'] }, { key: 'PageUp' }, { wait: 'still' }, { key: 'End' }, { width: 1000 }],
    expect: { log: ones(30), words: [], label: emptyLabel, atEnd: true },
  },
  {
    name: "a paste that fills the scrollback to one line short of its bound shows every line",
    input: [{ paste: '1\n'.repeat(200) }],
    expect: { log: ones(200), dropped: null, words: [], label: emptyLabel, atEnd: true },
  },
  {
    name: 'a paste one line beyond the scrollback says so of that one line',
    input: [{ paste: `${'1\n'.repeat(200)}abc\n` }],
    expect: { log: kept(`${ones(200)}abc\n${badEntry}${prompt}`), dropped: '1 earlier line not shown', words: [], label: emptyLabel },
  },
  {
    name: 'a paste beyond the scrollback shows its last lines, and says how many came before',
    // At 800 pixels no line wraps: the log is as tall as its 1,000 lines, its note and its
    // padding, though the browser has laid out only the blocks in view; its first block, from
    // which lines were dropped while out of view, may keep the height of all 50 of its lines.
    input: [{ width: 800 }, { paste: '1\n'.repeat(201) }],
    expect: {
      log: kept(ones(201)),
      dropped: dropped(ones(201)),
      words: [],
      label: emptyLabel,
      atEnd: true,
      linesHigh: (high) => high > 1000 && high < 1050 + 3,
    },
  },
  {
    name: 'a line of entries answered with more lines than the scrollback holds shows its last lines',
    input: [{ paste: `${'1 '.repeat(300)}\n` }],
    expect: { log: kept(oneLine(300)), dropped: dropped(oneLine(300)), words: [], label: emptyLabel },
  },
  {
    name: '10,000 entries pasted at once are all answered, in slices, before Ctrl-D during them ends the input',
    script: endAfterFirstWrite,
    input: [{ paste: '1\n'.repeat(10000) }],
    expect: {
      log: kept(`${ones(10000)}\n`),
      dropped: dropped(`${ones(10000)}\n`),
      words: [],
      label: emptyLabel,
      state: 'ended',
      status: ended,
      logWrites: (writes) => writes > 1,
      stateAtCtrlD: 'running',
    },
  },
];

const check = cases({ motion: false });

for (const { name, input, expect, motion, now, script, viewport, opened } of rows) {
  check(
    name,
    async (page) => {
      await perform(page, input);
      if (now) {
        await page.waitForFunction((end) => document.getElementById('log').textContent.endsWith(end), {}, expect.log.slice(-200));
      } else {
        await settle(page);
      }
      const seen = {
        ...(await view(page)),
        ctrlD: await page.evaluate(() => window.ctrlD),
        logWrites: await page.evaluate(() => window.logWrites),
        inputEnd: await page.evaluate(() => window.inputEnd),
        stateAtCtrlD: await page.evaluate(() => window.stateAtCtrlD),
      };
      for (const field of ['log', now ? 'drawn' : 'words', 'label']) {
        assert.ok(field in expect, `the row gives ${field}`);
      }
      assert.ok(seen.whole, 'each line of the log a line of its own');
      if (!now) {
        assert.deepEqual(seen.drawingFaults, [], 'the drawing as the README draws it');
      }
      for (const [field, wanted] of Object.entries(expect)) {
        if (typeof wanted === 'function') {
          assert.ok(wanted(seen[field]), `${field}: ${seen[field]}`);
        } else {
          assert.deepEqual(seen[field], wanted, field);
        }
      }
    },
    { motion: motion ?? false, script, ...viewport, state: opened },
  );
}

// The README's session, typed in: after each entry, the log holds the transcript up to the
// prompt that the answer ends with, and the drawing the words of the last list line.
const steps = [
  { typed: '1', prompts: 1, words: four, label: fourLabel },
  // What the README shows of the page, renewed by every run: the list of three drawn.
  { typed: '7', prompts: 1, words: three, label: threeLabel, screenshot: 'page-list.png' },
  { typed: '1 1', prompts: 2, words: ['five'], label: 'The list from head to tail, 1 word: five.' },
  { typed: '1', prompts: 1, words: [], label: emptyLabel },
  { typed: 'abc', prompts: 1, words: [], label: emptyLabel },
  { typed: '1', prompts: 1, words: [], label: emptyLabel },
];
check("the README's session typed in gives the README's transcript in the log", async (page) => {
  let prompts = 1;
  for (const { typed, words, label, screenshot, ...step } of steps) {
    await perform(page, [`${typed}\n`]);
    await settle(page);
    prompts += step.prompts;
    const seen = await view(page);
    assert.ok(seen.whole, `each line of the log a line of its own, after ${typed}`);
    assert.deepEqual(seen.drawingFaults, [], `the drawing as the README draws it, after ${typed}`);
    assert.equal(seen.log, transcript.split(prompt).slice(0, prompts).join(prompt) + prompt, `after ${typed}`);
    assert.deepEqual([seen.words, seen.label], [words, label], `after ${typed}`);
    if (screenshot !== undefined) {
      await page.screenshot({ path: screenshot });
    }
  }
  await perform(page, [{ ctrl: 'd' }]);
  await settle(page);
  assert.equal((await view(page)).log, transcript);
  assert.equal(prompts, transcript.split(prompt).length - 1, "the README's prompts, as the steps count them");
  await page.screenshot({ path: 'page.png' });
  await page.setViewport({ width: 360, height: 800 });
  await page.screenshot({ path: 'page-360.png', fullPage: true });
});

check(
  "the opening's words come down to the head one by one, and a removed word slides out as the style times it",
  async (page) => {
    const arrived = await page.evaluate(() => window.nodeEvents.filter(([event]) => event === 'added').length);
    assert.equal(arrived, 5, "the drawing settled only once the opening's words have all come");
    // The opening's moves finished at once, for the word removed to leave from its place.
    await page.$eval('#list', (drawing) => drawing.getAnimations({ subtree: true }).forEach((animation) => animation.finish()));
    await perform(page, ['1\n']);
    await settle(page);
    const events = await page.evaluate(() => window.nodeEvents);
    const added = events.filter(([event]) => event === 'added');
    assert.deepEqual(
      added.map(([, word]) => word),
      ['one', 'two', 'three', 'four', 'five'],
    );
    for (let i = 1; i < added.length; i += 1) {
      assert.ok(added[i][2] - added[i - 1][2] >= 200, `${added[i][1]} came with ${added[i - 1][1]}`);
    }
    const leaving = events.filter(([event]) => event === 'leaving');
    const removed = events.filter(([event]) => event === 'removed');
    assert.deepEqual(leaving.map(([, word]) => word), ['one']);
    assert.deepEqual(removed.map(([, word]) => word), ['one']);
    // The style gives the exit 0.6 s.
    const exit = removed[0][2] - leaving[0][2];
    assert.ok(exit >= 550 && exit <= 1000, `${exit} ms from leaving to gone`);
    // Each word comes down into its place, and the word removed slides right along its row, the
    // drawing's box holding each of them at both ends of its move.
    const way = (move) => {
      if (move === null) {
        return 'not moving';
      }
      const { start, end } = move;
      const across = end.left - start.left;
      const down = end.top - start.top;
      const ways = [Math.abs(across) > 1 && (across > 0 ? 'right' : 'left'), Math.abs(down) > 1 && (down > 0 ? 'down' : 'up')];
      return `${ways.filter(Boolean).join(' and ') || 'still'}${start.held && end.held ? '' : ', outside the drawing'}`;
    };
    assert.deepEqual(
      [...added, ...leaving].map(([event, word, , move]) => `${event} ${word}: ${way(move)}`),
      ['added one: down', 'added two: down', 'added three: down', 'added four: down', 'added five: down', 'leaving one: right'],
    );
  },
  { motion: true, script: recordNodes },
);

check('no request leaves the file', async (page) => {
  await perform(page, ['1\n', { ctrl: 'd' }, { wait: 'ended' }, { key: 'Tab' }, { key: 'Enter' }, { wait: 'reading' }]);
  // The WebAssembly, inlined as a data: URL, is read from the file itself.
  const outside = page.requests.filter((url) => url !== pageUrl && !url.startsWith('data:'));
  assert.deepEqual(
    outside.map((url) => url.slice(0, 80)),
    [],
  );
  // That requests are seen at all: Chromium reports the page's own file; Firefox reports no
  // load of a file:, but the page's data: icon.
  assert.ok(page.requests.includes(pageUrl) || page.requests.includes('data:,'));
});
