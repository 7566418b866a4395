#pragma once
// A list borrowed from this thread's pool for one walk over a sheet area and given back at the
// end of the walk with its storage kept, so that steady-state walks allocate nothing. A walk
// may start another while it runs (a visitor reading another area): each level has its own list.

#include <cstddef>
#include <deque>
#include <vector>

namespace calc::sheet {

template <class T>
class Borrowed {
 public:
  Borrowed() {
    if (lists().size() == depth()) lists().emplace_back();
    list_ = &lists()[depth()++];
    list_->clear();
  }
  ~Borrowed() { --depth(); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  std::vector<T>& operator*() { return *list_; }
  std::vector<T>* operator->() { return list_; }

 private:
  static std::deque<std::vector<T>>& lists() {
    thread_local std::deque<std::vector<T>> pool;  // a deque keeps the lists in place as it grows
    return pool;
  }
  static std::size_t& depth() {
    thread_local std::size_t in_use = 0;
    return in_use;
  }
  std::vector<T>* list_;
};

}  // namespace calc::sheet
