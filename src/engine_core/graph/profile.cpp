#include "engine_core/graph/profile.h"

#include <atomic>

namespace engine_core::profile {

namespace {
std::atomic<Sink> sink_{nullptr};
}  // namespace

bool set_sink(Sink sink) {
  Sink none = nullptr;
  return sink != nullptr && sink_.compare_exchange_strong(none, sink, std::memory_order_acq_rel);
}

bool enabled() { return sink_.load(std::memory_order_acquire) != nullptr; }

void event(std::string_view label, std::uint64_t number) {
  if (const Sink s = sink_.load(std::memory_order_acquire)) s(label, number);
}

}  // namespace engine_core::profile
