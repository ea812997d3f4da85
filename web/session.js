// One run of the program: it takes what the program writes and what the user sends, answers
// the program's reads, and tells whoever started it what happened through three callbacks:
// output(pieces), with what to show; list(words), when the last list line changes; and
// state(name), 'running', 'reading' (waiting for input) or 'ended'.

const encoder = new TextEncoder();

// How long the program may run before it lets the page show what it wrote and take events: a
// paste of thousands of entries is answered in slices, so that the page never freezes. What a
// slice shows is bounded by the log's scrollback, however many lines it answered.
const sliceMilliseconds = 8;

// The longest echo of a line shown whole, in bytes.
const echoLimit = 1000;
// The most characters of what is sent encoded at once, in one slice.
const pieceLength = 1 << 20;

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
    // Pieces of the texts sent, not yet read: {text, bytes once encoded, offset, last of its text}.
    this.sent = [];
    this.current = null; // the part of a line being read, once it is longer than one read
    this.offset = 0;
    this.lineBytes = 0; // of the line being read, before this part
    this.ended = false; // the user ended the input
    this.request = null; // the program's read, while it waits
    this.sliceStart = performance.now();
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
  // answers them in slices, not one task each. They are kept as they came, in pieces of at most
  // pieceLength characters, each encoded only when the program comes to read it: encoding a long
  // paste at once would hold the page. Text without a newline at its end, as Ctrl-D sends it,
  // is read on its own, as a terminal gives it.
  send(text) {
    for (let start = 0; start < text.length; ) {
      let end = Math.min(start + pieceLength, text.length);
      if (end < text.length && /[\uD800-\uDBFF]/.test(text[end - 1])) {
        end -= 1; // the two units of a character stay in one piece
      }
      this.sent.push({ text: text.slice(start, end), bytes: null, offset: 0, last: end === text.length });
      start = end;
    }
    this.resume();
  }

  // The bytes of the next line sent, its newline included, or as much of it as the first piece
  // holds; and whether they end the line.
  nextPart() {
    const piece = this.sent[0];
    piece.bytes ??= encoder.encode(piece.text);
    const newline = piece.bytes.indexOf(10, piece.offset);
    const end = newline + 1 || piece.bytes.length;
    const part = piece.bytes.subarray(piece.offset, end);
    piece.offset = end;
    if (end === piece.bytes.length) {
      this.sent.shift();
    }
    return { part, ends: newline !== -1 || (end === piece.bytes.length && piece.last) };
  }

  // A line is echoed as a terminal echoes what is typed, every byte of it, a leading U+FEFF
  // included; but a long one only up to echoLimit bytes, the characters that fit whole, and
  // then, once the program has read all of it, its length.
  echo({ part, ends }) {
    const newline = part[part.length - 1] === 10;
    const body = newline ? part.subarray(0, -1) : part;
    const room = echoLimit - this.lineBytes;
    this.lineBytes += body.length;
    if (body.length <= room) {
      this.note('echo', new TextDecoder('utf-8', { ignoreBOM: true }).decode(part));
    } else if (room > 0) {
      this.note('echo', new TextDecoder('utf-8', { ignoreBOM: true }).decode(body.subarray(0, room), { stream: true }));
    }
    if (!ends) {
      return;
    }
    if (this.lineBytes > echoLimit) {
      this.note('cut', ` … ${this.lineBytes.toLocaleString('en')} bytes in all`);
      if (newline) {
        this.note('echo', '\n');
      }
    }
    this.lineBytes = 0;
  }

  end() {
    this.ended = true;
    this.resume();
  }

  // Only while the program waits for input: between two slices, the next is already due.
  resume() {
    if (this.state === 'reading') {
      this.startSlice();
    }
  }

  startSlice() {
    this.sliceStart = performance.now();
    this.serve();
  }

  // Answers the waiting read from what was sent, a line at a time, each line echoed as it is
  // read; or, with nothing sent, shows all that the program wrote and waits.
  serve() {
    if (this.current === null && this.sent.length === 0 && !this.ended) {
      this.flush();
      this.setState('reading');
      return;
    }
    this.setState('running');
    if (performance.now() - this.sliceStart > sliceMilliseconds) {
      this.flush();
      later(() => this.startSlice());
      return;
    }
    const { size, give } = this.request;
    this.request = null;
    if (this.current === null) {
      if (this.sent.length === 0) {
        give(new Uint8Array(0)); // the end of input
        return;
      }
      const next = this.nextPart();
      this.current = next.part;
      this.offset = 0;
      this.echo(next);
    }
    const bytes = this.current.subarray(this.offset, this.offset + size);
    this.offset += bytes.length;
    if (this.offset === this.current.length) {
      this.current = null;
    }
    give(bytes);
  }
}

