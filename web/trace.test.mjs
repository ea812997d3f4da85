// The trace view in headless Chromium: the steps that it shows, held against the recorded trace
// that the page carries, and the learner's controls. One row of a table a case, each on a page
// of its own. Run by ctest in build-web/web, where npm ci has put puppeteer-core.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { cases, paste, sendLine, waitForReading } from './browser.mjs';
import { perform } from './page-view.mjs';

const source = readFileSync(process.env.WORDLIST_SOURCE ?? '../../word_list.cpp', 'utf8');
// The line of word_list.cpp that holds text, by its number.
function lineOf(text) {
  const lines = source.split('\n').flatMap((line, index) => (line.includes(text) ? [String(index + 1)] : []));
  assert.equal(lines.length, 1, `one line holds ${JSON.stringify(text)}`);
  return lines[0];
}

// What the view shows of the step on screen.
const view = () => ({
  label: document.getElementById('trace-range-label').textContent,
  next: [...document.querySelectorAll('#trace-code .line[aria-current="step"]')].map((line) => line.dataset.line).join() || null,
  ran: [...document.querySelectorAll('#trace-code .line.ran')].map((line) => line.dataset.line).join() || null,
  frame: document.getElementById('trace-frame').textContent,
  pointers: [...document.querySelectorAll('#trace-drawing .pointer')].map((pointer) => pointer.getAttribute('aria-label')).sort(),
  freed: document.querySelectorAll('#trace-drawing .freed').length,
  tail: [...document.querySelectorAll('#trace-drawing .cell')].filter((cell) => cell.textContent.endsWith('tail')).map((cell) => cell.querySelector('.value').textContent),
  drawing: document.getElementById('trace-drawing').outerHTML,
  console: document.getElementById('trace-console').textContent,
  play: `${document.getElementById('trace-play').textContent}, pressed ${document.getElementById('trace-play').getAttribute('aria-pressed')}`,
  caption: document.querySelector('#trace-frame caption')?.textContent ?? null,
  // A variable's row: its name, a row header, then its value.
  values: [...document.querySelectorAll('#trace-frame tr')].map((row) =>
    [...row.cells].map((cell) => (cell.scope === 'row' ? `${cell.textContent} =` : cell.textContent)).join(' '),
  ),
  summary: document.getElementById('trace-drawing').getAttribute('aria-label'),
  enabled: ['back', 'step', 'play', 'range'].filter((name) => !document.getElementById(`trace-${name}`).disabled).join(' '),
  // The line to run, or else the one just run, has its top at the pane's middle.
  centred: (() => {
    const code = document.getElementById('trace-code');
    const line = code.querySelector('[aria-current]') ?? code.querySelector('.ran');
    const middle = code.getBoundingClientRect().top + code.clientTop + code.clientHeight / 2;
    return line === null ? null : Math.abs(line.getBoundingClientRect().top - middle) <= 2;
  })(),
});
const shown = (page) => page.evaluate(view);

// The drawing as the eye reads it, from where its parts are: each arrow by the boxes that its
// start and its tip touch (a node by its word, "head" for the head's box, "the name head" for
// that name), each pointer's name by where its arrow goes or its ∅; and each part out of place:
// a name or a word not beside or in what it labels, a part outside the drawing's box, a
// drawing not shown at its own proportions.
const picture = (page) =>
  page.evaluate(() => {
    const svg = document.getElementById('trace-drawing');
    const box = (element) => element.getBBox();
    const centre = ({ x, y, width, height }) => ({ x: x + width / 2, y: y + height / 2 });
    const away = (point, { x, y, width, height }) =>
      Math.hypot(Math.max(x - point.x, 0, point.x - x - width), Math.max(y - point.y, 0, point.y - y - height));
    const headGroup = svg.querySelector(':scope > .pointer > rect').parentNode;
    const places = [
      ['head', box(headGroup.querySelector('rect'))],
      ['the name head', box(headGroup.querySelector('text'))],
      ...[...svg.querySelectorAll('.cell')].flatMap((cell) =>
        [...cell.querySelectorAll(':scope > rect')].map((rect) => [cell.querySelector('.value').textContent, box(rect)]),
      ),
    ];
    // A tip touches a box that it ends on or just short of, not one that it goes into.
    const into = (point, { x, y, width, height }) => point.x > x + 0.5 && point.x < x + width - 0.5 && point.y > y + 0.5 && point.y < y + height - 0.5;
    const named = (found) => found.map(([name]) => name).join(' and ') || 'nothing';
    const touched = (point, within) => named(places.filter(([, place]) => away(point, place) <= within && !into(point, place)));
    const holder = (point) => named(places.filter(([, place]) => into(point, place)));
    // A pointer's tip ends just left of a box, level with its inside.
    const pointed = (point) => named(places.filter(([, { x, y, height }]) => point.x <= x + 0.5 && x - point.x <= 5 && point.y >= y + 4 && point.y <= y + height - 4));
    const tip = (path) => {
      const [, x, y] = path.getAttribute('d').match(/L(-?[\d.]+) (-?[\d.]+) Z$/);
      return { x: Number(x), y: Number(y) };
    };
    const arrows = [];
    const faults = [];
    const names = []; // [what a pointer points at, its height, its name]
    // A label's box sits just left of a point, or just right of a box's edge, and is centred on it.
    const beside = (what, label, x, y, right) => {
      const { x: left, width, y: top, height } = box(label);
      const gap = right ? left - x : x - (left + width);
      if (gap < 0 || gap > 12 || Math.abs(top + height / 2 - y) > 4) {
        faults.push(`${what} "${label.textContent}" is not beside it`);
      }
    };
    // A shaft runs from its start into its head, which is a triangle to be seen, as dark as a link's dot.
    const area = (path) => {
      const [a, b, c] = [...path.getAttribute('d').matchAll(/(-?[\d.]+) (-?[\d.]+)/g)].map(([, x, y]) => ({ x: Number(x), y: Number(y) }));
      return Math.abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
    };
    const shaft = (what, line, start, head, dot) => {
      const lineBox = box(line);
      const headBox = box(head);
      const end = { x: lineBox.x + lineBox.width, y: lineBox.y + lineBox.height };
      const style = getComputedStyle(head).fill;
      if (away(start, lineBox) > 1 || away(end, headBox) > 0 || area(head) < 30 || getComputedStyle(line).fill !== 'none' || (dot && getComputedStyle(dot).fill !== style)) {
        faults.push(`the arrow of ${what} is not drawn whole`);
      }
    };
    for (const link of svg.querySelectorAll('.link')) {
      const dot = link.querySelector('circle');
      const head = link.querySelector('path.arrowhead');
      if (dot === null) {
        const empty = box(link.querySelector('text'));
        const cell = [...places].reverse().find(([, place]) => into(centre(empty), place));
        arrows.push(`${cell?.[0] ?? 'nothing'} → ∅`);
        if (cell === undefined || Math.abs(centre(empty).x - centre(cell[1]).x) > 2 || Math.abs(centre(empty).y - centre(cell[1]).y) > 3) {
          faults.push(`the ∅ of ${cell?.[0]} is not in its box`);
        }
        continue;
      }
      const from = { x: Number(dot.getAttribute('cx')), y: Number(dot.getAttribute('cy')) };
      arrows.push(`${holder(from)} → ${touched(tip(head), 1)}`);
      shaft(holder(from), link.querySelector('path.arrow'), from, head, dot);
    }
    for (const pointer of svg.querySelectorAll(':scope > .pointer')) {
      const [name, empty] = pointer.querySelectorAll('text');
      const line = pointer.querySelector('line');
      if (pointer === headGroup) {
        const { x, y, height } = box(pointer.querySelector('rect'));
        beside('the head', name, x, y + height / 2, false);
      } else if (line === null) {
        arrows.push(`${name.textContent} → ∅`);
        const { x, width, y, height } = box(name);
        beside('the ∅ of', empty, x + width, y + height / 2, true);
      } else {
        const head = pointer.querySelector('path.arrowhead');
        const start = { x: Number(line.getAttribute('x1')), y: Number(line.getAttribute('y1')) };
        arrows.push(`${name.textContent} → ${pointed(tip(head))}`);
        names.push([pointed(tip(head)), start.y, name.textContent]);
        beside('the arrow of', name, start.x, start.y, false);
        shaft(name.textContent, line, start, head);
      }
    }
    for (const cell of svg.querySelectorAll('.cell')) {
      const [word, link] = cell.querySelectorAll(':scope > rect');
      const value = cell.querySelector('.value');
      const inside = centre(box(value));
      const middle = centre(box(word));
      // Within 3 px: a font with no italic face (a minimal Debian 12's DejaVu Sans Mono) gives
      // "freed" a slanted copy, whose box Firefox leans some 2.5 px to the right.
      if (Math.abs(inside.x - middle.x) > 3 || Math.abs(inside.y - middle.y) > 3) {
        faults.push(`the word ${value.textContent} is not in its box`);
      }
      if (cell.classList.contains('freed') && cell.getAttribute('aria-label') !== 'a freed node') {
        faults.push('a freed node is not named so');
      }
      const tail = cell.querySelector(':scope > .label');
      if (tail !== null) {
        const { x, width, y, height } = box(link);
        beside('the tail', tail, x + width, y + height / 2, true);
      }
    }
    const nameBoxes = [...svg.querySelectorAll('.pointer > .label')].map(box);
    nameBoxes.forEach((one, index) => {
      // Names a line apart: their boxes, which hold the font's whole height, overlap a little.
      if (nameBoxes.slice(index + 1).some((other) => one.x < other.x + other.width && other.x < one.x + one.width && Math.abs(one.y - other.y) < 10)) {
        faults.push('two names overlap');
      }
    });
    // The names and the tail are drawn as labels, apart from the words; each pointer is an image.
    const fill = (text) => getComputedStyle(text).fill;
    const labels = [...svg.querySelectorAll('.pointer > text:first-of-type'), ...svg.querySelectorAll('.cell > text:not(.value)')];
    const word = svg.querySelector('.cell .value');
    if (new Set(labels.map(fill)).size !== 1 || (word !== null && fill(labels[0]) === fill(word))) {
      faults.push('the labels are not all drawn alike, apart from the words');
    }
    if ([...svg.querySelectorAll('.pointer')].some((pointer) => pointer.getAttribute('role') !== 'img')) {
      faults.push('a pointer is not an image');
    }
    const view = svg.viewBox.baseVal;
    for (const part of svg.querySelectorAll('rect, text, path, line, circle')) {
      const { x, y, width, height } = box(part);
      if (x < view.x - 0.5 || y < view.y - 0.5 || x + width > view.x + view.width + 0.5 || y + height > view.y + view.height + 0.5) {
        faults.push(`a ${part.tagName} ${part.textContent} is outside the drawing`);
      }
    }
    const all = box(svg);
    if (all.y + all.height < view.y + view.height - 12 || all.x + all.width < view.x + view.width - 48) {
      faults.push('the drawing has room to spare');
    }
    const shown = svg.getBoundingClientRect();
    if (Math.abs(shown.height - (view.height * shown.width) / view.width) > 0.5) {
      faults.push('the drawing is not at its own proportions');
    }
    // The names of the pointers at one node, from the top down.
    const stacks = [...new Set(names.map(([at]) => at))]
      .map((at) => names.filter(([other]) => other === at).sort((one, other) => one[1] - other[1]).map(([, , name]) => name))
      .filter((stack) => stack.length > 1)
      .map((stack) => stack.join(' over '));
    return { arrows: arrows.sort(), faults, stacks };
  });

const stepNumber = (state) => Number(state.label.match(/^Step (\d+) of (\d+)/)[1]);
const stepCount = (state) => Number(state.label.match(/^Step (\d+) of (\d+)/)[2]);

async function pause(page) {
  if ((await page.$eval('#trace-play', (button) => button.textContent)) === 'Pause') {
    await page.click('#trace-play');
  }
}

// Every state from the step on screen back to the first one that meets a condition, by Back.
async function backUntil(page, found) {
  for (;;) {
    const state = await shown(page);
    if (found(state)) {
      return state;
    }
    assert.ok(stepNumber(state) > 1, 'the state was found before the first step');
    await page.keyboard.press('[');
  }
}

// A moment of a removal, found by walking back from the end of the last entry's calls: the
// step after a line of word_list.cpp has run, in the call named; the first step of the last
// call named; its return.
const afterLine = (name, text) => (state) => state.ran === lineOf(text) && state.label.includes(`: ${name}, `);
const firstStep = (name) => (state) => state.frame.startsWith(`${name}, step 1 of `);
const returned = (name) => (state) => state.label.endsWith(`: ${name}, returned`);
const prompt = 'Ready to delete the current tail? (enter 1 and return): ';
// A console of so many characters that ends in end, after the x's of an entry's echo.
const xsEndingIn = (length, end) => 'x'.repeat(length - end.length) + end;

// Each row: the entries pasted (and the line typed before the input is ended by Ctrl-D
// twice), the moment looked at, and what the view must show there. A console given as a
// string is the console's whole text: the log's last six lines before the call, then what the
// call wrote.
const moments = [
  {
    name: 'the tail released, its link still set: temp at two, the freed node drawn',
    entries: '1\n',
    at: afterLine('deleteTail', 'delete temp->next;'),
    next: lineOf('temp->next = nullptr;'),
    pointers: ['head → five', 'headArg → five, as a reference to head', 'temp → two'],
    freed: 1,
    tail: [],
    frame: /str"one"/,
    console: /\(enter 1 and return\): 1\n$/,
    label: new RegExp(`^Step \\d+ of \\d+: deleteTail, line ${lineOf('temp->next = nullptr;')}$`),
    caption: /^deleteTail, step \d+ of \d+$/,
    values: ['headArg = ⇒ head → "five"', 'str = "one"', 'temp = → "two"'],
    summary: 'At this step, from head: five, four, three, two; 1 more reached through the pointers.',
    arrows: ['head → "five"', '"five" → "four"', '"four" → "three"', '"three" → "two"', '"two" → freed', 'headArg ⇒ → the name head', 'temp → "two"'],
    centred: true,
    // The README's picture, and the same moment on a phone's width.
    screenshots: [
      ['trace-removal.png', 1280],
      ['trace-removal-360.png', 360],
    ],
  },
  {
    name: 'the link set to null: two is the tail, nothing freed is drawn',
    entries: '1\n',
    at: afterLine('deleteTail', 'temp->next = nullptr;'),
    pointers: ['head → five', 'headArg → five, as a reference to head', 'temp → two'],
    freed: 0,
    tail: ['"two"'],
    values: ['headArg = ⇒ head → "five"', 'str = "one"', 'temp = → "two"'],
    summary: 'At this step, from head: five, four, three, two.',
    arrows: ['head → "five"', '"five" → "four"', '"four" → "three"', '"three" → "two"', '"two" → ∅', 'headArg ⇒ → the name head', 'temp → "two"'],
  },
  {
    name: 'the one node released: headArg still reaches it',
    entries: '1\n1\n1\n1\n1\n',
    at: afterLine('deleteTail', 'delete headArg;'),
    next: lineOf('headArg = nullptr;'),
    pointers: ['head → a freed node', 'headArg → a freed node, as a reference to head'],
    freed: 1,
    tail: [],
    values: ['headArg = ⇒ head → a freed node', 'str = "five"'],
    summary: 'At this step, from head: null; 1 more reached through the pointers.',
    arrows: ['head → freed', 'headArg ⇒ → the name head'],
  },
  {
    name: "headArg set to null empties the caller's list",
    entries: '1\n1\n1\n1\n1\n',
    at: afterLine('deleteTail', 'headArg = nullptr;'),
    pointers: ['head → null', 'headArg → null, as a reference to head'],
    freed: 0,
    tail: [],
    values: ['headArg = ⇒ head null', 'str = "five"'],
    summary: 'At this step, from head: null.',
    arrows: ['head → ∅', 'headArg ⇒ → the name head'],
  },
  {
    name: 'printing the list after the removal: temp walks it, the console has the removed word',
    entries: '1\n',
    at: (state) => state.label.includes(': printLinkedList, ') && state.pointers.includes('temp → three'),
    pointers: ['head → five', 'headArg → five', 'temp → three'],
    freed: 0,
    tail: ['"two"'],
    console: /main\(\): you just deleted one\n$/,
    caption: /^printLinkedList, step \d+ of \d+$/,
    values: ['headArg = → "five"', 'out = LineOutput &', 'temp = → "three"'],
    arrows: ['head → "five"', '"five" → "four"', '"four" → "three"', '"three" → "two"', '"two" → ∅', 'headArg → "five"', 'temp → "three"'],
  },
  {
    name: "the opening's new node at the head, its link not yet set: it is the tail of the list from head",
    entries: '',
    at: afterLine('insertAtHead', 'headArg = new Word(std::move(newString));'),
    pointers: ['head → five', 'headArg → five, as a reference to head', 'temp → four'],
    freed: 0,
    tail: ['"five"'],
    values: ['headArg = ⇒ head → "five"', 'newString = ""', 'temp = → "four"'],
    summary: 'At this step, from head: five; 4 more reached through the pointers.',
    arrows: ['head → "five"', '"five" → ∅', 'temp → "four"', '"four" → "three"', '"three" → "two"', '"two" → "one"', '"one" → ∅', 'headArg ⇒ → the name head'],
  },
  {
    name: "two pointers at one node: both names drawn, in the frame's order from the top",
    entries: '1\n',
    at: (state) => state.label.includes(': printLinkedList, ') && state.pointers.includes('temp → five'),
    pointers: ['head → five', 'headArg → five', 'temp → five'],
    freed: 0,
    tail: ['"two"'],
    arrows: ['head → "five"', '"five" → "four"', '"four" → "three"', '"three" → "two"', '"two" → ∅', 'headArg → "five"', 'temp → "five"'],
    stacks: ['headArg over temp'],
  },
  {
    name: "a call's first step: nothing of it has run, its argument is there",
    entries: '1\n',
    at: (state) => state.ran === null && state.label.includes(': deleteTail, '),
    next: lineOf('std::string str;'),
    pointers: ['head → five', 'headArg → five, as a reference to head'],
    freed: 0,
    tail: ['"one"'],
    caption: /^deleteTail, step 1 of \d+$/,
    values: ['headArg = ⇒ head → "five"'],
    centred: true,
  },
  {
    name: 'deleteTail has returned the word, and its frame is gone',
    entries: '1\n',
    at: (state) => state.label.endsWith(': deleteTail, returned'),
    next: null,
    pointers: ['head → five'],
    freed: 0,
    tail: ['"two"'],
    console: /\(enter 1 and return\): 1\n$/,
    caption: 'deleteTail has returned "one"',
    values: ['Its arguments and locals are gone.'],
    // The caption and the row, and nothing else.
    frame: /^deleteTail has returned "one"Its arguments and locals are gone\.$/,
    centred: true,
  },
  {
    name: 'printLinkedList returns nothing, and has printed the list',
    entries: '1\n',
    at: (state) => state.label.endsWith(': printLinkedList, returned'),
    pointers: ['head → five'],
    freed: 0,
    tail: ['"two"'],
    console: /you just deleted one\nfive, four, three, two, \n$/,
    caption: 'printLinkedList has returned',
  },
  {
    name: 'the empty list printed: headArg null, drawn as ∅ below the nodes',
    entries: '1\n1\n1\n1\n1\n',
    at: (state) => state.ran === null && state.label.includes(': printLinkedList, '),
    pointers: ['head → null', 'headArg → null'],
    freed: 0,
    tail: [],
    values: ['headArg = null'],
    summary: 'At this step, from head: null.',
    arrows: ['head → ∅', 'headArg → ∅'],
  },
  {
    name: 'the first removal starts with the whole log before it, its four lines',
    entries: '1\n',
    at: firstStep('deleteTail'),
    console: `Sorry the list is empty\n(empty)\nfive, four, three, two, one, \n${prompt}1\n`,
  },
  {
    name: 'the second removal starts with the last six lines of the log before it, the last one empty',
    entries: '1\n1\n',
    at: firstStep('deleteTail'),
    console: `${prompt}1\nmain(): you just deleted one\nfive, four, three, two, \n\n${prompt}1\n`,
  },
  {
    name: 'a removal from the empty list: what it writes, after the log before it',
    entries: '1\n'.repeat(6),
    at: returned('deleteTail'),
    pointers: ['head → null'],
    console: `main(): you just deleted five\n(empty)\n\n${prompt}1\nSorry the list is empty\n`,
  },
  {
    name: "the print after a removal from the empty list starts after main()'s line",
    entries: '1\n'.repeat(6),
    at: firstStep('printLinkedList'),
    console: `(empty)\n\n${prompt}1\nSorry the list is empty\nmain(): you just deleted \n`,
  },
  {
    name: 'an entry that ends as a list line does is no list line: the removal after it follows the opening',
    entries: 'five, \n1\n',
    at: firstStep('deleteTail'),
    pointers: ['head → five', 'headArg → five, as a reference to head'],
    console: `(empty)\nfive, four, three, two, one, \n${prompt}five, \nPlease enter an integer, such as 1.\n${prompt}1\n`,
  },
  {
    name: 'a console of long lines holds the last 2,048 characters before the call, whole lines or not',
    entries: `${'x'.repeat(990)}\n`.repeat(9) + '1\n',
    at: firstStep('deleteTail'),
    console: xsEndingIn(2048, `\nPlease enter an integer, such as 1.\n${prompt}${'x'.repeat(990)}\nPlease enter an integer, such as 1.\n${prompt}1\n`),
  },
  {
    name: 'a console whose six lines begin with an empty one keeps it',
    entries: '1\nabc\n1\n',
    at: firstStep('printLinkedList'),
    console: `\n${prompt}abc\nPlease enter an integer, such as 1.\n${prompt}1\nmain(): you just deleted two\n`,
  },
  {
    name: 'the second removal of "1 1" starts after the prompt that it answers',
    entries: '1 1\n',
    at: firstStep('deleteTail'),
    console: `five, four, three, two, one, \n${prompt}1 1\nmain(): you just deleted one\nfive, four, three, two, \n\n${prompt}`,
  },
  {
    name: 'a removal read at the end of the input starts after its unended line',
    entries: '',
    ended: '1',
    at: firstStep('deleteTail'),
    console: `Sorry the list is empty\n(empty)\nfive, four, three, two, one, \n${prompt}1`,
  },
];

const check = cases({ motion: false });

for (const row of moments) {
  check(row.name, async (page) => {
    await paste(page, row.entries);
    await waitForReading(page);
    if (row.ended !== undefined) {
      await perform(page, [row.ended, { ctrl: 'd' }, { ctrl: 'd' }]);
      await waitForReading(page, 'ended');
    }
    await pause(page);
    await page.focus('#trace-range');
    await page.keyboard.press('End');
    const state = await backUntil(page, row.at);
    for (const key of ['next', 'freed']) {
      if (row[key] !== undefined) {
        assert.equal(state[key], row[key], key);
      }
    }
    if (row.pointers !== undefined) {
      assert.deepEqual(state.pointers, [...row.pointers].sort());
    }
    if (row.tail !== undefined) {
      assert.deepEqual(state.tail, row.tail);
    }
    assert.match(state.frame, row.frame ?? /./);
    if (typeof row.console === 'string') {
      assert.equal(state.console, row.console);
    } else {
      assert.match(state.console, row.console ?? /./);
    }
    for (const key of ['label', 'caption', 'values', 'summary', 'centred']) {
      if (row[key] instanceof RegExp) {
        assert.match(state[key], row[key]);
      } else if (row[key] !== undefined) {
        assert.deepEqual(state[key], row[key], key);
      }
    }
    const { arrows, faults, stacks } = await picture(page);
    assert.deepEqual(faults, []);
    if (row.arrows !== undefined) {
      assert.deepEqual(arrows, [...row.arrows].sort());
    }
    assert.deepEqual(stacks, row.stacks ?? []);
    for (const [path, width] of row.screenshots ?? []) {
      await page.setViewport({ width, height: width > 400 ? 800 : 640 });
      await page.evaluate(() => document.getElementById('entry').scrollIntoView({ block: 'end' }));
      await page.screenshot({ path });
    }
  });
}

// The line to run, well inside the file, in the code pane's middle; again once the page is
// shorter, and the pane with it.
check('the line to run stays in the middle of the code pane as the pane changes height', async (page) => {
  await sendLine(page, '1');
  await pause(page);
  await page.focus('#trace-range');
  await page.keyboard.press('End');
  await backUntil(page, afterLine('deleteTail', 'delete temp->next;'));
  const offCentre = () =>
    page.evaluate(async () => {
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const code = document.getElementById('trace-code');
      const line = code.querySelector('[aria-current="step"]');
      return [code.clientHeight, line.offsetTop - code.offsetTop - code.scrollTop - code.clientHeight / 2];
    });
  const [tall, before] = await offCentre();
  await page.setViewport({ width: 1000, height: 400 });
  const [short, after] = await offCentre();
  assert.ok(short < tall, `the pane is shorter: ${short} < ${tall}`);
  assert.ok(Math.abs(before) <= 1 && Math.abs(after) <= 1, `the line's top is ${before}, then ${after} px from the middle`);
});

check('the code beside the drawing is word_list.cpp byte for byte, each line numbered', async (page) => {
  assert.equal(await page.$eval('#trace-code', (code) => code.textContent), source);
  const lines = await page.$$eval('#trace-code .line', (spans) => spans.map((span) => [span.dataset.line, span.textContent]));
  assert.deepEqual(lines, source.split(/(?<=\n)/).map((text, index) => [String(index + 1), text]));
});

// Two integers on one line are two removals, each with its list line: the calls that end in
// the history, from the opening's to the last, in order.
check('"1 1" gives two removals, one after the other, each its own steps', async (page) => {
  await sendLine(page, '1 1');
  await pause(page);
  await page.focus('#trace-range');
  await page.keyboard.press('End');
  const returned = [];
  for (let state = await shown(page); ; state = await shown(page)) {
    if (state.label.endsWith(', returned')) {
      returned.unshift(state.label.split(': ')[1]);
    }
    if (stepNumber(state) === 1) {
      break;
    }
    await page.keyboard.press('[');
  }
  const opening = ['deleteTail', 'printLinkedList', ...Array(5).fill('insertAtHead'), 'printLinkedList'];
  const removal = ['deleteTail', 'printLinkedList'];
  assert.deepEqual(returned, [...opening, ...removal, ...removal].map((name) => `${name}, returned`));
});

// Back then Step over a removal and its list line: each state as it was, the drawing's markup
// and the console included; and the states of Step after Back are those of Step before it.
check('Back restores each earlier state exactly, and Step after Back gives them again', async (page) => {
  await sendLine(page, '1');
  await pause(page);
  await page.focus('#trace-range');
  await page.keyboard.press('End');
  const last = await shown(page);
  const states = [last];
  const first = stepCount(last) - 30;
  while (stepNumber(states[0]) > first) {
    await page.click('#trace-back');
    states.unshift(await shown(page));
  }
  assert.equal(states.length, 31);
  for (const state of states.slice(1)) {
    await page.click('#trace-step');
    assert.deepEqual(await shown(page), state);
  }
  for (const state of states.slice(0, -1).reverse()) {
    await page.keyboard.press('[');
    assert.deepEqual(await shown(page), state);
  }
});

check('an entry plays its calls at the chosen speed, to their end', async (page) => {
  await page.select('#trace-speed', '125');
  await sendLine(page, '1');
  assert.equal(await page.$eval('#trace-play', (button) => button.textContent), 'Pause');
  const start = stepNumber(await shown(page));
  await page.waitForFunction(() => document.getElementById('trace-play').textContent === 'Play', { timeout: 15000 });
  const end = await shown(page);
  assert.equal(stepNumber(end), stepCount(end));
  assert.ok(end.label.endsWith('printLinkedList, returned'));
  assert.ok(stepCount(end) - start > 20, 'it played the removal from its start');
});

// The page's intervals held, not run: window.intervals() gives the delay of each one set and
// not cleared, and window.tick() runs each once, so that a row sees every step that Play shows.
function heldTimers() {
  const timers = new Map();
  let last = 0;
  window.setInterval = (run, delay) => {
    last += 1;
    timers.set(last, { run, delay });
    return last;
  };
  window.clearInterval = (id) => timers.delete(id);
  window.intervals = () => [...timers.values()].map(({ delay }) => delay);
  window.tick = () => [...timers.values()].forEach(({ run }) => run());
}

// Play and Pause, from the opening's last step or some steps Back from it: what is pressed or
// chosen (a speed, by its value; a tick of the timer; an entry sent), then the intervals that
// run and the step shown, counted from the last one or by its call's frame.
const plays = [
  { name: 'Play at the last step plays its call again, from its first step', press: ['Play'], intervals: [500], frame: /^printLinkedList, step 1 of /, pointers: ['head → five', 'headArg → five'] },
  { name: 'Play after Back plays on from the step shown', back: 3, press: ['Play', 'tick'], intervals: [500], fromEnd: 2 },
  { name: 'Play stops at the last step', back: 1, press: ['Play', 'tick', 'tick'], intervals: [], fromEnd: 0 },
  { name: 'Play while playing pauses', back: 3, press: ['Play', 'Play'], intervals: [], fromEnd: 3 },
  { name: 'p plays and pauses as the button does', back: 3, press: ['p', 'tick', 'p'], intervals: [], fromEnd: 2 },
  { name: 'a speed chosen while playing applies at once', back: 3, press: ['Play', '125'], intervals: [125], fromEnd: 3 },
  { name: 'a speed chosen while paused plays nothing', back: 3, press: ['125'], intervals: [], fromEnd: 3 },
  { name: 'an entry while playing plays its removal on the same timer', back: 3, press: ['Play', 'entry'], intervals: [500], frame: /^deleteTail, step 1 of / },
];

for (const row of plays) {
  check(
    `play: ${row.name}`,
    async (page) => {
      for (let back = 0; back < (row.back ?? 0); back += 1) {
        await page.click('#trace-back');
      }
      for (const press of row.press) {
        if (press === 'Play') {
          await page.click('#trace-play');
        } else if (press === 'p') {
          await page.focus('#trace-code');
          await page.keyboard.press('p');
        } else if (press === 'tick') {
          await page.evaluate(() => window.tick());
        } else if (press === 'entry') {
          await sendLine(page, '1');
        } else {
          await page.select('#trace-speed', press);
        }
      }
      assert.deepEqual(await page.evaluate(() => window.intervals()), row.intervals);
      const state = await shown(page);
      assert.equal(state.play, row.intervals.length > 0 ? 'Pause, pressed true' : 'Play, pressed false');
      if (row.fromEnd !== undefined) {
        assert.equal(stepCount(state) - stepNumber(state), row.fromEnd);
      }
      assert.match(state.frame, row.frame ?? /./);
      if (row.pointers !== undefined) {
        assert.deepEqual(state.pointers, row.pointers);
      }
    },
    { script: heldTimers },
  );
}

// Each speed's name says how many steps a second it plays; the first chosen is 2.
check(
  'each speed plays the steps a second that it names, 2 at first',
  async (page) => {
    await page.click('#trace-play');
    const speeds = await page.$$eval('#trace-speed option', (options) => options.map((option) => [option.textContent, option.value, option.selected]));
    assert.deepEqual(speeds.filter(([, , selected]) => selected).map(([name]) => name), ['2 steps a second']);
    assert.equal(speeds.length, 4);
    assert.deepEqual(await page.evaluate(() => window.intervals()), [1000 / 2]);
    for (const [name, value] of speeds) {
      await page.select('#trace-speed', value);
      const perSecond = Number(name.match(/^(\d+) steps? a second$/)[1]);
      assert.deepEqual(await page.evaluate(() => window.intervals()), [1000 / perSecond], name);
    }
  },
  { script: heldTimers },
);

// A long paste: the history keeps the opening and the latest removals, as a scrollback does,
// 2,000 at most; the range's label says how many it no longer holds. Where all that it keeps
// are removals from the empty list, it holds as many steps as the opening and those, each
// with its print, counted from the end.
const pastes = [
  { entries: 2000, note: '' },
  { entries: 2500, note: ' (the opening, then the last 1500 removals of 2500)', emptyKept: 1500 },
];

for (const row of pastes) {
  check(`a paste of ${row.entries} entries keeps the opening and the last 2000 removals at most`, async (page) => {
    const opening = stepCount(await shown(page));
    await paste(page, '1\n'.repeat(row.entries));
    await waitForReading(page);
    await pause(page);
    await page.focus('#trace-range');
    await page.keyboard.press('End');
    const last = await shown(page);
    assert.equal(last.label, `Step ${stepCount(last)} of ${stepCount(last)}${row.note}: printLinkedList, returned`);
    assert.equal(last.console, `\n${prompt}1\nSorry the list is empty\nmain(): you just deleted \n(empty)\n`);
    if (row.emptyKept !== undefined) {
      const removal = await backUntil(page, firstStep('deleteTail'));
      assert.equal(stepCount(last), opening + row.emptyKept * (stepCount(last) - stepNumber(removal) + 1));
      await page.keyboard.press('End');
    }
    await page.keyboard.press('Home');
    const first = await shown(page);
    assert.equal(first.label, `Step 1 of ${stepCount(last)}${row.note}: deleteTail, line ${first.next}`);
    assert.equal(first.console, '', "the opening's first step, before anything was written");
  });
}

// The keys of Back and Step, pressed on the code pane two steps before the last, and what
// they move; with Ctrl, Alt or Meta held they are the browser's.
const keys = [
  { key: '[', moves: -1 },
  { key: ']', moves: 1 },
  { key: '[', held: 'Control', moves: 0 },
  { key: ']', held: 'Alt', moves: 0 },
  { key: '[', held: 'Meta', moves: 0 },
];

for (const row of keys) {
  check(`the key ${row.held === undefined ? '' : `${row.held}+`}${row.key} moves ${row.moves} steps`, async (page) => {
    await page.click('#trace-back');
    await page.click('#trace-back');
    await page.focus('#trace-code');
    const before = stepNumber(await shown(page));
    await perform(page, [{ key: row.key, held: row.held === undefined ? [] : [row.held] }]);
    assert.equal(stepNumber(await shown(page)), before + row.moves);
  });
}

check('keys typed in the entry line stay there, and step nothing', async (page) => {
  const before = await shown(page);
  await page.type('#entry', '[p]');
  assert.equal(await page.$eval('#entry', (entry) => entry.value), '[p]');
  assert.deepEqual(await shown(page), before);
  await page.focus('#trace-range');
  await page.keyboard.press('[');
  assert.equal(stepNumber(await shown(page)), stepNumber(before) - 1);
});

// Predict mode: the removals typed before it is turned on, those pasted while the learner is
// asked (which wait, the step asked about staying on screen, unless so many come that it
// leaves the history: then the first removal kept is shown), the choice clicked, and the
// verdict, the step shown then playing. The choices are the list's words, and null with one
// node; a node of the drawing is one too.
const predictions = [
  { name: 'temp stops at the node before the tail: right', before: 0, choose: 'two', right: true, verdict: /^Right: temp stops at "two"/ },
  { name: 'temp stops at the node before the tail: a wrong choice', before: 0, choose: 'four', right: false, verdict: /^Not this time \(you chose four\): temp stops at "two"/ },
  { name: 'temp stops at the node before the tail: its node clicked in the drawing', before: 0, choose: 'two', inDrawing: true, right: true, verdict: /^Right: temp stops at "two"/ },
  { name: 'on a narrow screen, the question scrolled into view', before: 0, viewport: { width: 360, height: 640 }, choose: 'two', right: true, verdict: /^Right: temp stops at "two"/ },
  { name: 'removals pasted while asked wait for the answer', before: 0, meanwhile: 2, choose: 'two', right: true, verdict: /^Right: temp stops at "two"/ },
  { name: 'a removal asked about that a long paste drops', before: 1, meanwhile: 2000, dropped: true, choose: 'three', right: true, verdict: /^Right: temp stops at "three"/ },
  { name: 'with one node, head becomes null: right', before: 4, choose: 'null', right: true, verdict: /^Right: head is null/ },
  { name: 'with one node, head becomes null: a wrong choice', before: 4, choose: 'five', right: false, verdict: /^Not this time \(you chose five\): head is null/ },
];
const choicesOf = { 0: ['five', 'four', 'three', 'two', 'one'], 1: ['five', 'four', 'three', 'two'], 4: ['five', 'null'] };

for (const row of predictions) {
  check(
    `predict mode: ${row.name}`,
    async (page) => {
      const opening = stepCount(await shown(page));
      if (row.before > 0) {
        await paste(page, '1\n'.repeat(row.before));
        await waitForReading(page);
      }
      await page.click('#trace-predict');
      await sendLine(page, '1');
      const question = await page.$eval('#trace-question', (element) => element.textContent);
      assert.match(question, row.before === 4 ? /What will head be/ : /Where will temp stop/);
      // The first choice has the focus, in view with the question's words.
      const inView = await page.evaluate(() => {
        const first = document.querySelector('#trace-question button');
        const words = document.querySelector('#trace-question p').getBoundingClientRect();
        return [document.activeElement === first, words.top >= 0 && first.getBoundingClientRect().bottom <= innerHeight];
      });
      assert.deepEqual(inView, [true, true], 'the first choice focused, and the question in view');
      // Nothing plays, and nothing steps, until the learner has answered: neither by the
      // buttons nor by their keys.
      const asked = await shown(page);
      assert.equal(asked.enabled, '');
      assert.match(asked.caption, /^deleteTail, step 1 of \d+$/);
      for (const key of [']', 'p', '[']) {
        await page.keyboard.press(key);
        assert.deepEqual(await shown(page), asked, `after ${key}`);
      }
      assert.equal(asked.play, 'Play, pressed false');
      let waited = asked;
      if (row.meanwhile !== undefined) {
        await paste(page, '1\n'.repeat(row.meanwhile));
        await waitForReading(page);
        waited = await shown(page);
        assert.equal(stepNumber(waited), row.dropped ? opening + 1 : stepNumber(asked));
        assert.match(waited.frame, /^deleteTail, step 1 of /);
        assert.ok(stepCount(waited) > stepCount(asked), 'the removals pasted are in the history');
        assert.equal(await page.$eval('#trace-question', (element) => element.textContent), question);
      }
      const choices = await page.$$(row.inDrawing ? '#trace-drawing .choice' : '#trace-question button');
      // A node's word is drawn in quotes, a button's is not.
      const nameOf = (element) => JSON.parse(element.querySelector('.value')?.textContent ?? JSON.stringify(element.textContent));
      const names = await Promise.all(choices.map((choice) => choice.evaluate(nameOf)));
      assert.deepEqual(names, row.inDrawing ? choicesOf[row.before].filter((name) => name !== 'null') : choicesOf[row.before]);
      const gaps = await page.$$eval('#trace-question button', (buttons) =>
        buttons.slice(1).map((button, index) => button.getBoundingClientRect().left - buttons[index].getBoundingClientRect().right),
      );
      assert.ok(gaps.every((gap) => gap >= 4), `the choices stand apart: ${gaps}`);
      await choices[names.indexOf(row.choose)].click();
      const verdict = await page.$eval('#trace-question [role="status"]', (element) => [element.className, element.textContent]);
      assert.deepEqual(verdict[0], row.right ? 'right' : 'wrong');
      assert.match(verdict[1], row.verdict);
      const answered = await shown(page);
      assert.equal(answered.play, 'Pause, pressed true');
      assert.equal(stepNumber(answered), stepNumber(waited), 'it plays from the step shown');
      assert.equal((await page.$$('#trace-drawing .choice')).length, 0, 'no node is a choice once answered');
    },
    { script: heldTimers, ...row.viewport },
  );
}

check('predict mode asks nothing of the removal from an empty list, which plays', async (page) => {
  await paste(page, '1\n'.repeat(5));
  await waitForReading(page);
  await page.click('#trace-predict');
  await sendLine(page, '1');
  assert.equal(await page.$eval('#trace-question', (element) => element.textContent), '');
  assert.equal(await page.$eval('#trace-play', (button) => button.textContent), 'Pause');
});

// Which of Back, Step, Play and the range take a press, by where the view is.
const controls = [
  { name: 'at the first step, Back takes none', keys: ['Home'], enabled: 'step play range' },
  { name: 'between the first and the last, all do', keys: ['Home', ']'], enabled: 'back step play range' },
  { name: 'at the last step, Step takes none', keys: ['End'], enabled: 'back play range' },
];

for (const row of controls) {
  check(`the controls ${row.name}`, async (page) => {
    await page.focus('#trace-range');
    for (const key of row.keys) {
      await page.keyboard.press(key);
    }
    assert.equal((await shown(page)).enabled, row.enabled);
  });
}

// The view is read in the task of the click, before the new run has written anything.
check('Start again empties the view until the new run has its opening', async (page) => {
  const before = await shown(page);
  await page.click('#end-input');
  await waitForReading(page, 'ended');
  const emptied = await page.evaluate(`document.getElementById('restart').click(); (${view})()`);
  assert.deepEqual(
    [emptied.label, emptied.next, emptied.ran, emptied.frame, emptied.pointers, emptied.console, emptied.enabled],
    ['No step yet', null, null, '', [], '', ''],
  );
  await waitForReading(page);
  assert.equal((await shown(page)).label, before.label);
});
