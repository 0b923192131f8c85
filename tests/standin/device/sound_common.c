// The interface methods that both stand-in sound libraries have (see
// sound_common.h).
#include "sound_common.h"

// Slot 0 is the object interface, put there by fakeObjectNew. The caller reads the first word
// behind this pointer as the method table.
SLObjectItf fakeObjectItf(FakeObject* o) { return o ? (SLObjectItf)&o->interfaces[0] : NULL; }

const char* fakeMadeLabel(SLresult result, FakeObject* o) { return result == 0 && o ? o->label : "-"; }

// Fires only if `event` shares a bit with playMask. The mask of a new object is 0, so a registered
// callback stays silent until SetCallbackEventsMask has been called too.
void fakeCallPlayCallback(FakeObject* o, SLuint32 event) {
  if (!o->playCallback || !(o->playMask & event)) return;
  fakeLog("play callback(%s, event 0x%x)", LABEL(o->playCaller), event);
  ((slPlayCallback)o->playCallback)((SLPlayItf)o->playCaller, o->playContext, event);
}

// ---------------------------------------------------------------------- play
SLresult fakePlaySetPlayState(SLPlayItf self, SLuint32 state) {
  // The method passes its own address: the lookup succeeds for a live interface whose table holds
  // this very function, whichever library's table it is.
  FakeInterface* i = fakeFindServing(self, fakePlaySetPlayState);
  if (!i) return SL_RESULT_PARAMETER_INVALID;
  SLresult result = state >= SL_PLAYSTATE_STOPPED && state <= SL_PLAYSTATE_PLAYING ? 0 : SL_RESULT_PARAMETER_INVALID;
  fakeLog("Play.SetPlayState(%s, %u) = %u", i->object->label, state, result);
  // Logged before the state is applied, because fakeQueueSetState can wait for the queue thread,
  // whose own log lines then follow this one.
  if (result == 0) fakeQueueSetState(i->object, state);
  return result;
}

SLresult fakePlayGetPlayState(SLPlayItf self, SLuint32* pState) {
  FakeInterface* i = fakeFindServing(self, fakePlayGetPlayState);
  if (!i || !pState) return SL_RESULT_PARAMETER_INVALID;
  *pState = i->object->runState;
  fakeLog("Play.GetPlayState(%s) = 0 %u", i->object->label, *pState);
  return 0;
}

SLresult fakePlayGetDuration(SLPlayItf self, SLmillisecond* pMsec) {
  // The duration is reported as unknown, which OpenSL ES writes as 0xFFFFFFFF.
  FakeInterface* i = fakeFindServing(self, fakePlayGetDuration);
  if (!i || !pMsec) return SL_RESULT_PARAMETER_INVALID;
  *pMsec = 0xFFFFFFFF;
  fakeLog("Play.GetDuration(%s) = 0 unknown", i->object->label);
  return 0;
}

SLresult fakePlayGetPosition(SLPlayItf self, SLmillisecond* pMsec) {
  FakeInterface* i = fakeFindServing(self, fakePlayGetPosition);
  if (!i || !pMsec) return SL_RESULT_PARAMETER_INVALID;
  *pMsec = i->object->positionMs;
  fakeLog("Play.GetPosition(%s) = 0 %u ms", i->object->label, *pMsec);
  return 0;
}

SLresult fakePlayRegisterCallback(SLPlayItf self, slPlayCallback callback, void* pContext) {
  FakeInterface* i = fakeFindServing(self, fakePlayRegisterCallback);
  if (!i) return SL_RESULT_PARAMETER_INVALID;
  // A NULL callback unregisters, since fakeCallPlayCallback tests for it. The interface is kept as
  // well, because the callback receives it as its first argument.
  i->object->playCallback = (void*)callback;
  i->object->playContext = pContext;
  i->object->playCaller = i;
  fakeLog("Play.RegisterCallback(%s, %s, %s) = 0", i->object->label, callback ? "callback" : "-",
          pContext ? "context" : "-");
  return 0;
}

SLresult fakePlaySetCallbackEventsMask(SLPlayItf self, SLuint32 eventFlags) {
  FakeInterface* i = fakeFindServing(self, fakePlaySetCallbackEventsMask);
  if (!i) return SL_RESULT_PARAMETER_INVALID;
  // Replaces the whole mask; bits set earlier are not kept.
  i->object->playMask = eventFlags;
  fakeLog("Play.SetCallbackEventsMask(%s, 0x%x) = 0", i->object->label, eventFlags);
  return 0;
}

SLresult fakePlayGetCallbackEventsMask(SLPlayItf self, SLuint32* pEventFlags) {
  FakeInterface* i = fakeFindServing(self, fakePlayGetCallbackEventsMask);
  if (!i || !pEventFlags) return SL_RESULT_PARAMETER_INVALID;
  *pEventFlags = i->object->playMask;
  fakeLog("Play.GetCallbackEventsMask(%s) = 0 0x%x", i->object->label, *pEventFlags);
  return 0;
}

// -------------------------------------------------------------- buffer queue
SLresult fakeBufferQueueClear(SLBufferQueueItf self) {
  FakeInterface* i = fakeFindServing(self, fakeBufferQueueClear);
  if (!i) return SL_RESULT_PARAMETER_INVALID;
  fakeLog("%s.Clear(%s) = 0", i->name, i->object->label);
  // Drops the waiting buffers only: a buffer already handed to the queue thread is still
  // delivered, and the delivered count goes on from where it was.
  fakeQueueClear(i->object);
  return 0;
}

SLresult fakeBufferQueueGetState(SLBufferQueueItf self, SLBufferQueueState* pState) {
  FakeInterface* i = fakeFindServing(self, fakeBufferQueueGetState);
  if (!i || !pState) return SL_RESULT_PARAMETER_INVALID;
  // A buffer leaves this count when its delivery begins, and playIndex rises at that same moment.
  // With three enqueued and the first in delivery, that is count 2 and index 1.
  pState->count = fakeQueueCount(i->object);
  pState->playIndex = i->object->delivered;
  fakeLog("%s.GetState(%s) = 0 count %u index %u", i->name, i->object->label, pState->count, pState->playIndex);
  return 0;
}

SLresult fakeBufferQueueRegisterCallback(SLBufferQueueItf self, slBufferQueueCallback callback, void* pContext) {
  FakeInterface* i = fakeFindServing(self, fakeBufferQueueRegisterCallback);
  if (!i) return SL_RESULT_PARAMETER_INVALID;
  // These fields are separate from those of the play callback, so one player can have both
  // registered with different contexts.
  i->object->queueCallback = (void*)callback;
  i->object->queueContext = pContext;
  i->object->queueCaller = i;
  fakeLog("%s.RegisterCallback(%s, %s, %s) = 0", i->name, i->object->label, callback ? "callback" : "-",
          pContext ? "context" : "-");
  return 0;
}

// -------------------------------------------------------------------- engine
SLresult fakeCreateOutputMix(FakeObject* engine, SLObjectItf* pMix, SLuint32 numInterfaces,
                             const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired, void* methods,
                             unsigned methodsSize, const SLInterfaceID* id) {
  // Leaves before the log line, which needs the engine's label.
  if (!engine || !pMix) return SL_RESULT_PARAMETER_INVALID;
  // The mix offers a single interface beside its object interface. Requiring another known one
  // fails with SL_RESULT_FEATURE_UNSUPPORTED; merely asking for it succeeds.
  const SLInterfaceID* const offered[] = {id};
  char request[256];
  SLresult result = fakeCheckRequest(numInterfaces, pInterfaceIds, pInterfaceRequired, offered, 1, request, sizeof request);
  FakeObject* mix = NULL;
  // On a refused request `mix` stays NULL, so the caller's *pMix is set to NULL and the log shows
  // "-" in place of a label.
  if (result == 0) {
    mix = fakeObjectNew("mix");
    fakeAddInterface(mix, methods, methodsSize, "OutputMix", *id);
  }
  *pMix = fakeObjectItf(mix);
  fakeLog("Engine.CreateOutputMix(%s, %s) = %u %s", engine->label, request, result, fakeMadeLabel(result, mix));
  return result;
}

SLresult fakeCountEngineInterfaces(const char* function, SLuint32* pNum, SLuint32 count) {
  // There is no object to look up here: the caller supplies both the name to log and the count.
  if (!pNum) return SL_RESULT_PARAMETER_INVALID;
  *pNum = count;
  fakeLog("%s() = 0 %u", function, count);
  return 0;
}

SLresult fakeQueryEngineInterface(const char* function, SLuint32 index, SLInterfaceID* pInterfaceId,
                                  const SLInterfaceID* const* ids, SLuint32 count) {
  if (!pInterfaceId) return SL_RESULT_PARAMETER_INVALID;
  // `ids` holds pointers to the ID variables, hence the extra dereference, done only for an index
  // in range. With count 3, index 2 is the last good one; index 3 fails and stores NULL.
  SLresult result = index < count ? 0 : SL_RESULT_PARAMETER_INVALID;
  *pInterfaceId = result == 0 ? *ids[index] : NULL;
  fakeLog("%s(%u) = %u %s", function, index, result, result == 0 ? fakeIdName(*pInterfaceId) : "-");
  return result;
}
