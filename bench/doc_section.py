"""Writes one benchmark's tables into docs/benchmarks.md between its own markers,
so that each script replaces its section and leaves the others alone."""
import json


def write_section(doc, name, heading, text, before=None):
    """Puts `text` between the "<!-- NAME: begin …-->" and "<!-- NAME: end -->"
    markers of `doc`; a document without them gets `heading` and the section at
    its end, or just before the heading `before` when that is there."""
    begin = "<!-- %s: begin (written by scripts/bench.sh) -->" % name
    end = "<!-- %s: end -->" % name
    with open(doc) as source:
        document = source.read()
    if begin in document and end in document:
        head, rest = document.split(begin, 1)
        tail = rest.split(end, 1)[1]
    else:
        above, found, below = document.partition(before) if before else (document, "", "")
        head = above.rstrip("\n") + "\n\n" + heading + "\n\n"
        tail = "\n\n" + found + below if found else "\n"
    with open(doc, "w") as out:
        out.write(head + begin + "\n\n" + text + "\n" + end + tail)


def publish(arguments, report, text, name, heading, before=None):
    """Prints a comparison's tables, and writes its measurements to --out and its
    section into --doc when they are given."""
    print(text)
    if arguments.out:
        with open(arguments.out, "w") as out:
            json.dump(report, out, indent=1)
    if arguments.doc:
        write_section(arguments.doc, name, heading, text, before=before)
