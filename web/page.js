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
    this.state = 'starting'; // mirrored into the main element's data-state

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
    document.addEventListener('keydown', (event) => this.trace.key(event));
    this.endButton.addEventListener('click', () => this.endInput());
    this.restart.addEventListener('click', () => this.start());
  }

  // Each wait for input is marked, for the speed measurement (speed.mjs) to time.
  setState(state) {
    if (state === 'reading' && this.state !== 'reading') {
      performance.mark('wordlist-reading');
    }
    this.state = state;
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
    this.trace.reset();
    this.status.textContent = '';
    this.restart.hidden = true;
    this.entry.disabled = false;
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
    this.entry.disabled = true;
    this.endButton.disabled = true;
    this.status.textContent = ending;
    this.restart.hidden = false;
    this.restart.focus();
  }
}

new Page().start();
