// The stand-in libOpenMAXAL.so: an engine that makes output mixes, media
// players fed by Android's buffer queue (a MIME source of the MPEG-2
// transport-stream container; another container is content unsupported)
// and radio devices with the radio data interface, all recording their
// calls (see sound_fake.h). A player's buffers are consumed on its own
// thread, which calls the queue callback per buffer and the play callback
// at the end-of-stream item; a radio's ODA data arrives on a thread of its
// own when a group is subscribed.
//
// xaStandinTakeLog() returns the log so far and empties it.
#include <stdio.h>
#include <string.h>

#include "sound_common.h"
#include "shim.h"

// Builds the fake media engine: its creation calls check their arguments, log them and return
// players or radios made from the shared FakeObject. A player's buffers pass from queueEnqueue
// through the shared queue to consumeBuffer, which walks their items and runs the client's
// callbacks. A radio has no queue; its methods pack a RadioJob and run it on a named thread, where
// the client's callback is called. State such as the event mask and the data callback sits in the
// FakeObject, so it must be set before the buffer or subscription that depends on it.
#define ID_NAME(name) {&name, #name},
// Pairs the address of an id with its spelling, as ID_NAME(XA_IID_PLAY) gives {&XA_IID_PLAY,
// "XA_IID_PLAY"}. The shared code is typed for OpenSL ES, hence the SL types around XA ids.
const FakeIdName fakeIdNames[] = {SOUND_XA_IDS(ID_NAME)};
const int fakeIdCount = sizeof fakeIdNames / sizeof fakeIdNames[0];
const SLInterfaceID* const fakeObjectId = &XA_IID_OBJECT;

// The two messages of a subscribed ODA group, the first with the high word
// 1 and the low word 2.
static const XAuint64 odaMessages[] = {0x0000000100000002ULL, 0xfedcba9876543210ULL};

// -------------------------------------------------------------- media player
static struct XAAndroidBufferQueueItf_ queueMethods;

// Uses up one buffer: it scans the items for an end of stream, moves the position on by 40 ms,
// runs the queue callback and raises the end event last. The client has thus been handed its final
// buffer back before it hears that playback ended.
static void consumeBuffer(FakeObject* o, const FakeBuffer* b, SLuint32 number) {
  int endOfStream = 0;
  // An item is an 8-byte header, key and size, followed by itemSize bytes. The condition asks for
  // a whole header before reading one. With itemsLength 8 and an end-of-stream item of size 0, k
  // goes from 0 to 8 and the loop ends, as 16 exceeds 8. A buffer without items skips the loop.
  for (XAuint32 k = 0; b->items && k + 8 <= b->itemsLength;) {
    const XAAndroidBufferItem* item = (const void*)((const char*)b->items + k);
    // Once set, the flag stays set, so items after the end-of-stream item do not clear it.
    endOfStream = endOfStream || item->itemKey == XA_ANDROID_ITEMKEY_EOS;
    k += 8 + item->itemSize;
  }
  fakeLog("buffer %u consumed: %u bytes, %u item bytes%s", number, b->size, b->itemsLength,
          endOfStream ? ", end of stream" : "");
  o->positionMs += 40;
  // A registered callback is not enough: the processed bit must be in the mask as well, or the
  // buffer is used up without telling the client.
  if (o->queueCallback && (o->queueMask & XA_ANDROIDBUFFERQUEUEEVENT_PROCESSED)) {
    fakeLog("queue callback(%s, buffer %u)", LABEL(o->queueCaller), number);
    // The size is passed twice, as the buffer's size and as the part used, so the client is told
    // that the whole buffer was consumed. Its answer is logged and changes nothing.
    XAresult r = ((xaAndroidBufferQueueCallback)o->queueCallback)((XAAndroidBufferQueueItf)o->queueCaller,
                                                                  o->queueContext, b->context, b->data, b->size, b->size,
                                                                  b->items, b->itemsLength);
    fakeLog("queue callback answered %u", r);
  }
  if (endOfStream) fakeCallPlayCallback(o, XA_PLAYEVENT_HEADATEND);
}

// The shared methods take OpenSL ES' types, of the same sizes as these.
static struct XAPlayItf_ playMethods = {
    .SetPlayState = (void*)fakePlaySetPlayState,
    .GetPlayState = (void*)fakePlayGetPlayState,
    .GetPosition = (void*)fakePlayGetPosition,
    .RegisterCallback = (void*)fakePlayRegisterCallback,
    .SetCallbackEventsMask = (void*)fakePlaySetCallbackEventsMask,
};

// Takes data, items or both. Items alone are a normal call, since an end-of-stream marker needs no
// data; the checksum is then 0.
static XAresult queueEnqueue(XAAndroidBufferQueueItf self, void* pBufferContext, void* pData, XAuint32 dataLength,
                             const XAAndroidBufferItem* pItems, XAuint32 itemsLength) {
  FakeInterface* i = fakeFind(self, &queueMethods);
  if (!i) return XA_RESULT_PARAMETER_INVALID;
  XAresult result = 0;
  SLuint32 sum = 0;
  // Items shorter than 8 bytes could not hold one header, and consumeBuffer would pass over them.
  // This test comes before the queue's room, so bad arguments on a full queue answer parameter
  // invalid.
  if ((!pData && !pItems) || (pItems && itemsLength < 8))
    result = XA_RESULT_PARAMETER_INVALID;
  else if (fakeQueueCount(i->object) == FAKE_QUEUE_CAPACITY)
    result = SL_RESULT_BUFFER_INSUFFICIENT;
  else
    for (XAuint32 k = 0; pData && k < dataLength; k++) sum = sum * 31 + ((const XAuint8*)pData)[k];
  // Logged ahead of fakeQueueEnqueue: the buffer is consumed on another thread, and the line for
  // the call would otherwise be able to land after the line for its consumption.
  fakeLog("AndroidBufferQueue.Enqueue(%s, %s, %u bytes, sum 0x%08x, %u item bytes) = %u", i->object->label,
          pBufferContext ? "context" : "-", dataLength, sum, itemsLength, result);
  if (result == 0) {
    // Holds the caller's pointers and its context, which consumeBuffer later hands back unchanged
    // to the queue callback.
    FakeBuffer b = {pData, dataLength, pBufferContext, pItems, itemsLength};
    fakeQueueEnqueue(i->object, &b);
  }
  return result;
}

// Stores the bits as given, unknown ones included. consumeBuffer tests just the processed bit, so
// a mask of 0 silences the queue callback.
static XAresult queueSetCallbackEventsMask(XAAndroidBufferQueueItf self, XAuint32 eventFlags) {
  FakeInterface* i = fakeFind(self, &queueMethods);
  if (!i) return XA_RESULT_PARAMETER_INVALID;
  i->object->queueMask = eventFlags;
  fakeLog("AndroidBufferQueue.SetCallbackEventsMask(%s, 0x%x) = 0", i->object->label, eventFlags);
  return 0;
}

static XAresult queueGetCallbackEventsMask(XAAndroidBufferQueueItf self, XAuint32* pEventFlags) {
  FakeInterface* i = fakeFind(self, &queueMethods);
  if (!i || !pEventFlags) return XA_RESULT_PARAMETER_INVALID;
  *pEventFlags = i->object->queueMask;
  fakeLog("AndroidBufferQueue.GetCallbackEventsMask(%s) = 0 0x%x", i->object->label, *pEventFlags);
  return 0;
}

// Three entries are shared methods written with OpenSL ES types, so they are cast; the other three
// handle what this queue adds, namely items, contexts and the event mask.
static struct XAAndroidBufferQueueItf_ queueMethods = {
    .RegisterCallback = (void*)fakeBufferQueueRegisterCallback,
    .Clear = (void*)fakeBufferQueueClear,
    .Enqueue = queueEnqueue,
    .GetState = (void*)fakeBufferQueueGetState,
    .SetCallbackEventsMask = queueSetCallbackEventsMask,
    .GetCallbackEventsMask = queueGetCallbackEventsMask,
};

// --------------------------------------------------------------------- radio
static struct XARDSItf_ rdsMethods;

// The signal is always reported as present, so a client need not wait for one.
static XAresult rdsQueryRDSSignal(XARDSItf self, XAboolean* isSignal) {
  FakeInterface* i = fakeFind(self, &rdsMethods);
  if (!i || !isSignal) return XA_RESULT_PARAMETER_INVALID;
  *isSignal = XA_BOOLEAN_TRUE;
  fakeLog("RDS.QueryRDSSignal(%s) = 0 1", i->object->label);
  return 0;
}

// What a radio thread needs to call the client back. The two uses fill different parts: a group
// answer sets groupCallback, context and aid, while a data delivery sets group and reads its
// callback from the object.
typedef struct {
  FakeInterface* rds;
  XAint16 group;
  xaGetODAGroupCallback groupCallback;
  void* context;
  XAuint16 aid;
} RadioJob;

// Sends the fixed messages one after the other to the data callback. It calls dataCallback without
// a test, so the caller must have checked that one is registered.
static void deliverOdaData(void* p) {
  RadioJob* job = p;
  FakeObject* o = job->rds->object;
  for (unsigned n = 0; n < sizeof odaMessages / sizeof odaMessages[0]; n++) {
    // The 64-bit message is logged as two 32-bit halves, high half first, so the first one reads
    // 0x0000000100000002.
    fakeLog("ODA data callback(%s, group %d, message 0x%08x%08x)", LABEL(job->rds), job->group,
            (unsigned)(odaMessages[n] >> 32), (unsigned)odaMessages[n]);
    ((xaNewODADataCallback)o->dataCallback)((XARDSItf)job->rds, o->dataContext, job->group, odaMessages[n]);
  }
}

// The answer is fixed to success and group 11, with the requested id returned as the message. An
// id of 0x1234 is therefore logged here as message 4660.
static void answerOdaGroup(void* p) {
  RadioJob* job = p;
  fakeLog("ODA group callback(%s, success 1, group 11, message %u)", LABEL(job->rds), job->aid);
  job->groupCallback((XARDSItf)job->rds, job->context, XA_BOOLEAN_TRUE, 11, job->aid);
}

static XAresult rdsGetODAGroup(XARDSItf self, XAuint16 AID, xaGetODAGroupCallback callback, void* pContext) {
  FakeInterface* i = fakeFind(self, &rdsMethods);
  if (!i) return XA_RESULT_PARAMETER_INVALID;
  // A missing callback is refused, because the answer could not be delivered in another way.
  XAresult result = callback ? 0 : XA_RESULT_PARAMETER_INVALID;
  fakeLog("RDS.GetODAGroup(%s, 0x%04x, %s, %s) = %u", i->object->label, AID, callback ? "callback" : "-",
          pContext ? "context" : "-", result);
  if (result == 0) {
    // The job and the label live in this stack frame, so fakeRunOnThread must have finished with
    // both by the time it returns. The 0 is the group, which answerOdaGroup does not read.
    RadioJob job = {i, 0, callback, pContext, AID};
    char label[32];
    snprintf(label, sizeof label, "%s thread", i->object->label);
    fakeRunOnThread(label, answerOdaGroup, &job);
  }
  return result;
}

// Subscribing triggers the delivery, so the data callback has to be registered first. Without one
// the call still succeeds, but no messages are sent, and registering afterwards does not bring
// them back.
static XAresult rdsSubscribeODAGroup(XARDSItf self, XAint16 group, XAboolean useErrorCorrection) {
  FakeInterface* i = fakeFind(self, &rdsMethods);
  if (!i) return XA_RESULT_PARAMETER_INVALID;
  // Accepts groups 0 to 31; -1 and 32 are refused. The parameter is signed, so both ends need a
  // test.
  XAresult result = group >= 0 && group < 32 ? 0 : XA_RESULT_PARAMETER_INVALID;
  fakeLog("RDS.SubscribeODAGroup(%s, %d, %u) = %u", i->object->label, group, useErrorCorrection, result);
  if (result == 0 && i->object->dataCallback) {
    // The callback fields stay empty because deliverOdaData takes callback and context from the
    // object. As in rdsGetODAGroup, the job lasts just as long as this call.
    RadioJob job = {i, group, NULL, NULL, 0};
    char label[32];
    snprintf(label, sizeof label, "%s thread", i->object->label);
    fakeRunOnThread(label, deliverOdaData, &job);
  }
  return result;
}

// Replaces callback and context together. A null callback is accepted and switches delivery off
// for later subscriptions.
static XAresult rdsRegisterODADataCallback(XARDSItf self, xaNewODADataCallback callback, void* pContext) {
  FakeInterface* i = fakeFind(self, &rdsMethods);
  if (!i) return XA_RESULT_PARAMETER_INVALID;
  i->object->dataCallback = (void*)callback;
  i->object->dataContext = pContext;
  fakeLog("RDS.RegisterODADataCallback(%s, %s, %s) = 0", i->object->label, callback ? "callback" : "-",
          pContext ? "context" : "-");
  return 0;
}

static struct XARDSItf_ rdsMethods = {
    .QueryRDSSignal = rdsQueryRDSSignal,
    .GetODAGroup = rdsGetODAGroup,
    .SubscribeODAGroup = rdsSubscribeODAGroup,
    .RegisterODADataCallback = rdsRegisterODADataCallback,
};

// -------------------------------------------------------------------- engine
static struct XAEngineItf_ engineMethods;
// The output mix interface: no method of it is used.
static struct {
  // Static storage starts at zero, so these slots are null. The table is there to give the output
  // mix interface an address and a size.
  void* methods[3];
} outputMixMethods;

// Returns the engine behind an interface, or NULL for a pointer that is not an engine interface.
static FakeObject* engineOf(XAEngineItf self) {
  FakeInterface* i = fakeFind(self, &engineMethods);
  return i ? i->object : NULL;
}

// A radio has no source or sink, so the requested interfaces are the one thing that can refuse it
// once the pointers are present.
static XAresult engineCreateRadioDevice(XAEngineItf self, XAObjectItf* pDevice, XAuint32 numInterfaces,
                                        const XAInterfaceID* pInterfaceIds, const XAboolean* pInterfaceRequired) {
  FakeObject* engine = engineOf(self);
  if (!engine || !pDevice) return XA_RESULT_PARAMETER_INVALID;
  static const SLInterfaceID* const offered[] = {&XA_IID_RDS};
  char request[256];
  XAresult result = fakeCheckRequest(numInterfaces, pInterfaceIds, pInterfaceRequired, offered, 1, request, sizeof request);
  FakeObject* radio = NULL;
  if (result == 0) {
    radio = fakeObjectNew("radio");
    fakeAddInterface(radio, &rdsMethods, sizeof rdsMethods, "RDS", XA_IID_RDS);
  }
  *pDevice = fakeObjectItf(radio);
  fakeLog("Engine.CreateRadioDevice(%s, %s) = %u %s", engine->label, request, result, fakeMadeLabel(result, radio));
  return result;
}

// Judges the source, then the audio sink, then the requested interfaces, and the first refusal is
// the answer: a wrong container with no sink gives content unsupported. The player is made after
// all checks have passed.
static XAresult engineCreateMediaPlayer(XAEngineItf self, XAObjectItf* pPlayer, XADataSource* pDataSrc,
                                        XADataSource* pBankSrc, XADataSink* pAudioSnk, XADataSink* pImageVideoSnk,
                                        XADataSink* pVibra, XADataSink* pLEDArray, XAuint32 numInterfaces,
                                        const XAInterfaceID* pInterfaceIds, const XAboolean* pInterfaceRequired) {
  FakeObject* engine = engineOf(self);
  if (!engine || !pPlayer) return XA_RESULT_PARAMETER_INVALID;
  // The 2 passed to fakeCheckRequest counts this list, and the two fakeAddInterface calls below
  // supply the same interfaces.
  static const SLInterfaceID* const offered[] = {&XA_IID_PLAY, &XA_IID_ANDROIDBUFFERQUEUESOURCE};
  char source[160] = "", sink[160] = "", others[64] = "", request[256];
  fakeDescribeData(pDataSrc, source, sizeof source);
  fakeDescribeData(pAudioSnk, sink, sizeof sink);
  // For these four arguments just their presence is logged; none of them affects the result.
  fakeAppend(others, sizeof others, "bank %s image %s vibra %s led %s", pBankSrc ? "yes" : "-",
             pImageVideoSnk ? "yes" : "-", pVibra ? "yes" : "-", pLEDArray ? "yes" : "-");
  XAresult result = 0;
  // A null source leaves both pointers null, which the test below refuses before it reads a type
  // tag.
  const XADataLocator_AndroidBufferQueue* queue = pDataSrc ? pDataSrc->pLocator : NULL;
  const XADataFormat_MIME* mime = pDataSrc ? pDataSrc->pFormat : NULL;
  if (!queue || queue->locatorType != XA_DATALOCATOR_ANDROIDBUFFERQUEUE || !mime ||
      mime->formatType != XA_DATAFORMAT_MIME)
    result = XA_RESULT_PARAMETER_INVALID;
  else if (mime->containerType != XA_CONTAINERTYPE_MPEG_TS)
    result = XA_RESULT_CONTENT_UNSUPPORTED;
  // The sink is looked at when the source was good, so its refusal cannot replace an earlier one.
  if (result == 0) {
    const XADataLocator_OutputMix* m = pAudioSnk ? pAudioSnk->pLocator : NULL;
    if (!m || m->locatorType != XA_DATALOCATOR_OUTPUTMIX || !fakeObjectOf(m->outputMix))
      result = XA_RESULT_PARAMETER_INVALID;
  }
  // Called on the refusing paths too, because it fills the request text that the log line prints.
  XAresult requested = fakeCheckRequest(numInterfaces, pInterfaceIds, pInterfaceRequired, offered, 2, request, sizeof request);
  if (result == 0) result = requested;
  FakeObject* player = NULL;
  if (result == 0) {
    player = fakeObjectNew("player");
    // No drained handler is given, unlike the player in sound_sl.c: the end is reported by
    // consumeBuffer when it meets the end-of-stream item, so running out of buffers is not taken
    // for the end.
    fakeQueueInit(player, consumeBuffer, NULL);
    fakeAddInterface(player, &playMethods, sizeof playMethods, "Play", XA_IID_PLAY);
    fakeAddInterface(player, &queueMethods, sizeof queueMethods, "AndroidBufferQueue", XA_IID_ANDROIDBUFFERQUEUESOURCE);
  }
  *pPlayer = fakeObjectItf(player);
  fakeLog("Engine.CreateMediaPlayer(%s, source %s, sink %s, %s, %s) = %u %s", engine->label, source, sink, others,
          request, result, fakeMadeLabel(result, player));
  return result;
}

// Shares its body with sound_sl.c and differs in the table, its size and the id passed along.
static XAresult engineCreateOutputMix(XAEngineItf self, XAObjectItf* pMix, XAuint32 numInterfaces,
                                      const XAInterfaceID* pInterfaceIds, const XAboolean* pInterfaceRequired) {
  return fakeCreateOutputMix(engineOf(self), pMix, numInterfaces, pInterfaceIds, pInterfaceRequired, &outputMixMethods,
                             sizeof outputMixMethods, &XA_IID_OUTPUTMIX);
}

// Fields not named here are null, so a client may call just these three creation methods through
// it.
static struct XAEngineItf_ engineMethods = {
    .CreateRadioDevice = engineCreateRadioDevice,
    .CreateMediaPlayer = engineCreateMediaPlayer,
    .CreateOutputMix = engineCreateOutputMix,
};

// ------------------------------------------------------------ entry points
static const SLInterfaceID* const engineInterfaces[] = {&XA_IID_OBJECT, &XA_IID_ENGINE};

XAresult bn_xaCreateEngine(XAObjectItf* pEngine, XAuint32 numOptions, const XAEngineOption* pEngineOptions,
                           XAuint32 numInterfaces, const XAInterfaceID* pInterfaceIds,
                           const XAboolean* pInterfaceRequired) BIONIC_EXPORT(xaCreateEngine);
// Options are logged but not judged, unlike in slCreateEngine, so the requested interfaces alone
// decide the result.
XAresult bn_xaCreateEngine(XAObjectItf* pEngine, XAuint32 numOptions, const XAEngineOption* pEngineOptions,
                           XAuint32 numInterfaces, const XAInterfaceID* pInterfaceIds,
                           const XAboolean* pInterfaceRequired) {
  if (!pEngine) return XA_RESULT_PARAMETER_INVALID;
  char options[128] = "", request[256];
  // A null array is read as no options. Two options, feature 1 with data 1 and feature 2 with data
  // 0, are logged as "1=1 2=0".
  for (XAuint32 n = 0; n < numOptions && pEngineOptions; n++)
    fakeAppend(options, sizeof options, "%s%u=%u", n ? " " : "", pEngineOptions[n].feature, pEngineOptions[n].data);
  XAresult result =
      fakeCheckRequest(numInterfaces, pInterfaceIds, pInterfaceRequired, engineInterfaces + 1, 1, request, sizeof request);
  FakeObject* engine = NULL;
  if (result == 0) {
    engine = fakeObjectNew("engine");
    fakeAddInterface(engine, &engineMethods, sizeof engineMethods, "Engine", XA_IID_ENGINE);
  }
  *pEngine = fakeObjectItf(engine);
  fakeLog("xaCreateEngine(options [%s], %s) = %u %s", options, request, result, fakeMadeLabel(result, engine));
  return result;
}

XAresult bn_xaQueryNumSupportedEngineInterfaces(XAuint32* pNum) BIONIC_EXPORT(xaQueryNumSupportedEngineInterfaces);
XAresult bn_xaQueryNumSupportedEngineInterfaces(XAuint32* pNum) {
  // The 2 is the length of engineInterfaces, repeated in the query below; both must follow a
  // change to the list.
  return fakeCountEngineInterfaces("xaQueryNumSupportedEngineInterfaces", pNum, 2);
}

XAresult bn_xaQuerySupportedEngineInterfaces(XAuint32 index, XAInterfaceID* pInterfaceId)
    BIONIC_EXPORT(xaQuerySupportedEngineInterfaces);
XAresult bn_xaQuerySupportedEngineInterfaces(XAuint32 index, XAInterfaceID* pInterfaceId) {
  return fakeQueryEngineInterface("xaQuerySupportedEngineInterfaces", index, pInterfaceId, engineInterfaces, 2);
}

const char* bn_xaStandinTakeLog(void) BIONIC_EXPORT(xaStandinTakeLog);
const char* bn_xaStandinTakeLog(void) { return fakeTakeLog(); }
