// One run of the program: it takes what the program writes and what the user sends, answers
// the program's reads, and tells whoever started it what happened through three callbacks:
// output(pieces), with what to show; list(words), when the last list line changes; and
// state(name), 'running', 'reading' (waiting for input) or 'ended'.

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

class Session {
  constructor({ output, list, state }) {
    this.tell = { output, list, state };
    this.state = 'starting';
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
      this.tell.output(this.pending);
      this.pending = [];
    }
    if (this.list !== this.shownList) {
      this.shownList = this.list;
      this.tell.list(this.list);
    }
  }

  // Runs a new instance of the program to its end, and says how it ended.
  async run() {
    let ending;
    try {
      const program = await globalThis.createWordlist({
        readInput: (size, give) => this.read(size, give),
        writeOutput: (fd, bytes) => this.write(fd, bytes),
      });
      const status = await program.ccall('main', 'number', [], [], { async: true });
      ending = `The program ended with status ${status}.`;
    } catch (error) {
      ending = `The program stopped: ${error}.`;
    }
    this.flush();
    this.setState('ended');
    return ending;
  }

  setState(state) {
    this.state = state;
    this.tell.state(state);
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
    if (this.request !== null && this.state === 'reading') {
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
      this.setState('reading');
      return;
    }
    this.setState('running');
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

