// product.h's values over the kind table and product128.
#include "nmcalc/product.h"

#include <utility>

#include "nmcalc/wide.h"

namespace NM_CALC {

int kind_number(const char* name) { return internal::kind_number(name); }

const char* kind_name(int k) {
  const internal::kind_ops* ops = internal::kind_of(k);
  return ops != nullptr ? ops->name : nullptr;
}

int kind_count() { return internal::kKindCount; }

internal::kind_traits kind_traits_of(int k) {
  const internal::kind_ops* ops = internal::kind_of(k);
  return ops != nullptr ? ops->traits : internal::kind_traits{};
}

bool positions_free(int k, int m) {
  // An unknown k gets all-false traits here, so the answer is false for it whatever m is.
  const internal::kind_traits t = kind_traits_of(k);
  return t.free_positions || (m == 1 && t.one_is_element);
}

shape_refusal group::make(int k, std::size_t n, long long m, const std::vector<unsigned short>& classes, group* out,
                          bool accept_empty, bool wide) {
  // The check fills a fresh layer, which turns const once it is handed over; copies of the group
  // then share this one object.
  auto layer = std::make_shared<internal::selection_group>();
  const shape_refusal r = wide ? internal::check_group128(k, n, m, layer.get(), accept_empty, classes)
                               : internal::check_group(k, n, m, layer.get(), accept_empty, classes);
  if (r == shape_refusal::none) out->layer_ = std::move(layer);
  return r;
}

shape_refusal group::make_ranged(int k, std::size_t n, long long lo, long long hi,
                                 const std::vector<unsigned short>& classes, group* out, bool accept_empty, bool wide) {
  auto layer = std::make_shared<internal::selection_group>();
  const shape_refusal r = internal::check_ranged_group(k, n, lo, hi, layer.get(), accept_empty, classes, wide);
  if (r == shape_refusal::none) out->layer_ = std::move(layer);
  return r;
}

bool group::unrank(unsigned long long s, unsigned short* sel) const {
  // fits64() is tested first because past 64 bits count is only the ~0 marker and would let nearly
  // any s through. It reads layer_, so the group must have been made.
  return fits64() && s < layer_->count && layer_->ops->unrank(*layer_, s, sel);
}

bool group::rank(const unsigned short* sel, unsigned long long* s) const {
  return fits64() && layer_->ops->rank(*layer_, sel, s);
}

bool group::unrank128(row128 s, unsigned short* sel) const {
  return s < layer_->count128 && layer_->ops->unrank128(*layer_, s, sel);
}

bool group::rank128(const unsigned short* sel, row128* s) const { return layer_->ops->rank128(*layer_, sel, s); }

bool product::make(std::vector<group> groups, product* out) {
  std::vector<group128> wide;
  for (const group& g : groups) {
    // group128_of reads the layer, so a group that was never made has to be stopped before it.
    if (!g.valid()) return false;
    wide.push_back(group128_of(g));
  }
  auto p = std::make_shared<product128>();
  if (!p->assign_any(wide)) return false;
  // *out changes only after the checks above have passed. The width, the fit and the count are
  // read before p is moved into wide_, which leaves p null.
  out->groups_ = std::move(groups);
  out->width_ = p->width();
  out->fits128_ = p->count_fits();
  out->count_ = p->count();
  out->wide_ = std::move(p);
  return true;
}

bool product::unrank(unsigned long long k, unsigned short* row) const { return fits64() && wide_->unrank(k, row); }

bool product::rank(const unsigned short* row, unsigned long long* k) const {
  row128 r = 0;
  // The narrowing below loses nothing: with fits64() true the count is below 2^64, and a row's
  // number is below the count.
  if (!fits64() || !wide_->rank(row, &r)) return false;
  *k = static_cast<unsigned long long>(r);
  return true;
}

bool product::unrank128(row128 k, unsigned short* row) const { return wide_->unrank(k, row); }

bool product::rank128(const unsigned short* row, row128* k) const { return wide_->rank(row, k); }

}  // namespace NM_CALC
