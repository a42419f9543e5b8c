// The module framework against the scripted host: pin creation, routines, events, exports, generation 1
// and the GUI dispatcher.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/exports.h"
#include "framework/pin_table.h"
#include "framework/routines.h"
#include "framework/se_gui_base.h"
#include "framework/se_module_base.h"
#include "framework/se_module_gen1.h"
#include "tests/support/scripted_host.h"

namespace vk {
namespace {

// Four descriptions, the second one GUI-only, the last auto-duplicating.
class ProbeModule : public SEModule_base {
 public:
  static constexpr ModuleDescription kDescription{"Probe", "probe id", "about", 256};
  static constexpr const ContractProfile& kContract = kContract2230;

  ProbeModule(HostCallback callback, int32_t handle) : SEModule_base(callback, handle, kContract) {}

  // The index here is a description number, not a pin number: description 1 is GUI-only, so
  // descriptions 0, 2 and 3 become DSP pins 0, 1 and 2. Describe takes the object itself because a
  // bound row must yield the address of this instance's member, which Variable() later returns.
  // Index 4 lies past the table and gives false.
  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    using Pins = PinRows<ProbeModule>;
    // Each row states its own number, which must match its position, and the table is built at
    // compile time, so a row out of order stops the build. The auto-duplicating row has to stay
    // last, since extra pins reported by the host repeat the last description.
    static constexpr auto kPins = Pins::Table<4>(
        Pins::Bind<&ProbeModule::in>(0, {"In", DIR_IN, DT_FSAMPLE, "0"}),
        Pins::Unbound(1, {"Gui only", DIR_IN, DT_TEXT, nullptr, nullptr, PF_GUI}),
        Pins::Bind<&ProbeModule::level>(2, {"Level", DIR_PARAMETER, DT_FLOAT, "5"}),
        Pins::Bind<&ProbeModule::mode>(3, {"Mode", DIR_IN, DT_ENUM, nullptr, "A,B", PF_AUTO_DUPLICATE}));
    return kPins.Describe(*this, index, properties);
  }
  // The routine is installed here and not in the constructor, so an object that was created but
  // not opened still runs the framework's default routine. DescriptionAndRecord depends on that:
  // it calls process before any Open and expects runs to stay 0.
  void Open() override {
    SetProcessRoutine(Process<ProbeModule, &ProbeModule::Run>());
    SEModule_base::Open();
  }
  // The status is copied during the call because it may not last: after ST_CHANGED has been
  // delivered the pin reads ST_STATIC again. With throw_on_change set, the exception leaves before
  // anything is recorded.
  void OnPlugStateChange(SEPin* pin) override {
    if (throw_on_change) throw std::runtime_error("a module's reaction failed");
    seen_pin = pin->Index();
    seen_status = pin->Status();
  }
  // The extra value is 16 bits wide here while the event carries 32, so only the low half arrives:
  // 0x12345 is seen as 0x2345.
  void OnMidiData(int32_t time_stamp, int32_t message, int16_t extra) override {
    midi_time = time_stamp;
    midi_message = message;
    midi_extra = extra;
  }
  void Run(int32_t offset, int32_t frames) {
    ++runs;
    last_offset = offset;
    last_frames = frames;
  }
  // A second routine with the same signature, so that a test can switch to something different
  // from Run and see the host told.
  void Other(int32_t, int32_t) {}
  void Called() { ++calls; }

  float* in = nullptr;
  float level = 0;
  int16_t mode = 0;
  // Pins, offsets and frame counts of real calls start at 0, so -1 marks a field that no call has
  // written yet.
  int seen_pin = -1, seen_status = -1, runs = 0, calls = 0, last_offset = -1, last_frames = -1;
  int32_t midi_time = -1, midi_message = -1;
  int16_t midi_extra = -1;
  // Makes OnPlugStateChange throw, to check that the exception does not reach the host.
  bool throw_on_change = false;
};

// Two descriptions, neither auto-duplicating.
class PlainModule : public SEModule_base {
 public:
  static constexpr ModuleDescription kDescription{"Plain", "plain id", "about"};
  static constexpr const ContractProfile& kContract = kContract2230;
  PlainModule(HostCallback callback, int32_t handle) : SEModule_base(callback, handle, kContract) {}
  // Without an auto-duplicating last row, the pin count cannot exceed the two descriptions: a host
  // that reports four still gets a PinCount() of 2.
  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    using Pins = PinRows<PlainModule>;
    static constexpr auto kPins =
        Pins::Table<2>(Pins::Bind<&PlainModule::in>(0, {"In", DIR_IN, DT_FSAMPLE}),
                       Pins::Bind<&PlainModule::level>(1, {"Level", DIR_IN, DT_FLOAT}));
    return kPins.Describe(*this, index, properties);
  }
  void OnPlugStateChange(SEPin* pin) override { seen_pin = pin->Index(); }
  float* in = nullptr;
  float level = 0;
  int seen_pin = -1;
};

using ProbeExports = ModuleExports<ProbeModule>;

// Gives the export a plain function with the host's calling convention, whose address can be
// handed to ScriptedHost::Create. The untyped result is the object's DspEntryRecord, or null when
// the index or the object type is refused.
void* VK_CDECL MakeProbe(int32_t index, int32_t type, HostCallback callback, int32_t handle) {
  return ProbeExports::Make(index, type, callback, handle);
}

// The cast goes in two steps because the record's object pointer is taken as an SEModuleCore
// pointer. Going straight to ProbeModule would skip any adjustment between base and derived
// addresses. The reference is valid only until the object is closed.
ProbeModule& Object(DspEntryRecord* record) {
  return *static_cast<ProbeModule*>(static_cast<SEModuleCore*>(record->object));
}

TEST(Exports, DescriptionAndRecord) {
  ModuleProperties properties{};
  // The export describes one module, so index 1 is past the end. The answer is 0 and the name
  // stays null, yet sdkVersion is filled in all the same.
  EXPECT_EQ(ProbeExports::Properties(1, &properties), 0);
  EXPECT_EQ(properties.sdkVersion, 2230);
  EXPECT_EQ(properties.name, nullptr);
  ASSERT_EQ(ProbeExports::Properties(0, &properties), 1);
  EXPECT_STREQ(properties.id, "probe id");
  EXPECT_EQ(properties.flags, 256);

  // Three refusals in turn: a module index past the end, a GUI object asked of a DSP-only module,
  // and an object type that does not exist. Each gives null and not a record.
  EXPECT_EQ(MakeProbe(1, OBJ_DSP, nullptr, 0), nullptr);
  EXPECT_EQ(MakeProbe(0, OBJ_GUI, nullptr, 0), nullptr);
  EXPECT_EQ(MakeProbe(0, 7, nullptr, 0), nullptr);

  test::ScriptedHost host;
  DspEntryRecord* record = host.Create(&MakeProbe);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->magic, kDspMagic);
  EXPECT_EQ(record->version, 1);
  EXPECT_NE(record->object, nullptr);
  record->process(record->object, 0, 16);  // the default routine does nothing
  EXPECT_EQ(Object(record).runs, 0);
  EXPECT_EQ(host.Close(), 1);
}

// The host reports two pins where three DSP descriptions exist. Pin 0 takes description 0, pin 1
// takes description 2 because the GUI-only row is passed over, and description 3 gets no pin at
// all.
TEST(Pins, GuiOnlySkippedAndFewerPinsReported) {
  test::ScriptedHost host;
  host.Create(&MakeProbe);
  host.Open(48000.0f, 64, 2);
  ProbeModule& module = Object(host.record());
  ASSERT_EQ(module.PinCount(), 2);
  EXPECT_EQ(module.GetPin(0).DataType(), DT_FSAMPLE);
  EXPECT_EQ(module.GetPin(1).DataType(), DT_FLOAT);  // description 2: the GUI-only one takes no number
  EXPECT_EQ(module.GetPin(1).Variable(), &module.level);
  EXPECT_EQ(module.SampleRate(), 48000.0f);
  EXPECT_EQ(module.BlockSize(), 64);
}

// A host reporting fewer pins than described (or none): the module's lookups of the missing pins find
// an unbound pin that reads static and zero and calls the host for nothing. A huge count makes no more
// pins than the framework's bound.
TEST(Pins, PinsPastTheReportedCountAreUnbound) {
  for (const int32_t reported : {0, 1}) {
    SCOPED_TRACE(reported);
    test::ScriptedHost host;
    host.Create(&MakeProbe);
    host.Open(44100.0f, 64, reported);
    ProbeModule& module = Object(host.record());
    ASSERT_EQ(module.PinCount(), reported);
    // Pin 2 is out of range for both reported counts, so the same checks hold in each round.
    SEPin& missing = module.GetPin(2);
    EXPECT_EQ(missing.Status(), ST_STATIC);
    EXPECT_EQ(missing.Variable(), nullptr);
    // The count of host requests is taken after Open, which makes requests of its own. The three
    // calls below must then add none.
    const size_t before = host.requests.size();
    EXPECT_EQ(missing.TransmitStatus(0, ST_RUN), 0);
    EXPECT_FALSE(missing.IsConnected());
    EXPECT_EQ(missing.ValueAtClock(), 0.0f);
    EXPECT_EQ(host.requests.size(), before);
    // A negative index finds the very same object as one past the end, so the unbound pin is
    // shared and not made afresh for each lookup.
    EXPECT_EQ(&module.GetPin(-1), &missing);
  }
  // This object is driven through its raw record, with a callback that answers only the pin count.
  // No ScriptedHost owns it, so the DSP_CLOSE at the end is what destroys it.
  auto* huge = static_cast<DspEntryRecord*>(MakeProbe(
      0, OBJ_DSP,
      [](void*, int32_t opcode, int32_t, int32_t, void*, float) -> intptr_t {
        return opcode == HOST_PIN_COUNT ? INT32_MAX : 0;
      },
      0));
  huge->dispatcher(huge, DSP_OPEN, 0, 0, nullptr, 0);
  EXPECT_EQ(Object(huge).PinCount(), SEModuleCore::kMaxPins);  // the last description auto-duplicates
  EXPECT_EQ(huge->dispatcher(huge, DSP_CLOSE, 0, 0, nullptr, 0), 1);
}

// Pins 3 and 4 repeat the Mode description, but they must not share its variable: each points at
// storage other than module.mode, so a value sent to an extra pin cannot overwrite the member.
// That storage starts at zero.
TEST(Pins, AutoDuplicateExtrasHaveFallbackStorage) {
  test::ScriptedHost host;
  host.Create(&MakeProbe);
  host.Open(44100.0f, 32, 5);  // three described DSP pins, two more
  ProbeModule& module = Object(host.record());
  ASSERT_EQ(module.PinCount(), 5);
  for (int32_t p : {3, 4}) {
    EXPECT_EQ(module.GetPin(p).DataType(), DT_ENUM);
    ASSERT_NE(module.GetPin(p).Variable(), nullptr);
    EXPECT_NE(module.GetPin(p).Variable(), &module.mode);
    EXPECT_EQ(*static_cast<int16_t*>(module.GetPin(p).Variable()), 0);
  }
}

// Two modules show both sides of the limit. The probe has three DSP descriptions and is told of
// three pins, so nothing is duplicated. The plain module is told of four and keeps two.
TEST(Pins, MorePinsWithoutAutoDuplicateStayUnbound) {
  test::ScriptedHost host;
  host.Create(&MakeProbe);
  host.reported_pin_count = 3;
  host.Open();
  EXPECT_EQ(Object(host.record()).PinCount(), 3);

  test::ScriptedHost plain_host;
  DspEntryRecord* record =
      plain_host.Create([](int32_t index, int32_t type, HostCallback callback, int32_t handle) -> void* {
        return ModuleExports<PlainModule>::Make(index, type, callback, handle);
      });
  plain_host.Open(44100.0f, 64, 4);  // two described, four reported
  auto& plain = *static_cast<PlainModule*>(static_cast<SEModuleCore*>(record->object));
  EXPECT_EQ(plain.PinCount(), 2);
  plain_host.DeliverStatus(3, ST_RUN);  // a pin bound to no description: ignored
  EXPECT_EQ(plain.seen_pin, -1);
  plain_host.DeliverStatus(1, ST_RUN);
  EXPECT_EQ(plain.seen_pin, 1);
}

// The false passed to Create withholds the host callback. Open must still succeed: the pin count
// falls to 0, the clock reads 0 and a direct CallHost answers 0, all without a request reaching
// the scripted host.
TEST(Pins, NoCallbackMeansNoPinsAndZeroAnswers) {
  test::ScriptedHost host;
  DspEntryRecord* record = host.Create(&MakeProbe, false);
  record->dispatcher(record, DSP_OPEN, 0, 0, nullptr, 0);
  ProbeModule& module = Object(record);
  EXPECT_EQ(module.PinCount(), 0);
  EXPECT_EQ(module.SampleClock(), 0);
  EXPECT_EQ(module.CallHost(HOST_PIN_COUNT), 0);
  EXPECT_TRUE(host.requests.empty());
}

// The count of HOST_PROCESS_CHANGED requests goes 1, 1, 2: one from Open, none for setting Run
// again, and one more for the switch to Other.
TEST(Routines, HostToldOnlyOfChanges) {
  test::ScriptedHost host;
  host.Create(&MakeProbe);
  host.Open();
  ProbeModule& module = Object(host.record());
  EXPECT_EQ(host.RequestsOf(HOST_PROCESS_CHANGED).size(), 1u);  // installed in Open
  module.SetProcessRoutine(Process<ProbeModule, &ProbeModule::Run>());
  EXPECT_EQ(host.RequestsOf(HOST_PROCESS_CHANGED).size(), 1u);
  module.SetProcessRoutine(Process<ProbeModule, &ProbeModule::Other>());
  EXPECT_EQ(host.RequestsOf(HOST_PROCESS_CHANGED).size(), 2u);
  // The record's own process pointer is replaced, not just a field inside the module, so a caller
  // that reads record->process gets the new routine directly.
  EXPECT_EQ(host.record()->process, (&ProcessThunk<ProbeModule, &ProbeModule::Other>));
}

TEST(Routines, CallsOutsideTheBlockRenderNothing) {
  test::ScriptedHost host;
  host.Create(&MakeProbe);
  host.Open(44100.0f, 64);
  ProbeModule& module = Object(host.record());
  struct Case {
    int32_t offset, frames;
    bool runs;
  };
  // A call runs only if it has at least one frame and lies wholly within the 64-sample block. 63 +
  // 1 = 64 just fits, while 60 + 5 = 65 is dropped whole and not cut short to the four samples
  // that would fit.
  for (Case c : {Case{0, 64, true}, Case{63, 1, true}, Case{0, 0, false}, Case{0, -5, false},
                 Case{-1, 4, false}, Case{60, 5, false}, Case{0, 65, false}}) {
    const int before = module.runs;
    host.record()->process(host.record()->object, c.offset, c.frames);
    EXPECT_EQ(module.runs - before, c.runs ? 1 : 0) << c.offset << "+" << c.frames;
  }
  host.Dispatch(DSP_SET_BLOCK_SIZE, 0, -8);  // a nonsensical block size holds no call at all
  // The offset INT32_MAX is here because adding even one frame to it overflows 32 bits, so the
  // range check has to survive that sum. The total stays at 2, from the two accepted cases above.
  for (int32_t offset : {0, 5, INT32_MAX}) host.record()->process(host.record()->object, offset, 1);
  EXPECT_EQ(module.runs, 2);
}

// The sample read is the clock minus the buffer's clock. With the clock at 1000, a buffer clock of
// 995 gives sample 5 and 937 gives 63, the last one. 936 gives 64 and 1001 gives -1, both outside
// the block, so the value is 0.
TEST(Pins, ValueAtClockReadsOnlyInsideTheBlock) {
  test::ScriptedHost host;
  host.Create(&MakeProbe);
  host.Open(44100.0f, 64);
  ProbeModule& module = Object(host.record());
  for (int i = 0; i < 64; ++i) host.Buffer(0)[i] = static_cast<float>(i);
  host.clock = 1000;
  struct Case {
    int32_t buffer_clock;
    float value;
  };
  for (Case c : {Case{1000, 0.0f}, Case{995, 5.0f}, Case{937, 63.0f}, Case{936, 0.0f}, Case{1001, 0.0f},
                 Case{INT32_MIN, 0.0f}}) {
    host.buffer_clock = c.buffer_clock;
    EXPECT_EQ(module.GetPin(0).ValueAtClock(), c.value) << "buffer clock " << c.buffer_clock;
  }
  // In 32-bit arithmetic INT32_MIN - INT32_MAX wraps round to 1, and sample 1 holds 1.0. Getting 0
  // here shows that the distance between the clocks is not taken modulo 2^32.
  host.clock = INT32_MIN;
  host.buffer_clock = INT32_MAX;
  EXPECT_EQ(module.GetPin(0).ValueAtClock(), 0.0f);
  EXPECT_EQ(module.GetPin(1).ValueAtClock(), 0.0f);  // not an audio pin
}

TEST(Events, StatusMidiCallAndUnknown) {
  test::ScriptedHost host;
  host.Create(&MakeProbe);
  host.Open();
  ProbeModule& module = Object(host.record());

  // ST_CHANGED is a one-time status: the module sees it during the call and the pin has gone back
  // to ST_STATIC afterwards. ST_RUN, delivered next to pin 0, stays until another status replaces
  // it.
  host.DeliverStatus(2, ST_CHANGED);
  EXPECT_EQ(module.seen_pin, 2);
  EXPECT_EQ(module.seen_status, ST_CHANGED);
  EXPECT_EQ(module.GetPin(2).Status(), ST_STATIC);
  host.DeliverStatus(0, ST_RUN);
  EXPECT_EQ(module.GetPin(0).Status(), ST_RUN);

  host.clock = 77;
  host.Deliver({77, EV_MIDI, 0x90, 0x12345, nullptr, nullptr});
  EXPECT_EQ(module.midi_time, 77);
  EXPECT_EQ(module.midi_message, 0x90);
  EXPECT_EQ(module.midi_extra, 0x2345);

  // For a call event the pointer field carries the address of a thunk, which turns the object
  // pointer back into a Gen1Probe-style member call; here it ends in ProbeModule::Called.
  host.Deliver(
      {77, EV_CALL, 0, 0, reinterpret_cast<void*>(&CallThunk<ProbeModule, &ProbeModule::Called>), nullptr});
  EXPECT_EQ(module.calls, 1);

  // Cleared so that the -1 checked at the end proves that none of the three events reached the
  // module. A status event carries its pin number in the pointer field, which is why integers are
  // cast to pointers here.
  module.seen_pin = -1;
  host.Deliver({77, 99, 0, 0, nullptr, nullptr});                                           // unknown type
  host.Deliver({77, EV_PIN_STATUS, 1, 0, reinterpret_cast<void*>(intptr_t{40}), nullptr});  // no such pin
  host.Deliver({77, EV_PIN_STATUS, 1, 0, reinterpret_cast<void*>(intptr_t{-1}), nullptr});
  EXPECT_EQ(module.seen_pin, -1);
}

// A module of this generation keeps no queue for these: both calls turn into host requests. The
// status request carries the pin as index, the status as value and the time stamp in the pointer
// argument, while CallAt sends a whole event record.
TEST(Events, PostedThroughTheHost) {
  test::ScriptedHost host;
  host.Create(&MakeProbe);
  host.Open();
  ProbeModule& module = Object(host.record());
  module.GetPin(0).TransmitStatus(123, ST_RUN);
  module.CallAt(200, &CallThunk<ProbeModule, &ProbeModule::Called>);
  const auto status = host.RequestsOf(HOST_SET_PIN_STATUS);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].index, 0);
  EXPECT_EQ(status[0].value, ST_RUN);
  EXPECT_EQ(status[0].ptr, 123);
  const auto posted = host.RequestsOf(HOST_POST_EVENT);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].event.time_stamp, 200);
  EXPECT_EQ(posted[0].event.type, EV_CALL);
  EXPECT_EQ(posted[0].event.next, nullptr);
}

TEST(Dispatcher, PinQueriesAndProcessHandleRecord) {
  test::ScriptedHost host;
  host.Create(&MakeProbe);
  PinProperties properties{};
  // Descriptions can be queried before Open and are counted with the GUI-only row included, so 3
  // is the last valid index and 4 answers 0 with the name left null. A null destination also
  // answers 0, even for a valid index.
  EXPECT_EQ(host.Dispatch(DSP_GET_PIN_PROPERTIES, 4, 0, &properties), 0);
  EXPECT_EQ(properties.name, nullptr);
  EXPECT_EQ(host.Dispatch(DSP_GET_PIN_PROPERTIES, 3, 0, nullptr), 0);
  EXPECT_EQ(host.Dispatch(DSP_GET_PIN_PROPERTIES, 3, 0, &properties), 1);
  EXPECT_STREQ(properties.rangeText, "A,B");
  EXPECT_EQ(host.Dispatch(555), 0);

  test::ScriptedHost other;
  other.Create(&MakeProbe);
  // The dispatcher returns the address of the information record as an integer. Two separate
  // modules answer with the same address, so the record belongs to neither of them, and a caller
  // must not free it or keep it as one object's own.
  auto* first = reinterpret_cast<ProcessHandleInfo*>(host.Dispatch(DSP_PROCESS_HANDLE));
  auto* second = reinterpret_cast<ProcessHandleInfo*>(other.Dispatch(DSP_PROCESS_HANDLE));
  ASSERT_EQ(first, second);
  EXPECT_EQ(second->one, 1);
  EXPECT_EQ(second->size, static_cast<int32_t>(sizeof(ProcessHandle)));  // 16 on 32-bit builds
  EXPECT_EQ(second->handle->routine, Object(other.record()).CurrentProcess().routine);
}

// --- Contract versions --------------------------------------------------------------------------------

class VersionProbe : public SEModule_base {
 public:
  // There is no callback, and the tests call the record's dispatcher directly. These objects live
  // on the stack, so they must not be sent DSP_CLOSE, which would delete them.
  explicit VersionProbe(const ContractProfile& profile) : SEModule_base(nullptr, 0, profile) {}
  void OnNotifyIndex(int32_t index) override { notified = index; }
  void OnGuiMessage(int32_t value, int32_t size, const void*) override {
    message_value = value;
    message_size = size;
  }
  int notified = -1, message_value = -1, message_size = -1;
};

// Each profile switches behaviour on its own. For kContract2080 the GUI message handler still
// runs, as the size of 8 shows, but it is given 0 and not 42. An untouched field would read -1,
// which tells the two situations apart.
TEST(Versions, DifferencesFollowTheProfile) {
  struct Case {
    const ContractProfile& profile;
    uint32_t magic;
    bool opcode_13, notify_index, message_value;
  };
  for (const Case& c :
       {Case{kContract2230, kDspMagic, true, true, true}, Case{kContract2120, kDspMagic, false, false, true},
        Case{kContract2080, kDspMagic2080, false, false, false}}) {
    SCOPED_TRACE(c.profile.sdk_version);
    VersionProbe module(c.profile);
    DspEntryRecord* record = module.Record();
    EXPECT_EQ(record->magic, c.magic);
    EXPECT_EQ(record->dispatcher(record, DSP_PROCESS_HANDLE, 0, 0, nullptr, 0) != 0, c.opcode_13);
    record->dispatcher(record, DSP_NOTIFY, 3, 0, nullptr, 0);
    record->dispatcher(record, DSP_GUI_MESSAGE, 8, 42, nullptr, 0);
    EXPECT_EQ(module.notified, c.notify_index ? 3 : -1);
    EXPECT_EQ(module.message_value, c.message_value ? 42 : 0);
    EXPECT_EQ(module.message_size, 8);
  }
}

// Index 0 and negative indexes name no index: only OnNotify runs for them.
TEST(Versions, OnlyAPositiveIndexReachesOnNotifyIndex) {
  struct Case {
    int32_t index;
    int expected;
  };
  for (Case c : {Case{3, 3}, Case{1, 1}, Case{0, -1}, Case{-1, -1}, Case{INT32_MIN, -1}}) {
    // A new object for each case, so an expected -1 is the field's initial value and not a
    // leftover from the case before.
    VersionProbe module(kContract2230);
    module.Record()->dispatcher(module.Record(), DSP_NOTIFY, c.index, 0, nullptr, 0);
    EXPECT_EQ(module.notified, c.expected) << "index " << c.index;
  }
}

// --- Generation 1 --------------------------------------------------------------------------------------

class Gen1Probe : public SEModuleGen1_base {
 public:
  // The routine is assigned straight to m_process, unlike the SetProcessRoutine call of the newer
  // modules. It is therefore in place before G1_OPEN.
  explicit Gen1Probe(HostCallback callback) : SEModuleGen1_base(callback) {
    m_process = Process<Gen1Probe, &Gen1Probe::Run>();
  }
  bool GetModuleProperties(Gen1ModuleProperties* properties) override {
    *properties = {"G1", "g1 id", "about"};
    return true;
  }
  // No row here is auto-duplicating, yet pins reported beyond these two still repeat the last row.
  // That rule differs from the newer generation, where PlainModule drops them.
  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    using Pins = PinRows<Gen1Probe>;
    static constexpr auto kPins = Pins::Table<2>(Pins::Bind<&Gen1Probe::out>(0, {"Out", DIR_OUT, DT_FSAMPLE}),
                                                 Pins::Bind<&Gen1Probe::fade>(1, {"Fade", DIR_IN, DT_FLOAT}));
    return kPins.Describe(*this, index, properties);
  }
  // The clock is recorded along with the pin and status because it reads the event's own time
  // during delivery: an event at 10 in a call that starts at 0 is logged with clock 10.
  void OnPlugStateChange(SEPin* pin) override {
    if (throw_on_change) throw std::runtime_error("a module's reaction failed");
    changes.push_back({pin->Index(), SampleClock(), pin->Status()});
  }
  // Offsets count from the start of the process call and not from the clock, so a later block
  // begins at 0 again.
  void Run(int32_t offset, int32_t frames) { runs.push_back({offset, frames}); }
  void Called() { calls.push_back(SampleClock()); }

  float* out = nullptr;
  float fade = 0;
  std::vector<int32_t> calls;
  std::vector<std::array<int32_t, 3>> changes;
  std::vector<std::array<int32_t, 2>> runs;
  bool throw_on_change = false;
};

// Builds a status event for pin 1, "Fade". The value travels as the float's bit pattern in an
// integer field, so 0.5 is sent as 0x3F000000, and a plain conversion would send 0. The pin number
// goes in the pointer field, which some tests overwrite to aim at another pin.
ModuleEvent FadeEvent(int32_t time, float value) {
  return {
      time,   EV_PIN_STATUS, ST_CHANGED, std::bit_cast<int32_t>(value), reinterpret_cast<void*>(intptr_t{1}),
      nullptr};
}

TEST(Gen1, SplitsBlocksAtEventsInArrivalOrder) {
  Gen1Probe module(nullptr);
  Gen1EntryRecord* record = module.Record();
  // The block size is set before G1_OPEN because opening sizes the event queue from it.
  record->dispatcher(record, G1_SET_BLOCK_SIZE, 0, 64, nullptr, 0);
  record->dispatcher(record, G1_OPEN, 0, 0, nullptr, 0);
  EXPECT_EQ(record->dispatcher(record, G1_QUEUE_EMPTY, 0, 0, nullptr, 0), 1);
  ModuleEvent first = FadeEvent(10, 0.25f), second = FadeEvent(10, 0.75f), later = FadeEvent(64, 1.0f);
  // The event for 64 goes in first and must still come out last, so the queue orders by time. The
  // two events at 10 then keep the order in which they arrived.
  EXPECT_EQ(record->dispatcher(record, G1_QUEUE_EVENT, 0, 0, &later, 0), 0);  // queued; opcode 7 answers 0
  record->dispatcher(record, G1_QUEUE_EVENT, 0, 0, &first, 0);
  record->dispatcher(record, G1_QUEUE_EVENT, 0, 0, &second, 0);
  EXPECT_EQ(record->dispatcher(record, G1_QUEUE_EMPTY, 0, 0, nullptr, 0), 0);

  // The call covers times 0 to 63. Both events at 10 share one split, giving runs of 10 and 54
  // samples, and the event at 64 falls just outside.
  record->process(record, 0, 64);
  EXPECT_EQ(module.runs, (std::vector<std::array<int32_t, 2>>{{0, 10}, {10, 54}}));
  ASSERT_EQ(module.changes.size(), 2u);
  EXPECT_EQ(module.changes[0], (std::array<int32_t, 3>{1, 10, ST_CHANGED}));
  EXPECT_EQ(module.fade, 0.75f);  // the second event, delivered last
  EXPECT_EQ(module.GetPin(1).Status(), ST_STATIC);
  EXPECT_EQ(module.SampleClock(), 64);
  EXPECT_EQ(record->dispatcher(record, G1_QUEUE_EMPTY, 0, 0, nullptr, 0), 0);  // the one at 64 waits

  // The clock now stands at 64, so the waiting event is due at offset 0 of this call.
  record->process(record, 0, 64);
  ASSERT_EQ(module.changes.size(), 3u);
  EXPECT_EQ(module.changes[2][1], 64);
  EXPECT_EQ(module.fade, 1.0f);
  EXPECT_EQ(module.SampleClock(), 128);
}

TEST(Gen1, RefusesLateEventsAndEmptyCalls) {
  Gen1Probe module(nullptr);
  Gen1EntryRecord* record = module.Record();
  record->dispatcher(record, G1_OPEN, 0, 0, nullptr, 0);
  record->process(record, 0, 32);
  // The clock is at 32, so an event for 31 is already past and is dropped. The answer of 0 is the
  // same as for an accepted event, and only G1_QUEUE_EMPTY tells the two apart.
  ModuleEvent late = FadeEvent(31, 0.5f);
  EXPECT_EQ(record->dispatcher(record, G1_QUEUE_EVENT, 0, 0, &late, 0), 0);
  EXPECT_EQ(record->dispatcher(record, G1_QUEUE_EMPTY, 0, 0, nullptr, 0), 1);
  // Calls with zero or negative frames neither run the routine nor move the clock, which would
  // otherwise drift back to 29.
  record->process(record, 0, 0);
  record->process(record, 0, -3);
  EXPECT_EQ(module.runs.size(), 1u);
  EXPECT_EQ(module.SampleClock(), 32);
}

// A burst far past what Open sized the queue for: every event arrives, in order, and the pool grows by
// doublings only.
TEST(Gen1, ABurstOfEventsIsNeverLost) {
  Gen1Probe module(nullptr);
  Gen1EntryRecord* record = module.Record();
  record->dispatcher(record, G1_SET_BLOCK_SIZE, 0, 64, nullptr, 0);
  record->dispatcher(record, G1_OPEN, 0, 0, nullptr, 0);
  const int64_t reserved = module.QueueCapacity();
  EXPECT_EQ(reserved, 2 * 64);  // one event per pin per sample of a block
  constexpr int kBurst = 5000;
  for (int i = 0; i < kBurst; ++i) {
    ModuleEvent event = FadeEvent(i % 2 == 0 ? 20 : 10, static_cast<float>(i));  // two times, interleaved
    record->dispatcher(record, G1_QUEUE_EVENT, 0, 0, &event, 0);
  }
  // Doubling from 128 first covers 5000 at 8192, which is within the 10000 allowed here.
  EXPECT_LE(module.QueueCapacity(), 2 * kBurst);
  record->process(record, 0, 64);
  ASSERT_EQ(module.changes.size(), static_cast<size_t>(kBurst));
  // Half of the burst, 2500 events, is due at each time. Index 2499 is therefore the last delivery
  // at 10 and index 2500 the first at 20. The final value is 4998, the highest even i.
  EXPECT_EQ(module.changes[kBurst / 2 - 1][1], 10);
  EXPECT_EQ(module.changes[kBurst / 2][1], 20);
  EXPECT_EQ(module.fade, static_cast<float>(kBurst - 2));  // the last event at 20, delivered last
  EXPECT_EQ(module.runs, (std::vector<std::array<int32_t, 2>>{{0, 10}, {10, 10}, {20, 44}}));

  // The nodes came back: the same burst again needs no more of them.
  const int64_t grown = module.QueueCapacity();
  // The clock is at 64 and these events are due at 100, so all 5000 are held at once. Had the
  // first burst's nodes not been returned, the queue would need room for 10000 and would have to
  // grow.
  for (int i = 0; i < kBurst; ++i) {
    ModuleEvent event = FadeEvent(100, 0.0f);
    record->dispatcher(record, G1_QUEUE_EVENT, 0, 0, &event, 0);
  }
  EXPECT_EQ(module.QueueCapacity(), grown);
}

// Call events the object queues for itself run at their time, between the runs, and their records are
// freed: a long series of them never grows the queue.
TEST(Gen1, CallEventsRunOnTimeAndFreeTheirRecords) {
  Gen1Probe module(nullptr);
  Gen1EntryRecord* record = module.Record();
  record->dispatcher(record, G1_SET_BLOCK_SIZE, 0, 64, nullptr, 0);
  record->dispatcher(record, G1_OPEN, 0, 0, nullptr, 0);
  const int64_t reserved = module.QueueCapacity();
  EXPECT_FALSE(module.CallAt(-1, &CallThunk<Gen1Probe, &Gen1Probe::Called>));  // before the clock
  // Each block gets calls at offsets 3, 19, 35 and 51, so no more than four records are waiting at
  // a time. The last call of all falls at 999 * 64 + 51 = 63987.
  for (int32_t block = 0; block < 1000; ++block) {
    for (int32_t k = 0; k < 4; ++k)
      ASSERT_TRUE(module.CallAt(block * 64 + 16 * k + 3, &CallThunk<Gen1Probe, &Gen1Probe::Called>));
    record->process(record, 0, 64);
  }
  ASSERT_EQ(module.calls.size(), 4000u);
  EXPECT_EQ(module.calls[0], 3);
  EXPECT_EQ(module.calls[3999], 999 * 64 + 51);
  EXPECT_EQ(module.QueueCapacity(), reserved);
  EXPECT_EQ(record->dispatcher(record, G1_QUEUE_EMPTY, 0, 0, nullptr, 0), 1);
}

// A host whose clock stands just below the top of the 32-bit range.
intptr_t VK_CDECL LateClockHost(void*, int32_t opcode, int32_t, int32_t, void*, float) {
  // The pin count request is answered with 0 as well, yet the test's event still reaches pin 1: a
  // generation-1 object then falls back on its own descriptions.
  return opcode == HOST_SAMPLE_CLOCK ? INT32_MAX - 10 : 0;
}

TEST(Gen1, ClockWrapsPastTheTopOfItsRange) {
  Gen1Probe module(&LateClockHost);
  Gen1EntryRecord* record = module.Record();
  record->dispatcher(record, G1_SET_BLOCK_SIZE, 0, 64, nullptr, 0);
  record->dispatcher(record, G1_OPEN, 0, 0, nullptr, 0);
  ASSERT_EQ(module.SampleClock(), INT32_MAX - 10);
  ModuleEvent event = FadeEvent(INT32_MAX - 2, 0.5f);
  record->dispatcher(record, G1_QUEUE_EVENT, 0, 0, &event, 0);
  // The event lies 8 samples after the clock, hence the split at 8. The end of the call has
  // already wrapped to a negative number, so comparing raw times would place the event after it;
  // only the distance from the clock gives the right order.
  record->process(record, 0, 64);
  EXPECT_EQ(module.runs, (std::vector<std::array<int32_t, 2>>{{0, 8}, {8, 56}}));
  EXPECT_EQ(module.fade, 0.5f);
  EXPECT_EQ(module.SampleClock(), INT32_MIN + 53);  // INT32_MAX - 10 + 64, modulo 2^32
}

// The host calls in through plain function pointers, so an exception must be stopped inside the
// framework. The two halves cover different entries: the newer module throws while an event is
// being delivered, the generation-1 one in the middle of process.
TEST(Events, AModulesExceptionStaysInside) {
  test::ScriptedHost host;
  host.Create(&MakeProbe);
  host.Open();
  Object(host.record()).throw_on_change = true;
  EXPECT_NO_THROW(host.DeliverStatus(2, ST_CHANGED));

  Gen1Probe gen1(nullptr);
  Gen1EntryRecord* record = gen1.Record();
  record->dispatcher(record, G1_OPEN, 0, 0, nullptr, 0);
  gen1.throw_on_change = true;
  ModuleEvent event = FadeEvent(4, 0.5f);
  record->dispatcher(record, G1_QUEUE_EVENT, 0, 0, &event, 0);
  EXPECT_NO_THROW(record->process(record, 0, 16));
}

// A host that reports four pins (request 14) to a module that describes two.
intptr_t VK_CDECL FourPinHost(void*, int32_t opcode, int32_t, int32_t, void*, float) {
  return opcode == HOST_PIN_COUNT ? 4 : 0;
}

TEST(Gen1, DescriptionAndExtraPinsRepeatTheLast) {
  Gen1Probe module(nullptr);
  Gen1EntryRecord* record = module.Record();
  Gen1ModuleProperties properties{};
  EXPECT_EQ(record->dispatcher(record, G1_GET_MODULE_PROPERTIES, 0, 0, &properties, 0), 1);
  EXPECT_STREQ(properties.id, "g1 id");
  EXPECT_EQ(record->dispatcher(record, G1_QUERY_1, 0, 0, &properties, 0), 0);
  record->dispatcher(record, G1_OPEN, 0, 0, nullptr, 0);
  ASSERT_EQ(module.PinCount(), 2);  // no callback: as many as its pin descriptions
  EXPECT_EQ(module.GetPin(1).Variable(), &module.fade);

  // Pins beyond the descriptions take the last one's number and data type but no variable: an event
  // for one of them leaves the last pin's value alone.
  Gen1Probe more(&FourPinHost);
  more.Record()->dispatcher(more.Record(), G1_OPEN, 0, 0, nullptr, 0);
  ASSERT_EQ(more.PinCount(), 4);
  for (int32_t p : {2, 3}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(more.GetPin(p).DataType(), DT_FLOAT);
    EXPECT_EQ(more.GetPin(p).Index(), 1);
    EXPECT_EQ(more.GetPin(p).Variable(), nullptr);
  }
  // Aimed at pin 3, one of the repeated pins, and due at once because the clock is 0.
  ModuleEvent extra = FadeEvent(0, 0.75f);
  extra.pointer = reinterpret_cast<void*>(intptr_t{3});
  more.Record()->dispatcher(more.Record(), G1_QUEUE_EVENT, 0, 0, &extra, 0);
  more.Record()->process(more.Record(), 0, 16);
  ASSERT_EQ(more.changes.size(), 1u);  // the module hears of it
  EXPECT_EQ(more.fade, 0.0f);          // and "Fade" keeps its value
}

// A generation-1 object told of a huge pin count makes no more pins than the framework's bound.
TEST(Gen1, AHugePinCountIsBounded) {
  Gen1Probe module([](void*, int32_t opcode, int32_t, int32_t, void*, float) -> intptr_t {
    return opcode == HOST_PIN_COUNT ? INT32_MAX : 0;
  });
  module.Record()->dispatcher(module.Record(), G1_OPEN, 0, 0, nullptr, 0);
  EXPECT_EQ(module.PinCount(), SEModuleCore::kMaxPins);
}

// An event due exactly at the clock is queued and delivered before the call's first sample.
TEST(Gen1, AnEventAtTheClockArrivesAtOffsetZero) {
  Gen1Probe module(nullptr);
  Gen1EntryRecord* record = module.Record();
  record->dispatcher(record, G1_SET_BLOCK_SIZE, 0, 64, nullptr, 0);
  record->dispatcher(record, G1_OPEN, 0, 0, nullptr, 0);
  record->process(record, 0, 32);
  ModuleEvent now = FadeEvent(32, 0.5f);
  record->dispatcher(record, G1_QUEUE_EVENT, 0, 0, &now, 0);
  EXPECT_EQ(record->dispatcher(record, G1_QUEUE_EMPTY, 0, 0, nullptr, 0), 0);
  // An event at offset 0 needs no split, and no empty run of zero samples is made ahead of it.
  record->process(record, 0, 64);
  EXPECT_EQ(module.changes, (std::vector<std::array<int32_t, 3>>{{1, 32, ST_CHANGED}}));
  EXPECT_EQ(module.runs, (std::vector<std::array<int32_t, 2>>{{0, 32}, {0, 64}}));  // not split
  EXPECT_EQ(module.fade, 0.5f);
}

// A status event reaches pin PinCount() - 1 and none at or past PinCount(), on both generations.
TEST(Events, AStatusReachesOnlyPinsBelowPinCount) {
  struct Case {
    int32_t reported;  // request 14's answer; the probe describes 3 DSP pins, the last auto-duplicating
    int32_t pin;
    bool reaches;
  };
  for (Case c :
       {Case{3, 2, true}, Case{3, 3, false}, Case{5, 4, true}, Case{5, 5, false}, Case{3, -1, false}}) {
    SCOPED_TRACE(testing::Message() << c.reported << " pins, pin " << c.pin);
    test::ScriptedHost host;
    host.Create(&MakeProbe);
    host.Open(44100.0f, 64, c.reported);
    ProbeModule& module = Object(host.record());
    ASSERT_EQ(module.PinCount(), c.reported);
    host.Deliver({0, EV_PIN_STATUS, ST_RUN, 0, reinterpret_cast<void*>(intptr_t{c.pin}), nullptr});
    EXPECT_EQ(module.seen_pin, c.reaches ? c.pin : -1);
  }
  for (Case c : {Case{2, 1, true}, Case{2, 2, false}, Case{4, 3, true}, Case{4, 4, false}}) {
    SCOPED_TRACE(testing::Message() << "generation 1, " << c.reported << " pins, pin " << c.pin);
    // Only two pin counts are used here: FourPinHost gives four, and no callback gives the two
    // described.
    Gen1Probe module(c.reported == 4 ? &FourPinHost : nullptr);
    module.Record()->dispatcher(module.Record(), G1_OPEN, 0, 0, nullptr, 0);
    ASSERT_EQ(module.PinCount(), c.reported);
    ModuleEvent event = FadeEvent(0, 0.5f);
    event.pointer = reinterpret_cast<void*>(static_cast<intptr_t>(c.pin));
    module.Record()->dispatcher(module.Record(), G1_QUEUE_EVENT, 0, 0, &event, 0);
    module.Record()->process(module.Record(), 0, 16);
    // Deliveries are counted and pin numbers are not compared, because a repeated pin reports the
    // last description's number: pin 3 would show up as 1.
    EXPECT_EQ(module.changes.size(), c.reaches ? 1u : 0u);
  }
}

// Opcode 1 closes the object, then destroys it: for DSP, GUI and generation-1 objects alike.
std::vector<std::string> g_lifecycle;

// The log is a global because the destructor also writes to it, and by the time the test reads it
// the object is gone.
class ClosingDsp : public SEModule_base {
 public:
  ClosingDsp() : SEModule_base(nullptr, 0) {}
  ~ClosingDsp() override { g_lifecycle.push_back("dsp destroyed"); }
  void Close() override { g_lifecycle.push_back("dsp closed"); }
};

class ClosingGui : public SEGUI_base {
 public:
  ClosingGui() : SEGUI_base(nullptr, 0) {}
  ~ClosingGui() override { g_lifecycle.push_back("gui destroyed"); }
  void Close() override { g_lifecycle.push_back("gui closed"); }
};

class ClosingGen1 : public SEModuleGen1_base {
 public:
  ClosingGen1() : SEModuleGen1_base(nullptr) {}
  ~ClosingGen1() override { g_lifecycle.push_back("generation 1 destroyed"); }
  void Close() override { g_lifecycle.push_back("generation 1 closed"); }
};

// The objects are created with new and never deleted here, since opcode 1 itself destroys them.
// Each record must not be used after its close call. The log is cleared first so that entries from
// an earlier run cannot mix in.
TEST(Dispatcher, OpcodeOneClosesThenDestroys) {
  g_lifecycle.clear();
  DspEntryRecord* dsp = (new ClosingDsp)->Record();
  EXPECT_EQ(dsp->dispatcher(dsp, DSP_CLOSE, 0, 0, nullptr, 0), 1);
  GuiEntryRecord* gui = (new ClosingGui)->Record();
  EXPECT_EQ(gui->dispatcher(gui, GUI_CLOSE, 0, 0, nullptr, 0), 1);
  Gen1EntryRecord* gen1 = (new ClosingGen1)->Record();
  EXPECT_EQ(gen1->dispatcher(gen1, G1_CLOSE, 0, 0, nullptr, 0), 1);
  EXPECT_EQ(g_lifecycle,
            (std::vector<std::string>{"dsp closed", "dsp destroyed", "gui closed", "gui destroyed",
                                      "generation 1 closed", "generation 1 destroyed"}));
}

// --- GUI side ------------------------------------------------------------------------------------------

class GuiProbe : public SEGUI_base {
 public:
  using SEGUI_base::SEGUI_base;
  void OpenGui(bool restored) override { opened = restored ? 1 : 0; }
  // The pin's fields are copied and no reference is kept, because GetPin hands out one shared
  // handle whose index changes with the next lookup.
  void OnGuiPinChange(const SEGuiPin& pin) override {
    pin_index = pin.index;
    pin_owner = pin.owner;
  }
  void OnMouseDown(GuiPanel* panel, int32_t keys, int32_t x, int32_t y) override {
    mouse = {panel->width, keys, x, y};
  }
  int opened = -1, pin_index = -1;
  SEGUI_base* pin_owner = nullptr;
  std::array<int32_t, 4> mouse{};
};

// A scripted GUI host that keeps only its latest request, so a test must check last before making
// another call. The float argument is stored as its bits to fit the integer array.
struct GuiHost {
  static intptr_t VK_CDECL Callback(void*, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                    float opt) {
    last = {opcode, index, value, std::bit_cast<int32_t>(opt)};
    // The pin value is written as four raw bytes, which the getter reads back in the type it
    // wants: getValueFloat sees 0.5.
    if (opcode == GHOST_GET_PIN_VALUE) *static_cast<int32_t*>(ptr) = std::bit_cast<int32_t>(0.5f);
    // Text is fetched in two steps: a request with value 0 only asks for the length, and the next
    // one passes a buffer to fill. As no terminator is written, the reader has to take the length
    // from the first answer.
    if (opcode == GHOST_GET_PIN_WIDE_TEXT) {
      if (value == 0) return 3;
      auto* text = static_cast<char16_t*>(ptr);
      text[0] = u'a', text[1] = u'b', text[2] = u'c';  // fills all n characters, no terminator
    }
    return 0;
  }
  static inline std::array<int32_t, 4> last{};
};

TEST(Gui, DispatcherAndPinHelpers) {
  auto* gui = new GuiProbe(&GuiHost::Callback, 9);
  GuiEntryRecord* record = gui->Record();
  EXPECT_EQ(record->magic, kGuiMagic);
  EXPECT_EQ(record->hostHandle, 9);
  // Only an index of exactly 1 means restored; 2 counts as not restored, just like 0.
  for (auto [index, restored] : {std::pair{1, 1}, std::pair{0, 0}, std::pair{2, 0}}) {
    record->dispatcher(record, GUI_OPEN, index, 0, nullptr, 0);
    EXPECT_EQ(gui->opened, restored);
  }
  record->dispatcher(record, GUI_PIN_CHANGE, 4, 0, nullptr, 0);
  EXPECT_EQ(gui->pin_index, 4);
  EXPECT_EQ(gui->pin_owner, gui);
  GuiPanel panel{120, 80};
  // The position comes in as index and value, and the key flags as the bits of the float argument.
  // They must be moved bit for bit, since converting the number to a float would change the
  // pattern.
  record->dispatcher(record, GUI_MOUSE_DOWN, 10, 20, &panel, std::bit_cast<float>(kKeyShift));
  EXPECT_EQ(gui->mouse, (std::array<int32_t, 4>{120, kKeyShift, 10, 20}));
  EXPECT_EQ(record->dispatcher(record, GUI_QUERY, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(record->dispatcher(record, 99, 0, 0, nullptr, 0), 0);

  EXPECT_EQ(gui->GetPin(3).getValueFloat(), 0.5f);
  EXPECT_EQ(GuiHost::last[0], GHOST_GET_PIN_VALUE);
  // The last element is the untouched float argument, 0, which shows that an integer value goes
  // out through the value field alone.
  gui->GetPin(2).setValueInt(7);
  EXPECT_EQ(GuiHost::last, (std::array<int32_t, 4>{GHOST_SET_PIN_VALUE, 2, 7, 0}));
  EXPECT_EQ(gui->GetPin(5).getValueWideText(), u"abc");
  SEGuiPin& first = gui->GetPin(1);
  gui->GetPin(6);
  EXPECT_EQ(first.index, 6);  // one shared handle

  // This deletes the object, so gui, record and the handle reference are all invalid from here on.
  EXPECT_EQ(record->dispatcher(record, GUI_CLOSE, 0, 0, nullptr, 0), 1);

  // With no callback the getters answer 0 and an empty string. This object is on the stack and
  // must not be sent GUI_CLOSE.
  GuiProbe lonely(nullptr, 0);
  EXPECT_EQ(lonely.GetPin(0).getValueInt(), 0);
  EXPECT_EQ(lonely.GetPin(0).getValueWideText(), u"");
}

}  // namespace
}  // namespace vk
