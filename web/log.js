// The log: what the program writes, and the lines sent, as a terminal shows them. As a terminal
// does, it keeps a bounded scrollback and says at its top how many earlier lines it no longer
// shows, so that a line costs the same however many came before and memory stays flat; the lines
// it keeps are text in the page, for a screen reader and the browser's find. It reads no layout
// while it writes: what a frame brings is written at once, and the end scrolled into view once,
// before the frame is drawn.

// As many lines as xterm.js keeps by default.
const scrollback = 1000;
// Lines go into blocks of this many, which the style lets the browser leave out of layout while
// they are out of view.
const blockLines = 50;

class Log {
  constructor(element) {
    this.element = element;
    this.scrollPending = false;
    // The end stays in view when the pane's width changes, unless the user has scrolled back.
    this.atEnd = true;
    // Only the user's own scrolling, by wheel, touch, key or the scroll bar, takes the end out of
    // view: the scroll events of the log's own scrolling come a frame late, when a block laid out
    // taller since has moved the end below the view, and would seem to say so too.
    this.userScroll = false;
    for (const type of ['wheel', 'touchstart', 'keydown', 'pointerdown']) {
      element.addEventListener(type, () => (this.userScroll = true), { passive: true });
    }
    element.addEventListener('scroll', () => {
      if (this.userScroll) {
        this.atEnd = element.scrollTop + element.clientHeight >= element.scrollHeight - 4;
        // Back at the end, the user leaves the scrolling to the log again: a scroll event that
        // comes later from its layout (Firefox's, as blocks change height) is not theirs.
        this.userScroll = !this.atEnd;
      }
    });
    // So does it when a block first laid out, as it comes into view, is taller than the style
    // guessed, its lines wrapped in a narrow pane.
    this.resized = new ResizeObserver(() => {
      if (this.atEnd) {
        this.scrollToEnd();
      }
    });
    this.resized.observe(element);
    this.reset();
  }

  reset() {
    for (const block of this.blocks ?? []) {
      this.resized.unobserve(block.element);
    }
    this.dropped = 0; // lines no longer shown
    this.note = document.createElement('p');
    this.note.className = 'dropped';
    this.note.hidden = true;
    this.element.replaceChildren(this.note);
    this.blocks = []; // each {element, lines: [the line's element]}, from the top
    this.count = 0; // lines shown
    this.line = null; // the line that has no newline yet
  }

  // pieces: [kind, text], kind 'out', 'err', 'echo', or 'cut' (what the page says of an echo
  // that it shortened).
  append(pieces) {
    const before = this.dropped;
    const lines = Log.lines(pieces);
    // Lines that this append would drop again at once are counted, never made.
    const complete = lines.length - 1;
    const skipped = Math.max(0, complete - scrollback);
    if (skipped > 0) {
      // The first of them continues the open line, if there is one, which goes with the rest.
      const continued = this.line === null ? 0 : 1;
      this.drop(this.count);
      this.dropped += skipped - continued;
    }
    for (let i = skipped; i < lines.length; i += 1) {
      const parts = lines[i];
      if (parts.length === 0) {
        continue; // no line begun after the last newline
      }
      if (this.line === null) {
        this.line = this.newLine();
      }
      for (const [kind, text] of parts) {
        if (kind === 'out') {
          this.line.append(text);
        } else {
          const span = document.createElement('span');
          span.className = kind;
          span.textContent = text;
          this.line.append(span);
        }
      }
      if (i < complete) {
        this.line = null;
      }
    }
    this.drop(this.count - scrollback);
    if (this.dropped !== before) {
      this.note.hidden = false;
      this.note.textContent = `${this.dropped.toLocaleString('en')} earlier ${this.dropped === 1 ? 'line' : 'lines'} not shown`;
    }
    this.scrollToEnd();
  }

  // The pieces cut at each newline: each line's pieces, the last line's without its newline.
  static lines(pieces) {
    const lines = [[]];
    for (const [kind, text] of pieces) {
      let start = 0;
      while (start < text.length) {
        const newline = text.indexOf('\n', start);
        const end = newline === -1 ? text.length : newline + 1;
        lines[lines.length - 1].push([kind, text.slice(start, end)]);
        if (newline !== -1) {
          lines.push([]);
        }
        start = end;
      }
    }
    return lines;
  }

  newLine() {
    let block = this.blocks[this.blocks.length - 1];
    if (block === undefined || block.lines.length === blockLines) {
      block = { element: document.createElement('div'), lines: [] };
      block.element.className = 'block';
      this.resized.observe(block.element);
      this.blocks.push(block);
      this.element.append(block.element);
    }
    const line = document.createElement('div');
    block.lines.push(line);
    block.element.append(line);
    this.count += 1;
    return line;
  }

  // The first lines, no longer shown.
  drop(lines) {
    let left = lines;
    while (left > 0) {
      const block = this.blocks[0];
      if (left >= block.lines.length) {
        this.resized.unobserve(block.element);
        block.element.remove();
        this.blocks.shift();
        left -= block.lines.length;
        this.count -= block.lines.length;
        this.dropped += block.lines.length;
      } else {
        for (const line of block.lines.splice(0, left)) {
          line.remove();
        }
        this.count -= left;
        this.dropped += left;
        left = 0;
      }
    }
    if (this.blocks.length === 0) {
      this.line = null;
    }
  }

  // Once a frame, before it is drawn, when all of its writes are done.
  scrollToEnd() {
    if (this.scrollPending) {
      return;
    }
    this.scrollPending = true;
    requestAnimationFrame(() => {
      this.scrollPending = false;
      this.element.scrollTop = this.element.scrollHeight;
      this.atEnd = true;
      this.userScroll = false;
    });
  }
}
