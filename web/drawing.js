// The drawing of the program's list, beside the console.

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

