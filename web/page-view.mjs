// What the page's tests do on the page and read from it: the keys and pastes of a case's input,
// and what the log, the drawing, the entry and the status then show.
import { paste, waitForReading } from './browser.mjs';

// A case's input, one step at a time: a string is typed, each "\n" in it pressing Enter;
// {paste} is pasted into the entry; {key} pressed, with {held} keys held down around it, and
// {ctrl: 'd'} is Ctrl-D; {click} clicks the element of that id; {wait: 'reading'} waits only for
// the program to wait for input, with the drawing still moving, and {wait: 'still'} until the log
// is still; {wheel} turns the mouse's wheel over the log by that many pixels down; {width} makes
// the page that many pixels wide. Each of the last two waits, before and after, until the log is
// still.
export async function perform(page, steps) {
  for (const step of steps) {
    if (typeof step === 'string') {
      await page.type('#entry', step);
    } else if (step.paste !== undefined) {
      await paste(page, step.paste);
    } else if (step.key !== undefined) {
      for (const key of step.held ?? []) {
        await page.keyboard.down(key);
      }
      await page.keyboard.press(step.key);
      for (const key of step.held ?? []) {
        await page.keyboard.up(key);
      }
    } else if (step.ctrl !== undefined) {
      await page.keyboard.down('Control');
      await page.keyboard.press(step.ctrl);
      await page.keyboard.up('Control');
    } else if (step.click !== undefined) {
      await page.click(`#${step.click}`);
    } else if (step.wheel !== undefined) {
      await still(page);
      const log = await page.$('#log');
      const box = await log.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel({ deltaY: step.wheel });
      await still(page);
    } else if (step.width !== undefined) {
      await still(page);
      await page.setViewport({ width: step.width, height: 800 });
      await still(page);
    } else if (step.wait === 'still') {
      await still(page);
    } else if (step.wait !== undefined) {
      await page.waitForFunction((wanted) => document.getElementById('demo').dataset.state === wanted, { polling: 'raf' }, step.wait);
    } else {
      throw new Error(`a step that is none of the kinds: ${JSON.stringify(step)}`);
    }
  }
}

// Until the log, its blocks laid out anew as they come into view and its scrolling smooth, has
// kept its size and its place for two frames: until every scroll that these bring has been made.
async function still(page) {
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const log = document.getElementById('log');
        let frames = 0;
        let top = log.scrollTop;
        const resized = new ResizeObserver(() => (frames = 0));
        document.querySelectorAll('#log, #log .block').forEach((element) => resized.observe(element));
        const frame = () => {
          frames = log.scrollTop === top ? frames + 1 : 0;
          top = log.scrollTop;
          if (frames > 2) {
            resized.disconnect();
            resolve();
          } else {
            requestAnimationFrame(frame);
          }
        };
        requestAnimationFrame(frame);
      }),
  );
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
    // Where the settled drawing breaks the rules of the README's picture, each said; none when
    // it keeps them. Measured on screen, to a pixel.
    function drawingFaults(svg) {
      const faults = [];
      const near = (a, b, what) => Math.abs(a - b) <= 1 || faults.push(`${what}: ${a.toFixed(1)} against ${b.toFixed(1)}`);
      // A shape's own geometry on screen, without its stroke, which Firefox counts in a shape's
      // client rect and Chromium does not; the svg's own box is its viewport.
      const box = (element) => {
        if (!(element instanceof SVGGraphicsElement) || element instanceof SVGSVGElement) {
          return element.getBoundingClientRect();
        }
        const own = element.getBBox();
        const screen = element.getScreenCTM();
        const [a, b] = [new DOMPoint(own.x, own.y), new DOMPoint(own.x + own.width, own.y + own.height)].map((point) => point.matrixTransform(screen));
        return { left: Math.min(a.x, b.x), right: Math.max(a.x, b.x), top: Math.min(a.y, b.y), bottom: Math.max(a.y, b.y), height: Math.abs(b.y - a.y) };
      };
      const middle = (rect) => [(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2];
      const inside = (inner, outer, what) =>
        (inner.left >= outer.left - 1 && inner.right <= outer.right + 1 && inner.top >= outer.top - 1 && inner.bottom <= outer.bottom + 1) ||
        faults.push(`${what} outside its box`);
      const frame = box(svg);
      const head = svg.firstElementChild;
      const nodes = [...svg.querySelectorAll('.node')];
      // [the box that holds the link, the link's group, what the link should point at]
      const links = [[head.querySelector('rect'), head.querySelector('.link'), nodes[0]]];
      const name = box(head.querySelector('text.label'));
      const headBox = box(links[0][0]);
      if (name.right > headBox.left || name.right < headBox.left - 20 || name.left < frame.left || name.top < headBox.top || name.bottom > headBox.bottom) {
        faults.push('"head" not beside its box');
      }
      nodes.forEach((node, i) => {
        const [word, link] = node.querySelectorAll('rect');
        const [wordBox, linkBox] = [box(word), box(link)];
        near(wordBox.right, linkBox.left, `node ${i}: its word's box against its link's`);
        near(wordBox.top, linkBox.top, `node ${i}: the tops of its boxes`);
        near(wordBox.bottom, linkBox.bottom, `node ${i}: the bottoms of its boxes`);
        const text = box(node.querySelector('text.word'));
        near(middle(text)[0], middle(wordBox)[0], `node ${i}: its word's middle`);
        inside(text, wordBox, `node ${i}: its word`);
        const above = i === 0 ? headBox : box(nodes[i - 1].querySelector('rect'));
        const step = i === 0 ? wordBox.top - headBox.top : box(nodes[0].querySelector('rect')).top - headBox.top;
        near(wordBox.top - above.top, step, `node ${i}: its step from the box above`);
        if (step < headBox.height) {
          faults.push(`node ${i}: on the box above`);
        }
        links.push([link, node.querySelector('.link'), nodes[i + 1]]);
      });
      links.forEach(([cell, link, next], i) => {
        const cellBox = box(cell);
        inside(cellBox, frame, `link ${i}`);
        const mark = link.querySelector('text');
        const arrow = link.querySelector('g');
        near(middle(box(mark))[0], middle(cellBox)[0], `link ${i}: its mark's middle`);
        inside(box(mark), cellBox, `link ${i}: its mark`);
        if (mark.textContent !== (next === undefined ? '∅' : '•')) {
          faults.push(`link ${i}: its mark ${mark.textContent}`);
        }
        if ((getComputedStyle(arrow).display === 'none') !== (next === undefined)) {
          faults.push(`link ${i}: its arrow ${next === undefined ? 'shown' : 'hidden'}`);
        }
        if (next !== undefined) {
          const line = box(arrow.querySelector('line'));
          const tip = box(arrow.querySelector('path'));
          near(middle(line)[0], middle(cellBox)[0], `link ${i}: its arrow's line`);
          near(middle(tip)[0], middle(cellBox)[0], `link ${i}: its arrowhead`);
          if (tip.left < cellBox.left || tip.right > cellBox.right) {
            faults.push(`link ${i}: its arrowhead wider than its cell`);
          }
          if (getComputedStyle(arrow.querySelector('path')).fill !== getComputedStyle(arrow.querySelector('line')).stroke) {
            faults.push(`link ${i}: its arrowhead not the colour of its line`);
          }
          near(line.top, middle(cellBox)[1] + 2.5, `link ${i}: where its arrow starts`);
          near(line.bottom, tip.top + 2.5, `link ${i}: its arrow's line into its head`);
          near(tip.bottom, box(next.querySelector('rect')).top, `link ${i}: its arrow's tip on the next box`);
        }
      });
      if (nodes.length > 0) {
        near(box(nodes.at(-1).querySelector('rect')).bottom + 5, frame.bottom, 'the drawing below its last box');
      } else {
        near(headBox.bottom + 5, frame.bottom, 'the drawing below the head');
      }
      near(headBox.top - 2.5, frame.top, 'the drawing above the head');
      // A box of another shape than the view that it shows would draw it smaller, in bands.
      const view = svg.viewBox.baseVal;
      near(frame.width, (frame.height * view.width) / view.height, "the drawing's box the shape of its view");
      return faults;
    }

    const log = document.getElementById('log');
    const note = log.querySelector('.dropped');
    const drawing = document.getElementById('list');
    const lineElements = [...log.querySelectorAll('.block > div')];
    const lines = lineElements.map((line) => line.textContent);
    return {
      state: document.getElementById('demo').dataset.state,
      // The lines of the log, without what the page says of those it no longer shows; and
      // whether each of them is a whole line, which ends at its one newline, the last one
      // perhaps with none yet.
      log: lines.join(''),
      whole: lines.every((line, i) => line.indexOf('\n') === (i === lines.length - 1 && !line.endsWith('\n') ? -1 : line.length - 1)),
      // What it says of those, null while it shows nothing there.
      dropped: note.hidden ? null : note.textContent,
      // What the log sets apart from plain text by its class, in runs of one class each, [class,
      // text], in order: the echo, the page's note of a cut echo, standard error.
      marked: lineElements
        .flatMap((line) => [...line.childNodes])
        .reduce((runs, node) => {
          const kind = node.className || 'out';
          if (runs.at(-1)?.[0] === kind) {
            runs.at(-1)[1] += node.textContent;
          } else {
            runs.push([kind, node.textContent]);
          }
          return runs;
        }, [])
        .filter(([kind]) => kind !== 'out'),
      // Its nodes' words from the top down, as they show.
      words: [...drawing.querySelectorAll('text.word')]
        .map((text) => [text.getBoundingClientRect().top, text.textContent])
        .sort((a, b) => a[0] - b[0])
        .map(([, word]) => word),
      // The words of the nodes that it holds, not leaving, in the order of the document, where
      // each is put as it comes: while the drawing moves, where each shows is on its way.
      drawn: [...drawing.querySelectorAll('.node:not(.leaving) text.word')].map((text) => text.textContent),
      label: drawing.getAttribute('aria-label'),
      drawingFaults: drawingFaults(drawing),
      // The trace view's step, by the label of its range.
      trace: document.getElementById('trace-range-label').textContent,
      entry: document.getElementById('entry').value,
      status: document.getElementById('status').textContent,
      focus: document.activeElement.id,
      restart: document.getElementById('restart').hidden ? 'hidden' : 'shown',
      pageScrolled: Math.round(window.scrollY),
      overflows: log.scrollHeight > log.clientHeight,
      atEnd: Math.abs(log.scrollTop + log.clientHeight - log.scrollHeight) <= 1,
      // How tall all that it holds is, in heights of its last line.
      linesHigh: log.scrollHeight / lineElements.at(-1)?.getBoundingClientRect().height,
    };
  });
}
