#include "assembly/bounded_items.hpp"

#include <utility>

#include "assembly/payload_fitting.hpp"
#include "platform/invariant.hpp"
#include "platform/json/writer.hpp"

namespace orvo {
namespace {

// The list's size once an element of `element_bytes` is added to `list_bytes`
// holding `count` elements.
std::size_t grown(std::size_t list_bytes, std::size_t count, std::size_t element_bytes) {
  return list_bytes + element_bytes + (count > 0 ? 1 : 0);
}

}  // namespace

BoundedItemList BoundedItemList::following_a_full_list() {
  BoundedItemList list;
  list.full_ = true;
  return list;
}

BoundedItemList BoundedItemList::measuring_omitted() {
  BoundedItemList list;
  list.measuring_ = true;
  return list;
}

void BoundedItemList::push_back(Json item) {
  if (full() && !measuring_) {
    ++omitted_;
    return;
  }
  clamp_payload_strings(item);
  const std::size_t size = json::size(item);
  if (full()) {
    // Its first omitted item stands before it, so it comes with a comma.
    omitted_bytes_ += size + 1;
    ++omitted_;
    return;
  }
  keep_or_count(std::move(item), size);
}

void BoundedItemList::omit() {
  if (!full() || measuring_) invariant_failure("only a full list that measures nothing omits items unbuilt");
  ++omitted_;
}

void BoundedItemList::append(BoundedItemList other) {
  if (measuring_ || other.measuring_) invariant_failure("lists measuring what they omit are not appended");
  for (std::size_t i = 0; i < other.items_.size(); ++i) {
    if (full()) {
      ++omitted_;
    } else {
      keep_or_count(std::move(other.items_[i]), other.sizes_[i]);
    }
  }
  // The other list's first omitted item overflowed after its kept items
  // alone, so it overflows here too, after as much or more (or, following a
  // full list, this list is full already).
  if (other.omitted_ > 0) full_ = true;
  omitted_ += other.omitted_;
}

void BoundedItemList::keep_or_count(Json item, std::size_t size) {
  const std::size_t bytes = grown(bytes_, items_.size(), size);
  if (bytes > LIST_TARGET_BYTES) {
    full_ = true;
    omitted_ = 1;
    if (measuring_) omitted_bytes_ = bytes - bytes_;
    return;
  }
  items_.push_back(std::move(item));
  sizes_.push_back(size);
  bytes_ = bytes;
}

Json BoundedItemList::take_list() {
  Json list = Json::array();
  auto& elements = list.get_ref<Json::array_t&>();
  elements.reserve(items_.size());
  for (Json& item : items_) elements.push_back(std::move(item));
  items_.clear();
  sizes_.clear();
  bytes_ = 2;
  return list;
}

}  // namespace orvo
