// The page around the program: the console that shows what it writes and takes what the user
// sends, and the drawing of its list. The program itself is wordlist-demo as the console has it,
// compiled to WebAssembly by emscripten into createWordlist; stdio.js routes its reads and
// writes here.

const encoder = new TextEncoder();

// How long the program may run, and how many lines it may read, before it lets the page show
// what it wrote and take events: a paste of thousands of entries is answered in slices, so that
// the page never freezes. Showing the answers takes longer than making them.
const sliceMilliseconds = 8;
const sliceLines = 200;

// Runs a function in a task of its own, after whatever the browser has waiting: a message to
// oneself, which, unlike setTimeout, is never held back to 4 ms.
const laterChannel = new MessageChannel();
const laterQueue = [];
laterChannel.port1.onmessage = () => laterQueue.shift()();
function later(work) {
  laterQueue.push(work);
  laterChannel.port2.postMessage(null);
}

// A line that the program writes to standard output and that shows the list: "(empty)", or its
// words, each followed by ", ". Null for any other line.
function listOf(line) {
  if (line === '(empty)') {
    return [];
  }
  return line.endsWith(', ') ? line.slice(0, -2).split(', ') : null;
}

function svgElement(name, attributes = {}) {
  const element = document.createElementNS('http://www.w3.org/2000/svg', name);
  for (const [attribute, value] of Object.entries(attributes)) {
    element.setAttribute(attribute, value);
  }
  return element;
}

// The list as the README draws it, top to bottom: head, then a box for each node, its word and
// its link, an arrow to the next, and ∅ in the last node's link. It is drawn from the words
// alone: show() is given the words of the last list line, and finds what came and what went.
class ListDrawing {
  static word = 96; // the width of a node's word
  static link = 30; // the width of its link
  static height = 32;
  static step = 52; // from one node to the next
  static left = 8;
  static arrivalMilliseconds = 250; // between the words that arrive together
  static leavingMilliseconds = 700; // a node's exit, which the style animates in 600 ms

  constructor(svg) {
    this.svg = svg;
    this.reset();
  }

  reset() {
    clearTimeout(this.arrivalTimer);
    this.nodes = []; // in the list's order, without those leaving
    this.arrivals = []; // words still to arrive at the head, the next first
    this.leaving = new Set(); // nodes on their way out
    this.svg.replaceChildren();
    this.head = this.drawHead();
    this.label([]);
    this.place();
  }

  drawHead() {
    const { word, link, height, left } = ListDrawing;
    const group = svgElement('g');
    const name = svgElement('text', { x: left + word - 10, y: height / 2 + 5, 'text-anchor': 'end', class: 'label' });
    name.textContent = 'head';
    group.append(name, svgElement('rect', { x: left + word, y: 0, width: link, height }));
    group.append(this.drawLink(left + word + link / 2));
    this.svg.append(group);
    return group;
  }

  // A link's cell: its dot and an arrow down to the next node, or ∅.
  drawLink(x) {
    const { height, step } = ListDrawing;
    const link = svgElement('g', { class: 'link' });
    const mark = svgElement('text', { x, y: height / 2 + 5, 'text-anchor': 'middle' });
    const arrow = svgElement('g');
    arrow.append(
      svgElement('line', { x1: x, y1: height / 2 + 2, x2: x, y2: step - 6 }),
      svgElement('path', { d: `M${x - 5} ${step - 8} L${x + 5} ${step - 8} L${x} ${step} Z`, class: 'arrowhead' }),
    );
    link.append(mark, arrow);
    return link;
  }

  setLink(link, toNode) {
    link.firstChild.textContent = toNode ? '•' : '∅';
    link.lastChild.style.display = toNode ? '' : 'none';
  }

  drawNode(text) {
    const { word, link, height, left } = ListDrawing;
    const group = svgElement('g', { class: 'node' });
    group.append(
      svgElement('rect', { x: left, y: 0, width: word, height }),
      svgElement('rect', { x: left + word, y: 0, width: link, height }),
    );
    const label = svgElement('text', { x: left + word / 2, y: height / 2 + 5, 'text-anchor': 'middle', class: 'word' });
    label.textContent = text;
    group.append(label, this.drawLink(left + word + link / 2));
    return { word: text, group };
  }

  label(words) {
    this.svg.setAttribute(
      'aria-label',
      words.length === 0
        ? 'The list is empty: head is null.'
        : `The list from head to tail, ${words.length} ${words.length === 1 ? 'word' : 'words'}: ${words.join(', ')}.`,
    );
  }

  show(words) {
    this.label(words);
    this.finishArrivals();
    const old = this.nodes.map((node) => node.word);
    // What is left of the old list is its front, now at the back of the new one: insertAtHead
    // adds in front, deleteTail takes from the back.
    let kept = Math.min(old.length, words.length);
    while (kept > 0 && old.slice(0, kept).some((word, i) => word !== words[words.length - kept + i])) {
      kept -= 1;
    }
    for (const node of this.nodes.splice(kept)) {
      this.leave(node);
    }
    // The words that came arrive in the order in which they were inserted, the last first.
    this.arrivals = words.slice(0, words.length - kept).reverse();
    this.arriveNext();
  }

  arriveNext() {
    const text = this.arrivals.shift();
    if (text === undefined) {
      this.place();
      return;
    }
    const node = this.drawNode(text);
    node.group.classList.add('arriving');
    node.group.style.transform = this.slot(0, -24);
    this.head.after(node.group);
    this.nodes.unshift(node);
    // The start of the transition must be laid out before the end is set.
    node.group.getBoundingClientRect();
    node.group.classList.remove('arriving');
    this.place();
    if (this.arrivals.length > 0) {
      this.arrivalTimer = setTimeout(() => this.arriveNext(), ListDrawing.arrivalMilliseconds);
    }
  }

  // Words still waiting to arrive are put in place at once, when the list changes again.
  finishArrivals() {
    clearTimeout(this.arrivalTimer);
    while (this.arrivals.length > 0) {
      const node = this.drawNode(this.arrivals.shift());
      this.head.after(node.group);
      this.nodes.unshift(node);
    }
    this.place();
  }

  leave(node) {
    this.leaving.add(node);
    node.group.classList.add('leaving');
    node.group.style.transform = `translate(60px, ${this.y(node.index)}px)`;
    setTimeout(() => {
      node.group.remove();
      this.leaving.delete(node);
      this.place();
    }, ListDrawing.leavingMilliseconds);
  }

  y(index) {
    return ListDrawing.step * (index + 1);
  }

  slot(index, shift = 0) {
    return `translate(0px, ${this.y(index) + shift}px)`;
  }

  // Every node to its place, each link to what follows it, and the drawing's size to its nodes.
  place() {
    this.nodes.forEach((node, index) => {
      node.index = index;
      node.group.style.transform = this.slot(index);
      this.setLink(node.group.lastChild, index + 1 < this.nodes.length);
    });
    this.setLink(this.head.lastChild, this.nodes.length > 0);
    const { word, link, height, left } = ListDrawing;
    const rows = Math.max(this.nodes.length, ...[...this.leaving].map((node) => node.index + 1));
    const width = left + word + link + 8;
    const total = this.y(rows - 1) + height + 4;
    // From just above the head, so that its box's edge shows whole; shown a quarter larger than
    // drawn, for a node's word to read as the console's text does.
    this.svg.setAttribute('viewBox', `0 -2 ${width} ${total + 2}`);
    this.svg.setAttribute('width', width * 1.25);
    this.svg.setAttribute('height', (total + 2) * 1.25);
    this.svg.dataset.settled = this.arrivals.length === 0 && this.leaving.size === 0;
  }
}

// The log: what the program writes, and the lines sent, as a terminal shows them. A line of the
// log is a block of its own, so that adding one lays out only that one however long the log.
class Log {
  constructor(element) {
    this.element = element;
    // The end stays in view when the pane's width changes, unless the user has scrolled back.
    this.atEnd = true;
    element.addEventListener('scroll', () => {
      this.atEnd = element.scrollTop + element.clientHeight >= element.scrollHeight - 4;
    });
    new ResizeObserver(() => {
      if (this.atEnd) {
        element.scrollTop = element.scrollHeight;
      }
    }).observe(element);
    this.reset();
  }

  reset() {
    this.element.replaceChildren();
    this.line = null; // the line that has no newline yet
  }

  // pieces: [kind, text], kind 'out', 'err' or 'echo'.
  append(pieces) {
    const added = document.createDocumentFragment();
    for (const [kind, text] of pieces) {
      let rest = text;
      while (rest !== '') {
        const end = rest.indexOf('\n') + 1 || rest.length;
        if (this.line === null) {
          this.line = document.createElement('div');
          added.append(this.line);
        }
        const part = rest.slice(0, end);
        if (kind === 'out') {
          this.line.append(part);
        } else {
          const span = document.createElement('span');
          span.className = kind;
          span.textContent = part;
          this.line.append(span);
        }
        if (part.endsWith('\n')) {
          this.line = null;
        }
        rest = rest.slice(end);
      }
    }
    this.element.append(added);
    this.element.scrollTop = this.element.scrollHeight;
  }
}

// One run of the program: what it has written and not yet shown, and what the user has sent and
// it has not yet read.
class Session {
  constructor(page) {
    this.page = page;
    this.pending = []; // [kind, text] not yet in the log
    this.decoders = { 1: new TextDecoder(), 2: new TextDecoder() };
    this.outputLine = ''; // standard output since its last newline
    this.list = null; // the words of the last list line
    this.shownList = null;
    this.lines = []; // sent lines, as bytes, not yet read
    this.current = null; // the line being read, once it is longer than one read
    this.offset = 0;
    this.ended = false; // the user ended the input
    this.request = null; // the program's read, while it waits
    this.sliceStart = performance.now();
    this.sliceRead = 0;
  }

  write(fd, bytes) {
    const text = this.decoders[fd].decode(bytes, { stream: true });
    this.note(fd === 1 ? 'out' : 'err', text);
    if (fd !== 1) {
      return;
    }
    const lines = (this.outputLine + text).split('\n');
    this.outputLine = lines.pop();
    for (const line of lines) {
      this.list = listOf(line) ?? this.list;
    }
  }

  note(kind, text) {
    const last = this.pending[this.pending.length - 1];
    if (last !== undefined && last[0] === kind) {
      last[1] += text;
    } else {
      this.pending.push([kind, text]);
    }
  }

  // Shows what the program wrote, and its list if that changed.
  flush() {
    if (this.pending.length > 0) {
      this.page.log.append(this.pending);
      this.pending = [];
    }
    if (this.list !== this.shownList) {
      this.shownList = this.list;
      this.page.drawing.show(this.list);
    }
  }

  read(size, give) {
    this.request = { size, give };
    this.serve();
  }

  // Lines sent together are all queued before the program reads the first of them, so that it
  // answers them in slices, not one task each.
  send(lines) {
    for (const line of lines) {
      this.lines.push(encoder.encode(line));
    }
    this.resume();
  }

  end() {
    this.ended = true;
    this.resume();
  }

  resume() {
    if (this.request !== null && this.page.state() === 'reading') {
      this.startSlice();
    }
  }

  startSlice() {
    this.sliceStart = performance.now();
    this.sliceRead = 0;
    this.serve();
  }

  // Answers the waiting read from what was sent, a line at a time, each line echoed as it is
  // read; or, with nothing sent, shows all that the program wrote and waits.
  serve() {
    if (this.current === null && this.lines.length === 0 && !this.ended) {
      this.flush();
      this.page.setState('reading');
      return;
    }
    this.page.setState('running');
    if (this.sliceRead >= sliceLines || performance.now() - this.sliceStart > sliceMilliseconds) {
      this.flush();
      later(() => this.startSlice());
      return;
    }
    const { size, give } = this.request;
    this.request = null;
    if (this.current === null) {
      if (this.lines.length === 0) {
        give(new Uint8Array(0)); // the end of input
        return;
      }
      this.current = this.lines.shift();
      this.offset = 0;
      this.sliceRead += 1;
      this.note('echo', new TextDecoder().decode(this.current));
    }
    const bytes = this.current.subarray(this.offset, this.offset + size);
    this.offset += bytes.length;
    if (this.offset === this.current.length) {
      this.current = null;
    }
    give(bytes);
  }
}

class Page {
  constructor() {
    this.main = document.getElementById('demo');
    this.log = new Log(document.getElementById('log'));
    this.drawing = new ListDrawing(document.getElementById('list'));
    this.entry = document.getElementById('entry');
    this.endButton = document.getElementById('end-input');
    this.status = document.getElementById('status');
    this.restart = document.getElementById('restart');
    this.session = null;

    document.getElementById('entry-form').addEventListener('submit', (event) => {
      event.preventDefault();
      performance.mark('wordlist-sent');
      this.sendLines(`${this.entry.value}\n`);
    });
    this.entry.addEventListener('keydown', (event) => {
      if (event.key === 'd' && event.ctrlKey && !event.altKey && !event.metaKey) {
        // As on a terminal, Ctrl-D ends the input at the start of a line only.
        event.preventDefault();
        if (this.entry.value === '') {
          this.endInput();
        }
      }
    });
    // An entry field holds one line: lines pasted into it are sent, each with its newline, and
    // what follows the last newline stays in the field.
    this.entry.addEventListener('paste', (event) => {
      const text = event.clipboardData.getData('text/plain').replace(/\r\n?/g, '\n');
      if (!text.includes('\n')) {
        return;
      }
      event.preventDefault();
      const end = text.lastIndexOf('\n') + 1;
      this.sendLines(this.entry.value + text.slice(0, end));
      this.entry.value = text.slice(end);
    });
    this.endButton.addEventListener('click', () => this.endInput());
    this.restart.addEventListener('click', () => this.start());
  }

  state() {
    return this.main.dataset.state;
  }

  // Each wait for input is marked, for the speed measurement (speed.mjs) to time.
  setState(state) {
    if (state === 'reading' && this.state() !== 'reading') {
      performance.mark('wordlist-reading');
    }
    this.main.dataset.state = state;
  }

  sendLines(text) {
    this.entry.value = '';
    this.session.send(text.match(/[^\n]*\n/g));
  }

  endInput() {
    this.entry.disabled = true;
    this.endButton.disabled = true;
    this.session.end();
  }

  async start() {
    this.setState('starting');
    this.log.reset();
    this.drawing.reset();
    this.status.textContent = '';
    this.restart.hidden = true;
    this.entry.disabled = false;
    this.endButton.disabled = false;
    this.entry.focus();
    const session = new Session(this);
    this.session = session;
    let ending;
    try {
      const program = await globalThis.createWordlist({
        readInput: (size, give) => session.read(size, give),
        writeOutput: (fd, bytes) => session.write(fd, bytes),
      });
      const status = await program.ccall('main', 'number', [], [], { async: true });
      ending = `The program ended with status ${status}.`;
    } catch (error) {
      ending = `The program stopped: ${error}.`;
    }
    session.flush();
    this.setState('ended');
    this.entry.disabled = true;
    this.endButton.disabled = true;
    this.status.textContent = ending;
    this.restart.hidden = false;
    this.restart.focus();
  }
}

new Page().start();
