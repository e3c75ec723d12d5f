#include "group_model.h"

#include <algorithm>

namespace nmlist {

namespace ni = NM_CALC::internal;

int kind_number_of(const NM_CALC::text_group& g) { return g.kind_number(); }

std::vector<ni::index_t> classes_of(const NM_CALC::text_group& g) {
  return NM_CALC::group::classes_of(kind_number_of(g), g.elements);
}

bool model_of(const NM_CALC::text_group& g, group_model* out, std::string* why) {
  NM_CALC::group value;
  if (g.make(&value) != NM_CALC::shape_refusal::none) {
    *why = "a group the kind table does not number below 2^64 selections";
    return false;
  }
  const ni::kind_ops& ops = value.ops();
  group_model model;
  model.layer = value;
  if (ops.traits.rows_n_wide) {
    // Every row holds every element once and m - 1 block separators, each
    // with a separator more beside it.
    model.whole = true;
    model.m = value.layer().width + std::max(value.m() - 1, 0);
    for (const std::string& e : g.elements) model.whole_bytes += e.size();
    model.whole_bytes += static_cast<std::size_t>(std::max(value.m() - 1, 0)) * g.block_separator.size();
    *out = std::move(model);
    return true;
  }
  model.m = value.m();
  model.ascending = ops.ascending;
  model.unlimited = ops.m_may_exceed_n;
  if (ops.multiset) {
    const std::size_t distinct = value.layer().data.size();
    for (std::size_t c = 0; c < distinct; ++c) {
      group_model::unit u;
      u.row = value.layer().labels[c];
      u.text = u.row;
      u.bytes = g.elements[u.text].size();
      u.copies = value.layer().data[c];
      model.units.push_back(u);
    }
  } else {
    for (std::size_t e = 0; e < g.elements.size(); ++e) {
      group_model::unit u;
      u.text = e;
      u.bytes = g.elements[e].size();
      u.row = static_cast<ni::index_t>(e);
      u.copies = model.unlimited ? model.m : 1;
      model.units.push_back(u);
    }
  }
  for (int size = g.m; value.ranged() && size <= model.m; ++size) {
    NM_CALC::text_group one = g;
    one.m = size;
    one.m_max = -1;
    group_model part;
    if (model_of(one, &part, why) && part.layer.count() > 0) model.parts.push_back(std::move(part));
  }
  *out = std::move(model);
  return true;
}

std::size_t unit_of_row(const group_model& g, ni::index_t entry) {
  if (!g.layer.ops().multiset) return entry;
  const ni::selection_group& layer = g.layer.layer();
  return layer.labels[layer.data.size() + entry];
}

}  // namespace nmlist
