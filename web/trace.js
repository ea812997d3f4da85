// The trace view: each step of the list's three functions, as gdb recorded them from the
// program itself (record.py), shown beside the code that ran, for the learner to step through.
// It knows only steps: a step is drawn from its own record, so that Back costs what Step does,
// and nothing of the list's logic is written here. The live run chooses which recorded calls
// its history holds: the opening's, then for each list line that the program prints after an
// entry, the recorded removal whose list before it is the live one, and the print after it.

// The console beside a step shows the last lines of what came before its call, within its last
// keptText characters: only the end of the log is kept, so that memory stays flat however long
// the run.
const consoleLines = 6;
const keptText = 2048;
// The history holds the opening and this many removals at most, each with its list line: the
// earliest go, a thousand at a time, as a terminal's scrollback does.
const keptRemovals = 2000;
const droppedRemovals = 1000;

// A copy of a string that holds none of the string that it was cut from: a concatenation,
// which the engine makes into a string of its own before it cuts it.
const detached = (text) => ` ${text}`.slice(1);
// The last lines of a text, the last one perhaps unended: found from its end, so that the
// cost is that of the lines kept, not of the text.
function lastLines(text) {
  let at = text.length;
  for (let found = 0; found < consoleLines; found += 1) {
    at = at === 0 ? -1 : text.lastIndexOf('\n', at - 1);
    if (at === -1) {
      return text;
    }
  }
  return text.slice(at + 1);
}

const speeds = [
  ['1 step a second', 1000],
  ['2 steps a second', 500],
  ['4 steps a second', 250],
  ['8 steps a second', 125],
];

// The word of a node that the step holds and that is not freed.
const wordOf = (step, id) => step.heap[id].text.string;

// A pointer's target as the learner reads it: a word, "freed", or "null".
function targetName(step, id) {
  if (id === null) {
    return 'null';
  }
  return step.heap[id].freed ? 'a freed node' : wordOf(step, id);
}

class TraceView {
  // The drawing's offsets, in the SVG's units.
  static names = 116; // the width of the pointers' names, left of the nodes
  static word = 80;
  static link = 28;
  static height = 28;
  static row = 44; // from one node to the next
  static labelLine = 14; // between two names that point at one node

  constructor(root, trace) {
    this.trace = trace;
    this.code = root.querySelector('#trace-code');
    this.frame = root.querySelector('#trace-frame');
    this.svg = root.querySelector('#trace-drawing');
    this.console = root.querySelector('#trace-console');
    this.range = root.querySelector('#trace-range');
    this.rangeLabel = root.querySelector('#trace-range-label');
    this.backButton = root.querySelector('#trace-back');
    this.stepButton = root.querySelector('#trace-step');
    this.playButton = root.querySelector('#trace-play');
    this.speed = root.querySelector('#trace-speed');
    this.predictBox = root.querySelector('#trace-predict');
    this.question = root.querySelector('#trace-question');
    this.lines = trace.source.split(/(?<=\n)/).map((text, index) => {
      const line = document.createElement('span');
      line.className = 'line';
      line.dataset.line = index + 1;
      line.textContent = text;
      return line;
    });
    this.code.replaceChildren(...this.lines);
    new ResizeObserver(() => this.centreCode()).observe(this.code);
    for (const [name, milliseconds] of speeds) {
      this.speed.append(new Option(name, milliseconds));
    }
    this.speed.value = '500';
    // The removals that the live run can meet, by the words of the list before them. The
    // opening's are those before the recorded run's first entry.
    const firstEntry = trace.entries[0].at;
    this.openingCalls = trace.calls.filter((call) => call.steps[0].written < firstEntry).length;
    this.removals = new Map();
    trace.calls.forEach((call, index) => {
      if (index >= this.openingCalls && call.function === 'deleteTail') {
        this.removals.set(this.listAt(call.steps[0]).join('\n'), index);
      }
    });
    this.backButton.addEventListener('click', () => this.stepBy(-1));
    this.stepButton.addEventListener('click', () => this.stepBy(1));
    this.playButton.addEventListener('click', () => (this.timer ? this.pause() : this.play()));
    this.range.addEventListener('input', () => {
      this.pause();
      this.show(Number(this.range.value));
    });
    this.speed.addEventListener('change', () => {
      if (this.timer) {
        this.pause();
        this.play();
      }
    });
    this.reset();
  }

  // The buttons' keys, for a page to call with its keydown events: never while the learner
  // types in a field, so that no letter of an entry is taken. A key presses its button, and so
  // does nothing while the button is disabled: at either end, or while the learner answers.
  key(event) {
    if (event.ctrlKey || event.altKey || event.metaKey || event.target.closest('input[type="text"], select, textarea')) {
      return;
    }
    const button = { '[': this.backButton, ']': this.stepButton, p: this.playButton }[event.key];
    if (button !== undefined) {
      event.preventDefault();
      button.click();
    }
  }

  reset() {
    this.pause();
    // Each entry: a recorded call, the end of what the log showed before it, and the number of
    // its first step in the history.
    this.history = []; // {call, before, start}
    this.total = 0;
    this.dropped = 0; // the removals no longer in the history
    this.length = 0; // of all that the log has shown
    this.tail = ''; // its end
    this.outLine = ''; // standard output since its last newline
    this.outLineStart = 0;
    this.listLines = 0;
    this.words = null;
    this.current = -1;
    this.prediction = null;
    this.question.replaceChildren();
    this.render();
  }

  // What the program wrote, and the lines sent, as the log takes them: [kind, text].
  output(pieces) {
    for (const [kind, text] of pieces) {
      if (kind !== 'out') {
        // What is sent, or written to standard error, ends standard output's line for the
        // count: the prompt and the echo of an entry are no part of the next line.
        this.keep(text);
        this.outLine = '';
        continue;
      }
      for (const part of text.split(/(?<=\n)/)) {
        if (this.outLine === '') {
          this.outLineStart = this.length;
        }
        this.keep(part);
        this.outLine += part;
        if (part.endsWith('\n')) {
          this.endOutLine(this.outLine.slice(0, -1), this.outLineStart);
          this.outLine = '';
        }
      }
    }
  }

  // The tail holds at least the last 2 * keptText characters, and is cut back to them only once
  // it holds twice as many, so that a piece costs its own length. What came after an offset that
  // a call asks about is its own output, a few lines, so the tail holds keptText before it.
  keep(text) {
    this.length += text.length;
    this.tail += text.slice(-keptText);
    if (this.tail.length > 4 * keptText) {
      this.tail = this.tail.slice(-2 * keptText);
    }
  }

  // The end of what the log showed before an offset: its last keptText characters, however long
  // the tail is at the time.
  before(offset) {
    return lastLines(this.tail.slice(0, this.tail.length - (this.length - offset)).slice(-keptText));
  }

  endOutLine(line, start) {
    const words = listOf(line);
    if (words === null) {
      return;
    }
    this.listLines += 1;
    if (this.listLines === 2) {
      const opening = this.trace.calls.slice(0, this.openingCalls);
      this.add(opening.map((call) => ({ call, before: this.trace.output.slice(0, call.steps[0].written) })));
      this.show(this.total - 1);
    } else if (this.listLines > 2) {
      // Between the removal's start and the list line, the live run wrote what the recorded
      // one did: the removal's own output, then the caller's line that names its word.
      const index = this.removals.get(this.words.join('\n'));
      const removal = this.trace.calls[index];
      const print = this.trace.calls[index + 1];
      const removalStart = start - (print.steps[0].written - removal.steps[0].written);
      this.add([
        { call: removal, before: detached(this.before(removalStart)) },
        { call: print, before: detached(this.before(start)) },
      ]);
      this.bound();
      this.arrived(this.total - removal.steps.length - print.steps.length);
    }
    this.words = words;
  }

  // The earliest removals leave the history once it holds too many. A removal has just come,
  // which is shown next, unless the learner answers for an earlier one: that is one of the
  // list's first five removals, which go first, so the first removal kept is shown and, once
  // answered, plays.
  bound() {
    if (this.history.length <= this.openingCalls + 2 * keptRemovals) {
      return;
    }
    const gone = this.history.splice(this.openingCalls, 2 * droppedRemovals);
    const steps = gone.reduce((sum, entry) => sum + entry.call.steps.length, 0);
    this.dropped += droppedRemovals;
    for (const entry of this.history.slice(this.openingCalls)) {
      entry.start -= steps;
    }
    this.total -= steps;
    const first = this.history[this.openingCalls].start;
    this.current = first;
    if (this.prediction !== null) {
      this.prediction.first = first;
    }
  }

  add(calls) {
    for (const entry of calls) {
      entry.start = this.total;
      this.total += entry.call.steps.length;
      this.history.push(entry);
    }
  }

  // A removal came: it plays from its first step, or, in predict mode, once the learner has
  // answered; while the learner answers for an earlier one, it waits in the history. The
  // removals of a paste are drawn once, at the next frame.
  arrived(first) {
    if (this.prediction) {
      this.renderSoon();
      return;
    }
    this.current = first;
    this.question.replaceChildren(); // the last removal's verdict
    if (this.predictBox.checked) {
      this.pause();
      if (this.ask(first)) {
        return;
      }
    }
    // Playing already, it goes on from here: the removals of a paste start no timer each.
    if (!this.timer) {
      this.play();
    }
    this.renderSoon();
  }

  // The entry of the history that holds a step, by its number.
  entryOf(number) {
    let low = 0;
    let high = this.history.length - 1;
    while (low < high) {
      const middle = Math.ceil((low + high) / 2);
      if (this.history[middle].start <= number) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    return this.history[low];
  }

  // The nodes of the caller's list, from its head to the first that holds no link.
  listIds(step) {
    const ids = [];
    for (let id = step.head; step.heap[id]?.next; id = step.heap[id].next.node) {
      ids.push(id);
    }
    return ids;
  }

  listAt(step) {
    return this.listIds(step).map((id) => wordOf(step, id));
  }

  // Back and Step call it, and are disabled at the history's ends.
  stepBy(delta) {
    this.pause();
    this.show(this.current + delta);
  }

  // Play's button, while enabled, and a removal that may play call it: there is a step to show,
  // and no question waits.
  play() {
    if (this.current >= this.total - 1) {
      this.show(this.history.at(-1).start);
    }
    this.playButton.textContent = 'Pause';
    this.playButton.setAttribute('aria-pressed', 'true');
    this.timer = setInterval(() => {
      if (this.current >= this.total - 1) {
        this.pause();
        return;
      }
      this.show(this.current + 1);
    }, Number(this.speed.value));
  }

  pause() {
    clearInterval(this.timer);
    this.timer = null;
    this.playButton.textContent = 'Play';
    this.playButton.setAttribute('aria-pressed', 'false');
  }

  show(number) {
    this.current = number;
    this.render();
  }

  // Many removals in one task (a paste) are drawn once, at the next frame.
  renderSoon() {
    if (this.frameRequest === undefined) {
      this.frameRequest = requestAnimationFrame(() => {
        this.frameRequest = undefined;
        this.render();
      });
    }
  }

  render() {
    const none = this.current < 0; // until the opening's steps are in the history
    this.range.max = Math.max(0, this.total - 1);
    this.backButton.disabled = none || this.current === 0 || this.prediction !== null;
    this.stepButton.disabled = none || this.current === this.total - 1 || this.prediction !== null;
    this.playButton.disabled = none || this.prediction !== null;
    this.range.disabled = none || this.prediction !== null;
    if (none) {
      this.rangeLabel.textContent = 'No step yet';
      this.drawCode(null, null);
      this.frame.replaceChildren();
      this.svg.replaceChildren();
      this.console.textContent = '';
      return;
    }
    const entry = this.entryOf(this.current);
    const index = this.current - entry.start;
    const step = entry.call.steps[index];
    const ran = index > 0 ? entry.call.steps[index - 1].line : null;
    this.range.value = this.current;
    const where = step.line === null ? 'returned' : `line ${step.line}`;
    const held = (this.history.length - this.openingCalls) / 2;
    const earlier = this.dropped > 0 ? ` (the opening, then the last ${held} removals of ${this.dropped + held})` : '';
    this.rangeLabel.textContent = `Step ${this.current + 1} of ${this.total}${earlier}: ${entry.call.function}, ${where}`;
    this.range.setAttribute('aria-valuetext', this.rangeLabel.textContent);
    this.drawCode(step.line, ran);
    this.drawFrame(entry.call, index, step);
    this.drawHeap(step);
    this.console.textContent = lastLines(entry.before + this.trace.output.slice(entry.call.steps[0].written, step.written));
  }

  drawCode(next, ran) {
    this.code.querySelector('[aria-current]')?.removeAttribute('aria-current');
    this.code.querySelector('.ran')?.classList.remove('ran');
    const ranLine = this.lines[ran - 1];
    ranLine?.classList.add('ran');
    const nextLine = this.lines[next - 1];
    nextLine?.setAttribute('aria-current', 'step');
    this.centreCode();
  }

  // The pane scrolls, the page does not: the line to run, or else the one just run, in the
  // pane's middle, also when the pane's size changes.
  centreCode() {
    const shown = this.code.querySelector('[aria-current]') ?? this.code.querySelector('.ran');
    if (shown) {
      this.code.scrollTop = shown.offsetTop - this.code.offsetTop - this.code.clientHeight / 2;
    }
  }

  drawFrame(call, index, step) {
    const rows = [];
    const title = document.createElement('caption');
    title.textContent =
      step.line === null
        ? `${call.function} has returned${step.returned?.string !== undefined ? ` "${step.returned.string}"` : ''}`
        : `${call.function}, step ${index + 1} of ${call.steps.length}`;
    rows.push(title);
    // A returned step holds no variables; a step on a line holds its function's arguments, and
    // each of the three takes one.
    if (step.line === null) {
      const row = document.createElement('tr');
      row.append(cell('td', 'Its arguments and locals are gone.', 2));
      rows.push(row);
    }
    for (const variable of step.variables ?? []) {
      const row = document.createElement('tr');
      row.append(cell('th', variable.name), cell('td', valueText(step, variable)));
      rows.push(row);
    }
    this.frame.replaceChildren(...rows);
  }

  // The nodes in rows: the caller's head's list first, then what each pointer reaches that
  // the list does not; each pointer's name at its node's left. The heap holds just the nodes
  // that these reach, and a reference refers to the head. Each row's node is the one that the
  // row above links to, if any, since no two nodes link to one.
  drawHeap(step) {
    const { names, word, link, height, row, labelLine } = TraceView;
    const order = [];
    const follow = (id) => {
      for (let at = id; at !== null && !order.includes(at); at = step.heap[at].next?.node ?? null) {
        order.push(at);
      }
    };
    follow(step.head);
    for (const variable of step.variables ?? []) {
      if ('node' in variable) {
        follow(variable.node);
      }
    }
    const rowOf = new Map(order.map((id, index) => [id, index + 1]));
    const parts = [];
    const pointers = new Map(); // row to the names drawn there
    const point = (rowNumber, name, label) => {
      const names = pointers.get(rowNumber) ?? [];
      names.push({ name, label });
      pointers.set(rowNumber, names);
    };
    for (const variable of step.variables ?? []) {
      if (!('node' in variable)) {
        continue;
      }
      if (variable.refersTo !== undefined) {
        const target = targetName(step, variable.node);
        point(0, `${variable.name} ⇒`, `${variable.name} → ${target}, as a reference to ${variable.refersTo}`);
      } else {
        const rowNumber = variable.node === null ? order.length + 1 : rowOf.get(variable.node);
        point(rowNumber, variable.name, `${variable.name} → ${targetName(step, variable.node)}`);
      }
    }
    // The caller's head: its name, its box, and its arrow to the first node or its ∅.
    const y = (rowNumber) => rowNumber * row;
    const head = svgElement('g', { class: 'pointer', role: 'img', 'aria-label': `head → ${targetName(step, step.head)}` });
    const headName = svgElement('text', { x: names + word - 8, y: height / 2 + 5, 'text-anchor': 'end', class: 'label' });
    headName.textContent = 'head';
    head.append(headName, svgElement('rect', { x: names + word, y: 0, width: link, height }));
    head.append(this.linkFrom(names + word + link / 2, 0, step.head === null ? null : rowOf.get(step.head)));
    parts.push(head);
    order.forEach((id, index) => {
      const rowNumber = index + 1;
      const node = step.heap[id];
      const group = svgElement('g', { class: node.freed ? 'cell freed' : 'cell', 'data-node': id });
      group.append(
        svgElement('rect', { x: names, y: y(rowNumber), width: word, height }),
        svgElement('rect', { x: names + word, y: y(rowNumber), width: link, height }),
      );
      const middle = y(rowNumber) + height / 2 + 5;
      const text = svgElement('text', { x: names + word / 2, y: middle, 'text-anchor': 'middle', class: 'value' });
      text.textContent = node.freed ? 'freed' : JSON.stringify(node.text.string);
      group.append(text);
      if (this.prediction !== null && !node.freed) {
        group.classList.add('choice');
        group.addEventListener('click', () => this.answer(id, wordOf(step, id)));
      }
      if (node.freed) {
        group.setAttribute('aria-label', 'a freed node');
      } else {
        const toRow = node.next.node === null ? null : rowOf.get(node.next.node);
        group.append(this.linkFrom(names + word + link / 2, y(rowNumber), toRow));
        if (node.next.node === null && this.listIds(step).at(-1) === id) {
          const tail = svgElement('text', { x: names + word + link + 8, y: middle, class: 'label' });
          tail.textContent = 'tail';
          group.append(tail);
        }
      }
      parts.push(group);
    });
    for (const [rowNumber, drawn] of pointers) {
      drawn.forEach(({ name, label }, index) => {
        const top = y(rowNumber) + height / 2 + (index - (drawn.length - 1) / 2) * labelLine;
        const pointer = svgElement('g', { class: 'pointer', role: 'img', 'aria-label': label });
        const text = svgElement('text', { x: names - 26, y: top + 4, 'text-anchor': 'end', class: 'label' });
        text.textContent = name;
        if (rowNumber === order.length + 1) {
          const empty = svgElement('text', { x: names - 12, y: top + 4, 'text-anchor': 'middle' });
          empty.textContent = '∅';
          pointer.append(empty);
        } else {
          // Row 0 holds the references, whose arrows end at the name of the head.
          const end = rowNumber === 0 ? names + word - 46 : names - 2;
          pointer.append(
            svgElement('line', { x1: names - 22, y1: top, x2: end - 6, y2: top }),
            svgElement('path', { d: `M${end - 8} ${top - 5} L${end - 8} ${top + 5} L${end} ${top} Z`, class: 'arrowhead' }),
          );
        }
        pointer.prepend(text);
        parts.push(pointer);
      });
    }
    const rows = order.length + (pointers.has(order.length + 1) ? 2 : 1);
    const width = names + word + link + 44;
    const total = y(rows - 1) + height + 4;
    this.svg.setAttribute('viewBox', `0 -2 ${width} ${total + 2}`);
    this.svg.setAttribute('width', width);
    this.svg.setAttribute('height', total + 2);
    const list = this.listAt(step);
    this.svg.setAttribute(
      'aria-label',
      `At this step, from head: ${list.length === 0 ? 'null' : list.join(', ')}` +
        `${order.length > list.length ? `; ${order.length - list.length} more reached through the pointers` : ''}.`,
    );
    this.svg.replaceChildren(...parts);
  }

  // A link's cell: an arrow down to the next row's node, or ∅.
  linkFrom(x, top, toRow) {
    const { height, row } = TraceView;
    const group = svgElement('g', { class: 'link' });
    if (toRow === null) {
      const empty = svgElement('text', { x, y: top + height / 2 + 5, 'text-anchor': 'middle' });
      empty.textContent = '∅';
      group.append(empty);
      return group;
    }
    const end = toRow * row;
    const dot = svgElement('circle', { cx: x, cy: top + height / 2, r: 3, class: 'arrowhead' });
    const from = top + height / 2;
    group.append(
      dot,
      svgElement('path', { d: `M${x} ${from} L${x} ${end - 6}`, class: 'arrow' }),
      svgElement('path', { d: `M${x - 5} ${end - 8} L${x + 5} ${end - 8} L${x} ${end} Z`, class: 'arrowhead' }),
    );
    return group;
  }

  // Predict mode: before a removal plays, the learner says where temp will stop (with one node,
  // what head will be), by clicking a node or the null button. False when there is nothing to
  // ask: an empty list.
  ask(first) {
    const entry = this.entryOf(first);
    const step = entry.call.steps[0];
    const list = this.listAt(step);
    if (list.length === 0) {
      return false;
    }
    const ends = entry.call.steps.at(-1);
    let answer;
    let asked;
    let explain;
    if (list.length === 1) {
      answer = ends.head;
      asked = 'What will head be when deleteTail returns? Click its node, or null.';
      explain = 'head is null: the list is empty, and deleteTail set it through headArg.';
    } else {
      const walk = entry.call.steps.flatMap((at) => at.variables?.filter((v) => v.name === 'temp') ?? []);
      answer = walk.at(-1).node;
      asked = 'Where will temp stop? Click its node.';
      explain = `temp stops at "${wordOf(step, answer)}", the node before the tail, whose link it then sets to null.`;
    }
    this.prediction = { first, answer, explain };
    const prompt = document.createElement('p');
    prompt.textContent = asked;
    const choices = document.createElement('div');
    choices.className = 'choices';
    for (const id of this.listIds(step)) {
      choices.append(this.choice(wordOf(step, id), id));
    }
    if (list.length === 1) {
      choices.append(this.choice('null', null));
    }
    this.question.replaceChildren(prompt, choices);
    this.render();
    // Scrolled into view with the focus: on a narrow screen the question may be out of it.
    choices.firstChild.focus();
    return true;
  }

  choice(name, id) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = name;
    button.addEventListener('click', () => this.answer(id, name));
    return button;
  }

  answer(id, name) {
    const { first, answer, explain } = this.prediction;
    this.prediction = null;
    const verdict = document.createElement('p');
    verdict.setAttribute('role', 'status');
    verdict.className = id === answer ? 'right' : 'wrong';
    verdict.textContent = `${id === answer ? 'Right' : `Not this time (you chose ${name})`}: ${explain}`;
    this.question.replaceChildren(verdict);
    this.show(first);
    this.play();
  }
}

function cell(kind, text, span = 1) {
  const element = document.createElement(kind);
  element.textContent = text;
  if (kind === 'th') {
    element.scope = 'row';
  }
  if (span > 1) {
    element.colSpan = span;
  }
  return element;
}

// A variable's value as the frame shows it: a string in quotes, a pointer by what it points at,
// a reference by what it refers to, anything else by its type.
function valueText(step, variable) {
  if ('string' in variable) {
    return JSON.stringify(variable.string);
  }
  if ('node' in variable) {
    const target = targetName(step, variable.node);
    const shown = variable.node === null ? 'null' : `→ ${target === 'a freed node' ? target : JSON.stringify(target)}`;
    return variable.refersTo === undefined ? shown : `⇒ ${variable.refersTo} ${shown}`;
  }
  return variable.type;
}
