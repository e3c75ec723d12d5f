"""Independent references: itertools and more-itertools listings and a
rank/unrank by math.perm / math.comb."""

import itertools
import math

import more_itertools


def pick(kind):
    return itertools.permutations if kind == "P" else itertools.combinations


def first_positions(elements):
    """Each element as the position of its first equal one (== as Python compares)."""
    elements = list(elements)
    return [next(j for j in range(len(elements)) if elements[j] == e) for e in elements]


def selections(kind, elements, m):
    """One group's selections in listing order."""
    elements = list(elements)
    if kind in ("P", "C"):
        return list(pick(kind)(elements, m))
    if kind == "R":
        return list(itertools.combinations_with_replacement(elements, m))
    if kind == "T":
        return list(itertools.product(elements, repeat=m))
    # MP, MC: each distinct selection once, ordered by the first positions of
    # its elements. A combination of a multiset is a sub-multiset, so the
    # position-ordered tuples of distinct_combinations are put in that order first.
    first = first_positions(elements)
    key = [first[i] for i in range(len(elements))]

    def pos(e):
        return key[next(i for i in range(len(elements)) if elements[i] == e)]

    if kind == "MP":
        found = list(more_itertools.distinct_permutations(elements, m))
    else:
        found = [tuple(sorted(c, key=pos)) for c in more_itertools.distinct_combinations(elements, m)]
    distinct = []
    for sel in found:
        if all(sel != d for d in distinct):
            distinct.append(sel)
    return sorted(distinct, key=lambda sel: [pos(e) for e in sel])


def rows(groups):
    """All rows, as itertools lists them, each flattened."""
    return [
        tuple(itertools.chain.from_iterable(r)) for r in itertools.product(*(selections(k, e, m) for k, e, m in groups))
    ]


def index_rows(groups):
    """All rows as element indices; MP and MC name an element by its first position."""
    return rows([(k, first_positions(e) if k in ("MP", "MC") else range(len(e)), m) for k, e, m in groups])


def count(kind, n, m):
    if kind == "P":
        return math.perm(n, m)
    return math.comb(n, m)


def unrank_selection(kind, n, m, s):
    out = []
    if kind == "P":
        free = list(range(n))
        for i in range(m):
            step = math.perm(n - i - 1, m - i - 1)
            j, s = divmod(s, step)
            out.append(free.pop(j))
        return out
    c = 0
    for i in range(m):
        while s >= math.comb(n - c - 1, m - i - 1):
            s -= math.comb(n - c - 1, m - i - 1)
            c += 1
        out.append(c)
        c += 1
    return out


def rank_selection(kind, n, m, sel):
    s = 0
    if kind == "P":
        free = list(range(n))
        for i, v in enumerate(sel):
            j = free.index(v)
            s += j * math.perm(n - i - 1, m - i - 1)
            free.pop(j)
        return s
    c = 0
    for i, v in enumerate(sel):
        while c < v:
            s += math.comb(n - c - 1, m - i - 1)
            c += 1
        c = v + 1
    return s


def unrank(groups, k):
    """Row k as element indices."""
    parts = []
    for kind, e, m in reversed(groups):
        k, s = divmod(k, count(kind, len(e), m))
        parts.append(unrank_selection(kind, len(e), m, s))
    assert k == 0, "k past the product"
    return tuple(itertools.chain.from_iterable(reversed(parts)))


def rank(groups, idx):
    k = 0
    at = 0
    for kind, e, m in groups:
        k = k * count(kind, len(e), m) + rank_selection(kind, len(e), m, list(idx[at : at + m]))
        at += m
    return k


def elements(groups, idx):
    out = []
    at = 0
    for _, e, m in groups:
        out.extend(e[i] for i in idx[at : at + m])
        at += m
    return tuple(out)
