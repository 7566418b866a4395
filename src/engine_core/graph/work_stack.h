#pragma once
// The work list of the tree collections: items are taken last in, first out, and the items
// one node schedules are pushed as a batch that comes off in the order it was written, so a
// collection visits a tree in the same order a recursive walk would, without using one stack
// frame per level of the tree.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace engine_core::detail {

template <class Item>
class WorkStack {
 public:
  // Items pushed between `open` and `close` come off in the order they were pushed.
  void open() { mark_ = items_.size(); }
  void push(Item item) { items_.push_back(item); }
  void close() { std::reverse(items_.begin() + static_cast<std::ptrdiff_t>(mark_), items_.end()); }

  bool empty() const { return items_.empty(); }
  Item pop() {
    Item item = items_.back();
    items_.pop_back();
    return item;
  }

 private:
  std::vector<Item> items_;
  std::size_t mark_ = 0;
};

}  // namespace engine_core::detail
