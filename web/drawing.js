// The drawing of the program's list, beside the console.

function svgElement(name, attributes = {}) {
  const element = document.createElementNS('http://www.w3.org/2000/svg', name);
  for (const [attribute, value] of Object.entries(attributes)) {
    element.setAttribute(attribute, value);
  }
  return element;
}

// A time that the style gives ("0.6s", "250ms"), in milliseconds; the longest of a list.
function styleMilliseconds(text) {
  return Math.max(
    0,
    ...text
      .split(',')
      .filter((time) => time.trim() !== '')
      .map((time) => parseFloat(time) * (time.trim().endsWith('ms') ? 1 : 1000)),
  );
}

// The list as the README draws it, top to bottom: head, then a box for each node, its word and
// its link, an arrow to the next, and ∅ in the last node's link. It is drawn from the words
// alone: show() is given the words of the last list line, and finds what came and what went.
// How long a node takes to leave, and how far apart words arrive, are the style's.
class ListDrawing {
  static word = 96; // the width of a node's word
  static link = 30; // the width of its link
  static height = 32;
  static step = 52; // from one node to the next
  static left = 8; // room for a leaving node's shadow on the left, and on the right of the links
  static headGap = 10; // between the name "head" and its link
  static baseline = 5; // a text's baseline below a box's middle, which centres 15 px text
  static arrowhead = { width: 10, length: 8 }; // its tip on the next node's box
  static overlap = 2; // how far an arrow's line reaches below its dot's middle, and into its head
  static arrivalDrop = 24; // how far above its place a word starts to arrive
  static leavingShift = 60; // how far to the right a node leaves
  static margin = 2; // above the head's box, and twice that below the last node's, for their edges to show whole
  static scale = 1.25; // the size shown, a quarter larger than drawn, for a word to read as the console's text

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

  // head, as a record of its parts: {group, link}.
  drawHead() {
    const { word, link, height, left, headGap, baseline } = ListDrawing;
    const group = svgElement('g');
    const name = svgElement('text', { x: left + word - headGap, y: height / 2 + baseline, 'text-anchor': 'end', class: 'label' });
    name.textContent = 'head';
    const head = { group, link: this.drawLink(left + word + link / 2) };
    group.append(name, svgElement('rect', { x: left + word, y: 0, width: link, height }), head.link.group);
    this.svg.append(group);
    return head;
  }

  // A link's cell: its mark (a dot, or ∅) and an arrow down to the next node.
  drawLink(x) {
    const { height, step, baseline, arrowhead, overlap } = ListDrawing;
    const group = svgElement('g', { class: 'link' });
    const mark = svgElement('text', { x, y: height / 2 + baseline, 'text-anchor': 'middle' });
    const arrow = svgElement('g');
    const base = step - arrowhead.length;
    const half = arrowhead.width / 2;
    arrow.append(
      svgElement('line', { x1: x, y1: height / 2 + overlap, x2: x, y2: base + overlap }),
      svgElement('path', { d: `M${x - half} ${base} L${x + half} ${base} L${x} ${step} Z`, class: 'arrowhead' }),
    );
    group.append(mark, arrow);
    return { group, mark, arrow };
  }

  setLink(link, toNode) {
    link.mark.textContent = toNode ? '•' : '∅';
    link.arrow.style.display = toNode ? '' : 'none';
  }

  // A node, as a record of its parts: {group, link}.
  drawNode(text) {
    const { word, link, height, left, baseline } = ListDrawing;
    const group = svgElement('g', { class: 'node' });
    const label = svgElement('text', { x: left + word / 2, y: height / 2 + baseline, 'text-anchor': 'middle', class: 'word' });
    label.textContent = text;
    const node = { group, link: this.drawLink(left + word + link / 2) };
    group.append(
      svgElement('rect', { x: left, y: 0, width: word, height }),
      svgElement('rect', { x: left + word, y: 0, width: link, height }),
      label,
      node.link.group,
    );
    return node;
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
    // Each list line that the program prints is the one before it with words cut from its tail
    // (deleteTail), or the list built from empty (insertAtHead): the nodes kept are the old
    // list's front, as far as the new list reaches.
    const kept = Math.min(this.nodes.length, words.length);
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
    node.group.style.transform = this.slot(0, -ListDrawing.arrivalDrop);
    this.head.group.after(node.group);
    this.nodes.unshift(node);
    // The start of the transition must be laid out before the end is set.
    node.group.getBoundingClientRect();
    node.group.classList.remove('arriving');
    this.place();
    if (this.arrivals.length > 0) {
      const gap = styleMilliseconds(getComputedStyle(this.svg).getPropertyValue('--arrival-gap'));
      this.arrivalTimer = setTimeout(() => this.arriveNext(), gap);
    }
  }

  // Words still waiting to arrive are put in place at once, when the list changes again.
  finishArrivals() {
    clearTimeout(this.arrivalTimer);
    while (this.arrivals.length > 0) {
      const node = this.drawNode(this.arrivals.shift());
      this.head.group.after(node.group);
      this.nodes.unshift(node);
    }
    this.place();
  }

  // The node goes when its exit, as long as the style makes it, is over.
  leave(node) {
    this.leaving.add(node);
    node.group.classList.add('leaving');
    node.group.style.transform = `translate(${ListDrawing.leavingShift}px, ${this.y(node.index)}px)`;
    const style = getComputedStyle(node.group);
    const exit = styleMilliseconds(style.transitionDuration) + styleMilliseconds(style.transitionDelay);
    setTimeout(() => {
      node.group.remove();
      this.leaving.delete(node);
      this.place();
    }, exit);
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
      this.setLink(node.link, index + 1 < this.nodes.length);
    });
    this.setLink(this.head.link, this.nodes.length > 0);
    const { word, link, height, left, margin, scale } = ListDrawing;
    const rows = Math.max(this.nodes.length, ...[...this.leaving].map((node) => node.index + 1));
    const width = left + word + link + left;
    const bottom = this.y(rows - 1) + height + 2 * margin;
    this.svg.setAttribute('viewBox', `0 ${-margin} ${width} ${bottom + margin}`);
    this.svg.setAttribute('width', width * scale);
    this.svg.setAttribute('height', (bottom + margin) * scale);
    this.svg.dataset.settled = this.arrivals.length === 0 && this.leaving.size === 0;
  }
}
