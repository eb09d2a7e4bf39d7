#!/usr/bin/env python3
"""Every name the docs quote in backticks must exist in the tree.

  check_names.py ROOT DOC...     check the docs; exit 1 naming each quote that has gone
  check_names.py --self-test     show the check catches a missing path, file and function

A quote is checked when it is one word:
  - `name()` or `Class::name()`: a function; `name(` must appear in a source file (for
    `Class::name`, a file that also names the class, or `Class::name(` itself);
  - a path (it has a `/`): the file or folder must exist from the root; `build/` and `out/`
    are what the commands make and are not in the tree;
  - a file name (`x.cpp`, `CMakeLists.txt`, ...): some file in the tree has that name, except
    pictures (`*.png`), which the bench writes to out/;
  - an identifier (`PDEV`, `GR09`, `Chip::blockWrite`): it appears as a word in a source file.
Links to files ([text](path)) must reach a file from the doc's folder.
Anything else (commands with spaces, numbers, options) is prose and left alone.
"""
import os
import re
import sys
import tempfile

SOURCE_DIRS = ('ddi', 'disp', 'host', 'tools', 'tests', 'bench', 'fuzz', 'examples', '.ci', 'docs')
SOURCE_FILES = ('hlv', 'CMakeLists.txt', '.clang-format')
SELF = os.path.abspath(__file__)  # the checker's own words prove nothing
OUTPUTS = ('build/', 'out/')
FILE_NAME = re.compile(r'^[\w.+-]+\.(h|cpp|c|in|md|hlv|py|svg|png|txt|dict|hh)$|^CMakeLists\.txt$')
IDENT = re.compile(r'^[A-Za-z_]\w*(::~?[A-Za-z_]\w*)*$')
WORDY = re.compile(r'^[\w./:~*+-]+(\(\))?$')
SPAN = re.compile(r'(?<!`)`([^`\n]+)`(?!`)')
FENCE = re.compile(r'^```.*?^```', re.M | re.S)


class Tree:
    def __init__(self, root):
        self.root = root
        self.names = set()
        texts = []
        for top in SOURCE_DIRS:
            for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
                for f in filenames:
                    if os.path.abspath(os.path.join(dirpath, f)) == SELF:
                        continue
                    self.names.add(f)
                    if top == 'docs' and f.endswith('.md'):
                        continue  # a doc may not vouch for itself
                    texts.append(os.path.join(dirpath, f))
        for f in SOURCE_FILES:
            if os.path.isfile(os.path.join(root, f)):
                self.names.add(f)
                texts.append(os.path.join(root, f))
        self.files = {}
        for path in texts:
            try:
                with open(path, encoding='utf-8') as fh:
                    self.files[path] = fh.read()
            except (UnicodeDecodeError, OSError):
                pass  # pictures and other binaries
        self.blob = '\n'.join(self.files.values())
        self.words = set(re.findall(r'\w+', self.blob))
        self.called = set(re.findall(r'(\w+)\s*\(', self.blob))
        self.chains, self.chain_calls = set(), set()
        for m in re.finditer(r'(\w+(?:::~?\w+)+)(\s*\()?', self.blob):
            parts = m.group(1).split('::')
            for i in range(len(parts) - 1):  # every qualified tail: a::b::c gives b::c too
                tail = '::'.join(parts[i:])
                self.chains.add(tail)
                if m.group(2):
                    self.chain_calls.add(tail)

    def has_word(self, word):
        return word in self.words

    def has_member(self, qualified, call):
        scope, _, member = qualified.rpartition('::')
        tail = r'\s*\(' if call else r'(?![\w])'
        if qualified in (self.chain_calls if call else self.chains):
            return True
        owner = re.compile(r'\b(class|struct|namespace|enum class)\s+' + re.escape(scope.split('::')[-1]) + r'\b')
        member_re = re.compile(r'(?<![\w])~?' + re.escape(member.lstrip('~')) + tail)
        name = member.lstrip('~')
        return any(name in t and owner.search(t) and member_re.search(t) for t in self.files.values())

    def problem(self, quote):
        """Why a quote names nothing in the tree, or None."""
        if not WORDY.match(quote):
            return None
        if quote.endswith('()'):
            name = quote[:-2]
            if not IDENT.match(name):
                return None
            if '::' in name:
                return None if self.has_member(name, True) else 'no function ' + name
            return None if name in self.called else 'no function ' + name
        if '/' in quote:
            if quote.startswith(OUTPUTS) or '*' in quote:
                return None
            path = os.path.normpath(os.path.join(self.root, quote.rstrip('/')))
            return None if os.path.exists(path) else 'no path ' + quote
        if FILE_NAME.match(quote):
            if quote.endswith('.png') and quote not in self.names:
                return None  # a picture the bench writes
            return None if quote in self.names else 'no file named ' + quote
        if IDENT.match(quote):
            if '::' in quote:
                return None if self.has_member(quote, False) else 'no name ' + quote
            return None if self.has_word(quote) else 'no name ' + quote
        return None


def quotes(text):
    text = FENCE.sub(lambda m: '\n' * m.group(0).count('\n'), text)
    for lineno, line in enumerate(text.split('\n'), 1):
        for m in SPAN.finditer(line):
            yield lineno, m.group(1).strip()


LINK = re.compile(r'\]\(([^)\s#]+)(#[^)]*)?\)')


def check(root, docs):
    tree = Tree(root)
    bad = 0
    seen = 0
    for doc in docs:
        with open(doc, encoding='utf-8') as fh:
            text = fh.read()
        for lineno, line in enumerate(text.split('\n'), 1):
            for m in LINK.finditer(line):
                target = m.group(1)
                if re.match(r'^[a-z]+:', target):
                    continue  # not a file of the tree
                seen += 1
                if not os.path.exists(os.path.join(os.path.dirname(doc), target)):
                    bad += 1
                    print('%s:%d: link to %s: no such file' % (os.path.relpath(doc, root), lineno, target))
        for lineno, q in quotes(text):
            seen += 1
            why = tree.problem(q)
            if why:
                bad += 1
                print('%s:%d: `%s`: %s' % (os.path.relpath(doc, root), lineno, q, why))
    print('%d quotes in %d docs, %d naming nothing in the tree' % (seen, len(docs), bad))
    return 1 if bad else 0


def self_test():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, 'host', 'chip'))
        with open(os.path.join(root, 'host', 'chip', 'chip.h'), 'w') as f:
            f.write('class Chip {\n  void blockWrite(int);\n};\nint lSolidFill3(int);\n')
        doc = os.path.join(root, 'doc.md')
        cases = {
            '`host/chip/chip.h`': None, '`host/chip/gone.h`': 'no path',
            '`chip.h`': None, '`gone.cpp`': 'no file named',
            '`lSolidFill3()`': None, '`lSolidFill4()`': 'no function',
            '`Chip::blockWrite()`': None, '`Chip::blockRead()`': 'no function',
            '`Chip`': None, '`Chipset`': 'no name',
            '`./hlv test`': None, '`0x26`': None, '`build/release`': None,
        }
        tree = Tree(root)
        failures = 0
        for quote, want in cases.items():
            got = tree.problem(quote.strip('`'))
            ok = (got is None) if want is None else (got is not None and got.startswith(want))
            if not ok:
                failures += 1
                print('self-test: %s gave %r, wanted %r' % (quote, got, want))
        with open(doc, 'w') as f:
            f.write('See `lSolidFill4()` and\n```\n`inside a fence`\n```\n')
        if check(root, [doc]) != 1:
            failures += 1
            print('self-test: a doc quoting a missing function passed')
        with open(doc, 'w') as f:
            f.write('See [the chip](host/chip/chip.h) and [gone](host/chip/gone.h).\n')
        if check(root, [doc]) != 1:
            failures += 1
            print('self-test: a doc quoting a missing function passed')
        print('self-test: %d of %d cases wrong' % (failures, len(cases) + 2))
        return 1 if failures else 0


if __name__ == '__main__':
    if sys.argv[1:] == ['--self-test']:
        sys.exit(self_test())
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(check(os.path.abspath(sys.argv[1]), sys.argv[2:]))
