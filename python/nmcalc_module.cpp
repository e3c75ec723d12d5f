// The nmcalc Python module: Product, its row and batch iterators.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "nmcalc/constraint.h"
#include "nmcalc/product.h"
#include "nmcalc/rows.h"
#include "nmcalc/threads.h"
#include "nmcalc/wide.h"

namespace nmcalc_py = NM_CALC::internal::index_rows;

namespace py = pybind11;
using nmcalc_py::Core;
using nmcalc_py::Filler;
using nmcalc_py::Index;
using nmcalc_py::u64;

namespace {

constexpr long long kMaxElements = NM_CALC::internal::kMaxElements;
constexpr u64 kLastRow = ~u64{0};  // the batch stream numbers a shuffled order of fewer rows in 64 bits
// Rows a RowIterator fills at a time. Python takes rows one by one, so a block spreads the cost of
// a fill call over many steps, while the first row still waits for no more than this many.
constexpr std::size_t kIterRows = 1024;
constexpr int kMaxThreads = 1024;

constexpr const char* kKindNames = "'P', 'C', 'R', 'T', 'MP', 'MC', 'D', 'IC', 'IP', 'S'";

// Gives the type's tp_name, which for types defined in C usually includes the module, such as
// numpy.ndarray.
std::string type_name(py::handle h) { return Py_TYPE(h.ptr())->tp_name; }

// The distinct element at each position, numbered by first occurrence, equal
// as Python's == says: through a dict when the elements hash, else pair by pair.
std::vector<Index> classes_of(const py::tuple& items) {
  // For the elements a, b, a the result is 0, 1, 0: the second a finds the number stored for the
  // first.
  std::vector<Index> classes(items.size());
  try {
    py::dict first;
    Index next = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Returns a borrowed reference, and null both for a missing key and for a failed hash or
      // comparison. PyErr_Occurred tells the two apart.
      PyObject* c = PyDict_GetItemWithError(first.ptr(), items[i].ptr());
      if (c == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        first[items[i]] = py::int_(next);
        classes[i] = next++;
      } else {
        classes[i] = static_cast<Index>(PyLong_AsLong(c));
      }
    }
    return classes;
  } catch (py::error_already_set& e) {
    // A TypeError is taken as the sign of an unhashable element, and the pairwise pass below
    // starts over, writing every entry of classes again. Any other exception raised by an
    // element's own code goes on to the caller.
    if (!e.matches(PyExc_TypeError)) throw;
  }
  // Positions of the first element of every class found so far. Each element is compared with
  // these alone, so the cost is elements times distinct elements, and quadratic when all differ.
  std::vector<std::size_t> reps;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::size_t c = 0;
    for (; c < reps.size(); ++c) {
      // PyObject_RichCompareBool counts identical objects as equal without calling __eq__, just as
      // a dict lookup does. A NaN object that occurs twice is therefore one class on either path.
      const int eq = PyObject_RichCompareBool(items[reps[c]].ptr(), items[i].ptr(), Py_EQ);
      if (eq < 0) throw py::error_already_set();
      if (eq == 1) break;
    }
    if (c == reps.size()) reps.push_back(i);
    classes[i] = static_cast<Index>(c);
  }
  return classes;
}

// repr() as UTF-8 for a message; a repr that is not valid UTF-8 (a lone
// surrogate) is escaped, not an error of its own.
std::string repr_of(py::handle h) {
  py::object r = py::reinterpret_steal<py::object>(PyObject_Repr(h.ptr()));
  if (!r) throw py::error_already_set();
  py::object b = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(r.ptr(), "utf-8", "backslashreplace"));
  if (!b) throw py::error_already_set();
  return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

// pybind11 turns std::overflow_error into Python's OverflowError, and set_python_error does the
// same for the plain CPython row iterator.
[[noreturn]] void raise_overflow(const std::string& what) { throw std::overflow_error(what); }

// The result is a new reference that py::int_ takes over, hence steal and not borrow.
py::int_ to_int(u64 v) { return py::reinterpret_steal<py::int_>(PyLong_FromUnsignedLongLong(v)); }

// Python's a < b. It works on ints of any size, which is why bounds are compared here before they
// are narrowed to 64 or 128 bits.
bool less(py::handle a, py::handle b) {
  const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Python's a + b, exact for ints of any size. It shifts a negative row number by the count without
// the wraparound that a C++ sum could have.
py::object add(py::handle a, py::handle b) {
  PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// Takes whatever has __index__, so numpy integers pass and floats do not. A bool passes as well,
// being an int in Python; callers that refuse bools test for them beforehand.
py::int_ as_index(py::handle h, const char* what) {
  if (!PyIndex_Check(h.ptr())) throw py::type_error(std::string(what) + " must be an integer, not " + type_name(h));
  PyObject* r = PyNumber_Index(h.ptr());
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::int_>(r);
}

// An integer argument within [lo, hi]: TypeError when it is not an integer,
// else ValueError naming it and its range (range says it in words) past it.
// Every bounded integer argument comes through here, so that none of them
// reaches pybind11's conversions or a C++ container with a value they refuse.
long long int_within(py::handle h, const std::string& name, long long lo, long long hi, const std::string& range) {
  if (!PyIndex_Check(h.ptr())) throw py::type_error(name + " must be an integer, not " + type_name(h));
  const py::int_ v = as_index(h, name.c_str());
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || x < lo || x > hi) throw py::value_error(name + " must be " + range + ", not " + repr_of(v));
  return x;
}

// A Python int known to be in 0 ... 2^64 - 1.
u64 as_u64(py::handle h) {
  const unsigned long long v = PyLong_AsUnsignedLongLong(h.ptr());
  // All ones is both the error value and the legitimate number 2^64 - 1, so the pending exception
  // decides.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

// Builds the int from two 64-bit halves as (high << 64) | low. For 2^64 + 5 the halves are 1 and
// 5. Values below 2^64 take the short way without Python arithmetic.
py::int_ to_int128(NM_CALC::row128 v) {
  if ((v >> 64) == 0) return to_int(static_cast<u64>(v));
  const py::int_ hi = to_int(static_cast<u64>(v >> 64));
  PyObject* shifted = PyNumber_Lshift(hi.ptr(), py::int_(64).ptr());
  if (shifted == nullptr) throw py::error_already_set();
  const auto up = py::reinterpret_steal<py::object>(shifted);
  PyObject* sum = PyNumber_Or(up.ptr(), to_int(static_cast<u64>(v)).ptr());
  if (sum == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::int_>(sum);
}

// A Python int known to be >= 0; OverflowError naming what past 2^128 - 1.
NM_CALC::row128 as_row128(py::handle h, const std::string& what) {
  // Splits the int the opposite way to to_int128. The shifted value fits 64 bits exactly when the
  // int is below 2^128, so an overflow in converting it marks a number that is too large.
  PyObject* high = PyNumber_Rshift(h.ptr(), py::int_(64).ptr());
  if (high == nullptr) throw py::error_already_set();
  const auto hi_obj = py::reinterpret_steal<py::object>(high);
  const unsigned long long hi = PyLong_AsUnsignedLongLong(hi_obj.ptr());
  if (hi == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    // The conversion's own exception is dropped first, because the C++ exception thrown next
    // becomes the Python error, with a message that names the value.
    PyErr_Clear();
    raise_overflow(what + " " + repr_of(h) + " is past 2^128 - 1, the last row number nmcalc takes");
  }
  // The mask variant keeps the low 64 bits and does not fail on a larger int, as the high half has
  // already been taken.
  const unsigned long long lo = PyLong_AsUnsignedLongLongMask(h.ptr());
  if (lo == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  return (static_cast<NM_CALC::row128>(hi) << 64) | lo;
}

// f() with the GIL released when release is true: random access to MP and MC
// rows can take long, while a release costs more than a quick P or C unrank.
// f touches no Python object.
template <class F>
void without_gil_if(bool release, F&& f) {
  if (release) {
    py::gil_scoped_release nogil;
    f();
  } else {
    f();
  }
}

using row128 = NM_CALC::row128;
using internal_group = NM_CALC::internal::selection_group;

// Kinds whose positions hold distinct elements in any order (P, D): a value
// seen again in a row names the next equal element.
bool distinct_positions(const NM_CALC::internal::kind_ops& ops) {
  return !ops.ascending && !ops.multiset && !ops.m_may_exceed_n && !ops.empty_above_n;
}
constexpr row128 kRowLimit = ~row128{0};  // 128-bit row numbers: a listing stops before this one

// A product's rows filtered by max_run, max_repeat and require: its columns
// are the positions, equal elements (as dict keys) one symbol.
struct Constrained {
  NM_CALC::constrained_rows rows;
  py::dict kwargs;  // as given: pickling and equality
  // A group of several elements per row (P or C of m > 1, R, MP, MC, D, IC,
  // IP): the product's rows are walked and each checked; nothing is counted.
  bool by_row = false;
  std::vector<std::vector<unsigned short>> local;  // by_row: per column, element index -> index in its list
  std::string why;                                 // why there is no count
  bool counted() const { return !by_row && rows.counted(); }
};

struct Product {
  std::shared_ptr<const Constrained> cons;  // null: every row
  // Null when a group has 2^64 selections or more: wide then numbers every row.
  std::shared_ptr<const Core> core;
  std::vector<py::tuple> elements;      // per group
  py::tuple groups;                     // (kind, elements, m) per group, as given
  py::int_ count;                       // exact, even past 2^128
  std::vector<PyObject*> column_items;  // per column: its group's element tuple (owned by elements)
  std::vector<int> column_group;
  std::vector<int> group_column;   // per group: its first column
  std::vector<py::object> lookup;  // per group, built on first use: element -> [indices], or None
  NM_CALC::product128 wide;        // the same shape numbered in 128 bits (no groups: unassigned)
  row128 rows = 1;                 // the count, when rows_fit
  bool rows_fit = true;            // false: 2^128 rows or more
  bool narrow = true;              // batches as Narrow indices
  bool empty = false;
  bool slow_access = false;  // a group of MP or MC: p[k], index() and seeks may take long
  // Per group: its columns are block numbers (S), and its part of a row is
  // one item, a tuple of blocks; has_blocks when any group is so.
  std::vector<char> blocked;
  bool has_blocks = false;
  // Per group: made of several sizes; its part of a row is one item, a tuple
  // of as many elements as its selection's size. Rows are not flat then either.
  std::vector<char> sized;
  bool has_sizes = false;

  int width() const { return wide.width(); }
  // What needs the filtered rows' count refuses past the bound that keeps it.
  void need_counted(const std::string& what) const {
    if (cons && !cons->counted()) throw py::value_error(what + ": " + cons->why);
  }
  const NM_CALC::group128& group(std::size_t g) const { return wide.groups()[g]; }

  // The one place that picks a path: the core's stepping walk lists rows in
  // order from any 128-bit row number, and a shuffled order's batches of
  // fewer than 2^64 rows; else (a group of 2^64 selections or more, or a
  // larger shuffled order) each row is found by its number.
  bool core_serves(const NM_CALC::shuffle128* order) const {
    return core != nullptr && (order == nullptr || order->size() <= kLastRow);
  }

  // Group g's selection (block numbers from idx) as its blocks, each a tuple
  // of the elements in it, in order of their first elements.
  py::tuple blocks_of(std::size_t g, const Index* idx) const {
    const internal_group& sg = *group(g).sgroup;
    const py::tuple& items = elements[g];
    py::tuple out(static_cast<std::size_t>(sg.m));
    std::vector<py::object> each;
    for (int b = 0; b < sg.m; ++b) {
      each.clear();
      for (int e = 0; e < sg.n; ++e) {
        if (idx[e] == b) each.push_back(items[static_cast<std::size_t>(e)]);
      }
      py::tuple t(each.size());
      for (std::size_t i = 0; i < each.size(); ++i) t[i] = each[i];
      out[static_cast<std::size_t>(b)] = t;
    }
    return out;
  }

  py::tuple make_row(const Index* idx) const {
    if (has_blocks) {
      std::vector<py::object> items;
      for (std::size_t g = 0; g < elements.size(); ++g) {
        const Index* at = idx + group_column[g];
        if (blocked[g] != 0) {
          items.push_back(blocks_of(g, at));
          continue;
        }
        if (sized[g] != 0) {
          const int w = NM_CALC::internal::selection_width(*group(g).sgroup, at);
          py::tuple t(static_cast<std::size_t>(w));
          for (int j = 0; j < w; ++j) t[static_cast<std::size_t>(j)] = elements[g][at[j]];
          items.push_back(t);
          continue;
        }
        for (int j = 0; j < group(g).sgroup->width; ++j) items.push_back(elements[g][at[j]]);
      }
      py::tuple t(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) t[i] = items[i];
      return t;
    }
    const std::size_t w = column_items.size();
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(w));
    if (t == nullptr) throw py::error_already_set();
    for (std::size_t c = 0; c < w; ++c) {
      PyObject* e = PyTuple_GET_ITEM(column_items[c], idx[c]);
      Py_INCREF(e);
      PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(c), e);
    }
    return py::reinterpret_steal<py::tuple>(t);
  }

  // Row k (below the count, and 2^128 - 1) as a tuple of elements.
  py::tuple row(row128 k) const {
    std::vector<Index> idx(static_cast<std::size_t>(width()) + 1);
    without_gil_if(slow_access, [&] {
      if (cons) {
        cons->rows.unrank(k, idx.data());
      } else if (core != nullptr && (k >> 64) == 0) {
        core->row(static_cast<u64>(k), idx.data());
      } else {
        wide.unrank(k, idx.data());
      }
    });
    return make_row(idx.data());
  }

  // k as a row number: negative counts from the end.
  row128 row_number(py::handle key) const {
    need_counted("a row number");
    py::int_ k = as_index(key, "a row number");
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(k.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow == 0 && v >= 0 && (!rows_fit || static_cast<row128>(v) < rows)) {
      return static_cast<row128>(v);
    }
    py::object kk = k;
    const py::int_ zero(0);
    if (less(kk, zero)) kk = add(kk, count);
    if (less(kk, zero) || !less(kk, count)) throw py::index_error("Product index out of range");
    return as_row128(kk, "row");
  }

  // A slice's or batches()' bounds as rows [first, last); past_limit when the
  // range runs on past what 128-bit row numbers reach.
  void range(py::handle start, py::handle stop, row128* first, row128* last, bool* past_limit) const {
    if (cons && !cons->counted()) {
      // Uncounted: only the walk from the first row on.
      if (!stop.is_none() || !(start.is_none() || py::int_(0).equal(start))) need_counted("a range of rows");
      *first = 0;
      *last = kRowLimit;
      *past_limit = false;
      return;
    }
    py::object s = py::reinterpret_steal<py::object>(PySlice_New(start.ptr(), stop.ptr(), nullptr));
    if (!s) throw py::error_already_set();
    py::tuple t = s.attr("indices")(count);
    py::object lo = t[0];
    py::object hi = t[1];
    const py::int_ limit = to_int128(kRowLimit);
    *past_limit = less(limit, hi);
    if (*past_limit) hi = limit;
    if (less(hi, lo)) hi = lo;
    *first = as_row128(lo, "row");
    *last = as_row128(hi, "row");
  }
};

Product make_product(const py::handle& groups) {
  if (!PySequence_Check(groups.ptr()) || PyUnicode_Check(groups.ptr())) {
    throw py::type_error("Product() takes a sequence of (kind, elements, m) groups, not " + type_name(groups));
  }
  py::list list = py::reinterpret_steal<py::list>(PySequence_List(groups.ptr()));
  if (!list) throw py::error_already_set();
  Product p;
  std::vector<nmcalc_py::GroupShape> shapes;
  std::vector<py::object> described;
  for (std::size_t g = 0; g < list.size(); ++g) {
    const std::string name = "group " + std::to_string(g);
    py::handle item = list[g];
    if (!PySequence_Check(item.ptr()) || PyUnicode_Check(item.ptr()) || PySequence_Size(item.ptr()) != 3) {
      if (PyErr_Occurred()) throw py::error_already_set();
      throw py::type_error(name + ": expected a (kind, elements, m) triple, got " + repr_of(item));
    }
    py::object kind = py::reinterpret_steal<py::object>(PySequence_GetItem(item.ptr(), 0));
    py::object elements = py::reinterpret_steal<py::object>(PySequence_GetItem(item.ptr(), 1));
    py::object m_obj = py::reinterpret_steal<py::object>(PySequence_GetItem(item.ptr(), 2));
    if (!kind || !elements || !m_obj) throw py::error_already_set();

    if (!PyUnicode_Check(kind.ptr())) {
      throw py::type_error(name + ": kind must be one of " + kKindNames + ", not " + type_name(kind));
    }
    // A kind that is not valid UTF-8, or holds a NUL, is just another wrong kind.
    Py_ssize_t letters_size = 0;
    const char* letters = PyUnicode_AsUTF8AndSize(kind.ptr(), &letters_size);
    if (letters == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_UnicodeError)) throw py::error_already_set();
      PyErr_Clear();
    }
    const int kind_number = letters != nullptr && std::strlen(letters) == static_cast<std::size_t>(letters_size)
                                ? NM_CALC::kind_number(letters)
                                : -1;
    if (kind_number < 0) throw py::value_error(name + ": kind must be one of " + kKindNames + ", not " + repr_of(kind));
    const char* const kind_name = NM_CALC::kind_name(kind_number);
    const NM_CALC::internal::kind_ops& ops = *NM_CALC::internal::kind_of(kind_number);
    // IC and IP take the integer n in place of elements: the part values 1 ... n.
    py::object integer_n;
    if (ops.traits.integer_n) {
      if (PyBool_Check(elements.ptr()) || !PyIndex_Check(elements.ptr())) {
        throw py::type_error(name + ": " + kind_name + " takes the integer n, not " + type_name(elements));
      }
      integer_n = as_index(elements, "n");
      const long long whole = PyLong_AsLongLong(integer_n.ptr());
      if (whole == -1 && PyErr_Occurred()) throw py::error_already_set();
      if (whole < 0 || whole > kMaxElements) {
        throw py::value_error(name + ": n = " + repr_of(integer_n) + " is not from 0 to 65536");
      }
      elements = py::reinterpret_steal<py::object>(
          PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyRange_Type), "LL", 1LL, whole + 1));
      if (!elements) throw py::error_already_set();
    }

    if (!PySequence_Check(elements.ptr()) || PyDict_Check(elements.ptr())) {
      throw py::type_error(name + ": elements must be a sequence (list, tuple, str, range, ...), not " +
                           type_name(elements));
    }
    const Py_ssize_t n = PySequence_Size(elements.ptr());
    if (n < 0) throw py::error_already_set();
    if (n > kMaxElements) {
      throw py::value_error(name + ": " + std::to_string(n) + " elements, more than the 65536 a group can hold");
    }

    // A range of sizes lo ... hi makes one group of every size in turn.
    const bool sized = PyRange_Check(m_obj.ptr()) != 0;
    const py::object m_given = m_obj;
    long long m_max = -1;
    if (sized) {
      const long long step = int_within(m_obj.attr("step"), name + ": the range's step", 1, 1, "1");
      static_cast<void>(step);
      const std::string bounds = "from 0 to 65536";
      const long long lo = int_within(m_obj.attr("start"), name + ": the range's start", 0, kMaxElements, bounds);
      m_max = int_within(m_obj.attr("stop"), name + ": the range's stop", 1, kMaxElements + 1, "from 1 to 65537") - 1;
      if (m_max < lo) throw py::value_error(name + ": the range of sizes " + repr_of(m_obj) + " is empty");
      m_obj = py::int_(lo);
    }
    if (PyBool_Check(m_obj.ptr()) || !PyIndex_Check(m_obj.ptr())) {
      throw py::type_error(name + ": m must be an integer, not " + type_name(m_obj));
    }
    py::int_ m_int = as_index(m_obj, "m");
    int overflow = 0;
    const long long m = PyLong_AsLongLongAndOverflow(m_int.ptr(), &overflow);
    if (m == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow < 0 || (overflow == 0 && m < 0))
      throw py::value_error(name + ": m must not be negative, got " + repr_of(m_int));
    if (overflow > 0 || m > kMaxElements) {
      throw py::value_error(name + ": m = " + repr_of(m_int) + " is more than 65536, the most elements of a group");
    }
    // Asked of the kind table alone: a refused m is refused before any counting.
    NM_CALC::group probe;
    if (m > n && NM_CALC::group::make(kind_number, static_cast<std::size_t>(n), m, {}, &probe, true) ==
                     NM_CALC::shape_refusal::m_above_n) {
      throw py::value_error(name + ": " + kind_name + "(" + std::to_string(n) + ", " + std::to_string(m) +
                            ") takes more elements (" + std::to_string(m) + ") than the group has (" +
                            std::to_string(n) + ")");
    }
    py::tuple items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(elements.ptr()));
    if (!items) throw py::error_already_set();
    if (static_cast<Py_ssize_t>(items.size()) != n) {
      throw py::value_error(name + ": the elements changed length while being read");
    }
    nmcalc_py::GroupShape shape{false, static_cast<int>(n), static_cast<int>(m)};
    shape.kind = kind_number;
    shape.m_max = static_cast<int>(m_max);
    if (ops.multiset) {
      shape.classes = classes_of(items);
      p.slow_access = true;
    }
    shapes.push_back(std::move(shape));
    described.push_back(py::make_tuple(py::str(kind_name), integer_n ? integer_n : py::object(items),
                                       sized ? m_given : py::object(m_int)));
    p.elements.push_back(items);
  }
  // Counting the selections of MP and MC groups can take long.
  std::vector<NM_CALC::group128> shape128(shapes.size());
  std::size_t refused = shapes.size();
  NM_CALC::shape_refusal why = NM_CALC::shape_refusal::none;
  bool assigned = true;
  without_gil_if(p.slow_access, [&] {
    for (std::size_t g = 0; g < shapes.size() && refused == shapes.size(); ++g) {
      const nmcalc_py::GroupShape& sh = shapes[g];
      if (sh.m_max >= sh.m) {
        NM_CALC::group value;
        why = NM_CALC::group::make_ranged(sh.kind, static_cast<std::size_t>(sh.n), sh.m, sh.m_max, sh.classes, &value,
                                          true);
        if (why != NM_CALC::shape_refusal::none) {
          refused = g;
        } else {
          shape128[g] = NM_CALC::group128_of(value);
        }
      } else if (!NM_CALC::group128_of(sh.kind, static_cast<std::size_t>(sh.n), sh.m, sh.classes, &shape128[g])) {
        refused = g;
      }
    }
    if (refused == shapes.size() && !shape128.empty()) assigned = p.wide.assign_any(shape128);
  });
  if (refused < shapes.size()) {
    const nmcalc_py::GroupShape& sh = shapes[refused];
    const std::string sizes = "group " + std::to_string(refused) + ": " + NM_CALC::kind_name(sh.kind) + " sizes " +
                              std::to_string(sh.m) + " to " + std::to_string(sh.m_max);
    if (why == NM_CALC::shape_refusal::one_size_only) {
      throw py::value_error(sizes + ": a kind whose rows hold every element takes one size");
    }
    if (why == NM_CALC::shape_refusal::too_many_elements) {
      throw py::value_error(sizes + ": a group of several sizes holds at most 65535 elements");
    }
    raise_overflow("group " + std::to_string(refused) + ": " + NM_CALC::internal::kind_of(sh.kind)->name + "(" +
                   std::to_string(sh.n) + ", " + std::to_string(sh.m) +
                   ") has 2^128 selections or more; a group must have fewer");
  }
  if (!assigned) throw std::runtime_error("nmcalc: the groups do not make a product");
  for (const row128 c : p.wide.group_counts()) {
    if (p.rows_fit && __builtin_mul_overflow(p.rows, c, &p.rows)) p.rows_fit = false;
    if (c == 0) p.empty = true;
  }
  if (p.empty) {
    p.rows = 0;
    p.rows_fit = true;
  }
  without_gil_if(p.slow_access, [&] {
    try {
      p.core = std::make_shared<const Core>(shapes);
    } catch (const std::overflow_error&) {
      // A group of 2^64 selections or more: the core cannot number it, wide does.
    }
  });
  py::tuple desc(described.size());
  for (std::size_t g = 0; g < described.size(); ++g) desc[g] = described[g];
  p.groups = desc;
  py::object count = py::int_(1);
  for (const row128 c : p.wide.group_counts()) {
    PyObject* r = PyNumber_Multiply(count.ptr(), to_int128(c).ptr());
    if (r == nullptr) throw py::error_already_set();
    count = py::reinterpret_steal<py::object>(r);
  }
  p.count = count;
  int column = 0;
  for (std::size_t g = 0; g < shapes.size(); ++g) {
    const NM_CALC::internal::selection_group& sg = *p.group(g).sgroup;
    p.blocked.push_back(sg.ops->traits.rows_n_wide ? 1 : 0);
    p.has_blocks = p.has_blocks || sg.ops->traits.rows_n_wide || sg.ranged;
    p.sized.push_back(sg.ranged ? 1 : 0);
    p.has_sizes = p.has_sizes || sg.ranged;
    // kNoElement marks a narrower selection's free positions: it needs uint16.
    if (sg.ranged) p.narrow = false;
    p.group_column.push_back(column);
    column += sg.width;
    for (int j = 0; j < sg.width; ++j) {
      p.column_items.push_back(p.elements[g].ptr());
      p.column_group.push_back(static_cast<int>(g));
    }
    // As Core decides it, for products it cannot hold.
    if (shapes[g].m > 0 && shapes[g].n > nmcalc_py::kNarrowElements) p.narrow = false;
  }
  p.lookup.resize(shapes.size());
  return p;
}

// Element -> ascending indices for a group of hashable elements; None when
// one is not hashable (then index() compares one by one).
py::object lookup_of(Product& p, std::size_t g) {
  // A stored None is still an object and so counts as built: a group that proved unhashable is not
  // tried again.
  if (p.lookup[g]) return p.lookup[g];
  py::dict d;
  const py::tuple& items = p.elements[g];
  try {
    for (std::size_t i = 0; i < items.size(); ++i) {
      py::handle e = items[i];
      // For the elements a, b, a the dict becomes a: [0, 2], b: [1]. Going through the items in
      // order keeps every list ascending, and index_of depends on that to pick the smallest usable
      // index.
      PyObject* list = PyDict_GetItemWithError(d.ptr(), e.ptr());
      if (list == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        py::list fresh;
        fresh.append(py::int_(i));
        d[e] = fresh;
      } else {
        if (PyList_Append(list, py::int_(i).ptr()) != 0) throw py::error_already_set();
      }
    }
    p.lookup[g] = d;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
    // The partly filled dict is dropped. A table that lacked some elements would make index_of
    // miss rows that exist.
    p.lookup[g] = py::none();
  }
  return p.lookup[g];
}

py::int_ constrained_index(const Product& p, py::handle row);

// The number of a row of a product with an S group: each S part a sequence
// of blocks, each block a sequence of elements, read into block numbers.
py::int_ blocked_index(Product& p, py::handle row) {
  const auto refuse = [&](const std::string& why) {
    return py::value_error(repr_of(row) + " is not a row of this product (" + why + ")");
  };
  const auto items_of = [](py::handle h) {
    py::object t = py::reinterpret_steal<py::object>(PySequence_Tuple(h.ptr()));
    if (!t) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
    }
    return t;
  };
  py::object fast = items_of(row);
  if (!fast) throw py::type_error("index() takes a row: a sequence, not " + type_name(row));
  const py::tuple values = fast;
  std::vector<Index> idx(static_cast<std::size_t>(p.width()) + 1, 0);
  std::size_t at = 0;
  for (std::size_t g = 0; g < p.elements.size(); ++g) {
    const NM_CALC::internal::selection_group& sg = *p.group(g).sgroup;
    const py::tuple& items = p.elements[g];
    Index* sel = idx.data() + p.group_column[g];
    const std::size_t takes = p.blocked[g] != 0 || p.sized[g] != 0 ? 1 : static_cast<std::size_t>(sg.width);
    if (at + takes > values.size()) throw refuse("too few items");
    if (p.blocked[g] == 0) {
      // A group of several sizes: its part is one sequence, its selection's elements.
      py::tuple part = values;
      std::size_t from = at;
      int size = sg.width;
      if (p.sized[g] != 0) {
        py::object t = items_of(values[at++]);
        if (!t) throw refuse("group " + std::to_string(g) + "'s part is not a sequence of elements");
        part = t;
        from = 0;
        if (part.size() > static_cast<std::size_t>(sg.width)) throw refuse("group " + std::to_string(g) + " too long");
        size = static_cast<int>(part.size());
        std::fill(sel + size, sel + sg.width, NM_CALC::kNoElement);
      } else {
        at += takes;
      }
      for (int j = 0; j < size; ++j) {
        py::handle v = part[from + static_cast<std::size_t>(j)];
        std::size_t found = items.size();
        for (std::size_t c = 0; c < items.size() && found == items.size(); ++c) {
          const int eq = PyObject_RichCompareBool(items[c].ptr(), v.ptr(), Py_EQ);
          if (eq < 0) throw py::error_already_set();
          if (eq == 1 && (!distinct_positions(*sg.ops) || std::find(sel, sel + j, c) == sel + j)) found = c;
        }
        if (found == items.size()) throw refuse("group " + std::to_string(g) + " has no " + repr_of(v));
        sel[j] = static_cast<Index>(found);
      }
      continue;
    }
    py::object blocks = items_of(values[at++]);
    if (!blocks) throw refuse("group " + std::to_string(g) + "'s part is not a sequence of blocks");
    std::vector<char> used(items.size(), 0);
    std::size_t placed = 0;
    const py::tuple bt = blocks;
    for (std::size_t b = 0; b < bt.size(); ++b) {
      py::object block = items_of(bt[b]);
      if (!block) throw refuse("a block of group " + std::to_string(g) + " is not a sequence");
      for (py::handle v : py::tuple(block)) {
        std::size_t found = items.size();
        for (std::size_t c = 0; c < items.size() && found == items.size(); ++c) {
          if (used[c] != 0) continue;
          const int eq = PyObject_RichCompareBool(items[c].ptr(), v.ptr(), Py_EQ);
          if (eq < 0) throw py::error_already_set();
          if (eq == 1) found = c;
        }
        if (found == items.size()) throw refuse("group " + std::to_string(g) + " has no free " + repr_of(v));
        used[found] = 1;
        sel[found] = static_cast<Index>(b);
        ++placed;
      }
    }
    if (placed != items.size()) throw refuse("group " + std::to_string(g) + "'s blocks miss elements");
  }
  if (at != values.size()) throw refuse("too many items");
  row128 k = 0;
  if (!p.wide.rank(idx.data(), &k)) {
    throw refuse(p.has_sizes ? "no selection of its groups shows these"
                             : "its blocks are not in order of their first elements");
  }
  return to_int128(k);
}

py::int_ index_of(Product& p, py::handle row) {
  if (p.cons) return constrained_index(p, row);
  if (p.has_blocks) return blocked_index(p, row);
  // A tuple of its own: the elements' __eq__ runs below and may change a list
  // given as the row, which would free the values compared.
  py::object fast = py::reinterpret_steal<py::object>(PySequence_Tuple(row.ptr()));
  if (!fast) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    throw py::type_error("index() takes a row: a sequence, not " + type_name(row));
  }
  const Py_ssize_t len = PyTuple_GET_SIZE(fast.ptr());
  PyObject** values = &PyTuple_GET_ITEM(fast.ptr(), 0);
  if (len != p.width()) {
    throw py::value_error("not a row of this product: it has " + std::to_string(len) + " elements, rows have " +
                          std::to_string(p.width()));
  }
  const std::size_t groups = p.wide.groups().size();
  std::vector<row128> numbers(groups, 0);
  std::vector<Index> sel;
  std::vector<char> used;
  for (std::size_t g = 0; g < groups; ++g) {
    const NM_CALC::group128& gr = p.group(g);
    const NM_CALC::internal::selection_group& sgroup = *gr.sgroup;
    if (gr.m == 0) continue;
    const auto n = static_cast<std::size_t>(gr.n);
    sel.assign(static_cast<std::size_t>(gr.m), 0);
    used.assign(n, 0);
    py::object table = lookup_of(p, g);
    const py::tuple& items = p.elements[g];
    // The smallest indices that show these values are the first row that does:
    // selections are listed in lexicographic order of their indices. MP and
    // MC rows name each element by its first position; T takes any index again.
    const NM_CALC::internal::kind_ops& ops = *sgroup.ops;
    const bool rising = ops.ascending && !ops.multiset;
    const bool distinct = distinct_positions(ops);
    std::size_t from = 0;  // rising kinds: indices rise (strictly for C)
    for (int j = 0; j < gr.m; ++j) {
      PyObject* v = values[p.group_column[g] + j];
      std::size_t found = n;
      if (!table.is_none()) {
        PyObject* list = PyDict_GetItemWithError(table.ptr(), v);
        if (list == nullptr && PyErr_Occurred()) {
          if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
          PyErr_Clear();  // an unhashable value equals none of these elements
        }
        for (Py_ssize_t i = 0; list != nullptr && i < PyList_GET_SIZE(list); ++i) {
          const auto c = static_cast<std::size_t>(PyLong_AsSsize_t(PyList_GET_ITEM(list, i)));
          if (rising ? c >= from : !distinct || used[c] == 0) {
            found = c;
            break;
          }
        }
      } else {
        for (std::size_t c = rising ? from : 0; c < n; ++c) {
          if (distinct && used[c] != 0) continue;
          const int eq = PyObject_RichCompareBool(items[c].ptr(), v, Py_EQ);
          if (eq < 0) throw py::error_already_set();
          if (eq == 1) {
            found = c;
            break;
          }
        }
      }
      if (found == n) {
        throw py::value_error(repr_of(row) + " is not a row of this product (group " + std::to_string(g) + " has no " +
                              repr_of(v) + " for place " + std::to_string(j) + ")");
      }
      sel[static_cast<std::size_t>(j)] = static_cast<Index>(found);
      used[found] = 1;
      from = ops.m_may_exceed_n ? found : found + 1;
    }
    u64 s = 0;
    bool found = false;
    without_gil_if(p.slow_access, [&] {
      found =
          p.core ? p.core->selection_number(g, sel.data(), &s) : sgroup.ops->rank128(sgroup, sel.data(), &numbers[g]);
    });
    if (!found) throw py::value_error(repr_of(row) + " is not a row of this product");
    if (p.core) numbers[g] = s;
  }
  row128 k = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    if (__builtin_mul_overflow(k, p.wide.group_counts()[g], &k) || __builtin_add_overflow(k, numbers[g], &k)) {
      raise_overflow("the row's number is past 2^128 - 1, the last row number nmcalc takes");
    }
  }
  return to_int128(k);
}

using RowSource = NM_CALC::internal::row_source;

// Rows [pos, stop) of a product, or positions of its shuffled order: in
// order from the core's filler (its stepping walk, at any 128-bit row
// number), else by their numbers from source. Buffered a block at a time;
// by number the blocks grow from one row, since one row may take long.
// Whether group g's columns are positions of the count as they are: a group
// of one element whose selection s is element s, or one whose m columns each
// take any element in turn (as the kind table tells it); its elements distinct.
bool as_positions(const Product& p, std::size_t g) {
  const NM_CALC::group128& gr = p.group(g);
  const py::tuple& items = p.elements[g];
  if (py::len(py::set(items)) != items.size()) return false;
  if (gr.m == 1) {
    const row128 n = gr.sgroup->count128;
    if (n != items.size()) return false;
    for (row128 s = 0; s < n; ++s) {
      unsigned short sel = 0;
      NM_CALC::group128_unrank(gr, n, s, &sel);
      if (sel != s) return false;
    }
    return true;
  }
  return NM_CALC::positions_free(static_cast<int>(gr.sgroup->what), gr.m);
}

// Product(groups, max_run=, max_repeat=, require=): the rows kept, counted
// and ranked by nmcalc/constraint.h. require maps a class (a str: its
// characters; else an iterable of elements) to n (at least n) or (least,
// most), None for no bound.
void constrain(Product& p, const py::object& max_run, const py::object& max_repeat, const py::object& require) {
  auto c = std::make_shared<Constrained>();
  NM_CALC::row_constraint rc;
  if (!max_run.is_none()) {
    rc.max_run = static_cast<int>(int_within(max_run, "Product(): max_run", 1, 255, "from 1 to 255"));
    c->kwargs["max_run"] = max_run;
  }
  if (!max_repeat.is_none()) {
    rc.max_repeat = static_cast<int>(int_within(max_repeat, "Product(): max_repeat", 1, 255, "from 1 to 255"));
    c->kwargs["max_repeat"] = max_repeat;
  }
  py::dict symbol;  // element -> its number
  auto symbol_of = [&](py::handle e) {
    if (!symbol.contains(e)) {
      if (symbol.size() > 0xffff) throw py::value_error("Product(): constraints take at most 65536 distinct elements");
      symbol[e] = py::int_(symbol.size());
    }
    return symbol[e].cast<unsigned short>();
  };
  std::vector<std::vector<unsigned short>> positions;
  for (std::size_t g = 0; g < p.elements.size() && !c->by_row; ++g) {
    if (p.group(g).m > 0 && !as_positions(p, g)) {
      const NM_CALC::group128& gr = p.group(g);
      c->by_row = true;
      c->why = "group " + std::to_string(g) + " (" + gr.sgroup->ops->name + " of " + std::to_string(gr.m) +
               ") is checked row by row: the count follows only groups of one element and T groups, each element "
               "once";
    }
  }
  if (c->by_row && p.core == nullptr) {
    throw py::value_error("Product(): constraints check rows of groups of fewer than 2^64 selections each");
  }
  for (std::size_t g = 0; g < p.elements.size(); ++g) {
    const NM_CALC::group128& gr = p.group(g);
    if (gr.m == 0) continue;
    std::vector<unsigned short> set;
    std::vector<unsigned short> local;
    for (py::handle e : p.elements[g]) {
      const unsigned short x = symbol_of(e);
      const auto at = std::find(set.begin(), set.end(), x);
      local.push_back(static_cast<unsigned short>(at - set.begin()));
      if (at == set.end() || !c->by_row) set.push_back(x);
    }
    positions.insert(positions.end(), static_cast<std::size_t>(gr.m), set);
    if (c->by_row) c->local.insert(c->local.end(), static_cast<std::size_t>(gr.m), local);
  }
  if (!require.is_none()) {
    if (!PyDict_Check(require.ptr())) {
      throw py::type_error("Product(): require takes a dict {class: n or (least, most)}, not " + type_name(require));
    }
    for (auto item : require.cast<py::dict>()) {
      NM_CALC::row_constraint::bound b;
      py::object members = py::reinterpret_borrow<py::object>(item.first);
      if (PyUnicode_Check(members.ptr())) members = py::list(members);  // its characters
      for (py::handle e : py::iter(members)) {
        if (symbol.contains(e)) b.symbols.push_back(symbol[e].cast<unsigned short>());
      }
      std::sort(b.symbols.begin(), b.symbols.end());
      b.symbols.erase(std::unique(b.symbols.begin(), b.symbols.end()), b.symbols.end());
      const std::string what = "Product(): require[" + repr_of(item.first) + "]";
      py::handle v = item.second;
      if (PyTuple_Check(v.ptr()) && PyTuple_GET_SIZE(v.ptr()) == 2) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(v);
        if (!t[0].is_none()) b.least = static_cast<int>(int_within(t[0], what, 0, 255, "from 0 to 255"));
        if (!t[1].is_none()) b.most = static_cast<int>(int_within(t[1], what, 0, 255, "from 0 to 255"));
      } else {
        b.least = static_cast<int>(int_within(v, what, 0, 255, "from 0 to 255, or a (least, most) pair"));
      }
      rc.classes.push_back(std::move(b));
    }
    c->kwargs["require"] = require;
  }
  std::string why;
  // by_row: the rows only check rows; a count of them would be of free columns.
  if (!c->rows.assign(positions, rc, &why, c->by_row ? 0 : NM_CALC::kMaxConstraintTable)) {
    throw py::value_error("Product(): " + why);
  }
  if (!c->by_row) c->why = c->rows.why_uncounted();
  if (c->counted()) {
    p.rows = c->rows.count();
    p.count = to_int128(p.rows);
    p.rows_fit = true;
    p.empty = p.rows == 0;
  } else {
    p.count = py::int_(-1);  // what would need it refuses first, naming the bound
    p.rows_fit = false;
    p.empty = false;
  }
  p.cons = std::move(c);
}

// A row of a constrained product as indices into its columns' elements;
// false when an element is in no list of its column.
bool constrained_indices(const Product& p, py::handle row, py::tuple* t, std::vector<Index>* idx) {
  *t = py::reinterpret_steal<py::tuple>(PySequence_Tuple(row.ptr()));
  if (!*t) throw py::error_already_set();
  const std::size_t w = p.column_items.size();
  if (t->size() != w) return false;
  idx->resize(w);
  for (std::size_t c = 0; c < w; ++c) {
    const Py_ssize_t i = PySequence_Index(p.column_items[c], (*t)[c].ptr());
    if (i < 0) {
      if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
      PyErr_Clear();
      return false;
    }
    (*idx)[c] = static_cast<Index>(i);
  }
  return true;
}

// The number of a row of a constrained product, as index() gives it.
py::int_ constrained_index(const Product& p, py::handle row) {
  p.need_counted("index()");
  py::tuple t;
  std::vector<Index> idx;
  row128 k = 0;
  if (!constrained_indices(p, row, &t, &idx) || !p.cons->rows.rank(idx.data(), &k)) {
    throw py::value_error("index(): " + repr_of(t) + " is not a row the constraints keep");
  }
  return to_int128(k);
}

// Membership needs no count: the row is checked.
bool constrained_contains(const Product& p, py::handle row) {
  py::tuple t;
  std::vector<Index> idx;
  if (!constrained_indices(p, row, &t, &idx)) return false;
  if (!p.cons->by_row) return p.cons->rows.admits(idx.data());
  // A row of the product (found by its first index of each element), then checked.
  std::vector<Index> loc(idx.size());
  for (std::size_t c = 0; c < idx.size(); ++c) loc[c] = p.cons->local[c][idx[c]];
  row128 k = 0;
  bool row_of_product = false;
  without_gil_if(p.slow_access, [&] { row_of_product = p.wide.rank(idx.data(), &k); });
  return row_of_product && p.cons->rows.admits(loc.data());
}

// Rows [pos, stop) of a constrained product (of order's positions when
// shuffled), as tuples or as arrays of element indices. In order they are
// walked by a cursor, else each row is unranked.
struct ConstrainedRows {
  py::object owner;
  const Product* p = nullptr;
  std::optional<NM_CALC::shuffle128> order;
  NM_CALC::constrained_rows::cursor at;
  bool started = false;
  bool done = false;
  row128 pos = 0;
  row128 stop = 0;
  std::size_t size = 0;  // rows per array; 0: tuples, one by one
  int threads = 1;       // batches: rows filled on up to this many of the library's threads
  // by_row: the product's rows a block at a time, and those left after them.
  std::shared_ptr<Filler> filler;
  std::vector<Index> block;
  std::size_t block_at = 0;
  std::size_t block_rows = 0;
  u64 unread = 0;
  std::vector<unsigned short> loc;

  // The next row of the product that passes, into idx.
  bool step_by_row(Index* idx) {
    const Constrained& c = *p->cons;
    const std::size_t w = c.local.size();
    constexpr std::size_t kBlock = 1024;
    if (!started) {
      started = true;
      filler = std::make_shared<Filler>(*p->core);
      filler->position(u64{0});
      unread = p->core->empty() ? 0 : p->core->total_fits() ? p->core->total() : ~0ULL;
      block.resize(kBlock * w);
      loc.resize(w);
    }
    for (;;) {
      if (block_at == block_rows) {
        if (unread == 0) return false;
        block_rows = static_cast<std::size_t>(std::min<u64>(unread, kBlock));
        filler->fill(block.data(), block_rows);
        unread -= block_rows;
        block_at = 0;
      }
      const Index* row = block.data() + block_at++ * w;
      for (std::size_t k = 0; k < w; ++k) loc[k] = c.local[k][row[k]];
      if (c.rows.admits(loc.data())) {
        std::copy(row, row + w, idx);
        return true;
      }
    }
  }

  // The next row's indices into idx, or false at the end.
  bool step(Index* idx) {
    const NM_CALC::constrained_rows& r = p->cons->rows;
    if (done || (p->cons->counted() && pos >= stop)) return false;
    if (p->cons->by_row) {
      if (!step_by_row(idx)) {
        done = true;
        return false;
      }
      ++pos;
      return true;
    }
    if (order) {
      r.unrank(order->at(pos), idx);
    } else {
      const bool ok = started ? r.next(&at) : (r.counted() ? r.seek(pos, &at) : r.first(&at));
      started = true;
      if (!ok) {
        done = true;
        return false;
      }
      std::copy(at.row(), at.row() + r.width(), idx);
    }
    ++pos;
    return true;
  }
  py::object next_row() {
    std::vector<Index> idx(p->column_items.size() + 1);
    if (!step(idx.data())) throw py::stop_iteration();
    return p->make_row(idx.data());
  }
  // A batch of n rows (counted) filled a piece per chunk on the library's
  // threads, the same rows at every thread count.
  template <class T>
  py::object fill_batch_on_threads(std::size_t n) {
    const std::size_t w = p->column_items.size();
    py::array_t<T> a({n, w});
    T* out = a.mutable_data();
    constexpr std::size_t kPiece = 4096;
    const unsigned long long pieces = (n + kPiece - 1) / kPiece;
    const NM_CALC::constrained_rows& r = p->cons->rows;
    const NM_CALC::shuffle128* ord = order ? &*order : nullptr;
    const row128 from = pos;
    {
      py::gil_scoped_release nogil;
      NM_CALC::sched::for_chunks(pieces, NM_CALC::sched::plan_threads(threads, pieces), [&](int) {
        return [&, cur = NM_CALC::constrained_rows::cursor{}, idx = std::vector<Index>(w + 1)](
                   unsigned long long piece, const std::atomic<bool>&) mutable {
          const std::size_t lo = static_cast<std::size_t>(piece) * kPiece;
          const std::size_t hi = std::min(n, lo + kPiece);
          for (std::size_t i = lo; i < hi; ++i) {
            const Index* row = idx.data();
            if (ord != nullptr) {
              r.unrank(ord->at(from + i), idx.data());
            } else {
              if (!(i == lo ? r.seek(from + i, &cur) : r.next(&cur))) return false;
              row = cur.row();
            }
            std::copy(row, row + w, out + i * w);
          }
          return true;
        };
      });
    }
    pos += n;
    started = false;  // the next row is sought afresh
    return std::move(a);
  }
  template <class T>
  py::object fill_batch() {
    const std::size_t w = p->column_items.size();
    if (threads > 1 && p->cons->counted()) {
      const row128 left = stop > pos ? stop - pos : 0;
      const std::size_t n = left < size ? static_cast<std::size_t>(left) : size;
      if (n == 0) throw py::stop_iteration();
      return fill_batch_on_threads<T>(n);
    }
    std::vector<T> data;
    std::vector<Index> idx(w + 1);
    std::size_t n = 0;
    for (; n < size && step(idx.data()); ++n) data.insert(data.end(), idx.begin(), idx.begin() + static_cast<long>(w));
    if (n == 0) throw py::stop_iteration();
    py::array_t<T> a({n, w});
    std::copy(data.begin(), data.end(), a.mutable_data());
    return std::move(a);
  }
  py::object next() {
    if (size == 0) return next_row();
    return p->narrow ? fill_batch<nmcalc_py::Narrow>() : fill_batch<Index>();
  }
};

py::object constrained_rows_of(py::object owner, const Product& p, const std::optional<NM_CALC::shuffle128>& order,
                               row128 first, row128 last, std::size_t size, int threads = 1) {
  ConstrainedRows it;
  it.threads = threads;
  it.owner = std::move(owner);
  it.p = &p;
  it.order = order;
  it.pos = first;
  it.stop = last;
  it.size = size;
  return py::cast(std::move(it));
}

struct RowIterator {
  py::object owner;  // keeps the Product and its elements alive
  const Product* p;
  std::optional<Filler> filler;
  std::optional<NM_CALC::shuffle128> order;
  std::shared_ptr<const RowSource> source;
  std::vector<Index> buffer;
  std::vector<Index> scratch;
  std::vector<std::uint64_t> numbers;
  std::size_t buffered = 0;
  std::size_t next = 0;
  std::size_t block;
  row128 pos;  // first row not yet in the buffer
  row128 stop;
  bool past_limit;

  RowIterator(py::object o, const Product& prod, const std::optional<NM_CALC::shuffle128>& ord,
              std::shared_ptr<const RowSource> src, row128 first, row128 last, bool past)
      : owner(std::move(o)),
        p(&prod),
        order(ord),
        source(std::move(src)),
        block(source ? 1 : kIterRows),
        pos(first),
        stop(last),
        past_limit(past) {
    if (!source) filler.emplace(*prod.core);
  }

  // The next row, or null at the end (without an exception set: Python's
  // protocol for a plain end of iteration).
  PyObject* step() {
    if (next == buffered) {
      if (pos >= stop) {
        if (past_limit) raise_overflow("a listing stops before row 2^128 - 1");
        return nullptr;
      }
      refill();
    }
    return p->make_row(buffer.data() + next++ * static_cast<std::size_t>(p->width())).release().ptr();
  }

  void refill() {
    const auto w = static_cast<std::size_t>(p->width());
    const auto rows = static_cast<std::size_t>(std::min<row128>(block, stop - pos));
    buffer.resize(rows * w);
    if (filler) {
      filler->fill(buffer.data(), rows);
    } else {
      scratch.resize(w + 1);
      without_gil_if(p->slow_access, [&] {
        if (source->narrow()) {
          numbers.resize(rows);
          NM_CALC::internal::row_numbers_at(order ? &*order : nullptr, pos, rows, numbers.data());
          source->rows(numbers.data(), rows, buffer.data(), scratch.data());
        } else {
          for (std::size_t i = 0; i < rows; ++i) {
            const row128 k = pos + i;
            source->row(order ? order->at(k) : k, buffer.data() + i * w, scratch.data());
          }
        }
      });
      block = std::min(2 * block, kIterRows);
    }
    pos += rows;
    buffered = rows;
    next = 0;
  }

  row128 left() const { return stop - pos + (buffered - next); }
};

// The row iterator is a plain CPython type: a step through pybind11's call
// machinery costs more than building the row's tuple.
struct RowIteratorObject {
  // Raw storage, since CPython allocates the object without running C++ constructors.
  // make_row_iterator builds the RowIterator in place, and live records that there is one to use
  // and to destroy.
  PyObject_HEAD alignas(RowIterator) unsigned char storage[sizeof(RowIterator)];
  bool live;
  RowIterator& it() { return *std::launder(reinterpret_cast<RowIterator*>(storage)); }
};

// Set once when the module is initialised, and needed by every call of make_row_iterator. The
// reference it holds is not given back, so the type outlives all its iterators.
PyTypeObject* row_iterator_type = nullptr;

// C++ exceptions become the Python exceptions pybind11 would raise for them.
void set_python_error() {
  // Rethrows the exception being handled in order to sort it by type, so it may be called from a
  // catch block only. The particular types come before std::exception, which would otherwise catch
  // overflow_error and bad_alloc too.
  try {
    throw;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::overflow_error& e) {
    PyErr_SetString(PyExc_OverflowError, e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
}

// Only make_rows makes these (the type cannot be instantiated from Python);
// the check covers any other way to a bare object.
bool row_iterator_live(PyObject* self) {
  if (reinterpret_cast<RowIteratorObject*>(self)->live) return true;
  PyErr_SetString(PyExc_TypeError, "this nmcalc.RowIterator was not made by a Product");
  return false;
}

// Called straight from the interpreter's C code, which a C++ exception must not cross. Every one
// is turned into a Python error with a null return.
PyObject* row_iterator_next(PyObject* self) {
  if (!row_iterator_live(self)) return nullptr;
  try {
    return reinterpret_cast<RowIteratorObject*>(self)->it().step();
  } catch (...) {
    set_python_error();
    return nullptr;
  }
}

PyObject* row_iterator_length_hint(PyObject* self, PyObject* /*unused*/) {
  if (!row_iterator_live(self)) return nullptr;
  try {
    return to_int128(reinterpret_cast<RowIteratorObject*>(self)->it().left()).release().ptr();
  } catch (...) {
    set_python_error();
    return nullptr;
  }
}

void row_iterator_dealloc(PyObject* self) {
  auto* o = reinterpret_cast<RowIteratorObject*>(self);
  // Read before tp_free, after which self is gone. Instances of a heap type hold a reference to
  // it, which is given back last.
  PyTypeObject* type = Py_TYPE(self);
  // Without live, the storage holds no RowIterator, and running its destructor would act on raw
  // bytes.
  if (o->live) o->it().~RowIterator();
  type->tp_free(self);
  Py_DECREF(type);
}

PyMethodDef row_iterator_methods[] = {
    {"__length_hint__", row_iterator_length_hint, METH_NOARGS, "The number of rows left."},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot row_iterator_slots[] = {
    {Py_tp_doc, const_cast<char*>("An iterator over rows of a Product, as tuples of elements.")},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(row_iterator_next)},
    {Py_tp_dealloc, reinterpret_cast<void*>(row_iterator_dealloc)},
    {Py_tp_methods, row_iterator_methods},
    {0, nullptr}};

PyType_Spec row_iterator_slots_and_size = {"nmcalc.RowIterator", sizeof(RowIteratorObject), 0,
                                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, row_iterator_slots};

// Rows [first, last) of p, or positions of order; past: the range runs on
// past 2^128 - 1, and the iterator raises OverflowError where it stops.
py::object make_rows(py::object owner, const Product& p, const std::optional<NM_CALC::shuffle128>& order,
                     std::shared_ptr<const RowSource> source, row128 first, row128 last, bool past) {
  if (p.cons) return constrained_rows_of(std::move(owner), p, order, first, last, 0);
  if (!order && p.core_serves(nullptr)) {
    source = nullptr;
  } else if (!source) {
    source = std::make_shared<const RowSource>(p.wide);
  }
  PyObject* obj = PyType_GenericAlloc(row_iterator_type, 0);
  if (obj == nullptr) throw py::error_already_set();
  auto result = py::reinterpret_steal<py::object>(obj);
  auto* o = reinterpret_cast<RowIteratorObject*>(obj);
  o->live = false;
  ::new (static_cast<void*>(o->storage)) RowIterator(std::move(owner), p, order, std::move(source), first, last, past);
  o->live = true;
  RowIterator& it = o->it();
  if (it.filler) without_gil_if(p.slow_access, [&] { it.filler->position(first); });
  return result;
}

// Batch arrays that outlived their iterator with nothing else holding them:
// a later iterator refills one of the same shape. On a loaded machine the
// first writes into fresh memory cost more than listing the rows into it
// (bench/RESULTS.md, Kind S). Emptied at exit, while Python still runs.
struct SpareArrays {
  static constexpr std::size_t kMost = 4;
  static constexpr py::ssize_t kMostBytes = py::ssize_t{1} << 26;
  std::vector<py::object> arrays;

  void keep(py::object o) {
    if (!o || Py_REFCNT(o.ptr()) != 1) return;
    const py::ssize_t bytes = py::reinterpret_borrow<py::array>(o).nbytes();
    py::ssize_t held = bytes;
    for (const py::object& a : arrays) held += py::reinterpret_borrow<py::array>(a).nbytes();
    while (!arrays.empty() && (arrays.size() >= kMost || held > kMostBytes)) {
      held -= py::reinterpret_borrow<py::array>(arrays.front()).nbytes();
      arrays.erase(arrays.begin());
    }
    if (held <= kMostBytes) arrays.push_back(std::move(o));
  }
  template <class Fits>
  py::object take(Fits fits) {
    for (auto a = arrays.begin(); a != arrays.end(); ++a) {
      if (Py_REFCNT(a->ptr()) == 1 && fits(*a)) {
        py::object o = std::move(*a);
        arrays.erase(a);
        return o;
      }
    }
    return py::object();
  }
};
SpareArrays& spare_arrays() {
  static SpareArrays spares;
  return spares;
}

struct BatchIterator {
  // Its fillers are not copied: pybind11 moves the iterator out.
  BatchIterator() = default;
  BatchIterator(const BatchIterator&) = delete;
  BatchIterator& operator=(const BatchIterator&) = delete;
  BatchIterator(BatchIterator&&) = default;
  BatchIterator& operator=(BatchIterator&&) = default;
  // Under the GIL, as Python frees it; a batch under way holds its array too, so it stays.
  ~BatchIterator() {
    for (py::object& o : ring) spare_arrays().keep(std::move(o));
  }

  py::object owner;  // keeps the Product alive
  const Product* p = nullptr;
  std::size_t size = 1;
  row128 pos = 0;
  row128 stop = 0;
  bool past_limit = false;  // the range runs on past 2^128 - 1
  int threads = 1;
  // A shuffled view's batches: positions of order, rows by number from source.
  std::optional<NM_CALC::shuffle128> order;
  std::shared_ptr<const RowSource> source;
  // The batch stream fills the batches (p->core_serves); else each row is
  // found by its number, batch by batch.
  bool streamed = true;
  // Batches started ahead of the one asked for, with threads: the helpers
  // find work while the caller holds a batch. One: two ahead filled no
  // faster, and every array more is fresh memory that its first fill faults in.
  static constexpr int kAhead = 1;
  // Arrays in turn: the one the caller still holds, the one returned, those ahead.
  static constexpr int kRing = kAhead + 2;
  py::object ring[kRing];
  int slot = 0;
  bool busy = false;
  // pending[(front + i) % kQueue] is the batch stream's i-th unfinished batch.
  static constexpr int kQueue = kAhead + 1;
  struct Pending {
    row128 first = 0;
    std::size_t rows = 0;
    // Keeps the array alive while it is being filled. It also raises the reference count above
    // one, so buffer() does not hand the same array out again.
    py::object array;
  };
  Pending pending[kQueue];
  int front = 0;
  int queued = 0;
  // After pending and ring: destroyed first, so a fill under way ends before
  // the arrays it writes can go.
  std::unique_ptr<nmcalc_py::BatchStream> stream;

  // A batch array: one of the last few, refilled when nothing outside
  // references it any more, else a new one.
  template <class T>
  py::array_t<T> buffer(std::size_t rows) {
    py::object& o = ring[slot];
    slot = (slot + 1) % (streamed && threads > 1 ? kRing : 2);
    // Reused only as made: an array resized, reshaped or given another dtype
    // in place (ndarray.resize(refcheck=False)) no longer holds a batch.
    const auto width = static_cast<py::ssize_t>(p->width());
    auto fits = [&](const py::object& x) {
      auto a = py::reinterpret_borrow<py::array>(x);
      return a.ndim() == 2 && a.shape(0) == static_cast<py::ssize_t>(rows) && a.shape(1) == width &&
             a.dtype().equal(py::dtype::of<T>()) && a.owndata() && a.writeable() &&
             (a.flags() & py::array::c_style) != 0;
    };
    if (o && Py_REFCNT(o.ptr()) == 1 && fits(o)) return py::reinterpret_borrow<py::array_t<T>>(o);
    py::object spare = spare_arrays().take(fits);
    if (spare) {
      o = std::move(spare);
      return py::reinterpret_borrow<py::array_t<T>>(o);
    }
    py::array_t<T> a({static_cast<py::ssize_t>(rows), width});
    o = a;
    return a;
  }

  py::array step() {
    if (p->narrow) return step_as<nmcalc_py::Narrow>();
    return step_as<Index>();
  }

  template <class T>
  void launch(row128 first, std::size_t rows) {
    py::array_t<T> a = buffer<T>(rows);
    if (!stream) stream = std::make_unique<nmcalc_py::BatchStream>(*p->core, threads);
    if (order) {
      stream->start(static_cast<u64>(first), rows, a.mutable_data(), *source, *order);
    } else {
      stream->start(first, rows, a.mutable_data());
    }
    pending[(front + queued) % kQueue] = Pending{first, rows, std::move(a)};
    ++queued;
  }

  // Finishes what is under way and forgets it (after an error).
  void drain() {
    if (stream) {
      // The GIL is let go just for the wait. The block ends before the pending arrays are dropped,
      // because giving up Python references needs the GIL.
      py::gil_scoped_release nogil;
      stream->drain();
    }
    for (Pending& q : pending) q = Pending{};
    front = 0;
    queued = 0;
  }

  template <class T>
  py::array_t<T> step_as() {
    if (busy) throw std::runtime_error("batches(): this iterator is already busy in another thread");
    if (pos >= stop) {
      if (past_limit) raise_overflow("a listing stops before row 2^128 - 1");
      throw py::stop_iteration();
    }
    const auto rows = static_cast<std::size_t>(std::min<row128>(size, stop - pos));
    if (!streamed) return by_number<T>(rows);
    if (queued > 0 && (pending[front].first != pos || pending[front].rows != rows)) drain();
    if (queued == 0) launch<T>(pos, rows);
    if (threads > 1) {
      const Pending& last = pending[(front + queued - 1) % kQueue];
      for (row128 after = last.first + last.rows; queued < kQueue && after < stop;) {
        const auto n = static_cast<std::size_t>(std::min<row128>(size, stop - after));
        launch<T>(after, n);
        after += n;
      }
    }
    busy = true;
    try {
      py::gil_scoped_release nogil;
      stream->finish();
      // The last batch: the helpers go back to the pool now, not when the iterator goes.
      if (queued == 1 && pos + rows >= stop) stream->dismiss();
    } catch (...) {
      busy = false;
      drain();
      throw;
    }
    busy = false;
    auto a = py::reinterpret_steal<py::array_t<T>>(pending[front].array.release());
    pending[front] = Pending{};
    front = (front + 1) % kQueue;
    --queued;
    pos += rows;
    return a;
  }

  // The next batch of n rows, each found by its number, in pieces on the scheduler's threads.
  template <class T>
  py::array_t<T> by_number(std::size_t n) {
    constexpr std::size_t kPiece = 4096;
    const auto w = static_cast<std::size_t>(p->width());
    py::array_t<T> a = buffer<T>(n);
    T* out = a.mutable_data();
    const row128 base = pos;
    const NM_CALC::shuffle128* by = order ? &*order : nullptr;
    const RowSource& rows = *source;
    busy = true;
    try {
      py::gil_scoped_release nogil;
      NM_CALC::sched::for_chunks((n + kPiece - 1) / kPiece, threads, [&](int) {
        return [&, scratch = std::vector<Index>(w + 1), numbers = std::vector<std::uint64_t>(kPiece)](
                   unsigned long long c, const std::atomic<bool>&) mutable {
          const std::size_t lo = static_cast<std::size_t>(c) * kPiece;
          const std::size_t hi = std::min(n, lo + kPiece);
          if (rows.narrow()) {
            NM_CALC::internal::row_numbers_at(by, base + lo, hi - lo, numbers.data());
            rows.rows(numbers.data(), hi - lo, out + lo * w, scratch.data());
            return true;
          }
          for (std::size_t r = lo; r < hi; ++r) {
            const row128 i = base + r;
            rows.row(by != nullptr ? by->at(i) : i, out + r * w, scratch.data());
          }
          return true;
        };
      });
    } catch (...) {
      busy = false;
      throw;
    }
    busy = false;
    pos += n;
    return a;
  }
};

}  // namespace

// T.__new__(T) without __init__ gives an object whose C++ value pybind11 would
// hand to a method as raw storage; such an object is refused instead.
template <class T>
class initialised_caster : public py::detail::type_caster_base<T> {
 public:
  // Runs at each conversion of a Python object to T, so a method with such an argument is covered
  // without a check of its own. Objects of other types pass through to the base caster, which
  // refuses them in the usual way.
  bool load(py::handle src, bool convert) {
    // Looked up once: a lookup per call cost more than the call (p[k]: 270 ns -> 520 ns).
    static const py::detail::type_info* const info = py::detail::get_type_info(typeid(T));
    if (src && PyObject_TypeCheck(src.ptr(), info->type)) {
      // pybind11 builds the holder when __init__ has run. Asking for it without throwing lets this
      // code raise a TypeError that names the type.
      auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
      const py::detail::value_and_holder vh = inst->get_value_and_holder(info, /*throw_if_missing=*/false);
      if (!vh || !vh.holder_constructed()) {
        throw py::type_error(std::string("this ") + Py_TYPE(src.ptr())->tp_name +
                             " was not initialised (made with __new__ alone)");
      }
    }
    return py::detail::type_caster_base<T>::load(src, convert);
  }
};

namespace pybind11::detail {
// Has to stand before the first use that converts a Product, as a template cannot be specialised
// after it has been instantiated. This is why the unnamed namespace is closed and opened again
// around it.
template <>
class type_caster<Product> : public initialised_caster<Product> {};
template <>
class type_caster<BatchIterator> : public initialised_caster<BatchIterator> {};
}  // namespace pybind11::detail

namespace {

// The rows of a batch of (sizes, array) pairs, as SizedBatches gives them.
py::list take_sized(const Product& p, py::handle batch) {
  const std::size_t groups = p.elements.size();
  std::vector<Index> row(static_cast<std::size_t>(p.width()) + 1);
  py::list out;
  for (py::handle pair : py::reinterpret_borrow<py::iterable>(batch)) {
    const py::tuple t = py::reinterpret_borrow<py::object>(pair);
    if (t.size() != 2 || py::len(t[0]) != groups) {
      throw py::value_error("take() needs (sizes, array) pairs with one size per group, not " + repr_of(pair));
    }
    std::vector<int> sizes;
    std::size_t cols = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      const NM_CALC::internal::selection_group& sg = *p.group(g).sgroup;
      const int w = py::cast<int>(t[0][py::int_(g)]);
      if (w < 0 || w > sg.width || (p.sized[g] == 0 && w != sg.width)) {
        throw py::value_error("take(): group " + std::to_string(g) + " has no selection of size " + std::to_string(w));
      }
      sizes.push_back(w);
      cols += static_cast<std::size_t>(w);
    }
    const auto a = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(t[1]);
    if (!a || a.ndim() != 2 || a.shape(1) != static_cast<py::ssize_t>(cols)) {
      throw py::value_error("take() needs arrays of shape (rows, " + std::to_string(cols) + ") for sizes " +
                            repr_of(t[0]));
    }
    for (py::ssize_t r = 0; r < a.shape(0); ++r) {
      const long long* v = a.data() + static_cast<std::size_t>(r) * cols;
      for (std::size_t g = 0; g < groups; ++g) {
        Index* sel = row.data() + p.group_column[g];
        const long long n = p.group(g).n;
        for (int j = 0; j < sizes[g]; ++j, ++v) {
          if (*v < 0 || *v >= n) {
            throw py::index_error("take(): index " + std::to_string(*v) + " is outside group " + std::to_string(g) +
                                  "'s " + std::to_string(n) + " elements");
          }
          sel[j] = static_cast<Index>(*v);
        }
        std::fill(sel + sizes[g], sel + p.group(g).sgroup->width, NM_CALC::kNoElement);
      }
      out.append(p.make_row(row.data()));
    }
  }
  return out;
}

py::list take(const Product& p, py::handle batch, bool* single) {
  if (p.has_sizes) {
    *single = false;
    return take_sized(p, batch);
  }
  py::array a = py::module_::import("numpy").attr("asarray")(batch);
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u') {
    throw py::type_error("take() needs integer element indices, not an array of dtype " + repr_of(a.dtype()));
  }
  const auto width = static_cast<py::ssize_t>(p.width());
  *single = a.ndim() == 1;
  if ((a.ndim() != 1 && a.ndim() != 2) || a.shape(a.ndim() - 1) != width) {
    throw py::value_error("take() needs an array of shape (rows, " + std::to_string(width) + ") or (" +
                          std::to_string(width) + ",), not " + repr_of(a.attr("shape")));
  }
  auto idx = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(a);
  if (!idx) throw py::error_already_set();
  const py::ssize_t rows = a.ndim() == 1 ? 1 : a.shape(0);
  const long long* d = idx.data();
  std::vector<Index> row(static_cast<std::size_t>(width));
  py::list out(static_cast<std::size_t>(rows));
  for (py::ssize_t r = 0; r < rows; ++r) {
    for (py::ssize_t c = 0; c < width; ++c) {
      const long long v = d[r * width + c];
      const int g = p.column_group[static_cast<std::size_t>(c)];
      const long long n = p.group(static_cast<std::size_t>(g)).n;
      if (v < 0 || v >= n) {
        throw py::index_error("take(): index " + std::to_string(v) + " in column " + std::to_string(c) +
                              " is outside group " + std::to_string(g) + "'s " + std::to_string(n) + " elements");
      }
      row[static_cast<std::size_t>(c)] = static_cast<Index>(v);
    }
    out[static_cast<std::size_t>(r)] = p.make_row(row.data());
  }
  return out;
}

const char* const kModuleDoc =
    R"doc(Permutations, combinations and their serial (cartesian) product, listed at C++ speed.

nmcalc.Product lists the rows of itertools.product over permutations and
combinations of several groups, flattened, without holding the product: by
row number, from any row on, as tuples of elements or as numpy arrays of
element indices filled batch by batch (without the GIL, on several threads).
)doc";

const char* const kProductDoc = R"doc(Product(groups, *, max_run=None, max_repeat=None, require=None)

The serial (cartesian) product of groups' selections, as a read-only sequence
of rows.

groups is a sequence of (kind, elements, m) triples. kind "P" takes ordered
selections of m of the elements (permutations), "C" unordered ones
(combinations); elements is any sequence (list, tuple, str, range, ...) of at
most 65536 items, m an integer from 0 on. A row joins one selection of every
group, group by group, into one flat tuple of sum(m) elements; the rows come
in the order of

    itertools.product(*(itertools.permutations(e, m) if kind == "P" else
                        itertools.combinations(e, m) for kind, e, m in groups))

(the last group runs fastest). Elements are told apart by place, as in
itertools: equal elements give equal rows. Four more kinds:

    "R"   itertools.combinations_with_replacement(e, m)
    "T"   itertools.product(e, repeat=m)
    "MP"  each distinct arrangement once, as more_itertools.distinct_permutations
    "MC"  each sub-multiset once: equal elements (==) are one element taken
          up to as many times as it occurs, listed in the order of first
          occurrence, as set(more_itertools.distinct_combinations) up to order

MP and MC rows come in lexicographic order of the first positions of their
elements (batches hold those positions); m above the elements gives no row,
as for "C". R and T take any m. Four more:

    "D"   derangements: itertools.permutations(e, m) keeping those where
          position i never holds e[i] (by place)
    "IC"  ("IC", n, m): the compositions of the integer n into m positive
          parts, in lexicographic order, each part an int
    "IP"  ("IP", n, m): the partitions of n into m positive parts, largest
          first, in lexicographic order
    "S"   the set partitions of e into m nonempty blocks, in lexicographic
          order of each element's block number; a row holds one item for
          the group, a tuple of its blocks (tuples) in order of their first
          elements, and index() takes that form

For IC and IP batches hold each part minus one; for S each element's block
number (n columns).

m may be range(lo, hi + 1) (step 1; not for S): one group of the sizes lo,
lo + 1, ..., hi in turn, numbered in that order. Its part of a row is one
item, the tuple of the selection's elements, and index() takes that form.
Batches of such a product are lists of (sizes, array) pairs in row order,
one per run of rows whose groups fill the same columns (sizes: each group's
columns in that uint16 array); take() takes such a list. Constraints refuse it.

Nothing is listed up front beyond each group's own selections (those of a
group with more than 4M indices' worth are listed block by block where they
are needed). Row numbers are exact up to 2^128 - 1, also in groups of 2^64
selections or more:

    len(p)           the number of rows; OverflowError past sys.maxsize (p.count
                     is always exact)
    p[k]             row k as a tuple of elements; negative k counts from the
                     end; IndexError past the end, OverflowError past 2^128 - 1
    p[a:b]           an iterator over rows a ... b - 1 (step 1), started at a
                     without listing the rows before it
    iter(p)          an iterator over all rows, like itertools
    p.index(row)     the number of the first row equal to row; ValueError when
                     there is none
    row in p         whether it is a row
    p.batches(...)   numpy arrays of element indices, batch by batch, of dtype
                     p.dtype: uint8 when every group that fills columns has at
                     most 256 elements, else uint16
    p.take(batch)    such indices turned back into rows of elements

Errors in groups raise TypeError (not a sequence, kind or m of a wrong type)
or ValueError (unknown kind, negative m, m larger than the elements for "P",
more than 65536 elements) naming the group; a group of 2^128 selections or
more raises OverflowError.

max_run, max_repeat and require keep only the rows whose elements pass (at most
K equal ones in a run, each at most K times, {class: n or (least, most)}), all
of the above on those rows (docs/python.md, "Constraints on a row's elements").

>>> import nmcalc
>>> p = nmcalc.Product([("P", "abc", 2), ("C", range(4), 2)])
>>> len(p), p.width
(36, 4)
>>> p[0], p[-1]
(('a', 'b', 0, 1), ('c', 'b', 2, 3))
>>> p.index(('b', 'a', 1, 3))
16
>>> list(p[16:18])
[('b', 'a', 1, 3), ('b', 'a', 2, 3)]
>>> batch = next(p.batches(size=4, start=16))
>>> batch
array([[1, 0, 1, 3],
       [1, 0, 2, 3],
       [1, 2, 0, 1],
       [1, 2, 0, 2]], dtype=uint8)
>>> p.take(batch[:2])
[('b', 'a', 1, 3), ('b', 'a', 2, 3)]
>>> p.dtype, nmcalc.Product([("C", range(257), 1)]).dtype
(dtype('uint8'), dtype('uint16'))
)doc";

// batches(size, start, stop, threads) of p or of positions of order: the
// batch stream where the core serves, else rows by their numbers.
// Batches of a product with a group of several sizes: each batch of the
// rows as a list of (sizes, array) pairs in row order, one pair for each run
// of consecutive rows whose groups fill the same columns; sizes tells each
// group's columns, array holds just those (no kNoElement).
struct SizedBatches {
  py::object inner;  // a BatchIterator of the padded rows
  const Product* p;

  py::object step() {
    py::object next = py::reinterpret_steal<py::object>(PyIter_Next(inner.ptr()));
    if (!next) {
      if (PyErr_Occurred()) throw py::error_already_set();
      throw py::stop_iteration();
    }
    const py::array_t<Index> padded = next;
    const auto w = static_cast<std::size_t>(p->width());
    const auto rows = static_cast<std::size_t>(padded.shape(0));
    const Index* at = padded.data();
    const std::size_t groups = p->elements.size();
    std::vector<int> sizes(groups), run_sizes(groups);
    const auto sizes_of = [&](const Index* row, std::vector<int>* out) {
      for (std::size_t g = 0; g < groups; ++g) {
        (*out)[g] = NM_CALC::internal::selection_width(*p->group(g).sgroup, row + p->group_column[g]);
      }
    };
    py::list out;
    std::size_t first = 0;
    while (first < rows) {
      sizes_of(at + first * w, &run_sizes);
      std::size_t last = first + 1;
      for (; last < rows; ++last) {
        sizes_of(at + last * w, &sizes);
        if (sizes != run_sizes) break;
      }
      std::size_t cols = 0;
      py::tuple named(groups);
      for (std::size_t g = 0; g < groups; ++g) {
        cols += static_cast<std::size_t>(run_sizes[g]);
        named[g] = py::int_(run_sizes[g]);
      }
      py::array_t<Index> a({static_cast<py::ssize_t>(last - first), static_cast<py::ssize_t>(cols)});
      Index* dst = a.mutable_data();
      for (std::size_t r = first; r < last; ++r) {
        for (std::size_t g = 0; g < groups; ++g) {
          const Index* src = at + r * w + p->group_column[g];
          dst = std::copy(src, src + run_sizes[g], dst);
        }
      }
      out.append(py::make_tuple(named, a));
      first = last;
    }
    return out;
  }
};

py::object make_batches(py::object owner, const Product& p, const std::optional<NM_CALC::shuffle128>& order,
                        std::shared_ptr<const RowSource> source, py::handle size_obj, py::handle start, py::handle stop,
                        py::handle threads_obj) {
  const long long size = int_within(size_obj, "batches(): size", 1, PY_SSIZE_T_MAX, "from 1 to 2^63 - 1");
  const long long threads = int_within(threads_obj, "batches(): threads", 0, kMaxThreads,
                                       "from 0 (one per core) to " + std::to_string(kMaxThreads));
  BatchIterator it;
  p.range(start, stop, &it.pos, &it.stop, &it.past_limit);
  if (p.cons) {
    return constrained_rows_of(std::move(owner), p, order, it.pos, it.stop, static_cast<std::size_t>(size),
                               NM_CALC::sched::plan_threads(static_cast<int>(threads), ~0ULL));
  }
  it.owner = std::move(owner);
  it.p = &p;
  it.size = static_cast<std::size_t>(size);
  it.threads = NM_CALC::sched::plan_threads(static_cast<int>(threads), ~0ULL);
  it.streamed = p.core_serves(order ? &*order : nullptr);
  it.order = order;
  if (order || !it.streamed) it.source = source ? std::move(source) : std::make_shared<const RowSource>(p.wide);
  if (p.has_sizes) return py::cast(SizedBatches{py::cast(std::move(it)), &p});
  return py::cast(std::move(it));
}

void need_wide(const Product& p, const char* what) {
  p.need_counted(what);
  if (!p.rows_fit) raise_overflow(std::string(what) + ": the product has more than 2^128 - 1 rows");
}

// None: a seed from the system; else an int from 0 to 2^64 - 1.
std::uint64_t as_seed(py::handle h, const char* what) {
  if (h.is_none()) {
    std::random_device dev;
    // Two draws of 32 bits each make up the 64-bit seed.
    return (static_cast<std::uint64_t>(dev()) << 32) ^ dev();
  }
  if (!PyLong_Check(h.ptr()))
    throw py::type_error(std::string(what) + ": seed must be an integer or None, not " + type_name(h));
  // Compared as Python ints, so a seed of 2^64 or more gets a ValueError naming it rather than an
  // overflow in as_u64.
  if (less(h, py::int_(0)) || !less(h, to_int128(NM_CALC::row128{1} << 64))) {
    throw py::value_error(std::string(what) + ": seed must be from 0 to 2^64 - 1, not " + repr_of(h));
  }
  return as_u64(h);
}

// A shuffled order over a product. The row source is made once and shared by the iterators and
// batches taken from the view, each of which also keeps owner and so the product alive.
struct ShuffledView {
  py::object owner;
  const Product* p;
  NM_CALC::shuffle128 order;
  std::uint64_t seed;
  std::shared_ptr<const RowSource> rows;
};

const char* const kShuffledDoc = R"doc(The rows of a Product in a keyed shuffled order.

Position i holds row pi(i) of the product, pi a bijection of the row numbers
keyed by the seed: up to 65536 rows a uniform shuffle drawn once, past that
a keyed pseudorandom order (a Feistel network walked until it lands on a
row), which is no cryptographic shuffle. Every row exactly once, the same
order for the same seed on every machine, and any
position reached without listing the ones before it, so a listing can be
split and resumed by position. len(v), v[i] (negative from the end), v[a:b]
(an iterator), iteration and v.batches(size, start, stop) (numpy arrays of
element indices, as Product.batches gives them) work on positions.

>>> import nmcalc
>>> p = nmcalc.Product([("P", "abc", 2)])
>>> sorted(p.shuffled(7)) == sorted(p)
True
)doc";

// The default size of 1048576 is the 1 << 20 in the bindings of Product, Part and ShuffledView;
// they have to be kept in step.
const char* const kBatchesDoc = R"doc(batches(size=1048576, start=0, stop=None, threads=1)

An iterator of numpy arrays of shape (rows, width) and dtype p.dtype holding
rows start ... stop - 1 as element indices: column c of a row holds the index,
into its group's elements, of the row's element c. The dtype is the smallest
that holds every index: uint8 when every group that fills columns (m > 0) has
at most 256 elements, else uint16. Every array has size rows but the last.
start and stop are taken as in a slice (negative counts from the end).

Each array is filled by C++ with the GIL released, threads > 1 splitting it
into parts that up to as many threads fill at once (threads=0: one per core;
never more than the cores; the threads are kept for the next batches). Memory is bounded by the
batch: once nothing references an array any more (the loop has moved on), a
later step refills it in place instead of allocating a new one, so keep (or
copy) an array that must outlive the step after next.

p.take(array) gives the rows as tuples of elements; in numpy, the elements of
group g are np.asarray(p.groups[g][1], dtype=object)[array[:, p.columns(g)]].
)doc";

// --- Pickling and splitting ---
// A Product pickles as its groups, so it travels to other processes as its
// description, never as rows. A Part is a contiguous range of a Product's
// rows; split(k) cuts the product into parts that a pool or a cluster can
// ship and list independently.

py::object product_reduce(py::handle self) {
  const Product& p = self.cast<const Product&>();
  if (p.cons) {
    py::object make = py::module_::import("functools").attr("partial")(py::type::handle_of(self), **p.cons->kwargs);
    return py::make_tuple(make, py::make_tuple(p.groups));
  }
  return py::make_tuple(py::type::handle_of(self), py::make_tuple(p.groups));
}

py::object product_equal(py::handle self, py::handle b) {
  const Product& a = self.cast<const Product&>();
  if (!py::isinstance<Product>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
  const Product& other = b.cast<const Product&>();
  const py::dict none;
  return py::bool_(a.groups.equal(other.groups) &&
                   (a.cons ? a.cons->kwargs : none).equal(other.cons ? other.cons->kwargs : none));
}

// Bounds are 128-bit row numbers, as a Product's slices take them: a part
// lists and batches through the same make_rows and batches() as the product.
struct Part {
  py::object product;  // the nmcalc.Product
  row128 start = 0;
  row128 stop = 0;

  const Product& prod() const { return product.cast<const Product&>(); }
  row128 rows() const { return stop - start; }
};

}  // namespace

namespace pybind11::detail {
// Placed after Part is complete and before part_of, the first code that converts to it.
template <>
class type_caster<Part> : public initialised_caster<Part> {};
}  // namespace pybind11::detail

namespace {

// Methods take self as a handle so that a call on another type is a
// TypeError; the caster refuses a Part that __new__ made alone.
const Part& part_of(py::handle self) {
  if (!py::isinstance<Part>(self)) throw py::type_error("expected an nmcalc.Part, not " + type_name(self));
  return self.cast<const Part&>();
}

Part make_part(py::object product, py::handle start, py::handle stop) {
  if (!py::isinstance<Product>(product)) {
    throw py::type_error("Part() takes a Product, not " + type_name(product));
  }
  const Product& p = product.cast<const Product&>();
  p.need_counted("Part()");
  const py::int_ lo = as_index(start, "start");
  const py::int_ hi = as_index(stop, "stop");
  const py::int_ zero(0);
  if (less(lo, zero) || less(hi, lo) || less(p.count, hi)) {
    throw py::value_error("Part(): rows [" + repr_of(lo) + ", " + repr_of(hi) + ") are not within the product's " +
                          repr_of(p.count) + " rows");
  }
  return Part{std::move(product), as_row128(lo, "Part(): row"), as_row128(hi, "Part(): row")};
}

py::list split_product(py::object self, py::handle k_obj) {
  if (PyBool_Check(k_obj.ptr()) || !PyIndex_Check(k_obj.ptr())) {
    throw py::type_error("split(): k must be an integer, not " + type_name(k_obj));
  }
  const py::int_ k_int = as_index(k_obj, "k");
  if (!less(py::int_(0), k_int)) throw py::value_error("split(): k must be at least 1, not " + repr_of(k_int));
  const Product& p = self.cast<const Product&>();
  need_wide(p, "split()");
  const row128 total = p.rows;
  // More parts than rows would leave some empty: one part per row then.
  const row128 parts = less(to_int128(total), k_int) ? total : as_row128(k_int, "split(): k");
  // A list too long to make is Python's MemoryError, as for [None] * parts.
  if (parts > static_cast<row128>(PY_SSIZE_T_MAX)) {
    PyErr_SetString(PyExc_MemoryError, ("split(): a list of " + repr_of(to_int128(parts)) + " parts").c_str());
    throw py::error_already_set();
  }
  PyObject* made = PyList_New(static_cast<Py_ssize_t>(parts));
  if (made == nullptr) throw py::error_already_set();
  auto out = py::reinterpret_steal<py::list>(made);
  // Sizes differ by at most one row, the longer parts first.
  const row128 share = parts == 0 ? 0 : total / parts;
  const row128 extra = parts == 0 ? 0 : total % parts;
  row128 first = 0;
  for (row128 i = 0; i < parts; ++i) {
    const row128 last = first + share + (i < extra ? 1 : 0);
    out[static_cast<std::size_t>(i)] = py::cast(Part{self, first, last});
    first = last;
  }
  return out;
}

// Row k of a part (negative from its end), as a row number of the product.
row128 part_row(const Part& part, py::handle key) {
  const py::int_ k = as_index(key, "a row number");
  py::object kk = k;
  const py::int_ zero(0);
  const py::int_ n = to_int128(part.rows());
  if (less(kk, zero)) kk = add(kk, n);
  if (less(kk, zero) || !less(kk, n)) throw py::index_error("Part index out of range");
  return part.start + as_row128(kk, "row");
}

const char* const kSplitDoc = R"doc(split(k)

The rows cut into k contiguous parts, as a list of Part objects in row order:
together they hold every row exactly once. Part sizes differ by at most one
row. k larger than the number of rows gives one part per row (an empty
product gives none). TypeError when k is not an integer, ValueError when it
is below 1, OverflowError when the product has more than 2^128 - 1 rows.

Products and parts pickle (as their groups and row range, not their rows),
so the parts can be handed to multiprocessing, concurrent.futures or Dask:

>>> from nmcalc import Product
>>> p = Product([("P", "abcd", 2), ("C", range(5), 3)])
>>> [(part.start, part.stop) for part in p.split(3)]
[(0, 40), (40, 80), (80, 120)]
>>> sum(len(part) for part in p.split(7)) == len(p)
True
)doc";

const char* const kPartDoc = R"doc(Part(product, start, stop)

Rows start ... stop - 1 of a Product, as made by Product.split(k): len(),
iteration, part[i] (i counted from the part's start; negative from its end),
part[a:b] and batches() as on a Product, restricted to the part's rows, row
numbers up to 2^128 - 1 as there. len() raises OverflowError past
sys.maxsize, as a Product's does; part.count is the exact number of rows.
A Part pickles as its product's groups and its range.
)doc";

void add_pickling_and_split(py::module_& m, py::class_<Product>& product) {
  product.def("__reduce__", &product_reduce, "Pickles as Product(groups).")
      .def("__eq__", &product_equal, py::arg("other"), py::is_operator())
      .def("__hash__", [](py::handle self) { return py::hash(self.cast<const Product&>().groups); })
      .def("split", &split_product, py::arg("k"), kSplitDoc);

  py::class_<Part>(m, "Part", kPartDoc)
      .def(py::init(&make_part), py::arg("product"), py::arg("start"), py::arg("stop"))
      .def_property_readonly(
          "product",
          [](py::handle self) {
            const Part& part = part_of(self);
            return part.product;
          },
          "The Product this part belongs to.")
      .def_property_readonly(
          "start",
          [](py::handle self) {
            const Part& part = part_of(self);
            return to_int128(part.start);
          },
          "The product's row number of the first row.")
      .def_property_readonly(
          "stop",
          [](py::handle self) {
            const Part& part = part_of(self);
            return to_int128(part.stop);
          },
          "One past the product's number of the last row.")
      .def_property_readonly(
          "count",
          [](py::handle self) {
            const Part& part = part_of(self);
            return to_int128(part.rows());
          },
          "The exact number of rows, stop - start.")
      .def(
          "__len__",
          [](py::handle self) {
            const Part& part = part_of(self);
            if (part.rows() > static_cast<row128>(PY_SSIZE_T_MAX)) {
              raise_overflow("the part has " + repr_of(to_int128(part.rows())) +
                             " rows, more than len() can return; part.count holds the exact number");
            }
            return static_cast<py::ssize_t>(part.rows());
          },
          "The number of rows; OverflowError when it is past sys.maxsize (use count then).")
      .def("__bool__",
           [](py::handle self) {
             const Part& part = part_of(self);
             return part.rows() > 0;
           })
      .def("__iter__",
           [](py::handle self) {
             const Part& part = part_of(self);
             return make_rows(part.product, part.prod(), std::nullopt, nullptr, part.start, part.stop, false);
           })
      .def(
          "__getitem__",
          [](py::handle self, py::handle key) -> py::object {
            const Part& part = part_of(self);
            const Product& p = part.prod();
            if (PySlice_Check(key.ptr())) {
              py::object step = key.attr("step");
              if (!step.is_none() && !py::int_(1).equal(step)) {
                throw py::value_error("Part slices take step 1 only, not " + repr_of(step));
              }
              py::tuple t = key.attr("indices")(to_int128(part.rows()));
              const row128 lo = as_row128(t[0], "row");
              const row128 hi = std::max(lo, as_row128(t[1], "row"));
              return make_rows(part.product, p, std::nullopt, nullptr, part.start + lo, part.start + hi, false);
            }
            return p.row(part_row(part, key));
          },
          py::arg("key"))
      .def(
          "batches",
          [](py::handle self, py::object size, py::object threads) {
            const Part& part = part_of(self);
            return part.product.attr("batches")(size, to_int128(part.start), to_int128(part.stop), threads);
          },
          py::arg("size") = 1 << 20, py::arg("threads") = 1,
          "The part's rows as numpy arrays of element indices, as Product.batches(size, start, stop, threads).")
      .def("__reduce__",
           [](py::handle self) {
             const Part& part = part_of(self);
             return py::make_tuple(py::type::handle_of(self),
                                   py::make_tuple(part.product, to_int128(part.start), to_int128(part.stop)));
           })
      .def(
          "__eq__",
          [](py::handle self, py::handle b) -> py::object {
            const Part& a = part_of(self);
            if (!py::isinstance<Part>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            const Part& o = part_of(b);
            return py::bool_(a.start == o.start && a.stop == o.stop && a.product.equal(o.product));
          },
          py::is_operator())
      .def("__hash__",
           [](py::handle self) {
             const Part& part = part_of(self);
             return py::hash(py::make_tuple(part.product, to_int128(part.start), to_int128(part.stop)));
           })
      .def("__repr__", [](py::handle self) {
        const Part& part = part_of(self);
        // Rows as the docs give them, start ... stop - 1: "rows 3 to 4" read as two rows.
        const std::string start = repr_of(to_int128(part.start));
        std::string rows;
        if (part.rows() == 0) {
          rows = "no rows, at row " + start;
        } else if (part.rows() == 1) {
          rows = "row " + start;
        } else {
          rows = "rows " + start + " ... " + repr_of(to_int128(part.stop - 1));
        }
        return "nmcalc.Part(" + repr_of(part.product) + ", " + rows + ")";
      });
}

}  // namespace

PYBIND11_MODULE(nmcalc, m) {
  m.doc() = kModuleDoc;
  m.attr("__version__") = NMCALC_VERSION;
  py::module_::import("atexit").attr("register")(py::cpp_function([] { spare_arrays().arrays.clear(); }));

  row_iterator_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&row_iterator_slots_and_size));
  if (row_iterator_type == nullptr) throw py::error_already_set();
  m.add_object("RowIterator", py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(row_iterator_type)));

  py::class_<BatchIterator>(m, "BatchIterator", "An iterator over batches of a Product, as numpy arrays.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &BatchIterator::step)
      .def("__length_hint__", [](const BatchIterator& it) {
        return to_int128(it.pos >= it.stop ? 0 : (it.stop - it.pos - 1) / it.size + 1);
      });
  py::class_<SizedBatches>(m, "SizedBatchIterator",
                           "Batches of a Product with a group of several sizes: lists of (sizes, array) pairs.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &SizedBatches::step)
      .def("__length_hint__", [](const SizedBatches& it) { return it.inner.attr("__length_hint__")(); });
  // The names rows and batches past 2^64 had while they had iterators of their own.
  m.attr("WideRowIterator") = m.attr("RowIterator");
  m.attr("WideBatchIterator") = m.attr("BatchIterator");
  py::class_<ShuffledView>(m, "ShuffledView", kShuffledDoc)
      .def("__len__",
           [](const ShuffledView& v) {
             if (v.order.size() > static_cast<NM_CALC::row128>(PY_SSIZE_T_MAX)) {
               raise_overflow("the view has " + repr_of(v.p->count) +
                              " rows, more than len() can return; count holds the exact number");
             }
             return static_cast<py::ssize_t>(v.order.size());
           })
      .def_property_readonly("count", [](const ShuffledView& v) { return v.p->count; })
      .def_property_readonly("seed", [](const ShuffledView& v) { return v.seed; })
      .def(
          "__getitem__",
          [](const ShuffledView& v, py::handle key) -> py::object {
            if (PySlice_Check(key.ptr())) {
              py::object step = key.attr("step");
              if (!step.is_none() && !py::int_(1).equal(step)) {
                throw py::value_error("ShuffledView slices take step 1 only, not " + repr_of(step));
              }
              row128 lo = 0;
              row128 hi = 0;
              bool past = false;
              v.p->range(key.attr("start"), key.attr("stop"), &lo, &hi, &past);
              return make_rows(v.owner, *v.p, v.order, v.rows, lo, hi, past);
            }
            return v.p->row(v.order.at(v.p->row_number(key)));
          },
          py::arg("key"))
      .def("__iter__",
           [](const ShuffledView& v) { return make_rows(v.owner, *v.p, v.order, v.rows, 0, v.order.size(), false); })
      .def(
          "batches",
          [](const ShuffledView& v, py::object size, py::object start, py::object stop, py::object threads) {
            return make_batches(v.owner, *v.p, v.order, v.rows, size, start, stop, threads);
          },
          py::arg("size") = 1 << 20, py::arg("start") = 0, py::arg("stop") = py::none(), py::arg("threads") = 1)
      .def("__repr__", [](const ShuffledView& v) {
        return "<shuffled view of " + repr_of(v.owner) + ", seed " + std::to_string(v.seed) + ">";
      });

  py::class_<Product> product(m, "Product", kProductDoc);
  add_pickling_and_split(m, product);
  py::class_<ConstrainedRows>(m, "ConstrainedRowIterator", "Rows or batches of a Product filtered by constraints.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &ConstrainedRows::next);
  product
      .def(py::init([](const py::object& groups, const py::object& max_run, const py::object& max_repeat,
                       const py::object& require) {
             Product p = make_product(groups);
             if (!max_run.is_none() || !max_repeat.is_none() || !require.is_none()) {
               // Their positions come and go, so no rule of places holds for them.
               if (p.has_sizes) throw py::value_error("max_run, max_repeat and require take no group of several sizes");
               constrain(p, max_run, max_repeat, require);
             }
             return p;
           }),
           py::arg("groups"), py::kw_only(), py::arg("max_run") = py::none(), py::arg("max_repeat") = py::none(),
           py::arg("require") = py::none())
      .def(
          "__len__",
          [](const Product& p) {
            p.need_counted("len()");
            if (!p.rows_fit || p.rows > static_cast<row128>(PY_SSIZE_T_MAX)) {
              raise_overflow("the product has " + repr_of(p.count) +
                             " rows, more than len() can return; p.count holds the exact number");
            }
            return static_cast<py::ssize_t>(p.rows);
          },
          "The number of rows; OverflowError when it is past sys.maxsize (use count then).")
      .def("__bool__", [](const Product& p) { return !p.empty; })
      .def(
          "__getitem__",
          [](py::object self, py::handle key) -> py::object {
            const Product& p = self.cast<const Product&>();
            if (PySlice_Check(key.ptr())) {
              py::object step = key.attr("step");
              if (!step.is_none() && !py::int_(1).equal(step)) {
                throw py::value_error("Product slices take step 1 only, not " + repr_of(step));
              }
              row128 first = 0;
              row128 last = 0;
              bool past = false;
              p.range(key.attr("start"), key.attr("stop"), &first, &last, &past);
              return make_rows(self, p, std::nullopt, nullptr, first, last, past);
            }
            return p.row(p.row_number(key));
          },
          py::arg("key"),
          "p[k]: row k as a tuple of elements (negative k counts from the end). p[a:b]: an iterator over\n"
          "rows a ... b - 1, started at a without listing the rows before it.")
      .def(
          "__iter__",
          [](py::object self) {
            const Product& p = self.cast<const Product&>();
            row128 first = 0;
            row128 last = 0;
            bool past = false;
            p.range(py::none(), py::none(), &first, &last, &past);
            return make_rows(self, p, std::nullopt, nullptr, first, last, past);
          },
          "All rows as tuples of elements, in order.")
      .def(
          "index", [](Product& p, py::handle row) { return index_of(p, row); }, py::arg("row"),
          "The number of the first row equal to row (a sequence of width elements); ValueError when\n"
          "there is none, OverflowError when the number is past 2^128 - 1.")
      .def("__contains__",
           [](Product& p, py::handle row) {
             try {
               if (p.cons) return constrained_contains(p, row);
               index_of(p, row);
               return true;
             } catch (py::value_error&) {
               return false;
             } catch (py::type_error&) {
               return false;
             } catch (std::overflow_error&) {
               return true;
             } catch (py::error_already_set& e) {
               if (e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError)) return false;
               throw;
             }
           })
      .def(
          "batches",
          [](py::object self, py::object size, py::object start, py::object stop, py::object threads) {
            const Product& p = self.cast<const Product&>();
            return make_batches(self, p, std::nullopt, nullptr, size, start, stop, threads);
          },
          py::arg("size") = 1 << 20, py::arg("start") = 0, py::arg("stop") = py::none(), py::arg("threads") = 1,
          kBatchesDoc)
      .def(
          "sample",
          [](const Product& p, py::handle k_obj, py::handle seed_obj) {
            p.need_counted("sample()");
            const std::uint64_t seed = as_seed(seed_obj, "sample()");
            if (!PyIndex_Check(k_obj.ptr()))
              throw py::type_error("sample(): k must be an integer, not " + type_name(k_obj));
            const py::int_ k = as_index(k_obj, "sample(): k");
            if (less(k, py::int_(0))) throw py::value_error("sample(): k must not be negative, got " + repr_of(k));
            if (less(p.count, k)) {
              throw py::value_error("sample(): k = " + repr_of(k) + " is more than the " + repr_of(p.count) + " rows");
            }
            need_wide(p, "sample()");
            // What a list can hold; one that size would not fit in memory anyway (MemoryError then).
            constexpr long long kLongestList = PY_SSIZE_T_MAX / static_cast<long long>(sizeof(PyObject*));
            const long long take =
                int_within(k, "sample(): k", 0, kLongestList, "at most 2^60 - 1, the longest list Python makes");
            std::vector<NM_CALC::row128> rows;
            try {
              if (static_cast<std::size_t>(take) > rows.max_size()) throw std::bad_alloc();
              rows.resize(static_cast<std::size_t>(take));
            } catch (const std::bad_alloc&) {
              PyErr_SetString(PyExc_MemoryError, ("sample(): " + repr_of(k) + " rows do not fit in memory").c_str());
              throw py::error_already_set();
            }
            {
              py::gil_scoped_release nogil;
              NM_CALC::sample128(p.rows, rows.size(), seed, rows.data());
            }
            if (p.cons) {
              py::list kept(rows.size());
              for (std::size_t i = 0; i < rows.size(); ++i) kept[i] = p.row(rows[i]);
              return kept;
            }
            const RowSource source(p.wide);
            const auto w = static_cast<std::size_t>(p.width());
            constexpr std::size_t kBlock = 4096;
            std::vector<Index> idx(kBlock * w + 1);
            std::vector<Index> scratch(w + 1);
            std::vector<std::uint64_t> numbers(source.narrow() ? kBlock : 0);
            py::list out(rows.size());
            for (std::size_t lo = 0; lo < rows.size(); lo += kBlock) {
              const std::size_t n = std::min(kBlock, rows.size() - lo);
              {
                py::gil_scoped_release nogil;
                if (source.narrow()) {
                  for (std::size_t i = 0; i < n; ++i) numbers[i] = static_cast<std::uint64_t>(rows[lo + i]);
                  source.rows(numbers.data(), n, idx.data(), scratch.data());
                } else {
                  for (std::size_t i = 0; i < n; ++i) source.row(rows[lo + i], idx.data() + i * w, scratch.data());
                }
              }
              for (std::size_t i = 0; i < n; ++i) {
                PyList_SET_ITEM(out.ptr(), static_cast<py::ssize_t>(lo + i),
                                p.make_row(idx.data() + i * w).release().ptr());
              }
            }
            return out;
          },
          py::arg("k"), py::arg("seed") = py::none(),
          "k distinct rows, uniformly at random without replacement, as a list of tuples in the order drawn.\n"
          "The same rows for the same seed (0 to 2^64 - 1) on every machine; seed=None takes one from the system.")
      .def(
          "shuffled",
          [](py::object self, py::handle seed_obj) {
            const Product& p = self.cast<const Product&>();
            if (seed_obj.is_none()) throw py::type_error("shuffled(): seed must be an integer, not None");
            const std::uint64_t seed = as_seed(seed_obj, "shuffled()");
            need_wide(p, "shuffled()");
            NM_CALC::shuffle128 order;
            std::shared_ptr<const RowSource> source;
            {
              // Up to 65536 rows the order is drawn here, and the source lists small groups' selections.
              py::gil_scoped_release nogil;
              order = NM_CALC::shuffle128(p.rows, seed);
              source = std::make_shared<const RowSource>(p.wide);
            }
            return ShuffledView{self, &p, std::move(order), seed, std::move(source)};
          },
          py::arg("seed"),
          "A view of the rows in an order keyed by seed (0 to 2^64 - 1), each row once: len, [i], slices,\n"
          "iteration and batches() as on the product, position i holding one row found in O(1).")
      .def(
          "take",
          [](const Product& p, py::handle batch) -> py::object {
            bool single = false;
            py::list rows = take(p, batch, &single);
            if (single) return rows[0];
            return std::move(rows);
          },
          py::arg("batch"),
          "Rows of elements from element indices (of any integer dtype, such as batches' uint8 or uint16):\n"
          "a list of tuples for an array of shape (rows, width), one tuple for shape (width,).")
      .def(
          "columns",
          [](const Product& p, py::handle group) {
            const auto size = static_cast<long long>(p.wide.groups().size());
            long long g = 0;
            try {
              g = int_within(group, "columns(): group", -size, size - 1, "");
            } catch (py::value_error&) {
              throw py::index_error("columns(): no group " + repr_of(group));
            }
            const auto at = static_cast<std::size_t>(g < 0 ? g + size : g);
            return py::slice(p.group_column[at], p.group_column[at] + p.group(at).sgroup->width, 1);
          },
          py::arg("group"), "The slice of columns that group's selection fills in a row.")
      .def_property_readonly(
          "count",
          [](const Product& p) {
            p.need_counted("count");
            return p.count;
          },
          "The exact number of rows, also past 2^128.")
      .def_property_readonly(
          "dtype",
          [](const Product& p) { return p.narrow ? py::dtype::of<nmcalc_py::Narrow>() : py::dtype::of<Index>(); },
          "The numpy dtype of batches(): uint8 when every group that fills columns (m > 0) has at most 256\n"
          "elements, else uint16.")
      .def_property_readonly(
          "width", [](const Product& p) { return p.width(); },
          "The number of columns of a batch row: the sum of m (n for an S group).")
      .def_property_readonly(
          "groups", [](const Product& p) { return p.groups; },
          "The groups as (kind, elements, m) triples, elements as a tuple.")
      .def_property_readonly(
          "totals",
          [](const Product& p) {
            const std::vector<row128>& counts = p.wide.group_counts();
            py::tuple t(counts.size());
            for (std::size_t g = 0; g < counts.size(); ++g) t[g] = to_int128(counts[g]);
            return t;
          },
          "The number of selections of each group.")
      .def("__repr__", [](const Product& p) {
        std::string s = "nmcalc.Product(";
        for (std::size_t g = 0; g < p.wide.groups().size(); ++g) {
          const NM_CALC::group128& gr = p.group(g);
          const auto& sizes = gr.sgroup->ranged;
          s += (g > 0 ? " x " : "") + std::string(gr.sgroup->ops->name) + "(" + std::to_string(gr.n) + "," +
               (sizes ? std::to_string(sizes->lo) + "-" + std::to_string(sizes->hi) : std::to_string(gr.m)) + ")";
        }
        if (p.cons) s += ", constrained";
        if (p.cons && !p.cons->counted()) return s + ", rows not counted)";
        return s + ", " + repr_of(p.count) + " rows)";
      });
}
