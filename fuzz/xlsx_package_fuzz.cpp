// Feeds arbitrary bytes to the package reader as a ZIP archive and reads every entry under small
// limits: damaged archives and entries must read as failures or missing parts, never crash, and
// no read may return more than the limit for one part.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xlsx/external.h"
#include "xlsx/package.h"

using namespace xlsx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Limits limits{.part = 1 << 20, .file = 4 << 20};
  auto package = Package::from_bytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.xlsx", limits);
  if (!package) return 0;
  for (const auto& name : package->names()) {
    const auto read = package->read(name);
    if (read && *read && (*read)->size() > limits.part) std::abort();
    (void)xml_part(*package, name);
    (void)package->declared_size(name);
  }
  (void)external::link_targets(*package);
  return 0;
}
