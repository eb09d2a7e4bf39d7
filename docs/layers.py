#!/usr/bin/env python3
"""Draw docs/layers.svg from the tree's #include lines, so the picture cannot drift.

  python3 docs/layers.py           write docs/layers.svg
  python3 docs/layers.py --check   exit 1 if docs/layers.svg is not what the tree gives now
  python3 docs/layers.py --edges   print the component graph as text
  python3 docs/layers.py --self-test   show the rule catches includes that point the wrong way
"""
import os
import re
import sys
import tempfile
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = ('.h', '.cpp', '.in', '.c')
TOPS = ('ddi', 'disp', 'host', 'tools', 'tests', 'bench', 'fuzz')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def component(rel):
    """The layer a file belongs to: host/ and tools/ split by subfolder, the rest by top folder."""
    parts = rel.split('/')
    if parts[0] in ('host', 'tools') and len(parts) > 2:
        return parts[0] + '/' + parts[1]
    return parts[0]


def source_files(root):
    for top in TOPS:
        base = os.path.join(root, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCES):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, '/')


def resolve(root, including, target):
    """The tree path an include names: root-relative first, then beside the including file."""
    local = os.path.normpath(os.path.join(os.path.dirname(including), target)).replace(os.sep, '/')
    for cand in (target, local):
        if os.path.isfile(os.path.join(root, cand)):
            return cand
    return None  # generated or out-of-tree header


def graph(root=ROOT):
    edges = defaultdict(int)
    nodes = set()
    for rel in source_files(root):
        src = component(rel)
        nodes.add(src)
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            path = resolve(root, rel, target)
            if path is None:
                continue
            dst = component(path)
            nodes.add(dst)
            if dst != src:
                edges[(src, dst)] += 1
    return sorted(nodes), dict(sorted(edges.items()))


# The include rule: who may include whom. Everything on top (tools/, fuzz/, tests/, bench/) may
# include anything below it; no folder includes one above it or one beside it.
BELOW = {
    'ddi': set(),
    'disp': {'ddi'},
    'host/platform': {'ddi'},
    'host/chip': {'host/platform'},
    'host/gre': {'ddi', 'host/platform'},
    'host/ddraw': {'ddi', 'host/platform', 'host/chip', 'host/gre'},
    'host/miniport': {'ddi', 'host/platform', 'host/chip', 'host/gre'},
}
HOST_BELOW_MACHINE = {'ddi', 'disp', 'host/platform', 'host/chip', 'host/gre', 'host/ddraw',
                      'host/miniport'}


def allowed(src, dst):
    if src in BELOW:
        return dst in BELOW[src]
    if src.startswith('host/'):
        # host/machine and any later host part: the rest of host/, and the driver it loads.
        return dst in HOST_BELOW_MACHINE or (dst.startswith('host/') and dst != src)
    if src.startswith('tools/'):
        return not dst.startswith(('tools/', 'tests', 'bench', 'fuzz')) or dst == src
    if src == 'fuzz':
        # The harnesses drive the bench's parser and runner; the suite replays them.
        return dst not in ('tests', 'bench')
    # tests/ and bench/: anything but each other.
    return dst not in ('tests', 'bench') or dst == src


def violations(edges):
    return ['%s includes %s' % (a, b) for (a, b) in edges if not allowed(a, b)]


def ranks(nodes, edges):
    """Longest-path layering: a node sits one row above the highest node it includes."""
    out = defaultdict(list)
    for (a, b) in edges:
        out[a].append(b)
    rank = {}
    visiting = set()

    def visit(n):
        if n in rank:
            return rank[n]
        if n in visiting:
            raise SystemExit('layers.py: include cycle through ' + n)
        visiting.add(n)
        r = 0
        for m in out[n]:
            r = max(r, visit(m) + 1)
        visiting.discard(n)
        rank[n] = r
        return r

    for n in nodes:
        visit(n)
    return rank


def reduced(edges):
    """The arrows left when those a longer chain of arrows already implies are dropped."""
    out = defaultdict(set)
    for (a, b) in edges:
        out[a].add(b)

    def reach(start, skip):
        seen, todo = set(), [m for m in out[start] if m != skip]
        while todo:
            n = todo.pop()
            if n not in seen:
                seen.add(n)
                todo.extend(out[n])
        return seen

    return {(a, b): c for (a, b), c in edges.items() if b not in reach(a, b)}


def order_rows(rows, links):
    """Barycentre ordering, top row down then bottom row up, so that few arrows cross."""
    pos = {}
    ups, downs = defaultdict(list), defaultdict(list)
    for (a, b) in links:
        ups[b].append(a)
        downs[a].append(b)

    def sweep(order, neighbours):
        for r in order:
            members = rows[r]
            keyed = []
            for i, n in enumerate(members):
                near = [pos[m] for m in neighbours[n] if m in pos]
                keyed.append((sum(near) / len(near) if near else pos.get(n, i), str(n)))
            members[:] = [n for _, n in sorted(zip(keyed, members), key=lambda t: t[0])]
            for i, n in enumerate(members):
                pos[n] = i - (len(members) - 1) / 2

    down = sorted(rows, reverse=True)
    sweep(down, ups)
    sweep(down[::-1], downs)
    sweep(down, ups)


def svg(nodes, all_edges):
    rank = ranks(nodes, all_edges)
    edges = reduced(all_edges)
    rows = defaultdict(list)
    for n in nodes:
        rows[rank[n]].append(n)
    # An arrow that spans several rows runs through a waypoint in each row between, which takes
    # a narrow slot there so that it never crosses a box.
    links, paths = [], {}
    for (a, b) in edges:
        chain = [a]
        for r in range(rank[a] - 1, rank[b], -1):
            way = ('way', a, b, r)
            rows[r].append(way)
            chain.append(way)
        chain.append(b)
        paths[(a, b)] = chain
        links.extend(zip(chain, chain[1:]))
    order_rows(rows, links)
    top = max(rows)
    box_w, way_w, box_h, gap_x, gap_y, margin = 150, 16, 34, 24, 70, 20

    def w(n):
        return way_w if isinstance(n, tuple) else box_w

    row_width = {r: sum(w(n) for n in m) + (len(m) - 1) * gap_x for r, m in rows.items()}
    width = max(margin * 2 + max(row_width.values()), 640)
    height = margin * 2 + (top + 1) * box_h + top * gap_y + 50
    pos = {}
    for r, members in rows.items():
        x = (width - row_width[r]) / 2
        y = margin + (top - r) * (box_h + gap_y)
        for n in members:
            pos[n] = (x, y)
            x += w(n) + gap_x
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'viewBox="0 0 %d %d" font-family="sans-serif" font-size="13">' % (width, height, width, height),
           '<defs><marker id="a" viewBox="0 0 10 10" refX="10" refY="5" markerWidth="7" '
           'markerHeight="7" orient="auto"><path d="M0,0 L10,5 L0,10 z" fill="#555"/></marker></defs>',
           '<rect width="100%" height="100%" fill="white"/>']
    for (a, b), count in edges.items():
        points = []
        for i, n in enumerate(paths[(a, b)]):
            x, y = pos[n]
            cx = x + w(n) / 2
            if isinstance(n, tuple):
                points += [(cx, y), (cx, y + box_h)]
            elif i == 0:
                points.append((cx, y + box_h))
            else:
                points.append((cx, y))
        out.append('<polyline points="%s" fill="none" stroke="#555" stroke-width="%.1f" '
                   'marker-end="url(#a)"><title>%s includes %s (%d includes)</title></polyline>'
                   % (' '.join('%.1f,%.1f' % p for p in points), min(1 + count / 20, 3), a, b, count))
    for n, (x, y) in sorted((k, v) for k, v in pos.items() if not isinstance(k, tuple)):
        fill = '#fde7c8' if n in ('disp', 'ddi') else '#dbe8f6'
        out.append('<rect x="%.1f" y="%.1f" width="%d" height="%d" rx="5" fill="%s" stroke="#333"/>'
                   % (x, y, box_w, box_h, fill))
        out.append('<text x="%.1f" y="%.1f" text-anchor="middle">%s/</text>' % (x + box_w / 2, y + 22, n))
    out.append('<text x="%d" y="%d" fill="#555" font-size="11">An arrow: the folder includes headers of the '
               'one below (arrows implied by a chain of others left out).</text>' % (margin, height - 28))
    out.append('<text x="%d" y="%d" fill="#555" font-size="11">Made from the tree by docs/layers.py; '
               'orange: the driver and its interface declarations.</text>' % (margin, height - 12))
    out.append('</svg>')
    return '\n'.join(out) + '\n'


def self_test():
    """A small tree with includes that keep the rule and includes that break it."""
    files = {
        'ddi/gdi.h': [],
        'disp/pdev.h': ['ddi/gdi.h'],
        'disp/bad.cpp': ['fuzz/harness.h'],
        'host/platform/bus.h': ['ddi/gdi.h'],
        'host/chip/chip.h': ['host/platform/bus.h'],
        'host/chip/bad.cpp': ['disp/pdev.h'],
        'host/machine/machine.h': ['disp/pdev.h', 'host/chip/chip.h'],
        'tools/hlvbench/runner.h': ['host/machine/machine.h'],
        'tools/hlvbench/bad.cpp': ['fuzz/harness.h'],
        'fuzz/harness.h': ['tools/hlvbench/runner.h', 'disp/pdev.h'],
        'fuzz/bad.cpp': ['tests/robust/robust.h'],
        'tests/robust/robust.h': ['fuzz/harness.h'],
        'tests/bad_test.cpp': ['bench/rig.h'],
        'bench/rig.h': ['fuzz/harness.h', 'tools/hlvbench/runner.h'],
    }
    want = {'disp includes fuzz', 'host/chip includes disp', 'tools/hlvbench includes fuzz',
            'fuzz includes tests', 'tests includes bench'}
    with tempfile.TemporaryDirectory() as root:
        for rel, includes in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w', encoding='utf-8') as f:
                f.write(''.join('#include "%s"\n' % i for i in includes))
        _, edges = graph(root)
    got = set(violations(edges))
    for v in sorted(want - got):
        print('self-test: not caught: ' + v)
    for v in sorted(got - want):
        print('self-test: wrongly refused: ' + v)
    print('self-test: %d of %d edges judged wrongly' % (len(want ^ got), len(edges)))
    return 1 if want != got else 0


def main():
    if '--self-test' in sys.argv:
        return self_test()
    nodes, edges = graph()
    if '--edges' in sys.argv:
        for (a, b), c in edges.items():
            print('%-16s -> %-16s %d' % (a, b, c))
        return 0
    broken = violations(edges)
    for v in broken:
        print('layers.py: the include rule is broken: ' + v)
    text = svg(nodes, edges)
    path = os.path.join(ROOT, 'docs', 'layers.svg')
    if '--check' in sys.argv:
        try:
            with open(path, encoding='utf-8') as f:
                current = f.read()
        except FileNotFoundError:
            current = ''
        if current != text:
            print('docs/layers.svg is out of date with the include graph: run python3 docs/layers.py')
            return 1
        if broken:
            return 1
        print('docs/layers.svg matches the include graph (%d folders, %d edges)' % (len(nodes), len(edges)))
        return 0
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
