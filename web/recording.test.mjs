// The recorded trace of the list's functions (record-trace, record.py) held against what the
// program did in the same run: one table for the removals, one for the insertions, then the
// rules that hold for every call and every step. Run by ctest in build-web/web.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { test } from 'node:test';

const sourceDir = process.env.WORDLIST_SOURCE_DIR ?? '../..';
const tracePath = process.env.WORDLIST_TRACE ?? 'trace.json';
const recorder = process.env.WORDLIST_RECORDER ?? join(sourceDir, 'web/record-trace');
const programSources = (process.env.WORDLIST_PROGRAM_SOURCES ?? '').split(':').filter((path) => path !== '');
const trace = JSON.parse(readFileSync(tracePath, 'utf8'));

// The line of the source that holds text, which must be on one line only.
function lineOf(source, text) {
  const lines = source.split('\n').flatMap((line, index) => (line.includes(text) ? [index + 1] : []));
  assert.equal(lines.length, 1, `one line holds ${JSON.stringify(text)}`);
  return lines[0];
}

const variable = (step, name) => step.variables?.find((entry) => entry.name === name);

// The words from a pointer's node to the end of the list, as the step's nodes hold them.
function wordsFrom(step, id) {
  const words = [];
  for (let node = id; node !== null; node = step.heap[node].next.node) {
    assert.ok(step.heap[node] !== undefined && !step.heap[node].freed, `node ${node} is drawn, and not freed`);
    words.push(step.heap[node].text.string);
  }
  return words;
}

const listAt = (step) => wordsFrom(step, step.head);
const callsOf = (name) => trace.calls.filter((call) => call.function === name);

// The step after the first one that runs the given line.
function after(call, line) {
  const index = call.steps.findIndex((step) => step.line === line);
  assert.ok(index >= 0 && index + 1 < call.steps.length, `line ${line} runs`);
  return call.steps[index + 1];
}

// A removal from each length the list takes, by the list before it: the nodes that temp points
// at in its walk, the line whose run releases the tail (which stays reached, dangling, until
// the next line nulls its link), and the word returned.
const removals = [
  { before: ['five', 'four', 'three', 'two', 'one'], temp: ['five', 'four', 'three', 'two'], freedBy: 'delete temp->next;', nulledBy: 'temp->next = nullptr;', returned: 'one' },
  { before: ['five', 'four', 'three', 'two'], temp: ['five', 'four', 'three'], freedBy: 'delete temp->next;', nulledBy: 'temp->next = nullptr;', returned: 'two' },
  { before: ['five', 'four', 'three'], temp: ['five', 'four'], freedBy: 'delete temp->next;', nulledBy: 'temp->next = nullptr;', returned: 'three' },
  { before: ['five', 'four'], temp: ['five'], freedBy: 'delete temp->next;', nulledBy: 'temp->next = nullptr;', returned: 'four' },
  { before: ['five'], temp: [], freedBy: 'delete headArg;', nulledBy: 'headArg = nullptr;', returned: 'five' },
  // The opening's removal, and the sixth entry's.
  { before: [], calls: 2, temp: [], freedBy: null, returned: '' },
];

for (const row of removals) {
  test(`deleteTail of ${row.before.join(', ') || 'the empty list'}`, () => {
    const calls = callsOf('deleteTail').filter((call) => listAt(call.steps[0]).join() === row.before.join());
    assert.equal(calls.length, row.calls ?? 1);
    for (const call of calls) {
      const walk = [];
      for (const step of call.steps) {
        const temp = variable(step, 'temp');
        if (temp !== undefined && temp.node !== walk.at(-1)?.node) {
          walk.push({ node: temp.node, word: step.heap[temp.node].text.string });
        }
      }
      assert.deepEqual(walk.map((position) => position.word), row.temp);
      assert.deepEqual(call.steps.at(-1).returned, { string: row.returned });
      const freedAnywhere = call.steps.some((step) => Object.values(step.heap).some((node) => node.freed));
      if (row.freedBy === null) {
        assert.ok(!freedAnywhere, 'nothing is released');
        continue;
      }
      const tail = call.steps[0].heap;
      const tailId = Object.keys(tail).find((id) => tail[id].next.node === null);
      const freed = after(call, lineOf(trace.source, row.freedBy));
      assert.deepEqual(freed.heap[tailId], { freed: true });
      const pointers = [...freed.variables, ...Object.values(freed.heap).map((node) => node.next ?? {})];
      assert.ok(pointers.some((pointer) => String(pointer.node) === tailId), 'the freed node is still reached');
      const nulled = after(call, lineOf(trace.source, row.nulledBy));
      assert.equal(nulled.heap[tailId], undefined);
      assert.deepEqual(listAt(nulled), row.before.slice(0, -1));
    }
  });
}

// Each insertion, by its word: temp holds the old head; then the new node stands apart, its
// link null, while temp alone holds the old list; then the list is the word and the old list.
const insertions = [
  { newString: 'one', before: [] },
  { newString: 'two', before: ['one'] },
  { newString: 'three', before: ['two', 'one'] },
  { newString: 'four', before: ['three', 'two', 'one'] },
  { newString: 'five', before: ['four', 'three', 'two', 'one'] },
];

for (const row of insertions) {
  test(`insertAtHead of ${row.newString}`, () => {
    const calls = callsOf('insertAtHead').filter((call) => variable(call.steps[0], 'newString').string === row.newString);
    assert.equal(calls.length, 1);
    const [call] = calls;
    const first = call.steps[0];
    assert.deepEqual(listAt(first), row.before);
    const held = call.steps.find((step) => variable(step, 'temp') !== undefined);
    assert.equal(variable(held, 'temp').node, first.head);
    const made = after(call, lineOf(trace.source, 'headArg = new Word('));
    assert.deepEqual(wordsFrom(made, variable(made, 'headArg').node), [row.newString]);
    assert.deepEqual(wordsFrom(made, variable(made, 'temp').node), row.before);
    assert.deepEqual(listAt(call.steps.at(-1)), [row.newString, ...row.before]);
  });
}

test("each call's list before and after is the one that the program printed", () => {
  const printed = trace.output.split('\n').filter((line) => line === '(empty)' || line.endsWith(', '));
  const prints = callsOf('printLinkedList');
  assert.equal(prints.length, printed.length, 'a call for every list line');
  prints.forEach((call, index) => {
    const line = trace.output.slice(call.steps[0].written, call.steps.at(-1).written);
    assert.equal(line, `${printed[index]}\n`);
    const words = printed[index] === '(empty)' ? [] : printed[index].slice(0, -2).split(', ');
    assert.deepEqual(listAt(call.steps[0]), words);
    assert.deepEqual(listAt(call.steps.at(-1)), words);
  });
  // Nothing else touches the list between two calls: each starts from the list that the last
  // one left, so that every call's lists are the printed ones too.
  for (let index = 1; index < trace.calls.length; index += 1) {
    assert.deepEqual(listAt(trace.calls[index].steps[0]), listAt(trace.calls[index - 1].steps.at(-1)), `call ${index}`);
  }
});

test('every step is on a line of word_list.cpp, and every line of the functions has a step', () => {
  assert.equal(trace.source, readFileSync(join(sourceDir, trace.file), 'utf8'));
  assert.equal(trace.file, 'word_list.cpp');
  const source = trace.source.split('\n');
  assert.deepEqual(Object.keys(trace.lines).sort(), ['deleteTail', 'insertAtHead', 'printLinkedList']);
  for (const [name, lines] of Object.entries(trace.lines)) {
    const stepped = new Set(callsOf(name).flatMap((call) => call.steps.map((step) => step.line)));
    for (const line of stepped) {
      assert.ok(line === null || lines.includes(line), `${name} steps on line ${line}, which has code`);
      assert.ok(line === null || source[line - 1].trim() !== '', `line ${line} is a line of the source`);
    }
    assert.deepEqual(lines.filter((line) => !stepped.has(line)), [], `${name}'s lines that no step marks`);
  }
});

test("a local added to deleteTail in a copy of the sources shows in the copy's trace", () => {
  assert.ok(programSources.length > 0, 'the program sources are given');
  const copy = mkdtempSync(join(tmpdir(), 'wordlist-recording-'));
  try {
    for (const file of readdirSync(sourceDir, { withFileTypes: true })) {
      if (file.isFile()) {
        copyFileSync(join(sourceDir, file.name), join(copy, file.name));
      }
    }
    const original = readFileSync(join(copy, 'word_list.cpp'), 'utf8');
    const changed = original
      .replace('  Word* temp = headArg;\n', '  Word* temp = headArg;\n  int walked = 0;\n')
      .replace('    temp = temp->next;\n', '    temp = temp->next;\n    ++walked;\n');
    assert.equal(changed.split('\n').length, original.split('\n').length + 2, 'both lines added');
    writeFileSync(join(copy, 'word_list.cpp'), changed);
    const copied = join(copy, 'trace.json');
    execFileSync(recorder, [copied, ...programSources.map((path) => join(copy, basename(path)))], { timeout: 50000 });
    const removal = JSON.parse(readFileSync(copied, 'utf8')).calls.filter((call) => call.function === 'deleteTail')[1];
    const counts = removal.steps.flatMap((step) => (variable(step, 'walked') ? [variable(step, 'walked').number] : []));
    assert.deepEqual([...new Set(counts)], [0, 1, 2, 3]);
  } finally {
    rmSync(copy, { recursive: true, force: true });
  }
});
