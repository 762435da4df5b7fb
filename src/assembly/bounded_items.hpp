#pragma once
// An item list built only as far as payload fitting can keep it.
//
// Fitting cuts every text and then trims each item list from its end until
// the list takes at most LIST_TARGET_BYTES. Once the leading items (texts cut)
// no longer fit in that size, neither the item that overflowed nor any item
// after it can be among those kept, so they need not be built or held: they
// are only counted. Fitting is given that count and gives exactly what it
// gives for the full list.

#include <cstddef>
#include <vector>

#include "platform/json/json.hpp"

namespace orvo {

class BoundedItemList {
 public:
  // A list that keeps nothing and only counts, for items that will be appended
  // to a list already full.
  static BoundedItemList following_a_full_list();
  // A list that also measures the items it only counts, texts cut, for a
  // fitting that sizes the whole payload before it trims the list.
  static BoundedItemList measuring_omitted();

  // Adds an item at the end: its texts are cut as fitting cuts them, and it
  // is kept while the list still fits, else only counted.
  void push_back(Json item);
  // Counts one more item at the end without building it; only for a full list
  // that does not measure what it omits.
  void omit();
  // Appends another list's items and omissions. A list following a full list
  // may only be appended to a full list.
  void append(BoundedItemList other);

  // Whether items added from now on are only counted.
  bool full() const { return full_; }
  // Items added, kept or counted.
  std::size_t size() const { return items_.size() + omitted_; }
  // Items counted but not kept (the last ones added).
  std::size_t omitted() const { return omitted_; }
  const std::vector<Json>& kept() const { return items_; }
  // The bytes the omitted items add to the kept ones as a compact JSON list
  // (each with its comma); only a list measuring what it omits knows them.
  std::size_t omitted_bytes() const { return omitted_bytes_; }

  // The kept items as a JSON list; what stays behind is only the count of
  // omitted items, for fitting.
  Json take_list();

 private:
  // Keeps an item of `size` bytes (texts cut) while the list still fits, else
  // marks the list full with this item its first omitted one.
  void keep_or_count(Json item, std::size_t size);

  std::vector<Json> items_;
  std::vector<std::size_t> sizes_;  // compact JSON bytes of each kept item
  std::size_t bytes_ = 2;           // of the kept items as a list
  std::size_t omitted_ = 0;
  std::size_t omitted_bytes_ = 0;
  bool full_ = false;
  bool measuring_ = false;
};

}  // namespace orvo
