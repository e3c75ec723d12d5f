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


def group_count(kind, n, m):
    return math.perm(n, m) if kind == "P" else math.comb(n, m)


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
    sel = perm_unrank(n, m, k) if kind == "P" else comb_unrank(n, m, k)
    if mi is not None and n <= 5000:
        ref = mi.nth_permutation(range(n), m, k) if kind == "P" else mi.nth_combination(range(n), m, k)
        assert list(ref) == sel, (kind, n, m, k)
        idx = mi.permutation_index(sel, range(n)) if kind == "P" else mi.combination_index(sel, range(n))
        assert idx == k, (kind, n, m, k)
    return sel


def parse(shape):
    groups = []
    for word in shape.split():
        times = 1
        if "x" in word:
            word, t = word.split("x")
            times = int(t)
        n, m = word[1:].split(".")
        groups += [(word[0], int(n), int(m))] * times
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


def shuffled(size, seed, position):
    if size <= 1:
        return position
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
SHUFFLES = [(10, 3, range(10)), (2**64, 5, [0, 1, 2**63]), (2**64 + 1, 0, [0, 1, 2**64]),
            (2**100 + 7, 99, [0, 1, 2**99]), (2**128 - 1, 1, [0, 2**128 - 2])]


def main():
    out = sys.stdout
    out.write("// Generated by wide_oracle.py.\n")
    out.write("struct CountCase { const char* shape; const char* count; };  // count \"\": refused\n")
    out.write("const CountCase kCountCases[] = {\n")
    for shape in COUNTS:
        c = product_count(parse(shape))
        out.write('  {"%s", "%s"},\n' % (shape, c if c <= LIMIT else ""))
    out.write("};\n")
    out.write("struct RowCase { const char* shape; const char* k; const char* rows; };  // rows k, k+1, ... by '|'\n")
    out.write("const RowCase kRowCases[] = {\n")
    for shape in SHAPES:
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
