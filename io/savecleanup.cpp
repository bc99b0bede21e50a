#include "savecleanup.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace imageio {
namespace {

// A few saves may run at once (the window saves while a batch could not);
// each slot holds one path. States: 0 free, 1 being filled or emptied,
// 2 holding a path the handler may remove.
constexpr int kSlots = 8;
struct TSlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
TSlot gSlots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

}  // namespace

void RemoveTemporaryFilesNow() noexcept {
  for (TSlot& slot : gSlots)
    if (slot.state.load() == 2) unlink(slot.path);
}

namespace detail {

int RememberTemporaryFile(const char* path) noexcept {
  if (std::strlen(path) >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!gSlots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::strcpy(gSlots[i].path, path);
    gSlots[i].state.store(2);
    return i;
  }
  return -1;
}

void ForgetTemporaryFile(int slot) noexcept {
  if (slot < 0 || slot >= kSlots) return;
  gSlots[slot].state.store(1);
  gSlots[slot].path[0] = '\0';
  gSlots[slot].state.store(0);
}

}  // namespace detail
}  // namespace imageio
