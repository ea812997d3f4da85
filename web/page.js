// The page: it joins the console's log, the entry line and the drawing to a session of the
// program, a new one for each run. The program itself is wordlist-demo as the console has it,
// compiled to WebAssembly by emscripten into createWordlist; stdio.js routes its reads and
// writes to the session.

class Page {
  constructor() {
    this.main = document.getElementById('demo');
    this.log = new Log(document.getElementById('log'));
    this.drawing = new ListDrawing(document.getElementById('list'));
    this.trace = new TraceView(document.getElementById('trace'), JSON.parse(document.getElementById('trace-data').textContent));
    this.entry = document.getElementById('entry');
    this.endButton = document.getElementById('end-input');
    this.status = document.getElementById('status');
    this.restart = document.getElementById('restart');
    this.session = null;

    document.getElementById('entry-form').addEventListener('submit', (event) => {
      event.preventDefault();
      if (this.entry.readOnly) {
        return;
      }
      this.send(`${this.entry.value}\n`);
    });
    // No Ctrl-D reaches the browser (where it would bookmark the page) while the page has focus.
    document.addEventListener('keydown', (event) => {
      if (event.key.toLowerCase() !== 'd' || !event.ctrlKey || event.altKey || event.metaKey) {
        return;
      }
      event.preventDefault();
      if (event.target !== this.entry || this.entry.readOnly) {
        return;
      }
      // As on a terminal: Ctrl-D sends what is typed, without a newline, and on an empty line
      // ends the input.
      if (this.entry.value === '') {
        this.endInput();
      } else {
        this.send(this.entry.value);
      }
    });
    // An entry field holds one line: lines pasted into it are sent, each with its newline, and
    // what follows the last newline stays in the field. A carriage return is a newline, as a
    // terminal's ICRNL makes it.
    this.entry.addEventListener('paste', (event) => {
      if (this.entry.readOnly) {
        return;
      }
      const text = event.clipboardData.getData('text/plain').replace(/\r\n?/g, '\n');
      if (!text.includes('\n')) {
        return;
      }
      event.preventDefault();
      const end = text.lastIndexOf('\n') + 1;
      this.send(this.entry.value + text.slice(0, end));
      this.entry.value = text.slice(end);
    });
    document.addEventListener('keydown', (event) => this.trace.key(event));
    this.endButton.addEventListener('click', () => this.endInput());
    this.restart.addEventListener('click', () => this.start());
  }

  // For whoever waits on the page: its tests, and its speed measurement (speed.mjs).
  setState(state) {
    this.main.dataset.state = state;
  }

  send(text) {
    this.entry.value = '';
    this.session.send(text);
  }

  // The entry is only made read-only, so that it keeps the focus: a key that was meant for the
  // line being typed then does nothing, where on a button it would press it.
  endInput() {
    this.entry.readOnly = true;
    this.endButton.disabled = true;
    this.session.end();
  }

  async start() {
    this.setState('starting');
    this.log.reset();
    this.drawing.reset();
    this.trace.reset();
    this.status.textContent = '';
    this.restart.hidden = true;
    this.entry.readOnly = false;
    this.endButton.disabled = false;
    this.entry.focus({ preventScroll: true });
    const session = new Session({
      output: (pieces) => {
        this.log.append(pieces);
        this.trace.output(pieces);
      },
      list: (words) => this.drawing.show(words),
      state: (state) => this.setState(state),
    });
    this.session = session;
    const ending = await session.run();
    this.entry.readOnly = true;
    this.endButton.disabled = true;
    this.status.textContent = ending;
    // Shown, not focused: Start again takes a deliberate press.
    this.restart.hidden = false;
  }
}

new Page().start();
