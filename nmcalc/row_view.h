// serial_row_view: one row of a product as parallel.h's serial_for_each hands
// it to its visitor, a pointer per output position into the groups' own
// elements. Its own header, so that the listing's implementation
// (internal/parallel_detail.h) and parallel.h both stand on it.
#ifndef NMCALC_ROW_VIEW_H
#define NMCALC_ROW_VIEW_H

#include <cstddef>
#include <iterator>

namespace NM_CALC {

// One row of a product as seen by a serial_for_each visitor: element i is
// *places[i], an element of its group's vector.
template <class T>
class serial_row_view {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    iterator() = default;
    explicit iterator(const T* const* at) : at_(at) {}

    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    reference operator[](difference_type i) const { return *at_[i]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    iterator& operator--() {
      --at_;
      return *this;
    }
    iterator operator--(int) {
      iterator was = *this;
      --at_;
      return was;
    }
    iterator& operator+=(difference_type d) {
      at_ += d;
      return *this;
    }
    iterator& operator-=(difference_type d) {
      at_ -= d;
      return *this;
    }
    friend iterator operator+(iterator it, difference_type d) { return it += d; }
    friend iterator operator+(difference_type d, iterator it) { return it += d; }
    friend iterator operator-(iterator it, difference_type d) { return it -= d; }
    friend difference_type operator-(iterator a, iterator b) { return a.at_ - b.at_; }
    friend bool operator==(iterator a, iterator b) { return a.at_ == b.at_; }
    friend bool operator!=(iterator a, iterator b) { return a.at_ != b.at_; }
    friend bool operator<(iterator a, iterator b) { return a.at_ < b.at_; }
    friend bool operator>(iterator a, iterator b) { return a.at_ > b.at_; }
    friend bool operator<=(iterator a, iterator b) { return a.at_ <= b.at_; }
    friend bool operator>=(iterator a, iterator b) { return a.at_ >= b.at_; }

   private:
    const T* const* at_ = nullptr;
  };

  serial_row_view(const T* const* places, std::size_t width) : places_(places), width_(width) {}

  std::size_t size() const { return width_; }
  bool empty() const { return width_ == 0; }
  const T& operator[](std::size_t i) const { return *places_[i]; }
  iterator begin() const { return iterator(places_); }
  iterator end() const { return iterator(places_ + width_); }

 private:
  const T* const* places_;
  std::size_t width_;
};

}  // namespace NM_CALC

#endif  // NMCALC_ROW_VIEW_H
