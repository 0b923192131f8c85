// The interface methods that both stand-in sound libraries have, written
// once with OpenSL ES' types (OpenMAX AL's results and integers are the
// same 32-bit unsigned types, its callbacks are stored as plain pointers).
// A library's method table points at them, cast where its own types differ;
// each finds its interface with fakeFindServing, so it serves every table
// that holds it and answers "parameter invalid" to any other pointer.
#pragma once

#include "sound_fake.h"

// An interface's label in a buffer of the caller's (on the queue threads).
#define LABEL(i) fakeInterfaceLabel((i), (char[48]){0}, 48)

// What a creation method hands out: the object interface of `o`, or NULL
// (no object made).
SLObjectItf fakeObjectItf(FakeObject* o);
// The object that a creation method made, or "-".
const char* fakeMadeLabel(SLresult result, FakeObject* o);

// The play callback for `event`, when one is registered for it (on the
// object's queue thread).
void fakeCallPlayCallback(FakeObject* o, SLuint32 event);

// The play interface. OpenMAX AL's table leaves out GetDuration and
// GetCallbackEventsMask.
SLresult fakePlaySetPlayState(SLPlayItf self, SLuint32 state);
SLresult fakePlayGetPlayState(SLPlayItf self, SLuint32* pState);
SLresult fakePlayGetDuration(SLPlayItf self, SLmillisecond* pMsec);
SLresult fakePlayGetPosition(SLPlayItf self, SLmillisecond* pMsec);
SLresult fakePlayRegisterCallback(SLPlayItf self, slPlayCallback callback, void* pContext);
SLresult fakePlaySetCallbackEventsMask(SLPlayItf self, SLuint32 eventFlags);
SLresult fakePlayGetCallbackEventsMask(SLPlayItf self, SLuint32* pEventFlags);

// The methods that every buffer queue has (OpenSL ES' two queues and
// Android's queue of OpenMAX AL, whose state has the same two counts); the
// log names the queue by its interface's name.
SLresult fakeBufferQueueClear(SLBufferQueueItf self);
SLresult fakeBufferQueueGetState(SLBufferQueueItf self, SLBufferQueueState* pState);
SLresult fakeBufferQueueRegisterCallback(SLBufferQueueItf self, slBufferQueueCallback callback, void* pContext);

// Engine.CreateOutputMix of both engines (`engine` NULL: a stray engine
// pointer): a mix whose one interface has `methods`, of `methodsSize`
// bytes, and the ID `*id`.
SLresult fakeCreateOutputMix(FakeObject* engine, SLObjectItf* pMix, SLuint32 numInterfaces,
                             const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired, void* methods,
                             unsigned methodsSize, const SLInterfaceID* id);

// slQueryNumSupportedEngineInterfaces and its OpenMAX AL twin, logged as
// `function`: the engine has `count` interfaces.
SLresult fakeCountEngineInterfaces(const char* function, SLuint32* pNum, SLuint32 count);
// slQuerySupportedEngineInterfaces and its OpenMAX AL twin, logged as
// `function`: the ID at `index` of the engine's `count` interfaces `ids`.
SLresult fakeQueryEngineInterface(const char* function, SLuint32 index, SLInterfaceID* pInterfaceId,
                                  const SLInterfaceID* const* ids, SLuint32 count);
