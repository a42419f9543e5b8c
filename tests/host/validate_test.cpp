// voltkit validate: a sound module passes every check, and each check fails on the fixture built with
// the fault it is there to catch; a crash fails its own check only.
#include "host/validate/validate.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_error.h"
#include "host/module_finder.h"
#include "host/module_library.h"
#include "host/validate/abi_probe.h"
#include "host/validate/validate_checks.h"
#include "tests/host/host_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vk::test {
namespace {

std::filesystem::path Voltkit() {
#if defined(_WIN32)
  // The Windows build runs under Wine, where the build folder is on drive Z:.
  std::string path = "Z:" + std::string(VK_VOLTKIT);
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
#else
  return VK_VOLTKIT;
#endif
}

// A file of the source tree, as this build's programs open it.
std::filesystem::path InSources(const std::string& relative) {
#if defined(_WIN32)
  std::string path = "Z:" + std::string(VK_SOURCE_DIR) + "/" + relative;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
#else
  return std::string(VK_SOURCE_DIR) + "/" + relative;
#endif
}

// A fixture's file name as validate prints it.
std::string File(const std::string& module) { return module + host::ModuleExtension(); }

struct Outcome {
  int status;
  std::string text;
};

Outcome RunValidate(const std::string& module, const std::string& check, uint32_t seed = 7) {
  host::ValidateOptions options;
  options.modules = {module};
  options.modules_folder = VK_HOST_FIXTURES;
  options.program = Voltkit();
  options.only = check;
  options.seed = seed;
  options.level = 1;
  std::ostringstream out;
  const int status = host::Validate(options, out);
  return {status, out.str()};
}

// Whether this build runs the real-time interposer's checks (the Linux build without a sanitizer).
constexpr bool kInterposed =
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

// A check, the fixture with the fault it catches, and what its failure says.
struct Case {
  const char* check;
  const char* module;
  const char* says;
};

// The run failed, on `module`, saying `says`.
void ExpectFailure(const Outcome& r, const std::string& module, const char* says) {
  EXPECT_EQ(r.status, 1) << r.text;
  EXPECT_NE(r.text.find("FAIL " + module), std::string::npos) << r.text;
  EXPECT_NE(r.text.find(says), std::string::npos) << r.text;
}

TEST(Validate, ASoundModulePassesEveryCheck) {
  const Outcome r = RunValidate("faulty_none", "");
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_NE(r.text.find(" passed, 0 failed"), std::string::npos) << r.text;
  // Each check passes, or is skipped where this build cannot run it (the ABI probe off Windows).
  for (const std::string& check : host::ValidateCheckNames()) {
    EXPECT_TRUE(r.text.find("PASS " + File("faulty_none") + ' ' + check + '\n') != std::string::npos ||
                r.text.find("SKIP " + File("faulty_none") + ' ' + check + ": ") != std::string::npos)
        << check << '\n'
        << r.text;
  }
}

// Each case's check fails on its fixture, and the failure names the replay seed.
void ExpectEachFails(std::initializer_list<Case> cases, uint32_t seed = 1234) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.check) + " on " + c.module);
    const Outcome r = RunValidate(c.module, c.check, seed);
    ExpectFailure(r, c.module, c.says);
    EXPECT_NE(r.text.find("--seed " + std::to_string(seed)), std::string::npos) << r.text;
  }
}

TEST(Validate, EveryCheckFailsOnTheModuleWithItsFault) {
  ExpectEachFails({
      {"description", "faulty_text", "pin 2 (\"Ga\x01in\"): the name is empty or holds control characters"},
      {"description", "faulty_about", "the module's about text holds control characters"},
      {"description", "faulty_no_id", "the module's id is empty or holds control characters"},
      {"description", "faulty_no_name", "the module's name is empty or holds control characters"},
      {"description", "faulty_direction", "pin 2 (\"Gain\"): unknown direction or datatype"},
      {"description", "faulty_datatype", "pin 2 (\"Gain\"): unknown direction or datatype"},
      {"open-close", "faulty_crash", "crashed"},
      {"open-close", "faulty_nan", "cycle 0: audio output 0 is not finite"},
      {"render", "faulty_nan", "not finite"},
      {"render", "faulty_swap", "request 22"},
      {"render", "faulty_late", "late"},
      {"sample-rates", "faulty_high_rate", "not finite"},
      {"input-classes", "faulty_huge_input", "dc +1e6"},
      {"determinism", "faulty_state", "differs"},
      {"tiling", "faulty_tiling", "differs"},
      // Only calls of one frame show it: the random tilings of this seed hold none.
      {"tiling", "faulty_one_frame", "blocks of 1: audio output 0 differs"},
      // Only a call past 1024 frames shows it: at level 1 blocks of 4096 make one call of 2048 frames.
      {"tiling", "faulty_long_calls", "blocks of 4096: audio output 0 differs"},
      // Only blocks of 64 show it: the random tilings run in blocks of 1024 and blocks of 1 come first.
      {"tiling", "faulty_block_64", "blocks of 64: audio output 0 differs"},
  });
}

// The checks of buffers and signals, each on the fixture with its fault (tests/fixtures/faulty_signal.cpp).
TEST(Validate, EverySignalCheckFailsOnTheModuleWithItsFault) {
  ExpectEachFails({
      {"buffers", "faulty_past_window", "written at sample 1024, past the block"},
      {"buffers", "faulty_writes_before", "written at sample -1, before the buffer"},
      {"buffers", "faulty_writes_outside", "written at sample 1, outside the call's frames"},
      // Its output holds one value throughout, which a module may leave unwritten, but it is announced
      // streaming.
      {"buffers", "faulty_unwritten_run", "sample 0 left unwritten"},
      {"buffers", "faulty_unwritten", "sample 1023 left unwritten"},
      {"buffers", "faulty_changes_input", "changed its input"},
      {"buffers", "faulty_reads_past", "guarded buffers"},
      {"input-classes", "faulty_nan_stuck",
       "NaN for 2048 frames, then noise; 2 s later: audio output 0 is not finite"},
      {"denormals", "faulty_denormals", "denormal samples"},
      {"sleep", "faulty_sleep_unsettled", "still moving"},
      {"sleep", "faulty_sleep_streaming", "with audio output \"Out\" announced streaming (ST_RUN)"},
      // A ripple of 0.005 (50 mV): past the 10 mV an output may move and count as settled.
      {"sleep", "faulty_sleep_ripple", "still moving"},
      // Sound through the steps; fails where its inputs hold the last step's value from the start.
      {"sleep", "faulty_sleep_first_value",
       "with its inputs at their last value from the start: asked to sleep"},
      {"sleep", "faulty_sleep_deaf", "did not follow its inputs after they woke it"},
  });
  // Those faults are each in one place: the same modules pass the checks that are not about them.
  // (faulty_past_window is left out: without the guard its write lands in the host's heap.)
  for (const char* module : {"faulty_unwritten", "faulty_changes_input"}) {
    for (const char* check : {"input-classes", "denormals", "sleep"}) {
      SCOPED_TRACE(std::string(check) + " on " + module);
      EXPECT_EQ(RunValidate(module, check).status, 0);
    }
  }
}

// The guard round the host's buffers changes nothing a module sees inside them: fed, unfed with values
// that change inside a block, whole blocks and odd call sizes.
TEST(Validate, GuardedBuffersRenderWhatPlainOnesDo) {
  const std::filesystem::path module = host::FindModule("faulty_none", VK_HOST_FIXTURES);
  host::RenderSetup fed;
  fed.frames = 5000;
  fed.tiling = {1, 7, 100, 333};
  host::RenderSetup stepped = fed;
  stepped.fed = false;
  stepped.steps = {{100, 0.25}, {1500, -0.5}, {3001, 0.125}};
  for (const host::RenderSetup& setup : {fed, stepped}) {
    host::RenderSetup guarded = setup;
    guarded.guard_frames = 64;
    const host::ValidateOutputs plain = host::RenderAlone(module, setup);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(host::Differs(plain, host::RenderAlone(module, guarded), "guarded"), "");
    EXPECT_NE(plain[0][4999], 0.0f);  // the render carried a signal to compare
  }
}

// The interposer counts what a process or event routine calls (two process calls of 1024 frames at level
// 1; the control moved once off its default), and what the opens leave behind.
TEST(Validate, TheRealtimeChecksFailOnTheModuleWithTheirFault) {
  const Case cases[] = {
      {"realtime", "faulty_rt_allocates", "operator new[] 2 times, operator delete[] 2 times"},
      {"realtime", "faulty_rt_locks", "pthread_mutex_lock 2 times"},
      {"realtime", "faulty_rt_sleeps", "nanosleep 2 times"},
      {"realtime", "faulty_rt_file", "fopen 2 times, fclose 2 times"},
      {"realtime", "faulty_rt_event",
       "controls moved: inside process and event routines (none allowed): "
       "operator new[] 1 time, operator delete[] 1 time"},
      {"realtime", "faulty_rt_short_calls", "calls of random sizes: inside process and event routines"},
      {"leaks", "faulty_rt_leaks", "99 blocks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.check) + " on " + c.module);
    const Outcome r = RunValidate(c.module, c.check, 99);
    if (!kInterposed) {
      EXPECT_EQ(r.status, 0) << r.text;
      EXPECT_NE(r.text.find(std::string("SKIP ") + c.module + "."), std::string::npos) << r.text;
      continue;
    }
    ExpectFailure(r, c.module, c.says);
  }
  // Each fault is caught by its own check only: the leaking module keeps the audio path clean, and the
  // allocating one frees all it takes. What the host does to answer a module's requests is the host's:
  // the sound module's 200 events a call make the host's queue grow inside its process routine.
  if (kInterposed) {
    EXPECT_EQ(RunValidate("faulty_rt_leaks", "realtime").status, 0);
    EXPECT_EQ(RunValidate("faulty_rt_allocates", "leaks").status, 0);
    EXPECT_EQ(RunValidate("faulty_rt_none", "realtime").status, 0);
  }
}

// The ABI probe fails each fixture that breaks the calling convention, naming the call, what it left
// changed and the stack residue. The fixture that needs an aligned stack passes at 16n and faults at
// 16n+4 on the 32-bit Windows build, and passes on x86-64, whose stack is aligned at every call.
TEST(Validate, TheAbiProbeCatchesEveryBreachOfTheCallingConvention) {
  if (!host::AbiProbeAvailable()) GTEST_SKIP() << "no ABI probe on this build";
  struct Case {
    const char* module;
    const char* on_x86;     // what the 32-bit Windows build says
    const char* on_x86_64;  // what the x86-64 Linux build says; null: the fixture passes there
  };
  const Case cases[] = {
      {"faulty_abi_ebx", "process routine: ebx is 0x00000000 after the return, not 0x1badb0b1",
       "process routine: rbx is 0x0000000000000000 after the return, not 0x1badb0b11badb0b1"},
      {"faulty_abi_mxcsr", "process routine: MXCSR is 0x9f", "process routine: MXCSR is 0x9f"},
      {"faulty_abi_x87_stack", "process routine: the x87 stack holds 1 value(s) after the return, not 0",
       "process routine: the x87 stack holds 1 value(s) after the return, not 0"},
      {"faulty_abi_control_word", "DSP opcode 0 (open): the x87 control word is 0x0f7f after the return",
       "DSP opcode 0 (open): the x87 control word is 0x0f7f after the return"},
      {"faulty_abi_alignment", "process routine: exception 0xc0000005 at 0x", nullptr},
      {"faulty_abi_direction", "event routine (type 0): the direction flag is set after the return",
       "event routine (type 0): the direction flag is set after the return"},
      {"faulty_abi_callee_pops", "process routine: esp is off by 12 bytes after the return",
       "process routine: rsp is off by 8 bytes after the return"},
  };
  const bool x86 = sizeof(void*) == 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const Outcome r = RunValidate(c.module, "abi");
    const char* says = x86 ? c.on_x86 : c.on_x86_64;
    if (says == nullptr) {
      EXPECT_EQ(r.status, 0) << r.text;
      EXPECT_NE(r.text.find("PASS " + File(c.module) + " abi"), std::string::npos) << r.text;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_NE(r.text.find("FAIL " + File(c.module) + " abi: " + says), std::string::npos) << r.text;
    const bool late = x86 && std::string(c.module) == "faulty_abi_alignment";
    EXPECT_NE(r.text.find(std::string(x86 ? "[esp" : "[rsp") + " = 16n+" + (late ? "4 " : "0 ")),
              std::string::npos)
        << r.text;
  }
}

// Every other callee-saved register is checked as ebx (rbx) is, each named with its value.
TEST(Validate, TheAbiProbeNamesEveryCalleeSavedRegisterLeftChanged) {
  if (!host::AbiProbeAvailable()) GTEST_SKIP() << "no ABI probe on this build";
  const Outcome r = RunValidate("faulty_abi_registers", "abi");
  EXPECT_EQ(r.status, 1) << r.text;
  const bool x86 = sizeof(void*) == 4;
  const std::vector<std::string> registers =
      x86 ? std::vector<std::string>{"esi", "edi", "ebp"}
          : std::vector<std::string>{"rbp", "r12", "r13", "r14", "r15"};
  const std::string zero = x86 ? "0x00000000" : "0x0000000000000000";
  for (const std::string& name : registers)
    EXPECT_NE(r.text.find(name + " is " + zero + " after the return"), std::string::npos) << name << '\n'
                                                                                          << r.text;
}

// The checks of the host contract, each on the fixture with the fault it is there to catch
// (tests/fixtures/faulty_contract.cpp, and faulty_open_only).
TEST(Validate, EveryContractCheckFailsOnTheModuleWithItsFault) {
  ExpectEachFails(
      {
          {"opcode-fuzz", "faulty_opcode", "after dispatcher calls that change nothing"},
          {"instances", "faulty_shared", "of 64 rendered block by block in turn"},
          {"instances", "faulty_races", "of 4 on threads at once"},
          {"connections", "faulty_divide", "audio inputs left unconnected: audio output 0 is not finite"},
          {"pin-counts", "faulty_pin_count", "crashed"},
          {"host-answers", "faulty_host_answer", "crashed"},
          {"host-answers", "faulty_unlisted_request",
           "the GUI object made request 64, which the contract does not list"},
          {"events", "faulty_order", "every control set at one clock, in reverse pin order"},
          // Pin order and its reverse agree (Bias is between the gains in both): the shuffle of seed 99
          // does not keep it there.
          {"events", "faulty_shuffled", "every control set at one clock, shuffled: audio output 0 differs"},
          {"events", "faulty_needs_status", "no statuses before the first process call"},
          {"events", "faulty_open_only", "reads its controls only in Open"},
      },
      99);
}

// The contract checks' other failing branches, each on a fixture of tests/fixtures/faulty_calls.cpp.
TEST(Validate, EveryContractCheckFailsOnEachOfItsBranches) {
  ExpectEachFails(
      {
          {"opcode-fuzz", "faulty_unknown_answer", "unknown opcode "},
          {"opcode-fuzz", "faulty_pin_past", "answered 1"},
          {"opcode-fuzz", "faulty_pin_record", "which does not exist, wrote the record"},
          {"opcode-fuzz", "faulty_no_handle", "opcode 13 answered no record of 1"},
          {"opcode-fuzz", "faulty_old_handle", "opcode 13 answered 1 for version 2120"},
          {"opcode-fuzz", "faulty_gen1_query", "opcode 5 answered 1"},
          {"opcode-fuzz", "faulty_unknown_nan", "after the dispatcher calls: audio output 0 is not finite"},
          {"opcode-fuzz", "faulty_gui_nan", "after GUI messages of random bytes (opcode 12)"},
          {"connections", "faulty_feedback", "the first audio output fed back into the first input"},
          {"connections", "faulty_same_buffer", "every audio input reading one producer's output"},
          {"connections", "faulty_streaming_divisor",
           "audio inputs fed silence: audio output 0 is not finite"},
          {"pin-counts", "faulty_extra_pins", "3 pins more than described: audio output 0 differs"},
          // Its last pin may be duplicated, so the extra pins may change its output, but not to NaN.
          {"pin-counts", "faulty_duplicate_nan", "3 pins more than described: audio output 0 is not finite"},
          {"events", "faulty_repeat_status", "an event for every input mid-render"},
          {"parameters", "faulty_trusts_gain", "controls set to random values within, past and outside"},
      },
      99);
}

// A hostile host cannot make a sound module fail: faulty_none takes every contract check.
TEST(Validate, ContractChecksPassOnASoundModuleWhateverTheSeed) {
  for (const uint32_t seed : {1u, 2u, 77u}) {
    for (const char* check : {"opcode-fuzz", "parameters", "events"}) {
      const Outcome r = RunValidate("faulty_none", check, seed);
      EXPECT_EQ(r.status, 0) << check << " with seed " << seed << ": " << r.text;
    }
  }
}

// Checks run at once give the same lines, in the same order, as one after another.
TEST(Validate, ParallelChecksKeepTheirOrder) {
  std::string texts[2];
  for (const int jobs : {1, 8}) {
    host::ValidateOptions options;
    options.modules = {"faulty_nan", "faulty_none", "faulty_divide"};
    options.modules_folder = VK_HOST_FIXTURES;
    options.program = Voltkit();
    options.level = 1;
    options.jobs = jobs;
    std::ostringstream out;
    EXPECT_EQ(host::Validate(options, out), 1);
    texts[jobs == 1 ? 0 : 1] = out.str();
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_LT(texts[0].find("FAIL faulty_nan"), texts[0].find("PASS faulty_none"));
}

// A module that ends the check's process early, or meddles with the verdict channel or the output,
// fails with what happened; whatever it printed stays off validate's own lines. faulty_exit_fake_verdict
// prints verdict lines and gives NaN, which is what its check must say.
TEST(Validate, AModuleThatEndsTheProcessOrForgesAVerdictFails) {
  const char* early = "the check's process ended with exit status 0 before giving a verdict";
  const Case cases[] = {
    {"render", "faulty_exit_open", early},
    {"render", "faulty_exit_process", early},
    {"render", "faulty_exit_atexit", early},  // its handler runs as the library is unloaded
    {"render", "faulty_exit_quick", early},
#if defined(_WIN32)
    {"render", "faulty_exit_abort", "the check's process ended with exit status 3 before giving a verdict"},
#else
    {"render", "faulty_exit_abort", "crashed: the check's process was killed by signal 6"},
#endif
    {"render", "faulty_exit_close_all", "the verdict channel was closed or replaced while the module ran"},
    {"render", "faulty_exit_fake_verdict", "44100 Hz, blocks of 1024: audio output 0 is not finite"},
    {"render", "faulty_exit_writes_pipes",
     "something other than one verdict reached the verdict channel (it begins \"PASS faulty_exit_fake"},
    {"render", "faulty_exit_other_token",
     "something other than one verdict reached the verdict channel (a verdict with a token other than this "
     "run's: \"voltkit-verdict 0123456789abcdef pass 0\\x0avoltkit-...\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const Outcome r = RunValidate(c.module, c.check);
    ExpectFailure(r, c.module, c.says);
    EXPECT_EQ(r.text.find("PASS " + File(c.module)), std::string::npos) << r.text;
  }
}

// No descriptor or handle validate holds reaches a check's process but its channel and its standard
// streams: a module writing into every pipe it holds meets its own channel only, not the pipes of
// whatever started validate.
TEST(Validate, AModuleWritingIntoEveryPipeMeetsOnlyItsChannel) {
  // A pipe a child could inherit, as a build's job server hands its pipe on; what reached it is counted.
#if defined(_WIN32)
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  const Outcome r = RunValidate("faulty_exit_writes_pipes", "render");
  DWORD reached = 0;
  EXPECT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &reached, nullptr));
  CloseHandle(read_end);
  CloseHandle(write_end);
  EXPECT_EQ(reached, 0u);
#else
  int inherited[2];
  ASSERT_EQ(pipe(inherited), 0);  // without close-on-exec
  fcntl(inherited[0], F_SETFL, fcntl(inherited[0], F_GETFL) | O_NONBLOCK);
  const Outcome r = RunValidate("faulty_exit_writes_pipes", "render");
  char byte = 0;
  const ssize_t got = read(inherited[0], &byte, 1);
  const int error = errno;
  close(inherited[0]);
  close(inherited[1]);
  EXPECT_EQ(got, -1);
  EXPECT_EQ(error, EAGAIN);
#endif
  ExpectFailure(r, File("faulty_exit_writes_pipes"),
                "something other than one verdict reached the verdict channel (it begins \"PASS");
}

// A check whose process never answers is ended at the deadline and fails saying so; the deadline is the
// run's own (a short one here), and the test waits for nothing else: the fixture sleeps for good, so the
// outcome is the same however loaded the machine is.
TEST(Validate, ACheckPastItsDeadlineIsEndedAndFails) {
  host::ValidateOptions options;
  options.modules = {"faulty_exit_hang"};
  options.modules_folder = VK_HOST_FIXTURES;
  options.program = Voltkit();
  options.only = "render";
  options.level = 1;
  options.deadline_seconds = 0.5;
  std::ostringstream out;
  const Outcome r{host::Validate(options, out), out.str()};
  ExpectFailure(r, File("faulty_exit_hang") + " render",
                "no verdict within 0.5 s (the check's process was killed)");
}

// The channel's reading: one well-formed verdict with the run's token and nothing else, or a failure
// that names what the channel held instead.
TEST(Validate, OnlyOneWellFormedVerdictWithTheRunsTokenCounts) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string head = "voltkit-verdict " + token + ' ';
  struct Given {
    std::string bytes;
    host::VerdictKind kind;
    const char* text;
  };
  for (const Given& g : {Given{head + "pass 0\n", host::VerdictKind::kPass, ""},
                         Given{head + "fail 4\nslow", host::VerdictKind::kFail, "slow"},
                         Given{head + "skip 7\nno: why", host::VerdictKind::kSkip, "no: why"}}) {
    const host::Verdict v = host::JudgeVerdictBytes(g.bytes, token);
    EXPECT_EQ(v.kind, g.kind) << g.bytes;
    EXPECT_EQ(v.text, g.text) << g.bytes;
  }
  struct Malformed {
    std::string bytes;
    const char* says;
  };
  const Malformed forms[] = {
      // Cut short: in the marker, in the line, before its newline, and in the text.
      {"voltkit-verd", "it begins \"voltkit-verd\""},
      {"voltkit-verdict " + token, "a verdict line cut short"},
      {head + "pass 0", "a verdict line cut short"},
      {head + "fail 10\nslow", "not as long as it says"},
      // Another token: another run's, an empty one, one cut short.
      {"voltkit-verdict fedcba9876543210fedcba9876543210 pass 0\n", "a token other than this run's"},
      {"voltkit-verdict  pass 0\n", "a token other than this run's"},
      {"voltkit-verdict " + token.substr(0, 31) + " pass 0\n", "a token other than this run's"},
      // No known kind.
      {head + "PASS 0\n", "a verdict of no known kind"},
      {head + "passed 0\n", "a verdict of no known kind"},
      {head + "\n", "a verdict of no known kind"},
      // The length: missing, no number, past nine digits, short of the text; two verdicts; a text
      // far longer than it says.
      {head + "pass\n", "not as long as it says"},
      {head + "fail -4\nslow", "not as long as it says"},
      {head + "fail 4x\nslow", "not as long as it says"},
      {head + "fail 1000000004\nslow", "not as long as it says"},
      {head + "fail 99999999999999999999\nslow", "not as long as it says"},
      {head + "fail 2\nslow", "with bytes after it"},
      {head + "pass 0\n" + head + "pass 0\n", "with bytes after it"},
      {head + "pass 0\n" + std::string(1 << 16, 'x'), "with bytes after it"},
      // A failure or a skip must say why.
      {head + "fail 0\n", "a failure or skip without a text"},
      {head + "skip 0\n", "a failure or skip without a text"},
  };
  for (const Malformed& f : forms) {
    SCOPED_TRACE(f.bytes.substr(0, 80));
    const host::Verdict v = host::JudgeVerdictBytes(f.bytes, token);
    EXPECT_EQ(v.kind, host::VerdictKind::kFail);
    EXPECT_EQ(v.text.rfind("something other than one verdict reached the verdict channel (", 0), 0u)
        << v.text;
    EXPECT_NE(v.text.find(f.says), std::string::npos) << v.text;
    // Only the first bytes are shown, however many came.
    EXPECT_LT(v.text.size(), 300u) << v.text;
  }
}

// The parent loads no module: a library whose unload ends the process politely, once an object of it
// was opened (which sets the handler), fails every check that opens one, and validate reports them all.
TEST(Validate, AnExitAtUnloadFailsEveryCheckThatOpensAnObject) {
  const Outcome r = RunValidate("faulty_exit_atexit", "");
  EXPECT_EQ(r.status, 1) << r.text;
  EXPECT_NE(r.text.find("\n2 passed, "), std::string::npos) << r.text;
  for (const std::string& check : host::ValidateCheckNames()) {
    const std::string line = File("faulty_exit_atexit") + ' ' + check;
    if (check == "load" || check == "description") {
      EXPECT_NE(r.text.find("PASS " + line + '\n'), std::string::npos) << r.text;
      continue;
    }
    EXPECT_TRUE(r.text.find("FAIL " + line + ": the check's process ended with exit status 0") !=
                    std::string::npos ||
                r.text.find("SKIP " + line + ": ") != std::string::npos)
        << check << '\n'
        << r.text;
  }
}

// A skip names its check, its module and a reason; one without a reason, or of no check, is an error.
TEST(Validate, ASkipNeedsACheckAModuleAndAReason) {
  const host::ValidateSkip skip = host::ParseValidateSkip("render:faulty_nan:NaN: on purpose");
  EXPECT_EQ(skip.check, "render");
  EXPECT_EQ(skip.module, "faulty_nan");
  EXPECT_EQ(skip.reason, "NaN: on purpose");
  for (const char* bad : {"render:faulty_nan:", "render:faulty_nan: ", "render:faulty_nan",
                          "renders:faulty_nan:why", "render::why", ""}) {
    EXPECT_THROW(host::ParseValidateSkip(bad), host::HostError) << bad;
  }
  ScratchDir dir;
  EXPECT_THROW(
      host::ReadValidateSkips(dir.Write("no_reason.json", R"([{"module": "m", "checks": ["render"]}])")),
      host::HostError);
  EXPECT_THROW(host::ReadValidateSkips(dir.Write("empty_reason.json",
                                                 R"([{"module": "m", "checks": ["render"], "reason": ""}])")),
               host::HostError);
  EXPECT_THROW(host::ReadValidateSkips(dir.Write("not_json.json", "[")), host::HostError);
  EXPECT_THROW(host::ReadValidateSkips(
                   dir.Write("no_check.json", R"([{"module": "m", "checks": [], "reason": "r"}])")),
               host::HostError);
  // A module's name may hold a colon in the file.
  EXPECT_EQ(host::ReadValidateSkips(
                dir.Write("colon.json", R"([{"module": "a:b", "checks": ["render"], "reason": "r"}])"))[0]
                .module,
            "a:b");
  EXPECT_THROW(host::ReadValidateSkips(dir.Path() / "missing.json"), host::HostError);
  // The pack's own exceptions read, each with its reason.
  const std::vector<host::ValidateSkip> pack =
      host::ReadValidateSkips(InSources("tests/validate-exceptions.json"));
  ASSERT_FALSE(pack.empty());
  for (const host::ValidateSkip& s : pack) EXPECT_FALSE(s.reason.empty()) << s.check << " on " << s.module;
}

// A skip applies to its module (by file name, with or without extension, in any case) and check only.
TEST(Validate, ASkipIsReportedWithItsReason) {
  host::ValidateOptions options;
  options.modules = {"faulty_nan", "faulty_none"};
  options.modules_folder = VK_HOST_FIXTURES;
  options.program = Voltkit();
  options.only = "render";
  options.level = 1;
  options.skips = {host::ParseValidateSkip("render:FAULTY_NAN:gives NaN on purpose"),
                   host::ParseValidateSkip("determinism:faulty_none:not this check")};
  std::ostringstream out;
  EXPECT_EQ(host::Validate(options, out), 0) << out.str();
  EXPECT_NE(out.str().find("SKIP " + File("faulty_nan") + " render: gives NaN on purpose\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("PASS " + File("faulty_none") + " render\n"), std::string::npos) << out.str();
  options.skips = {host::ParseValidateSkip("render:" + File("faulty_nan") + ":by its file name")};
  std::ostringstream again;
  EXPECT_EQ(host::Validate(options, again), 0) << again.str();
}

TEST(Validate, AFileThatIsNoModuleFailsToLoad) {
  ScratchDir dir;
#if defined(_WIN32)
  const auto file = dir.Write("not_a_module.sem", "text");
#else
  const auto file = dir.Write("not_a_module.so", "text");
#endif
  const Outcome r = RunValidate(file.string(), "load");
  EXPECT_EQ(r.status, 1) << r.text;
  EXPECT_NE(r.text.find("FAIL not_a_module"), std::string::npos) << r.text;
}

// Once a module's load check fails, its other checks are not run (each would fail the same way): they
// are skipped, saying why, whatever the number of checks at once.
TEST(Validate, AModuleThatDoesNotLoadIsCheckedNoFurther) {
  ScratchDir dir;
  const auto file = dir.Write(std::string("not_a_module") + host::ModuleExtension(), "text");
  host::ValidateOptions options;
  options.modules = {file.string()};
  options.modules_folder = VK_HOST_FIXTURES;
  options.program = Voltkit();
  options.level = 1;
  options.jobs = 8;
  std::ostringstream out;
  EXPECT_EQ(host::Validate(options, out), 1) << out.str();
  const std::string text = out.str();
  const std::string file_name = File("not_a_module");
  EXPECT_EQ(text.find("FAIL " + file_name + " load: "), 0u) << text;
  for (const std::string& check : host::ValidateCheckNames()) {
    if (check == "load") continue;
    EXPECT_TRUE(text.find("SKIP " + file_name + ' ' + check +
                          ": not run: the library did not load (see its load check)\n") !=
                    std::string::npos ||
                text.find("SKIP " + file_name + ' ' + check + ": ") != std::string::npos)
        << check << '\n'
        << text;
    EXPECT_EQ(text.find("FAIL " + file_name + ' ' + check), std::string::npos) << check << '\n' << text;
  }
  EXPECT_NE(text.find("\n0 passed, 1 failed, " + std::to_string(host::ValidateCheckNames().size() - 1) +
                      " skipped\n"),
            std::string::npos)
      << text;
}

TEST(Validate, JsonNamesEveryCheckWithItsResult) {
  host::ValidateOptions options;
  options.modules = {"faulty_nan"};
  options.modules_folder = VK_HOST_FIXTURES;
  options.program = Voltkit();
  options.level = 1;
  options.json = true;
  options.only = "render";
  std::ostringstream out;
  EXPECT_EQ(host::Validate(options, out), 1);
  EXPECT_NE(out.str().find(R"("check": "render")"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find(R"("result": "fail")"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find(R"("seed": 1)"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace vk::test
