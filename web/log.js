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

