#!/usr/bin/env python3
"""Expected values for wide_test.cpp, from Python's unbounded ints.

Prints a C++ table: counts (or refusals past 2^128 - 1) and, for groups and
products around the 2^64 and 2^128 edges, the rows from k on. Every unrank is
checked against more-itertools' nth_permutation / nth_combination and
permutation_index / combination_index where those exist.
"""
import math
import sys

try:
    import more_itertools as mi
except ImportError:  # the plain oracle still stands on its own
    mi = None

LIMIT = 2**128 - 1


import itertools
from fractions import Fraction
from functools import lru_cache


# A group is (kind, n, m); for MP and MC, n is the tuple of multiplicities of
# the distinct elements (in order of first occurrence), and rows hold each
# element's first position.
def group_count(kind, n, m):
    if kind == "P":
        return math.perm(n, m)
    if kind == "C":
        return math.comb(n, m)
    if kind == "R":
        return math.comb(n + m - 1, m) if n > 0 else int(m == 0)
    if kind == "T":
        return n**m
    return ms_count(kind == "MP", tuple(n), m)


def ms_count(ordered, mult, r):
    """Distinct sequences (ordered) or sub-multisets of size r of the multiset."""
    return ms_count_sorted(ordered, tuple(sorted(a for a in mult if a > 0)), r)


@lru_cache(maxsize=None)
def ms_count_sorted(ordered, mult, r):
    if r < 0:
        return 0
    if ordered:  # r! [x^r] of the product of (sum of x^c / c! for c <= a)
        poly = [Fraction(1)] + [Fraction(0)] * r
        for a in mult:
            poly = [sum(poly[j - c] / math.factorial(c) for c in range(min(a, j) + 1)) for j in range(r + 1)]
        total = poly[r] * math.factorial(r)
        assert total.denominator == 1
        return int(total)
    if not mult:
        return int(r == 0)
    if len(mult) <= 10:  # inclusion-exclusion over the values taken past their copies
        k, total = len(mult), 0
        for size in range(k + 1):
            for sub in itertools.combinations(mult, size):
                rest = r - sum(a + 1 for a in sub)
                if rest >= 0:
                    total += (-1) ** size * math.comb(rest + k - 1, k - 1)
        return total
    ways = [1] + [0] * r
    for a in mult:  # take 0 ... a copies: a window sum over the ways so far
        prefix = list(itertools.accumulate(ways, initial=0))
        ways = [prefix[j + 1] - prefix[max(0, j - a)] for j in range(r + 1)]
    return ways[r]


def firsts(mult):
    out, at = [], 0
    for a in mult:
        out.append(at)
        at += a
    return out


def r_unrank(n, m, k):
    out, v = [], 0
    while len(out) < m:
        c = math.comb(n - v + m - len(out) - 2, m - len(out) - 1)  # the rows that take v here
        if k < c:
            out.append(v)
        else:
            k -= c
            v += 1
    return out


def t_unrank(n, m, k):
    out = []
    for _ in range(m):
        k, d = divmod(k, n)
        out.append(d)
    return out[::-1]


def mp_unrank(mult, m, k):
    free, out = list(mult), []
    for pos in range(m):
        for v in range(len(free)):
            if free[v] == 0:
                continue
            free[v] -= 1
            c = ms_count(True, tuple(free), m - pos - 1)
            if k < c:
                out.append(v)
                break
            free[v] += 1
            k -= c
    return [firsts(mult)[v] for v in out]


def mc_unrank(mult, m, k):
    # Ascending rows: the copies of each value in turn, the most copies first.
    out = []
    for v in range(len(mult)):
        left = m - len(out)
        for c in range(min(mult[v], left), -1, -1):
            w = ms_count(False, tuple(mult[v + 1:]), left - c)
            if k < w:
                out += [v] * c
                break
            k -= w
    return [firsts(mult)[v] for v in out]


def perm_unrank(n, m, k):
    digits = []
    for i in range(m - 1, -1, -1):
        k, d = divmod(k, n - i)
        digits.append(d)
    digits.reverse()
    free = list(range(n))
    return [free.pop(d) for d in digits]


def comb_unrank(n, m, k):
    out, v = [], 0
    while len(out) < m:
        c = math.comb(n - v - 1, m - len(out) - 1)
        if k < c:
            out.append(v)
        else:
            k -= c
        v += 1
    return out


def group_unrank(kind, n, m, k):
    if kind == "R":
        return r_unrank(n, m, k)
    if kind == "T":
        sel = t_unrank(n, m, k)
        if mi is not None and 0 < m <= 200:
            assert list(mi.nth_product(k, *[range(n)] * m)) == sel, (kind, n, m, k)
            assert mi.product_index(sel, *[range(n)] * m) == k, (kind, n, m, k)
        return sel
    if kind == "MP":
        return mp_unrank(n, m, k)
    if kind == "MC":
        return mc_unrank(n, m, k)
    sel = perm_unrank(n, m, k) if kind == "P" else comb_unrank(n, m, k)
    if mi is not None and n <= 5000:
        ref = mi.nth_permutation(range(n), m, k) if kind == "P" else mi.nth_combination(range(n), m, k)
        assert list(ref) == sel, (kind, n, m, k)
        idx = mi.permutation_index(sel, range(n)) if kind == "P" else mi.combination_index(sel, range(n))
        assert idx == k, (kind, n, m, k)
    return sel


def brute_force(kind, n, m):
    """Every selection in listing order, from itertools."""
    if kind == "R":
        return [list(c) for c in itertools.combinations_with_replacement(range(n), m)]
    if kind == "T":
        return [list(c) for c in itertools.product(range(n), repeat=m)]
    elems = [f for f, a in zip(firsts(n), n) for _ in range(a)]
    pick = itertools.permutations if kind == "MP" else itertools.combinations
    return [list(c) for c in sorted(set(pick(elems, m)))]


def check_small_kinds():
    """The counts and unranks of the other kinds against brute force."""
    for kind in ("R", "T"):
        for n in range(5):
            for m in range(5):
                want = brute_force(kind, n, m)
                assert group_count(kind, n, m) == len(want), (kind, n, m)
                assert [group_unrank(kind, n, m, k) for k in range(len(want))] == want, (kind, n, m)
    for mult in [(1,), (3,), (1, 1, 1), (2, 1), (1, 3, 2), (2, 2, 2, 1)]:
        for kind in ("MP", "MC"):
            for m in range(sum(mult) + 2):
                want = brute_force(kind, mult, m)
                assert group_count(kind, mult, m) == len(want), (kind, mult, m)
                assert [group_unrank(kind, mult, m, k) for k in range(len(want))] == want, (kind, mult, m)


def parse(shape):
    """"P30.20 C2.1x3 R40.30 MP2-2-3.5": kind, n (MP, MC: the multiplicities) and m, and repeats."""
    groups = []
    for word in shape.split():
        times = 1
        if "x" in word:
            word, t = word.split("x")
            times = int(t)
        kind = word[:2] if word[0] == "M" else word[0]
        n, m = word[len(kind):].split(".")
        size = tuple(int(a) for a in n.split("-")) if kind[0] == "M" else int(n)
        groups += [(kind, size, int(m))] * times
    return groups


def product_count(groups):
    return math.prod(group_count(*g) for g in groups)


def product_unrank(groups, k):
    sels = []
    for kind, n, m in reversed(groups):
        k, s = divmod(k, group_count(kind, n, m))
        sels.append(group_unrank(kind, n, m, s))
    return [i for sel in reversed(sels) for i in sel]


COUNTS = ["P34.34", "P35.34", "P65536.8", "P65536.9", "P21.21", "C131.65", "C132.66", "C132.65",
          "C65536.9", "C65536.10", "C200.100", "C2.1x127", "C2.1x128", "P34.34 C2.1", "P30.20 C40.7 P5.4",
          "P5.4 P5.4 P5.4 P10.6"]


def multiset(kind, mult, times, m):
    return "%s%s.%d" % (kind, "-".join([str(mult)] * times), m)


# Too wide for a table of completions: 2^70 selections, counted per call.
MC_UNTABLED = "MC40000-%s.20035" % "-".join(["1"] * 70)
# The other kinds: either side of 2^64 and of 2^128 - 1.
KIND_COUNTS = ["T2.63", "T2.64", "T3.80", "T3.81", "R40.30", "R66.65", "R67.66", "R65536.8", "T65536.7", "T65536.8",
               multiset("MP", 3, 12, 36), multiset("MP", 2, 20, 40), multiset("MC", 2, 80, 80),
               MC_UNTABLED, "T2.64 T2.64", "T2.64 T2.63 C3.1"]
KIND_SHAPES = ["T2.63", "T2.64", "T3.80", "T65536.7", "R40.30", "R66.65", "R65536.8", "R100.25",
               multiset("MP", 3, 12, 36), multiset("MP", 2, 26, 20), multiset("MC", 2, 80, 80),
               multiset("MC", 3, 40, 60), multiset("MC", 3, 40, 70), "T2.70 MP2-1-3.4 R5.3", multiset("MC", 2, 80, 80) + " C3.2"]

SHAPES = ["P30.20", "P34.34", "P65536.8", "P100.12", "C131.65", "C200.30", "C65536.9", "C1000.990",
          "C5000.12", "P30.20 C40.7 P5.4", "C2.1x127", "P65536.8", "P5.4 P5.4 P5.4 P10.6 P26.10", "C130.65 C3.2"]


def edges(count):
    ks = [0, 1, 2**64 - 2, 2**64 - 1, 2**64, 2**64 + 1, 2**100, 2**127, count - 3, count - 1]
    return sorted({k for k in ks if 0 <= k < count})


M64 = 2**64 - 1
GOLDEN = 0x9E3779B97F4A7C15


def mix64(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & M64


class Xoshiro256:
    def __init__(self, seed):
        self.s = []
        for _ in range(4):
            seed = (seed + GOLDEN) & M64
            self.s.append(mix64(seed))

    def __call__(self):
        s = self.s
        result = (rotl((s[1] * 5) & M64, 7) * 9) & M64
        t = (s[1] << 17) & M64
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = rotl(s[3], 45)
        return result


def draw_below(gen, bound):
    if bound < 2**64:
        m = gen() * bound
        if (m & M64) < bound:
            floor = (2**64 - bound) % bound
            while (m & M64) < floor:
                m = gen() * bound
        return m >> 64
    mask = (1 << (bound - 1).bit_length()) - 1
    while True:
        hi = gen()
        v = ((hi << 64) | gen()) & mask
        if v < bound:
            return v


def sample(count, k, seed):
    gen, seen, out = Xoshiro256(seed), set(), []
    for j in range(count - k, count):
        t = draw_below(gen, j + 1)
        v = t if t not in seen else j
        seen.add(v)
        out.append(v)
    for i in range(k, 1, -1):
        j = draw_below(gen, i)
        out[i - 1], out[j] = out[j], out[i - 1]
    return out


SMALL_SHUFFLE = 2**16  # sizes up to this one: a Fisher-Yates order drawn and held


@lru_cache(maxsize=8)
def small_shuffle(size, seed):
    gen, order = Xoshiro256(seed), list(range(size))
    for i in range(size, 1, -1):
        j = draw_below(gen, i)
        order[i - 1], order[j] = order[j], order[i - 1]
    return order


def shuffled(size, seed, position):
    if size <= 1:
        return position
    if size <= SMALL_SHUFFLE:
        return small_shuffle(size, seed)[position]
    bits = (size - 1).bit_length()
    low_bits, high_bits = bits - bits // 2, bits // 2
    keys, s = [], seed
    for _ in range(4):
        s = (s + GOLDEN) & M64
        keys.append(mix64(s))
    x = position
    while True:
        lo, hi = x & ((1 << low_bits) - 1), x >> low_bits
        for r in (0, 2):
            hi ^= mix64(lo ^ keys[r]) & ((1 << high_bits) - 1)
            lo ^= mix64(hi ^ keys[r + 1]) & ((1 << low_bits) - 1)
        x = (hi << low_bits) | lo
        if x < size:
            return x


SAMPLES = [(36, 36, 7), (1000, 10, 12345), (10**30, 5, 1), (2**64, 3, 0), (2**64 + 1, 3, 5),
           (2**128 - 1, 4, 2**64 - 1)]
SHUFFLES = [(10, 3, range(10)), (SMALL_SHUFFLE, 9, [0, 1, SMALL_SHUFFLE - 1]), (SMALL_SHUFFLE + 1, 9, [0, SMALL_SHUFFLE]),
            (2**64, 5, [0, 1, 2**63]), (2**64 + 1, 0, [0, 1, 2**64]),
            (2**100 + 7, 99, [0, 1, 2**99]), (2**128 - 1, 1, [0, 2**128 - 2])]


def main():
    out = sys.stdout
    out.write("// Generated by wide_oracle.py.\n")
    out.write("struct CountCase { const char* shape; const char* count; };  // count \"\": refused\n")
    out.write("const CountCase kCountCases[] = {\n")
    check_small_kinds()
    for shape in COUNTS + KIND_COUNTS:
        c = product_count(parse(shape))
        out.write('  {"%s", "%s"},\n' % (shape, c if c <= LIMIT else ""))
    out.write("};\n")
    out.write("struct RowCase { const char* shape; const char* k; const char* rows; };  // rows k, k+1, ... by '|'\n")
    out.write("const RowCase kRowCases[] = {\n")
    for shape in SHAPES + KIND_SHAPES:
        groups = parse(shape)
        count = product_count(groups)
        assert count <= LIMIT
        for k in edges(count):
            rows = [product_unrank(groups, j) for j in range(k, min(k + 3, count))]
            text = "|".join(" ".join(map(str, r)) for r in rows)
            out.write('  {"%s", "%d", "%s"},\n' % (shape, k, text))
    out.write("};\n")
    out.write("struct SampleCase { const char* count; int k; unsigned long long seed; const char* rows; };\n")
    out.write("const SampleCase kSampleCases[] = {\n")
    for count, k, seed in SAMPLES:
        out.write('  {"%d", %d, %dULL, "%s"},\n' % (count, k, seed, " ".join(map(str, sample(count, k, seed)))))
    out.write("};\n")
    out.write("struct ShuffleCase { const char* size; unsigned long long seed; const char* positions; const char* rows; };\n")
    out.write("const ShuffleCase kShuffleCases[] = {\n")
    for size, seed, positions in SHUFFLES:
        rows = [shuffled(size, seed, p) for p in positions]
        out.write('  {"%d", %dULL, "%s", "%s"},\n' % (size, seed, " ".join(map(str, positions)), " ".join(map(str, rows))))
    out.write("};\n")


if __name__ == "__main__":
    main()
