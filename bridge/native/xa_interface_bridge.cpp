// The OpenMAX AL handler (ExitReason 9). Object methods of OpenMAX AL
// objects do not come here: object rows carry the OpenSL ES object table.
#include "bridge/native/guest_thunks.h"
#include "bridge/native/interface_call.h"
#include "runtime/log.h"

namespace {

// GetODAGroup (application ID, callback, context).
void odaGroup(InterfaceCall& c) {
  u32 wrapped = wrapGuestFunctionWithConverter(c.args[1], (u32)(uptr)&callerToProxy, 5);
  const u32 words[4] = {c.host, c.args[0], wrapped, c.args[2]};
  c.s->r[0] = callHostMethod(c, words, 4);
}

// RegisterODADataCallback (callback, context): the callback's 64-bit
// message is moved to the stack by odaDataConverter.
void odaData(InterfaceCall& c) {
  u32 wrapped = wrapGuestFunctionWithConverter(c.args[0], (u32)(uptr)&odaDataConverter, 5);
  const u32 words[3] = {c.host, wrapped, c.args[1]};
  c.s->r[0] = callHostMethod(c, words, 3);
}

// InitiateSnapshot (pictures, frames per second, freeze viewfinder, sink
// by value (two words), initiated callback, taken callback, context). The
// sink passes unconverted.
void snapshot(InterfaceCall& c) {
  const u32* a = c.args;
  u32 initiated = wrapGuestFunctionWithConverter(a[5], (u32)(uptr)&callerToProxy, 2);
  u32 taken = wrapGuestFunctionWithConverter(a[6], (u32)(uptr)&callerToProxy, 4);
  const u32 words[9] = {c.host, a[0], a[1], a[2], a[3], a[4], initiated, taken, a[7]};
  c.s->r[0] = callHostMethod(c, words, 9);
}

}  // namespace

void handleXaInterfaceCall() {
  InterfaceCall c;
  if (!beginInterfaceCall(c, kXaExitReason)) return;
  switch (c.row->handling) {
    case kMethodPlain: return forwardPlain(c);
    case kMethodNoResult: return forwardWithoutResult(c);
    case kMethodCreate: return createObject(c);
    case kMethodCallback: return registerCallback(c, c.row->parameter);
    case kMethodOdaGroup: return odaGroup(c);
    case kMethodOdaData: return odaData(c);
    case kMethodSnapshot: return snapshot(c);
    default: fatalInternalError();  // Stop ended in the entry; no other handling here
  }
}
