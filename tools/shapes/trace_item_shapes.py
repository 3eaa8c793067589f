#!/usr/bin/env python3
"""Traces the item sprites of tools/assets/item_sprites.h into the extruded-shape tables
of scene/shape_tables.h. Run from the repository root after changing a sprite:

    python3 tools/shapes/trace_item_shapes.py > scene/shape_tables.h

Rules (those of the builders in scene/extruded_shapes.cpp):
- Coordinates are texture coordinates of the 16 x 16 sprite, x right, y down, in [0, 1].
- An outline is the convex hull of the corners of a set of opaque cells, without collinear
  points, run so that sum(x_i * y_i+1 - x_i+1 * y_i) is positive. Being convex, it is
  star-shaped about the mean of its points, which the caps fan from.
- A silhouette is the opaque cells merged into rectangles (row runs, then equal runs of
  following rows), two triangles each with (p1 - p0) x (p2 - p0) positive, and wall
  segments along every border between an opaque and a clear cell, merged along straight
  runs, each running so that (dy, -dx) points into the silhouette.
- A side texture point that falls on a clear cell moves to the centre of the nearest opaque
  cell, so that a wall never samples a transparent texel.
"""
import math
import re
import sys

SPRITES = open('tools/assets/item_sprites.h').read()


def sprite(name):
    m = re.search(r'inline constexpr Sprite %s = \{(.*?)\};' % name, SPRITES, re.S)
    rows = re.findall(r'"([^"]*)"', m.group(1))
    assert len(rows) == 16 and all(len(r) == 16 for r in rows), name
    return {(c, r) for r in range(16) for c in range(16) if rows[r][c] != '.'}


def components(cells):
    left, out = set(cells), []
    while left:
        start = min(left, key=lambda p: (p[1], p[0]))
        todo, comp = [start], set()
        left.discard(start)
        while todo:
            c, r = todo.pop()
            comp.add((c, r))
            for dc in (-1, 0, 1):
                for dr in (-1, 0, 1):
                    n = (c + dc, r + dr)
                    if n in left:
                        left.discard(n)
                        todo.append(n)
        out.append(comp)
    return out


def hull(cells):
    pts = sorted({(c + dx, r + dy) for c, r in cells for dx in (0, 1) for dy in (0, 1)})
    def cross(o, a, b):
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])
    lower, upper = [], []
    for p in pts:
        while len(lower) >= 2 and cross(lower[-2], lower[-1], p) <= 0:
            lower.pop()
        lower.append(p)
    for p in reversed(pts):
        while len(upper) >= 2 and cross(upper[-2], upper[-1], p) <= 0:
            upper.pop()
        upper.append(p)
    h = lower[:-1] + upper[:-1]
    area = sum(h[i][0] * h[(i + 1) % len(h)][1] - h[(i + 1) % len(h)][0] * h[i][1] for i in range(len(h)))
    if area < 0:
        h.reverse()
    # Start at the leftmost point, as the default outline does.
    k = min(range(len(h)), key=lambda i: (h[i][0], h[i][1]))
    h = h[k:] + h[:k]
    return [(x / 16.0, y / 16.0) for x, y in h]


def side_point(cells, x, y):
    c, r = int(x * 16), int(y * 16)
    if (c, r) in cells:
        return (x, y)
    best = min(cells, key=lambda p: ((p[0] + 0.5) / 16 - x) ** 2 + ((p[1] + 0.5) / 16 - y) ** 2)
    return ((best[0] + 0.5) / 16, (best[1] + 0.5) / 16)


def silhouette(cells, share_points):
    rects, used = [], set()
    for r in range(16):
        c = 0
        while c < 16:
            if (c, r) in cells and (c, r) not in used:
                c1 = c
                while (c1, r) in cells and (c1, r) not in used:
                    c1 += 1
                r1 = r + 1
                while all((x, r1) in cells and (x, r1) not in used for x in range(c, c1)) and \
                        (c - 1, r1) not in cells - used and (c1, r1) not in cells - used:
                    r1 += 1
                for y in range(r, r1):
                    for x in range(c, c1):
                        used.add((x, y))
                rects.append((c, r, c1, r1))
                c = c1
            else:
                c += 1
    points, tris, index = [], [], {}
    def pt(x, y):
        if share_points:
            if (x, y) not in index:
                index[(x, y)] = len(points)
                points.append((x / 16.0, y / 16.0))
            return index[(x, y)]
        points.append((x / 16.0, y / 16.0))
        return len(points) - 1
    for c0, r0, c1, r1 in rects:
        tris += [pt(c0, r0), pt(c1, r0), pt(c1, r1)]
        tris += [pt(c0, r0), pt(c1, r1), pt(c0, r1)]
    # Border edges of unit length, directed so that (dy, -dx) points inside.
    edges = []
    for c, r in sorted(cells):
        if (c, r - 1) not in cells: edges.append(((c + 1, r), (c, r)))
        if (c, r + 1) not in cells: edges.append(((c, r + 1), (c + 1, r + 1)))
        if (c - 1, r) not in cells: edges.append(((c, r), (c, r + 1)))
        if (c + 1, r) not in cells: edges.append(((c + 1, r + 1), (c + 1, r)))
    starts = {}
    for e in edges:
        starts.setdefault(e[0], []).append(e)
    merged, done = [], set()
    for e in edges:
        if e in done:
            continue
        # Walk back to the first edge of this straight run, then forward.
        d = (e[1][0] - e[0][0], e[1][1] - e[0][1])
        a = e
        while True:
            prev = [p for p in edges if p[1] == a[0] and (p[1][0] - p[0][0], p[1][1] - p[0][1]) == d and p not in done]
            if not prev:
                break
            a = prev[0]
        b = a
        done.add(a)
        while True:
            nxt = [n for n in starts.get(b[1], []) if (n[1][0] - n[0][0], n[1][1] - n[0][1]) == d and n not in done]
            if not nxt:
                break
            b = nxt[0]
            done.add(b)
        merged.append((a[0][0] / 16.0, a[0][1] / 16.0, b[1][0] / 16.0, b[1][1] / 16.0))
    return points, tris, merged


def fmt(v):
    s = ('%.6f' % v).rstrip('0')
    return s + '0' if s.endswith('.') else s


def floats(name, pts):
    body = ', '.join('%sf, %sf' % (fmt(x), fmt(y)) for x, y in pts)
    return 'inline constexpr float %s[] = {%s};' % (name, body)


out = ['#pragma once',
       '// The silhouettes of the extruded item shapes, in texture coordinates of the item sprites.',
       '// Written by tools/shapes/trace_item_shapes.py from tools/assets/item_sprites.h; do not edit.',
       '',
       '#include <cstdint>',
       '',
       'namespace scene::shape_tables {',
       '',
       '// The default cut-out of every other item.',
       floats('kDefault', [(0.1, 0.5105), (0.1211, 0.4263), (0.2684, 0.2158), (0.3105, 0.1737), (0.4368, 0.1737),
                           (0.8158, 0.2368), (0.9, 0.5526), (0.3947, 0.8263)]),
       '']

meat = sprite('kMeatSprite')
out += ['// Raw beef, steak, cooked pork; raw pork (same sprite) with its own side point.',
        floats('kMeat', hull(meat)), floats('kPork', hull(meat)),
        floats('kPorkSide', [side_point(meat, 0.4463, 0.5752)]), '']
bucket = sprite('kBucketSprite')
out += ['// Buckets.', floats('kBucket', hull(bucket)), floats('kBucketSide', [side_point(bucket, 0.1113, 0.3359)]), '']
out += ['// Flint.', floats('kFlint', hull(sprite('kLumpSprite'))), '']
flint_steel = components(sprite('kFlintSteelSprite'))
assert len(flint_steel) == 2
flint_steel.sort(key=lambda comp: min(comp))
out += ['// Flint and steel: the steel, then the flint (also the second outline of the shears).',
        floats('kFlintSteelA', hull(flint_steel[0])), floats('kFlintSteelB', hull(flint_steel[1])), '']
stick = sprite('kStickSprite')
pieces = [{p for p in stick if lo <= p[0] < hi} for lo, hi in ((0, 6), (6, 9), (9, 16))]
out += ['// The stick in three pieces along its diagonal.',
        floats('kStickA', hull(pieces[0])), floats('kStickB', hull(pieces[1])), floats('kStickC', hull(pieces[2])),
        floats('kStickSide', [side_point(stick, 0.7178, 0.7217)]), '']
grains = sorted(components(sprite('kSeedsSprite')), key=lambda comp: min((r, c) for c, r in comp))
grain_pts = [hull(g) for g in grains]
out += ['// Seed grains, one after another, and their point counts.',
        floats('kSeedGrains', [p for g in grain_pts for p in g]),
        'inline constexpr int kSeedGrainCounts[] = {%s};' % ', '.join(str(len(g)) for g in grain_pts), '']
bread = sprite('kBreadSprite')
out += ['// Bread.', floats('kBread', hull(bread)), floats('kBreadSide', [side_point(bread, 0.8447, 0.3838)]), '']
out += ['// Shears (the second outline is kFlintSteelB).', floats('kShears', hull(sprite('kShearsSprite'))), '']
cotton = sprite('kCottonSprite')
seeds = [(0.417, 0.368625), (0.6164, 0.540775), (0.366158, 0.6377)]
bolls = [set() for _ in seeds]
for c, r in cotton:
    k = min(range(3), key=lambda i: ((c + 0.5) / 16 - seeds[i][0]) ** 2 + ((r + 0.5) / 16 - seeds[i][1]) ** 2)
    bolls[k].add((c, r))
out += ['// Cotton: three bolls (the cells nearest each side point) and their side points.',
        floats('kCottonA', hull(bolls[0])), floats('kCottonB', hull(bolls[1])), floats('kCottonC', hull(bolls[2])),
        floats('kCottonSide', [side_point(b, *s) for b, s in zip(bolls, seeds)]), '']

for name, spr, share in (('Wheat', 'kWheatSprite', True), ('Helmet', 'kHelmetSprite', False),
                         ('Chestplate', 'kChestplateSprite', False), ('Leggings', 'kLeggingsSprite', False),
                         ('Boots', 'kBootsSprite', False)):
    pts, tris, segs = silhouette(sprite(spr), share)
    out += ['// %s: points, triangles, wall segments (x0, y0, x1, y1).' % name,
            floats('k%sPoints' % name, pts),
            'inline constexpr int32_t k%sTriangles[] = {%s};' % (name, ', '.join(map(str, tris))),
            'inline constexpr float k%sSegments[] = {%s};' % (
                name, ', '.join('%sf, %sf, %sf, %sf' % tuple(map(fmt, s)) for s in segs)), '']

out += ['}  // namespace scene::shape_tables', '']
sys.stdout.write('\n'.join(out))
