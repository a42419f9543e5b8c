#include "host/interrupt.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace vk::host {
namespace {

// Written by the handlers, read by the render between blocks. A lock-free atomic is safe to store to
// from a signal handler and from the console control thread on Windows.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnSignal(int signal) { g_signal.store(signal); }

#if defined(_WIN32)
// Runs on a thread of its own. Ctrl-C and Ctrl-Break only mark the render; closing the console ends the
// process when this returns, so it waits a little for the render to stop and clean up.
HANDLE g_stopped = nullptr;  // set by the guard's destructor

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    g_signal.store(SIGINT);
    return TRUE;
  }
  g_signal.store(SIGTERM);
  if (g_stopped != nullptr) WaitForSingleObject(g_stopped, 4000);
  return FALSE;
}
#endif

#if defined(_WIN32)
using Handler = void (*)(int);
Handler g_previous_int = SIG_DFL;
Handler g_previous_term = SIG_DFL;
#else
struct sigaction g_previous_int {};
struct sigaction g_previous_term {};
#endif

}  // namespace

InterruptGuard::InterruptGuard() {
  g_signal.store(0);
#if defined(_WIN32)
  g_stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // The C runtime resets a handler to the default action when it runs, so a second signal ends the process.
  g_previous_int = std::signal(SIGINT, OnSignal);
  g_previous_term = std::signal(SIGTERM, OnSignal);
  if (g_previous_int == SIG_IGN) std::signal(SIGINT, SIG_IGN);  // started to ignore it: it stays ignored
  if (g_previous_term == SIG_IGN) std::signal(SIGTERM, SIG_IGN);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // a second signal takes the default action
  sigaction(SIGINT, &action, &g_previous_int);
  sigaction(SIGTERM, &action, &g_previous_term);
  // A signal the process was started to ignore (nohup, a background job of a script) stays ignored.
  if (g_previous_int.sa_handler == SIG_IGN) sigaction(SIGINT, &g_previous_int, nullptr);
  if (g_previous_term.sa_handler == SIG_IGN) sigaction(SIGTERM, &g_previous_term, nullptr);
#endif
}

InterruptGuard::~InterruptGuard() {
#if defined(_WIN32)
  std::signal(SIGINT, g_previous_int);
  std::signal(SIGTERM, g_previous_term);
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  SetEvent(g_stopped);
  CloseHandle(g_stopped);
  g_stopped = nullptr;
#else
  sigaction(SIGINT, &g_previous_int, nullptr);
  sigaction(SIGTERM, &g_previous_term, nullptr);
#endif
}

#if defined(_WIN32)
// The console control thread only marks the render (the commit looks at nothing), so nothing to hold.
InterruptGuard::Hold::Hold() {}
InterruptGuard::Hold::~Hold() {}
#else
namespace {
sigset_t Interrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

InterruptGuard::Hold::Hold() {
  const sigset_t set = Interrupts();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
InterruptGuard::Hold::~Hold() {
  const sigset_t set = Interrupts();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
#endif

int InterruptSignal() { return g_signal.load(); }

const char* SignalName(int signal) { return signal == SIGTERM ? "SIGTERM" : "SIGINT"; }

}  // namespace vk::host
