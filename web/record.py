# Records each step of the list's three functions in one run of the program, for the page's
# trace view: gdb runs this, as `record-trace` says, over the program built with -O0 -g.
#
# A step is the state before a line runs: its line, the function's arguments and locals, every
# node reachable from the caller's head and from each pointer among them, and how much the
# program had written. The variables are read from the frame's blocks, so that a local added to
# a function shows with no edit here; the nodes are any struct reached through a pointer.
import json
import os
import re

import gdb

FUNCTIONS = ("insertAtHead", "deleteTail", "printLinkedList")
# The caller's name for the list, which a reference parameter refers to.
CALLER_HEAD = "head"

output_path = os.environ["TRACE_OUTPUT"]
program_output = os.environ["TRACE_PROGRAM_OUTPUT"]
session_input = os.environ["TRACE_INPUT"]


class Heap:
    """Short ids for addresses, by order of first appearance, and which nodes were released."""

    def __init__(self):
        self.ids = {}
        self.freed = set()

    def id_of(self, address):
        if address not in self.ids:
            self.ids[address] = len(self.ids) + 1
        return self.ids[address]

    def made(self, address):
        # An address used again is a new node.
        if address in self.freed:
            self.freed.discard(address)
            del self.ids[address]
        self.id_of(address)

    def released(self, address):
        self.freed.add(address)


heap = Heap()


class Watch(gdb.Breakpoint):
    """A breakpoint that notes its `this` and never stops the program."""

    def __init__(self, location, note):
        super().__init__(location, internal=True)
        self.note = note

    def stop(self):
        self.note(int(gdb.selected_frame().read_var("this")))
        return False


def is_string(type_):
    return type_.strip_typedefs().name is not None and type_.strip_typedefs().name.startswith(
        "std::__cxx11::basic_string")


def string_of(value):
    # libstdc++'s own fields, read as they are: the same with its pretty printers or without.
    length = int(value["_M_string_length"])
    return value["_M_dataplus"]["_M_p"].string(length=length) if length else ""


def pointee_struct(type_):
    type_ = type_.strip_typedefs()
    if type_.code != gdb.TYPE_CODE_PTR:
        return None
    target = type_.target().strip_typedefs()
    return target if target.code == gdb.TYPE_CODE_STRUCT and not is_string(target) else None


def plain(value, nodes):
    """A value as the trace holds it: a node's id or None for a pointer to a node, a string, a
    number, or for anything else its type's name."""
    type_ = value.type.strip_typedefs()
    if pointee_struct(type_) is not None:
        address = int(value)
        if address == 0:
            return {"node": None}
        nodes.append(value)
        return {"node": heap.id_of(address)}
    if is_string(type_):
        return {"string": string_of(value)}
    if type_.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_CHAR):
        return {"number": int(value)}
    return {"opaque": True}


def caller_head(frame):
    """The address of the caller's head, and a way to read it at any later step."""
    head = frame.older().read_var(CALLER_HEAD)
    if head.type.code == gdb.TYPE_CODE_REF:
        head = head.referenced_value()
    address = int(head.address)
    pointer_type = head.type.pointer()
    return address, lambda: gdb.Value(address).cast(pointer_type).dereference()


def function_name(frame):
    """The function's name without its parameters or its ABI tag: deleteTail, not
    deleteTail[abi:cxx11](Word*&)."""
    function = frame.function()
    return re.match(r"[\w:]*", function.name).group(0) if function is not None else None


def variables(frame, seen_lines, head_address, nodes):
    """The frame's arguments, then its locals in the order of their declaration, each local once
    the line that declares it has run."""
    found = []
    block = frame.block()
    while block is not None and not block.is_global and not block.is_static:
        for symbol in block:
            if not symbol.is_variable and not symbol.is_argument:
                continue
            if not symbol.is_argument and symbol.line not in seen_lines:
                continue
            value = symbol.value(frame)
            entry = {"name": symbol.name, "type": str(symbol.type)}
            if symbol.is_argument:
                entry["argument"] = True
            if value.type.code == gdb.TYPE_CODE_REF:
                referred = value.referenced_value()
                if int(referred.address) == head_address:
                    entry["refersTo"] = CALLER_HEAD
                value = referred
            entry.update(plain(value, nodes))
            found.append((symbol.line, entry))
        if block.function is not None:
            break
        block = block.superblock
    found.sort(key=lambda pair: (not pair[1].get("argument", False), pair[0]))
    return [entry for _, entry in found]


def reachable(nodes):
    """Every node reached from the given pointers through the pointers that nodes hold: a freed
    node is drawn as freed, and not read."""
    drawn = {}
    pending = list(nodes)
    while pending:
        pointer = pending.pop(0)
        address = int(pointer)
        node_id = heap.id_of(address)
        if node_id in drawn:
            continue
        if address in heap.freed:
            drawn[node_id] = {"freed": True}
            continue
        fields = {}
        target = pointer.dereference()
        for field in target.type.strip_typedefs().fields():
            if field.artificial or field.is_base_class:
                continue
            fields[field.name] = plain(target[field.name], pending)
        drawn[node_id] = fields
    return {str(key): drawn[key] for key in sorted(drawn)}


def written():
    with open(program_output, "rb") as out:
        return len(out.read().decode("utf-8", errors="replace"))


def state(frame, seen_lines, head_address, head):
    nodes = []
    step = {"line": frame.find_sal().line if frame is not None else None}
    if frame is not None:
        step["variables"] = variables(frame, seen_lines, head_address, nodes)
    step["head"] = plain(head(), nodes)["node"]
    step["heap"] = reachable(nodes)
    step["written"] = written()
    return step


def code_lines(frame):
    """The lines of the function that the compiler gave code, its opening line aside: those
    that a step can stop on."""
    function = frame.function()
    block = frame.block()
    while block.function is None:
        block = block.superblock
    lines = {entry.line for entry in function.symtab.linetable()
             if block.start <= entry.pc < block.end and entry.line > 0}
    return sorted(lines - {function.line})


def record_call(calls, functions):
    frame = gdb.selected_frame()
    name = function_name(frame)
    if name not in functions:
        functions[name] = code_lines(frame)
    head_address, head = caller_head(frame)
    finish = gdb.FinishBreakpoint(frame, internal=True)
    steps = []
    seen_lines = set()
    while True:
        now = gdb.selected_frame()
        if now != frame:
            break
        line = now.find_sal().line
        steps.append(state(now, seen_lines, head_address, head))
        seen_lines.add(line)
        gdb.execute("next", to_string=True)
    returned = finish.return_value
    end = state(None, seen_lines, head_address, head)
    end["returned"] = None if returned is None else plain(returned, [])
    steps.append(end)
    if finish.is_valid():
        finish.delete()
    calls.append({"function": name, "steps": steps})


def record():
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    source = None
    for name in FUNCTIONS:
        gdb.Breakpoint(name, internal=True)
    Watch("Word::Word", heap.made)
    Watch("Word::~Word", heap.released)
    reads = []
    gdb.Breakpoint("EntryReader::next", internal=True)
    calls = []
    functions = {}
    gdb.execute(f"run < '{session_input}' > '{program_output}'", to_string=True)
    while gdb.selected_inferior().pid != 0:
        frame = gdb.selected_frame()
        if function_name(frame) == "EntryReader::next":
            reads.append(written())
        elif function_name(frame) in FUNCTIONS:
            source = source or frame.find_sal().symtab.fullname()
            record_call(calls, functions)
        gdb.execute("continue", to_string=True)
    with open(session_input, encoding="utf-8") as entries:
        lines = entries.read().splitlines(keepends=True)
    with open(source, encoding="utf-8") as text:
        code = text.read()
    with open(program_output, encoding="utf-8") as out:
        output = out.read()
    trace = {
        "file": os.path.basename(source),
        "source": code,
        "output": output,
        "entries": [{"at": at, "text": text} for at, text in zip(reads, lines)],
        "lines": functions,
        "calls": calls,
    }
    # Escaped so that the trace can stand in the page's <script> as it is.
    text = json.dumps(trace, indent=None, separators=(",", ":")).replace("<", "\\u003c")
    with open(output_path, "w", encoding="utf-8") as out:
        out.write(text + "\n")


record()
