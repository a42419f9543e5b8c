// The main of every test program. On Windows it returns only once every thread the program started has
// finished starting: GoogleTest starts a watcher thread for each thread that touches its thread-local
// state, and a process that ends while such a thread is still being set up can crash inside Wine's
// process exit (a segmentation fault after every test passed), most often on a busy machine.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// windows.h first
#include <tlhelp32.h>

#include <atomic>

namespace {

// The threads that have finished starting: the loader runs the program's TLS callbacks on each new
// thread once it is set up, before the thread's own routine.
constexpr int kMaxThreads = 1024;
std::atomic<DWORD> g_started[kMaxThreads];
std::atomic<int> g_started_count{0};

void NTAPI OnThreadAttach(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH) return;
  const int at = g_started_count.fetch_add(1);
  if (at < kMaxThreads) g_started[at].store(GetCurrentThreadId());
}

bool HasStarted(DWORD thread) {
  const int count = g_started_count.load();
  for (int i = 0; i < count && i < kMaxThreads; ++i) {
    if (g_started[i].load() == thread) return true;
  }
  return count > kMaxThreads;  // past the table: not tracked, taken as started
}

// Waits until every other thread of the process has started, for at most 60 s (a thread that never
// starts must not hang the test).
void AwaitStartingThreads() {
  const DWORD self = GetCurrentThreadId();
  const DWORD process = GetCurrentProcessId();
  const ULONGLONG deadline = GetTickCount64() + 60000;
  for (;;) {
    bool all = true;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self &&
          !HasStarted(entry.th32ThreadID))
        all = false;
    }
    CloseHandle(snapshot);
    if (all || GetTickCount64() > deadline) return;
    Sleep(1);
  }
}

}  // namespace

extern "C" {
// Placed among the loader's TLS callbacks (the C runtime's table runs from .CRT$XLA to .CRT$XLZ).
__attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK vk_thread_attach = OnThreadAttach;
}
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
#if defined(_WIN32)
  AwaitStartingThreads();
#endif
  return result;
}
