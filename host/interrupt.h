// Interruption of a render by SIGINT or SIGTERM (Ctrl-C, Ctrl-Break or closing the console on Windows).
// While a guard lives, such a signal only marks the render interrupted; the render looks at the mark
// between blocks and stops with an error, so its temporary files are removed the usual way and no
// earlier output is touched. A second signal finds the default action again and ends the process.
#pragma once

namespace vk::host {

class InterruptGuard {
 public:
  InterruptGuard();   // installs the handlers and clears the mark
  ~InterruptGuard();  // puts the earlier handlers back
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Holds signals back while the outputs are put in place, so that they are put in place whole; a signal
  // that came meanwhile is marked when the hold ends.
  class Hold {
   public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
  };
};

// The signal that interrupted the last render (SIGINT or SIGTERM), or 0.
int InterruptSignal();

// "SIGINT", "SIGTERM".
const char* SignalName(int signal);

}  // namespace vk::host
