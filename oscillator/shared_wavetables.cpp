#include "oscillator/shared_wavetables.h"

#include <mutex>

#include "oscillator/cache_file.h"

namespace vk::osc {
namespace {

// Static storage: zero when the library is loaded, never freed. Written only inside the once-guard.
WavetableSet g_set;
std::once_flag g_filled;
std::mutex g_store;
bool g_stored = false;  // a valid cache file holds g_set

void Fill(const CacheRequest& request) {
  const CacheRead read = request.file.empty() ? CacheRead::kMissing : ReadCacheFile(request.file, g_set);
  if (read == CacheRead::kLoaded) {
    g_stored = true;
  } else {
    if (request.write && !request.file.empty()) platform::ShowNotice(kNoticeCaption, kNoticeText);
    GenerateWavetables(g_set);
  }
  BuildDerivedTables(g_set);
}

}  // namespace

const WavetableSet* AcquireWavetables(const CacheRequest& request) noexcept {
  try {
    std::call_once(g_filled, Fill, request);
  } catch (...) {
    return nullptr;
  }
  if (request.write && !request.file.empty()) {
    try {
      const std::lock_guard<std::mutex> lock(g_store);
      if (!g_stored) g_stored = WriteCacheFile(request.file, g_set);
    } catch (...) {  // no memory for the write: the tables are still good
    }
  }
  return &g_set;
}

}  // namespace vk::osc
