// Requests only voltkit's own host serves, and how a module reaches them without the host callback.
//
// The host callback carries only the requests every host knows. A host that does not know a request may
// answer it anything (1, a huge number, whatever was in a register), so a module never makes one through
// the callback that the callback's contract does not list. A module reaches voltkit's host instead
// through a function that the program which loaded the module exports by the name kOwnRequestName:
// voltkit exports it (and so do the test programs that link its host); no other program carries that
// name, so in any other host the lookup finds nothing, no request is made, and the module does what it
// does when it gets no answer. The function serves only records of objects the host placed itself, and
// answers 0 for any other record.
//
// Threads: [ui-thread] the host's thread for GUI objects; [host-thread] the thread the host calls the
// DSP object's dispatcher on (not a module's own thread).
#pragma once

#include <cstdint>

#include "framework/contract.h"

namespace vk {

// The name of the exported function, a OwnRequestRoutine, undecorated C linkage.
inline constexpr const char* kOwnRequestName = "voltkit_own_request";

enum OwnRequest : int32_t {
  // [ui-thread] GUI object; ptr: a DialogRequest. Answers the dialog's answer as the host was told it
  // (kDialogOk, kDialogCancel), or 0 when the object is to ask the user itself.
  OWN_DIALOG_ANSWER = 1,
  // [ui-thread or host-thread] either object; value: a number, ptr: a NUL-terminated text for the host's
  // log. Answers 1 when the host took the note.
  OWN_NOTE = 2,
};

// The answers of OWN_DIALOG_ANSWER (the values of a message box's OK and Cancel buttons).
inline constexpr int32_t kDialogOk = 1;
inline constexpr int32_t kDialogCancel = 2;

// The warning a GUI object would show in a dialog with OK and Cancel buttons (OWN_DIALOG_ANSWER). The
// texts stay the object's.
struct DialogRequest {
  const char* caption;  // 0
  const char* text;     // 4 on 32-bit builds
};

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(DialogRequest) == 8);
VK_CHECK_OFFSET(DialogRequest, caption, 0);
VK_CHECK_OFFSET(DialogRequest, text, 4);
#endif

// record: the calling object's DspEntryRecord or GuiEntryRecord. Never unwinds.
using OwnRequestRoutine = intptr_t(VK_CDECL*)(const void* record, int32_t request, int32_t value, void* ptr);

// Makes `request` of the loading program's own host; 0 when the program exports no kOwnRequestName.
intptr_t OwnHostRequest(const void* record, int32_t request, int32_t value, void* ptr);

}  // namespace vk
