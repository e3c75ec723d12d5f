// Route finding on a grid of open (non-zero) and blocked (0) cells, indexed grid[y][x].
#ifndef GRIDROUTE_FLOODFILL_MDF_H_
#define GRIDROUTE_FLOODFILL_MDF_H_

#include <vector>

// Floods breadth-first from (x0, y0) over straight neighbours into *dist, which is rebuilt to the grid's shape.
// Cells hold their ring (the source's open neighbours are ring 0) or 0xFFFFFFFF when not entered. Stops as soon
// as (x1, y1) is entered; returns whether it was. A source or target outside the grid is fine (the source still
// floods its neighbours inside; such a target is never entered). An empty grid, or one whose rows differ in
// length, has no shape: false, with *dist left empty.
bool mdf_rev_fill(const std::vector<std::vector<char>>& grid, int x0, int y0, int x1, int y1,
                  std::vector<std::vector<unsigned int>>* dist);

// Walks dist downhill over the eight neighbours from (x, y) until ring 0, recording every cell stood on.
// Marks the start cell unset. Returns false when the walk cannot reach ring 0. grid, x1 and y1 are not used.
// Any map is walked soundly: only strictly lower cells are stepped onto, and a row has the cells it holds (a
// ragged map has none past a short row). A start outside the map (or an empty map): false, both vectors
// empty, the map as it was.
bool mdf_path_find(const std::vector<std::vector<char>>& grid, std::vector<std::vector<unsigned int>>& dist, int x,
                   int y, int x1, int y1, std::vector<int>* xs, std::vector<int>* ys);

// Route from (x0, y0) toward (x1, y1), ending on a straight neighbour of (x1, y1). Returns false, leaving *xs
// and *ys untouched, when the flood from (x1, y1) does not reach (x0, y0): also when (x0, y0) lies outside the
// grid, and for an empty or ragged grid.
bool min_distance_find(const std::vector<std::vector<char>>& grid, int x0, int y0, int x1, int y1, std::vector<int>* xs,
                       std::vector<int>* ys);

#endif  // GRIDROUTE_FLOODFILL_MDF_H_
