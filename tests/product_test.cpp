// product.h's group and product against a naive listing of every kind (index
// sequences filtered by the kind's rule, in lexicographic order) and against
// the checks nmserial and the selection layer already make.
#include "nmcalc/product.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nmcalc/nmcalc.h"
#include "nmcalc/wide.h"

namespace {

using Selection = std::vector<unsigned short>;
using Elements = std::vector<std::string>;

// The first position of each element's text: what multiset rows hold.
Selection first_positions(const Elements& e) {
  Selection first(e.size());
  for (std::size_t i = 0; i < e.size(); ++i) {
    // The search stops at i at the latest, since an element equals itself, so j needs no bound.
    // For a, b, a, c, a the result is 0, 1, 0, 3, 0: equal texts share the position of their first
    // copy.
    std::size_t j = 0;
    while (e[j] != e[i]) ++j;
    first[i] = static_cast<unsigned short>(j);
  }
  return first;
}

// Indices per selection: n for S (each element's block number), else m.
int width_of(const std::string& kind, const Elements& e, int m) { return kind == "S" ? static_cast<int>(e.size()) : m; }

// Every selection of the kind named `kind` by filtering all n^width sequences.
std::vector<Selection> naive(const std::string& kind, const Elements& e, int m) {
  const int n = static_cast<int>(e.size());
  const Selection first = first_positions(e);
  std::vector<Selection> out;
  const int w = width_of(kind, e, m);
  // The cast needs a width of zero or more. Width 0 gives the empty sequence, which is one
  // selection and not none.
  Selection s(static_cast<std::size_t>(w), 0);
  // With places to fill and no elements there is no sequence at all. Without this return the
  // all-zero start would be tested, and first[0] read from an empty vector.
  if (w > 0 && n == 0) return out;
  while (true) {
    bool keep = true;
    int blocks = 0;  // S: a restricted growth string of m blocks
    for (int j = 0; j < w && kind == "S" && keep; ++j) {
      // A place may reuse a block number already opened or open the next one, so 0, 1, 0 passes
      // and 0, 2 fails. This gives a partition into blocks one single spelling.
      keep = s[j] <= blocks;
      if (s[j] == blocks) ++blocks;
    }
    // Elements with m = 0 leave nothing here, because the first element already opens a block. The
    // S case with three elements and m = 0 therefore has an empty listing.
    if (kind == "S") keep = keep && blocks == m;
    // T has no test in this loop, so its n^m sequences are all kept: two elements and m = 5 give
    // 32.
    for (int j = 0; j < m && keep && kind != "S"; ++j) {
      const int v = s[j];
      // The -1 before the first place lets any first index pass both the strict and the non-strict
      // comparison.
      const int prev = j > 0 ? s[j - 1] : -1;
      int same = 0;
      for (int i = 0; i < m; ++i) same += s[i] == v;
      int copies = 0;
      // Counts the elements whose text equals that of element v, provided v is a first position;
      // for other v the count is 0.
      for (int i = 0; i < n; ++i) copies += first[i] == v;
      if (kind == "P") keep = same == 1;
      if (kind == "C") keep = v > prev;
      if (kind == "R") keep = v >= prev;
      // A repeated text may appear only under its first position, at most as often as it occurs.
      // For x, x and m = 2 this keeps 0, 0 and drops 0, 1, which would spell the same row.
      if (kind == "MP") keep = first[v] == v && same <= copies;
      if (kind == "MC") keep = first[v] == v && same <= copies && v >= prev;
    }
    if (keep) out.push_back(s);
    // Steps like an odometer, the last place fastest, which yields lexicographic order: with n =
    // 3, 0, 2 becomes 1, 0. A carry out of place 0 means the sequences are used up.
    int j = w - 1;
    while (j >= 0 && ++s[j] == n) s[j--] = 0;
    if (j < 0) break;
  }
  return out;
}

struct Case {
  const char* kind;
  Elements elements;
  int m;
};

// The product test below picks entries by position, so a case inserted or moved here changes what
// that test combines; new ones are best appended.
const std::vector<Case> kCases = {
    {"P", {"a", "b", "c", "d"}, 2},
    {"P", {"a", "b", "c"}, 3},
    {"P", {"a", "b"}, 0},
    {"C", {"a", "b", "c", "d", "e"}, 3},
    {"C", {"a", "b", "c"}, 0},
    {"R", {"a", "b", "c"}, 4},
    {"R", {"a"}, 3},
    {"T", {"a", "b", "c"}, 3},
    {"T", {"a", "b"}, 5},
    {"MP", {"a", "b", "a", "c", "a"}, 3},
    {"MP", {"x", "x"}, 2},
    {"MC", {"a", "b", "a", "c", "b"}, 3},
    {"MC", {"a", "a", "a"}, 2},
    {"S", {"a", "b", "c", "d", "e"}, 2},
    {"S", {"a", "b", "a", "c", "b"}, 3},
    {"S", {"a"}, 1},
    {"S", {"a", "b", "c"}, 0},
    {"S", {"a", "b", "c", "d"}, 4},
};

TEST(ProductValue, EveryKindCountsRanksAndUnranksAsTheNaiveListingAtBothWidths) {
  for (const Case& c : kCases) {
    const std::string what = std::string(c.kind) + " m=" + std::to_string(c.m);
    const int k = NM_CALC::kind_number(c.kind);
    ASSERT_GE(k, 0) << what;
    EXPECT_EQ(std::string(NM_CALC::kind_name(k)), c.kind);
    NM_CALC::group g;
    ASSERT_EQ(NM_CALC::group::make(k, c.elements, c.m, &g), NM_CALC::shape_refusal::none) << what;
    const std::vector<Selection> ref = naive(c.kind, c.elements, c.m);
    ASSERT_TRUE(g.fits64());
    ASSERT_EQ(g.count(), ref.size()) << what;
    ASSERT_EQ(g.count128(), NM_CALC::row128{ref.size()}) << what;
    // unrank writes through a bare pointer, so the buffer must have the full width: one number per
    // element for S, m for the other kinds.
    Selection sel(static_cast<std::size_t>(width_of(c.kind, c.elements, c.m)));
    for (std::size_t s = 0; s < ref.size(); ++s) {
      ASSERT_TRUE(g.unrank(s, sel.data()));
      EXPECT_EQ(sel, ref[s]) << what << " s=" << s;
      ASSERT_TRUE(g.unrank128(s, sel.data()));
      EXPECT_EQ(sel, ref[s]) << what << " s=" << s;
      unsigned long long r = 0;
      NM_CALC::row128 r128 = 0;
      ASSERT_TRUE(g.rank(ref[s].data(), &r));
      ASSERT_TRUE(g.rank128(ref[s].data(), &r128));
      EXPECT_EQ(r, s);
      EXPECT_EQ(r128, NM_CALC::row128{s});
    }
    // The count is the first number past the end. For an empty listing this asks for selection 0,
    // which must be refused too.
    EXPECT_FALSE(g.unrank(ref.size(), sel.data())) << what;
  }
}

// Two and three groups of different kinds, row k decoded by hand.
TEST(ProductValue, RowsAreTheGroupsSelectionsTheLastFastest) {
  // Positions in kCases, one list per product. The fourth, 1, 8, 2, has 6, 32 and 1 selections, so
  // 192 rows, and ends in a group that adds no indices.
  const std::vector<std::vector<int>> picks = {{0, 9}, {3, 11, 5}, {12, 7}, {1, 8, 2}, {13, 0}, {14, 7, 15}};
  for (const std::vector<int>& pick : picks) {
    std::vector<NM_CALC::group> groups;
    std::vector<std::vector<Selection>> refs;
    int width = 0;
    for (const int i : pick) {
      const Case& c = kCases[static_cast<std::size_t>(i)];
      NM_CALC::group g;
      ASSERT_EQ(NM_CALC::group::make(NM_CALC::kind_number(c.kind), c.elements, c.m, &g), NM_CALC::shape_refusal::none);
      groups.push_back(g);
      refs.push_back(naive(c.kind, c.elements, c.m));
      width += width_of(c.kind, c.elements, c.m);
    }
    NM_CALC::product p;
    ASSERT_TRUE(NM_CALC::product::make(groups, &p));
    unsigned long long rows = 1;
    for (const auto& r : refs) rows *= r.size();
    ASSERT_EQ(p.width(), width);
    ASSERT_TRUE(p.fits64());
    ASSERT_EQ(p.count(), rows);
    Selection row(static_cast<std::size_t>(width));
    for (unsigned long long k = 0; k < rows; ++k) {
      Selection want;
      unsigned long long rest = k;
      std::vector<const Selection*> parts(refs.size());
      // Peels off mixed-radix digits from the last group backwards. With sizes 6, 32 and 1, row
      // 100 gives 0, then 100 % 32 = 4 with 3 left, then 3, so selections 3, 4 and 0.
      for (std::size_t g = refs.size(); g-- > 0;) {
        parts[g] = &refs[g][rest % refs[g].size()];
        rest /= refs[g].size();
      }
      // Digits were found last to first, but the row is joined in group order.
      for (const Selection* s : parts) want.insert(want.end(), s->begin(), s->end());
      ASSERT_TRUE(p.unrank(k, row.data()));
      ASSERT_EQ(row, want) << "row " << k;
      ASSERT_TRUE(p.unrank128(k, row.data()));
      ASSERT_EQ(row, want) << "row " << k;
      unsigned long long back = 0;
      NM_CALC::row128 back128 = 0;
      ASSERT_TRUE(p.rank(want.data(), &back));
      ASSERT_TRUE(p.rank128(want.data(), &back128));
      ASSERT_EQ(back, k);
      ASSERT_EQ(back128, NM_CALC::row128{k});
    }
    EXPECT_FALSE(p.unrank(rows, row.data()));
  }
}

// Past 64 bits: only the 128-bit entries number, as wide.h's functions do.
TEST(ProductValue, PastSixtyFourBitsTheWideEntriesNumberAsWideHDoes) {
  NM_CALC::group big;
  NM_CALC::group c;
  ASSERT_EQ(NM_CALC::group::make(NM_CALC::kind_number("P"), 30, 20, {}, &big), NM_CALC::shape_refusal::none);
  ASSERT_EQ(NM_CALC::group::make(NM_CALC::kind_number("C"), 26, 5, {}, &c), NM_CALC::shape_refusal::none);
  NM_CALC::row128 pc = 0;
  NM_CALC::row128 cc = 0;
  ASSERT_TRUE(NM_CALC::pnm_count128(30, 20, &pc));
  ASSERT_TRUE(NM_CALC::cnm_count128(26, 5, &cc));
  EXPECT_FALSE(big.fits64());
  EXPECT_EQ(big.count128(), pc);
  Selection sel(20);
  // Even row 0 is refused by the 64-bit entry, since the refusal depends on the group's count and
  // not on the row asked for.
  EXPECT_FALSE(big.unrank(0, sel.data()));
  NM_CALC::product p;
  ASSERT_TRUE(NM_CALC::product::make({big, c}, &p));
  EXPECT_FALSE(p.fits64());
  ASSERT_TRUE(p.fits128());
  EXPECT_EQ(p.count128(), pc * cc);
  // Large enough that k / cc, with cc = 65780, is itself past 64 bits, so the first group's own
  // row number needs the wide type as well.
  const NM_CALC::row128 k = (NM_CALC::row128{1} << 90) + 12345;
  Selection row(25);
  Selection want(25);
  ASSERT_TRUE(p.unrank128(k, row.data()));
  ASSERT_TRUE(NM_CALC::pnm_unrank128(30, 20, k / cc, want.data()));
  // The first 20 places belong to the permutation group, so the combination starts at offset 20.
  ASSERT_TRUE(NM_CALC::cnm_unrank128(26, 5, k % cc, want.data() + 20));
  EXPECT_EQ(row, want);
  NM_CALC::row128 back = 0;
  ASSERT_TRUE(p.rank128(row.data(), &back));
  EXPECT_EQ(back, k);
  unsigned long long narrow = 0;
  EXPECT_FALSE(p.rank(row.data(), &narrow));
  // The shape accepted at the top of this test is refused once the last two arguments are false.
  EXPECT_EQ(NM_CALC::group::make(NM_CALC::kind_number("P"), 30, 20, {}, &big, false, false),
            NM_CALC::shape_refusal::group_past_64_bits);
  // An empty group empties the product, however large the others.
  NM_CALC::group none;
  // Five of three cannot be chosen; with the last argument true this is still a valid group, of
  // count 0.
  ASSERT_EQ(NM_CALC::group::make(NM_CALC::kind_number("C"), 3, 5, {}, &none, true), NM_CALC::shape_refusal::none);
  EXPECT_EQ(none.count(), 0U);
  // Three factors of about 7e25 exceed even 128 bits, and the zero comes last, so multiplying from
  // left to right would overflow before meeting it.
  ASSERT_TRUE(NM_CALC::product::make({big, big, big, none}, &p));
  EXPECT_TRUE(p.fits64());
  EXPECT_EQ(p.count(), 0U);
}

// The value refuses what the selection layer refuses, and takes what
// nmserial counts.
TEST(ProductValue, RefusesWhatCheckGroupAndNmserialRefuse) {
  // The kind is a number here, not a name, so that a kind outside the valid range can be tried.
  struct Shape {
    int kind;
    Elements elements;
    long long m;
  };
  const Elements four = {"a", "b", "a", "c"};
  // The 70000 equal elements are more than an unsigned short index can address.
  const std::vector<Shape> shapes = {
      {0, four, 5}, {1, four, 5},  {2, four, 9},  {3, four, 9},
      {4, four, 5}, {5, four, 5},  {4, four, 4},  {5, four, 2},
      {6, four, 1}, {-1, four, 1}, {0, four, -2}, {1, {}, 0},
      {0, {}, 1},   {3, four, 40}, {2, four, 40}, {0, Elements(70000, "x"), 1},
  };
  for (const Shape& s : shapes) {
    const std::string what = "kind " + std::to_string(s.kind) + " m=" + std::to_string(s.m);
    NM_CALC::group g;
    const NM_CALC::shape_refusal got = NM_CALC::group::make(s.kind, s.elements, s.m, &g, false, false);
    NM_CALC::internal::selection_group layer;
    // The expected refusal comes from check_group with the same arguments, not from a table, so
    // this loop tests agreement between the two.
    const NM_CALC::shape_refusal want = NM_CALC::internal::check_group(s.kind, s.elements.size(), s.m, &layer, false,
                                                                       NM_CALC::group::classes_of(s.kind, s.elements));
    EXPECT_EQ(got, want) << what;
    EXPECT_EQ(got == NM_CALC::shape_refusal::none, g.valid()) << what;
    // A kind out of range has no enumerator to cast to, so it is compared with the selection layer
    // alone.
    if (s.kind < 0 || s.kind >= NM_CALC::kind_count()) continue;
    NM_CALC::nmserial<std::string> serial;
    serial.vec_groups = {s.elements};
    serial.group_m = {static_cast<int>(s.m)};
    serial.group_type = {static_cast<NM_CALC::nmserial<std::string>::enum_function>(s.kind)};
    unsigned long long rows = 0;
    EXPECT_EQ(serial.serial_nm_count(&rows), got == NM_CALC::shape_refusal::none) << what;
    if (got == NM_CALC::shape_refusal::none) {
      EXPECT_EQ(rows, g.count()) << what;
    }
  }
  NM_CALC::product p;
  // A product needs at least one group, and a default-constructed group that make never filled is
  // refused.
  EXPECT_FALSE(NM_CALC::product::make({}, &p));
  EXPECT_FALSE(NM_CALC::product::make({NM_CALC::group()}, &p));
}

}  // namespace
