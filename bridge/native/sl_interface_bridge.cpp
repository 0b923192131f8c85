// The OpenSL ES handler (ExitReason 12). It also serves the object methods
// of OpenMAX AL objects, whose rows carry the OpenSL ES object table.
#include "bridge/native/guest_thunks.h"
#include "bridge/native/interface_call.h"
#include "bridge/native/library_call_slow_path.h"
#include "runtime/log.h"

namespace {

// The directory row of a host interface ID: OpenSL ES first, then OpenMAX
// AL. A row not yet bound (0) names nothing.
const InterfaceRow* directoryRowOf(u32 hostIid) {
  if (!hostIid) return nullptr;
  for (const InterfaceRow& r : SlInterfaceTable)
    if (r.hostIid == hostIid) return &r;
  for (const InterfaceRow& r : XaInterfaceTable)
    if (r.hostIid == hostIid) return &r;
  return nullptr;
}

// GetInterface (interface ID, out-pointer). The same host interface asked
// for twice is the same proxy; an interface that is the object itself
// shares the object's row.
void getInterface(InterfaceCall& c) {
  GuestCpuState* s = c.s;
  u32 iid = c.args[0], out = c.args[1];
  const InterfaceRow* row = directoryRowOf(iid);
  if (!out || !row || !writeGuestWord(out, 0)) {
    s->r[0] = kInterfaceResultParameterInvalid;
    return;
  }
  u32 hostInterface = 0;
  const u32 words[3] = {c.host, iid, (u32)(uptr)&hostInterface};
  u32 result = callHostMethod(c, words, 3);
  if (result != kInterfaceResultSuccess) {
    writeGuestWord(out, 0);
    s->r[0] = result;
    return;
  }
  u32 proxy = hostInterface == c.host
                  ? c.proxy
                  : registerHostObject((u32)(uptr)row->methodTable, hostInterface, objectRowNumber(c.proxy), 0);
  if (!proxy) {
    s->r[0] = kInterfaceResultMemoryFailure;
    return;
  }
  writeGuestWord(out, proxy);
  s->r[0] = kInterfaceResultSuccess;
}

// Destroy: the host object goes, then the row (and the rows of the
// interfaces it handed out) when its use count reaches 0. No result.
void destroyObject(InterfaceCall& c) {
  const u32 words[1] = {c.host};
  callHostMethod(c, words, 1);
  releaseObjectRow(c.proxy);
}

// The effect-send methods whose first word is an auxiliary effect's
// interface: the host gets that interface's host pointer. Called without
// the bracket. A non-null effect that is no proxy in use is refused.
void auxiliaryEffect(InterfaceCall& c) {
  u32 effect = c.args[0];
  u32 hostEffect = effect ? slProxyToHost(effect) : 0;
  if (effect && !hostEffect) {
    c.s->r[0] = kInterfaceResultParameterInvalid;
    return;
  }
  u32 method = hostMethodOf(c.host, c.byteOffset);
  const u32 words[4] = {c.host, hostEffect, c.args[1], c.args[2]};
  c.s->r[0] = method ? (u32)hostCallWords(method, words, 1 + c.row->words) : kInterfaceResultFeatureUnsupported;
}

// RegisterVisualizationCallback (callback, context, rate): the callback
// has no caller among its four words, which pass unchanged.
void visualizationCallback(InterfaceCall& c) {
  const u32 words[4] = {c.host, wrapGuestFunction(c.args[0], 4), c.args[1], c.args[2]};
  c.s->r[0] = callHostMethod(c, words, 4);
}

}  // namespace

void handleSlInterfaceCall() {
  InterfaceCall c;
  if (!beginInterfaceCall(c, kSlExitReason)) return;
  switch (c.row->handling) {
    case kMethodPlain: return forwardPlain(c);
    case kMethodNoResult: return forwardWithoutResult(c);
    case kMethodGetInterface: return getInterface(c);
    case kMethodDestroy: return destroyObject(c);
    case kMethodCreate: return createObject(c);
    case kMethodAuxEffect: return auxiliaryEffect(c);
    case kMethodCallback: return registerCallback(c, c.row->parameter);
    case kMethodVisualization: return visualizationCallback(c);
    default: fatalInternalError();  // the rows of OpenSL ES have no other handling
  }
}
