// The benchmarks' product shapes, with the driver's element names.
#ifndef NMCALC_BENCH_SHAPES_H
#define NMCALC_BENCH_SHAPES_H

#include <cstddef>
#include <string>
#include <vector>

#include "nmcalc/nmcalc.h"

namespace bench_shapes {

// Describes a product as a list of groups, each picking m of n as a combination or a permutation,
// and turns it into what a benchmark needs. The two fixed shapes are built once, on first use, and
// handed out by reference. A shape is summed up by width and describe, while configure loads it
// into an nmserial and makes up the element names on the way.
struct GroupShape {
  int n;
  int m;
  bool combination;
};

struct Shape {
  std::string name;
  std::vector<GroupShape> groups;

  int width() const {
    int w = 0;
    for (const GroupShape& g : groups) w += g.m;
    return w;
  }

  std::string describe() const {
    std::string s;
    for (const GroupShape& g : groups) {
      if (!s.empty()) s += 'x';
      s += (g.combination ? "C(" : "P(") + std::to_string(g.n) + ',' + std::to_string(g.m) + ')';
    }
    return s + ", width " + std::to_string(width());
  }
};

// The driver's heaviest task and a typical three-group one.
inline const Shape& heavy_shape() {
  static const Shape s{"heavy", {{5, 4, false}, {5, 4, false}, {5, 4, false}, {10, 6, false}}};
  return s;
}

inline const Shape& typical_shape() {
  static const Shape s{"typical", {{4, 3, false}, {5, 3, true}, {10, 6, false}}};
  return s;
}

// Two-character elements as the driver names them: group letter and digit.
inline std::vector<std::string> group_elements(std::size_t g, int n) {
  std::vector<std::string> elems;
  for (int i = 0; i < n; ++i) {
    // Two characters hold only while n is at most 10: g = 1, i = 3 gives B3, but i = 10 would give
    // B10.
    elems.push_back(std::string(1, static_cast<char>('A' + g)) + std::to_string(i));
  }
  return elems;
}

// Appends one entry per group to three parallel vectors, so pass a serial whose vectors are empty:
// a second call would add the groups again.
inline void configure(NM_CALC::nmserial<std::string>& serial, const Shape& shape) {
  for (std::size_t g = 0; g < shape.groups.size(); ++g) {
    const GroupShape& def = shape.groups[g];
    serial.vec_groups.push_back(group_elements(g, def.n));
    serial.group_m.push_back(def.m);
    serial.group_type.push_back(def.combination ? NM_CALC::nmserial<std::string>::FUNC_CNM
                                                : NM_CALC::nmserial<std::string>::FUNC_PNM);
  }
}

}  // namespace bench_shapes

#endif  // NMCALC_BENCH_SHAPES_H
