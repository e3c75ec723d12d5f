#include "group_model.h"

namespace nmlist {

namespace ni = NM_CALC::internal;

int kind_number_of(const NM_CALC::text_group& g) { return ni::kind_number(g.kind.c_str()); }

std::vector<ni::index_t> classes_of(const NM_CALC::text_group& g) {
  const ni::kind_ops* ops = ni::kind_of(kind_number_of(g));
  if (ops == nullptr || !ops->multiset || g.elements.size() > static_cast<std::size_t>(ni::kMaxElements)) return {};
  return ni::element_classes(g.elements.data(), g.elements.size(),
                             [](const std::string& a, const std::string& b) { return a == b; });
}

bool model_of(const NM_CALC::text_group& g, group_model* out, std::string* why) {
  const int kind = kind_number_of(g);
  group_model model;
  const std::vector<ni::index_t> classes = classes_of(g);
  if (ni::check_group(kind, g.elements.size(), g.m, &model.layer, false, classes) != ni::refusal::none) {
    *why = "a group the kind table does not number below 2^64 selections";
    return false;
  }
  const ni::kind_ops& ops = *model.layer.ops;
  model.m = model.layer.m;
  model.ascending = ops.ascending;
  model.unlimited = ops.m_may_exceed_n;
  if (ops.multiset) {
    const std::size_t distinct = model.layer.data.size();
    for (std::size_t c = 0; c < distinct; ++c) {
      group_model::unit u;
      u.row = model.layer.labels[c];
      u.text = u.row;
      u.bytes = g.elements[u.text].size();
      u.copies = model.layer.data[c];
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
  *out = std::move(model);
  return true;
}

std::size_t unit_of_row(const group_model& g, ni::index_t entry) {
  if (!g.layer.ops->multiset) return entry;
  return g.layer.labels[g.layer.data.size() + entry];
}

}  // namespace nmlist
