// The binary contract between a module library and its host: exported entry points, description
// records, entry records, dispatcher opcodes, host requests, events and their enumerations.
//
// Every record here is a format shared with a host we do not own, so field order, widths and numbers are
// binding. In the 32-bit Windows build (the shipped one) all integers are 32-bit little-endian, all
// pointers 32-bit, floats IEEE 754 single precision, texts 8-bit and NUL-terminated; the static_asserts at
// the end of this file pin every offset and size. The 64-bit Linux build keeps the same field order with
// pointer fields at native width and reserved areas at their byte sizes (natural C layout), so a C host
// that declares these records field by field loads our Linux modules too. See "64-bit builds" below.
//
// Call tags: each routine carries a bracketed tag naming who calls it and in which object state.
//   [host]           called by the host, on whichever thread drives that object kind
//   [audio-thread]   called by the host's audio side (DSP objects: process, events, dispatcher)
//   [ui-thread]      called by the host's user-interface side (GUI objects)
//   [constructed]    the object exists and may not be open yet
//   [open]           after DSP opcode 0 and before DSP opcode 1
//   [module]         called by a module, from within one of the calls above
// Ownership: every record a module hands out (entry records, description texts) is owned by the module and
// stays valid as stated beside it; records the host passes in are owned by the host and are read only
// during the call unless stated otherwise.
//
// 64-bit builds: the dispatchers and the host callback return a pointer-sized integer (`intptr_t`) because
// some results are addresses; index and value stay 32-bit. The time stamp passed in `ptr` (host request 0)
// travels as a pointer-sized integer. Host request 23 passes the address of a wide file name in its 32-bit
// index, which cannot hold an address on 64-bit: there the host ignores the index and answers the full
// path of the calling module's own library file (wide, NUL-terminated); the module replaces the file part
// itself. Wide texts are 16-bit code units (`char16_t`) on every build.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define VK_CDECL __cdecl
#else
#define VK_CDECL
#endif

namespace vk {

// ---------------------------------------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------------------------------------

// Contract versions a module declares in ModuleProperties::sdkVersion.
enum SdkVersion : int32_t {
  SDK_2230 = 2230,  // most modules
  SDK_2120 = 2120,  // no DSP opcode 13 answer, no OnNotifyIndex
  SDK_2080 = 2080,  // as 2120, plus its own magic, a 12-byte process handle, opcode 12 without value
};

// Pin directions (PinProperties::direction).
enum PinDirection : int32_t {
  DIR_IN = 0,         // input plug
  DIR_OUT = 1,        // output plug
  DIR_PARAMETER = 3,  // setting edited in the host's property panel, read like an input
};

// Pin data types (PinProperties::datatype); the comment gives the module variable's type.
enum PinDatatype : int32_t {
  DT_ENUM = 0,     // int16_t: the value of the chosen list item
  DT_TEXT = 1,     // const char*: the pin's current text, set by the host
  DT_MIDI = 2,     // no variable: MIDI arrives as events
  DT_BOOL = 4,     // uint8_t: 0 or 1
  DT_FSAMPLE = 5,  // float*: a block of samples; 1.0 stands for 10 volts
  DT_FLOAT = 6,    // float
  DT_INT = 8,      // int32_t
};

// Pin flags: every bit a module of the pack sets. The framework reads PF_AUTO_DUPLICATE, PF_GUI and
// PF_GUI_AND_DSP; it passes the others to the host unread (what a host makes of them is its own), and
// each module's page lists the flags word of every pin.
enum PinFlags : int32_t {
  PF_AUTO_DUPLICATE = 0x8,  // on the last pin: the host may add more pins of its data type
  PF_FILE_NAME = 0x10,      // a text pin naming a file; its range text is the extension (the text list)
  PF_OWN_LINK = 0x100,      // carries a value between the placement's own objects, not a patch wire
  PF_GUI = 0x400,           // the pin belongs to the GUI object
  PF_GUI_AND_DSP = 0x8000,  // with PF_GUI: the pin belongs to both objects
  PF_HOST_LINK = 0x10000,   // with PF_OWN_LINK on a DSP output and a GUI input: our host links the two
  PF_HOST_MARK = 0x20000,   // read by the host alone: set on the panel-side pins the module pages list
};

// Pin status, carried by EV_PIN_STATUS events and host request 0.
enum PinStatus : int32_t {
  ST_STATIC = 0,   // constant; its producer may be asleep
  ST_CHANGED = 1,  // changed once, constant from now on: render one more block, then sleep
  ST_RUN = 2,      // changes from sample to sample
};

// ModuleEvent::type.
enum EventType : int32_t {
  EV_PIN_STATUS = 0,  // intValue: new status; pointer: the pin number
  EV_MIDI = 2,        // intValue: the MIDI message; intValue2: a further 16-bit value
  EV_GEN1_CALL = 3,   // generation 1 only: pointer names a Gen1CallRecord
  EV_CALL = 21,       // pointer: the module routine to call (a CallRoutine)
};

// Object types requested from makeModule.
enum ObjectType : int32_t {
  OBJ_DSP = 1,
  OBJ_GUI = 2,
};

// Entry record magics.
inline constexpr uint32_t kDspMagic = 0x5345504c;      // bytes "LPES"
inline constexpr uint32_t kDspMagic2080 = 0x5345507b;  // the 2080 module's own
inline constexpr uint32_t kGuiMagic = 0x5345504d;      // bytes "MPES"
inline constexpr int32_t kRecordVersion = 1;

// DSP dispatcher opcodes [host, audio-thread]. Unlisted opcodes answer 0.
enum DspOpcode : int32_t {
  DSP_OPEN = 0,                // [constructed] Open
  DSP_CLOSE = 1,               // Close, then the object destroys itself; answers 1; the record is gone
  DSP_SET_SAMPLE_RATE = 2,     // opt: the rate in Hz
  DSP_SET_BLOCK_SIZE = 3,      // value: the largest sampleFrames the host will pass
  DSP_GET_PIN_PROPERTIES = 6,  // index, ptr: a PinProperties cleared by the host; answers 1 or 0
  DSP_NOTIFY = 8,              // index: OnNotify, then OnNotifyIndex(index) when index > 0 (2230 only)
  DSP_GUI_MESSAGE = 12,        // value, index = size, ptr = data from this module's GUI object
  DSP_PROCESS_HANDLE = 13,     // answers a ProcessHandleInfo (2230 only; 0 otherwise)
};

// GUI dispatcher opcodes [host, ui-thread]. Unlisted opcodes answer 0.
enum GuiOpcode : int32_t {
  GUI_OPEN = 0,          // index 1: restored from a stored patch
  GUI_CLOSE = 1,         // Close, then the object destroys itself; answers 1
  GUI_PAINT = 2,         // index: drawing context handle, ptr: panel (GuiPanel)
  GUI_MOUSE_DOWN = 3,    // index: x, value: y, ptr: panel, opt's bits: key flags
  GUI_MOUSE_UP = 4,      // as GUI_MOUSE_DOWN
  GUI_MOUSE_MOVE = 5,    // as GUI_MOUSE_DOWN
  GUI_DSP_MESSAGE = 6,   // value, index = size, ptr = data from this module's DSP object
  GUI_PIN_CHANGE = 7,    // index: the GUI pin (description index) whose value changed
  GUI_PANEL_HOOK_1 = 8,  // ptr: panel
  GUI_PANEL_HOOK_2 = 9,  // ptr: panel
  GUI_QUERY = 10,        // answers 0 or 1
  GUI_PIN_REQUEST = 11,  // index: pin
  GUI_PIN_HOOK = 12,     // index: pin
};

// Generation-1 dispatcher opcodes [host, audio-thread]. Unlisted opcodes answer 0.
enum Gen1Opcode : int32_t {
  G1_OPEN = 0,
  G1_CLOSE = 1,                  // Close; the object is destroyed; answers 1
  G1_SET_SAMPLE_RATE = 2,        // opt
  G1_SET_BLOCK_SIZE = 3,         // value
  G1_QUERY_1 = 4,                // ptr; answers 0
  G1_QUERY_2 = 5,                // ptr; answers 0
  G1_GET_PIN_PROPERTIES = 6,     // index, ptr; answers 1 or 0
  G1_QUEUE_EVENT = 7,            // ptr: a ModuleEvent, copied; answers 1 when queued, 0 when refused
  G1_RESYNC_CLOCK = 8,           // clock = host request 3
  G1_GET_MODULE_PROPERTIES = 9,  // ptr: a Gen1ModuleProperties; answers 1 or 0
  G1_QUEUE_EMPTY = 10,           // answers 1 when no event is queued
};

// Requests a DSP object makes through the host callback [module, audio-thread]. Unlisted fields are 0.
enum DspHostRequest : int32_t {
  HOST_SET_PIN_STATUS = 0,     // index: pin, value: status, ptr: time stamp
  HOST_IS_CONNECTED = 1,       // index: pin; nonzero when connected
  HOST_GEN1_SET_TEXT = 2,      // generation 1: index: pin, value: the value of a text pin
  HOST_SAMPLE_CLOCK = 3,       // answers the current sample clock
  HOST_SEND_VALUE = 4,         // index: pin, value, ptr: time stamp (never made)
  HOST_PIN_BUFFER = 7,         // index: pin; answers the address of the pin's sample buffer
  HOST_BUFFER_CLOCK = 8,       // index: pin; answers the clock of the buffer's element 0
  HOST_SLEEP = 10,             // no process calls until the next event for this object
  HOST_QUERY_INFO = 11,        // ptr: a 100-byte buffer; the host may fill it
  HOST_PIN_COUNT = 14,         // answers the number of DSP-side pins
  HOST_RESOLVE_PATH = 16,      // index 1, value 260, ptr: 260-byte buffer for a NUL-terminated path
  HOST_SEND_TO_GUI = 17,       // index: size, ptr: data for the GUI object's OnDspMessage
  HOST_POST_EVENT = 19,        // ptr: a ModuleEvent, copied and delivered at its time stamp
  HOST_PROCESS_CHANGED = 22,   // the record's process word changed
  HOST_MODULE_FILE_PATH = 23,  // index: wide file name (32-bit only), value 300, ptr: 300 char16_t
};

// Requests a GUI object makes through the host callback [module, ui-thread].
enum GuiHostRequest : int32_t {
  GHOST_REDRAW = 0,
  GHOST_SEND_TO_DSP = 2,         // index: size, ptr: data for the DSP object's OnGuiMessage
  GHOST_SET_PANEL_SIZE = 3,      // index 100, value 100 (the matrix entry panel)
  GHOST_PANEL_OPTION = 4,        // index 1 (the matrix entry panel)
  GHOST_SET_PIN_TEXT = 6,        // index: pin, ptr: text
  GHOST_GET_PIN_TEXT = 7,        // index: pin; answers the text, valid until the next request
  GHOST_EXTRA = 8,               // index, value, ptr (never made)
  GHOST_TEXT_LIST_OPEN = 9,      // the text list, in OpenGui
  GHOST_GET_PIN_VALUE = 14,      // index: pin, ptr: a 32-bit word the host fills
  GHOST_SET_PIN_VALUE = 15,      // index: pin, value: integer or opt: float
  GHOST_TEXT_LIST_PATH = 16,     // ptr: text (the text list)
  GHOST_GET_PIN_WIDE_TEXT = 17,  // index: pin; value 0 answers the length, else fills ptr
  GHOST_CAPTURE_MOUSE = 18,      // ptr: panel
  GHOST_RELEASE_MOUSE = 19,      // ptr: panel
  GHOST_IS_MOUSE_CAPTURED = 20,  // ptr: panel; nonzero when captured
};

// Mouse key flags passed in the bits of opt.
inline constexpr int32_t kKeyShift = 4;
inline constexpr int32_t kKeyControl = 8;

// ---------------------------------------------------------------------------------------------------------
// Routine shapes
// ---------------------------------------------------------------------------------------------------------

struct DspEntryRecord;
struct GuiEntryRecord;
struct ModuleEvent;

// The host's callback. First argument: the calling object's entry record (DspEntryRecord or
// GuiEntryRecord, separate opcode spaces). [module]
using HostCallback = intptr_t(VK_CDECL*)(void* record, int32_t opcode, int32_t index, int32_t value,
                                         void* ptr, float opt);
// A dispatcher: same shape as the callback, first argument the object's entry record. [host]
using DispatcherRoutine = intptr_t(VK_CDECL*)(void* record, int32_t opcode, int32_t index, int32_t value,
                                              void* ptr, float opt);
// A process routine: renders samples [bufferOffset, bufferOffset + sampleFrames). [host, audio-thread & open]
using ProcessRoutine = void(VK_CDECL*)(void* object, int32_t bufferOffset, int32_t sampleFrames);
// The event routine: the event's time stamp equals the current sample clock. [host, audio-thread & open]
using EventRoutine = void(VK_CDECL*)(void* object, ModuleEvent* event);
// The routine an EV_CALL event names; called with the module object. [audio-thread & open]
using CallRoutine = void(VK_CDECL*)(void* object);
// Generation 1's process routine takes the entry record itself. [host, audio-thread & open]
using Gen1ProcessRoutine = void(VK_CDECL*)(void* record, int32_t bufferOffset, int32_t sampleFrames);

// ---------------------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------------------

// Filled by getModuleProperties into a record owned by the host. Texts are static data of the library.
struct ModuleProperties {
  const char* name;    // 0: shown to the user
  const char* id;      // 4: unique identifier; the host tells modules apart by it
  const char* about;   // 8: help text
  int32_t reserved;    // 12: never written
  int32_t flags;       // 16: module flags, written only by modules that set some
  int32_t sdkVersion;  // 20: an SdkVersion
};

// Cleared to zero by the caller before each query; filled by GetPinProperties.
struct PinProperties {
  void* variable;           // 0: the module member carrying this pin's value, or null
  int32_t direction;        // 4: a PinDirection
  int32_t datatype;         // 8: a PinDatatype
  const char* name;         // 12
  const char* defaultText;  // 16: null for none; audio defaults are written in volts
  const char* rangeText;    // 20: enum item list, "range lo,hi", or four numbers; null for none
  int32_t flags;            // 24: PinFlags and bits passed to the host
  int32_t reserved;         // 28: left zero
};

// Embedded in every DSP object; makeModule answers its address, every host call about the object passes
// it. Valid from makeModule until DSP opcode 1.
struct DspEntryRecord {
  uint32_t magic;                // 0: kDspMagic (kDspMagic2080 for a 2080 module)
  int32_t version;               // 4: kRecordVersion
  int32_t hostHandle;            // 8: makeModule's fourth argument, unchanged
  void* object;                  // 12: passed back as first argument of process and event routines
  int32_t reserved1;             // 16
  DispatcherRoutine dispatcher;  // 20
  ProcessRoutine process;        // 24: the current process routine; changes at run time
  EventRoutine event;            // 28
  uint8_t reserved2[16];         // 32
};

// Embedded in every GUI object. Valid from makeModule until GUI opcode 1.
struct GuiEntryRecord {
  uint32_t magic;                // 0: kGuiMagic
  int32_t version;               // 4: kRecordVersion
  DispatcherRoutine dispatcher;  // 8
  int32_t hostHandle;            // 12: makeModule's fourth argument
  void* object;                  // 16
  uint8_t reserved[20];          // 20
};

// The handle of a DSP object's current process routine: the address and three zero words (two in a 2080
// module, whose handle is 12 bytes: ProcessHandleInfo says which size).
struct ProcessHandle {
  ProcessRoutine routine;
  int32_t words[3];
};

// The same handle as a 2080 module holds it: the address and two zero words.
struct ProcessHandle2080 {
  ProcessRoutine routine;
  int32_t words[2];
};

// What DSP opcode 13 answers: one record per library, rewritten on every such call.
struct ProcessHandleInfo {
  int32_t one;            // 1
  int32_t size;           // 16: bytes of the handle
  ProcessHandle* handle;  // the asking object's handle
  int32_t zero;           // 0
};

// An event, 24 bytes on 32-bit builds. The host copies what it is given and owns what it delivers.
struct ModuleEvent {
  int32_t time_stamp;  // 0: sample clock at which it is due
  int32_t type;        // 4: an EventType; other types are ignored
  int32_t intValue;    // 8: EV_PIN_STATUS: new status; EV_MIDI: the message
  int32_t intValue2;   // 12: EV_MIDI: a further 16-bit value; generation 1 EV_PIN_STATUS: the value
  void* pointer;       // 16: EV_PIN_STATUS: pin number; EV_CALL: a CallRoutine
  ModuleEvent* next;   // 20: 0 when posted; the host's own link
};

// The panel record the host passes to painting and mouse calls.
struct GuiPanel {
  int32_t width;   // pixels
  int32_t height;  // pixels
};

// Generation 1: the entry record main answers, embedded in the DSP object.
struct Gen1EntryRecord {
  uint32_t magic;                // 0: kDspMagic
  DispatcherRoutine dispatcher;  // 4
  uint8_t reserved1[24];         // 8
  void* object;                  // 32
  int32_t reserved2;             // 36
  int32_t version;               // 40: kRecordVersion
  Gen1ProcessRoutine process;    // 44: takes the record address
  uint8_t reserved3[60];         // 48
};

// Generation 1: the description the object answers through opcode 9.
struct Gen1ModuleProperties {
  const char* name;
  const char* id;
  const char* about;
};

// Generation 1: the record a call event (EV_GEN1_CALL) names.
struct Gen1CallRecord {
  void* object;
  CallRoutine routine;
};

// ---------------------------------------------------------------------------------------------------------
// Exported entry points (plain names, C calling convention)
// ---------------------------------------------------------------------------------------------------------
//   int32_t getModuleProperties(int32_t index, ModuleProperties* properties)     [host]
//       writes sdkVersion first, whatever the index; index != 0 answers 0; else fills and answers 1.
//   void* makeModule(int32_t index, int32_t type, HostCallback callback, int32_t hostHandle)  [host]
//       index != 0, an unknown type or a failed allocation answer null; type 1 answers a DspEntryRecord*,
//       type 2 (modules with a GUI object) a GuiEntryRecord*.
//   Gen1EntryRecord* main(HostCallback callback)                                 [host]
//       generation 1 only; null when allocation fails.
using GetModulePropertiesFn = int32_t(VK_CDECL*)(int32_t index, ModuleProperties* properties);
using MakeModuleFn = void*(VK_CDECL*)(int32_t index, int32_t type, HostCallback callback, int32_t hostHandle);
using Gen1MainFn = void*(VK_CDECL*)(HostCallback callback);

// ---------------------------------------------------------------------------------------------------------
// Layout checks: the 32-bit build must match the host byte for byte.
// ---------------------------------------------------------------------------------------------------------
#define VK_CHECK_OFFSET(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field)

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(ModuleProperties) == 24);
VK_CHECK_OFFSET(ModuleProperties, name, 0);
VK_CHECK_OFFSET(ModuleProperties, id, 4);
VK_CHECK_OFFSET(ModuleProperties, about, 8);
VK_CHECK_OFFSET(ModuleProperties, reserved, 12);
VK_CHECK_OFFSET(ModuleProperties, flags, 16);
VK_CHECK_OFFSET(ModuleProperties, sdkVersion, 20);

static_assert(sizeof(PinProperties) == 32);
VK_CHECK_OFFSET(PinProperties, variable, 0);
VK_CHECK_OFFSET(PinProperties, direction, 4);
VK_CHECK_OFFSET(PinProperties, datatype, 8);
VK_CHECK_OFFSET(PinProperties, name, 12);
VK_CHECK_OFFSET(PinProperties, defaultText, 16);
VK_CHECK_OFFSET(PinProperties, rangeText, 20);
VK_CHECK_OFFSET(PinProperties, flags, 24);
VK_CHECK_OFFSET(PinProperties, reserved, 28);

static_assert(sizeof(DspEntryRecord) == 48);
VK_CHECK_OFFSET(DspEntryRecord, magic, 0);
VK_CHECK_OFFSET(DspEntryRecord, version, 4);
VK_CHECK_OFFSET(DspEntryRecord, hostHandle, 8);
VK_CHECK_OFFSET(DspEntryRecord, object, 12);
VK_CHECK_OFFSET(DspEntryRecord, reserved1, 16);
VK_CHECK_OFFSET(DspEntryRecord, dispatcher, 20);
VK_CHECK_OFFSET(DspEntryRecord, process, 24);
VK_CHECK_OFFSET(DspEntryRecord, event, 28);
VK_CHECK_OFFSET(DspEntryRecord, reserved2, 32);

static_assert(sizeof(GuiEntryRecord) == 40);
VK_CHECK_OFFSET(GuiEntryRecord, magic, 0);
VK_CHECK_OFFSET(GuiEntryRecord, version, 4);
VK_CHECK_OFFSET(GuiEntryRecord, dispatcher, 8);
VK_CHECK_OFFSET(GuiEntryRecord, hostHandle, 12);
VK_CHECK_OFFSET(GuiEntryRecord, object, 16);
VK_CHECK_OFFSET(GuiEntryRecord, reserved, 20);

static_assert(sizeof(ProcessHandle) == 16);
VK_CHECK_OFFSET(ProcessHandle, routine, 0);
VK_CHECK_OFFSET(ProcessHandle, words, 4);
static_assert(sizeof(ProcessHandle2080) == 12);
VK_CHECK_OFFSET(ProcessHandle2080, routine, 0);
VK_CHECK_OFFSET(ProcessHandle2080, words, 4);

static_assert(sizeof(ProcessHandleInfo) == 16);
VK_CHECK_OFFSET(ProcessHandleInfo, one, 0);
VK_CHECK_OFFSET(ProcessHandleInfo, size, 4);
VK_CHECK_OFFSET(ProcessHandleInfo, handle, 8);
VK_CHECK_OFFSET(ProcessHandleInfo, zero, 12);

static_assert(sizeof(ModuleEvent) == 24);
VK_CHECK_OFFSET(ModuleEvent, time_stamp, 0);
VK_CHECK_OFFSET(ModuleEvent, type, 4);
VK_CHECK_OFFSET(ModuleEvent, intValue, 8);
VK_CHECK_OFFSET(ModuleEvent, intValue2, 12);
VK_CHECK_OFFSET(ModuleEvent, pointer, 16);
VK_CHECK_OFFSET(ModuleEvent, next, 20);

static_assert(sizeof(Gen1EntryRecord) == 108);
VK_CHECK_OFFSET(Gen1EntryRecord, magic, 0);
VK_CHECK_OFFSET(Gen1EntryRecord, dispatcher, 4);
VK_CHECK_OFFSET(Gen1EntryRecord, reserved1, 8);
VK_CHECK_OFFSET(Gen1EntryRecord, object, 32);
VK_CHECK_OFFSET(Gen1EntryRecord, reserved2, 36);
VK_CHECK_OFFSET(Gen1EntryRecord, version, 40);
VK_CHECK_OFFSET(Gen1EntryRecord, process, 44);
VK_CHECK_OFFSET(Gen1EntryRecord, reserved3, 48);

static_assert(sizeof(Gen1ModuleProperties) == 12);
VK_CHECK_OFFSET(Gen1ModuleProperties, name, 0);
VK_CHECK_OFFSET(Gen1ModuleProperties, id, 4);
VK_CHECK_OFFSET(Gen1ModuleProperties, about, 8);

static_assert(sizeof(GuiPanel) == 8);
VK_CHECK_OFFSET(GuiPanel, width, 0);
VK_CHECK_OFFSET(GuiPanel, height, 4);
#endif

// Sizes that hold on every build.
static_assert(sizeof(int32_t) == 4 && sizeof(float) == 4 && sizeof(char16_t) == 2);

}  // namespace vk
