// The stand-in libOpenSLES.so: an engine that makes output mixes, buffer
// queue audio players and audio recorders, all recording their calls (see
// sound_fake.h). Refusals worth testing: a PCM format with more than two
// channels (content unsupported), a sink that is not one of this engine's
// output mixes (parameter invalid), a required interface the object does
// not have (feature unsupported).
//
// slStandinTakeLog() returns the log so far and empties it.
#include <stdio.h>
#include <string.h>

#include "sound_common.h"
#include "shim.h"

// Builds fake sound objects for tests: an engine whose creation calls check their arguments, log
// themselves and hand out players, recorders and output mixes. A method turns its self pointer
// back into a FakeInterface by a lookup, then works on the state in the FakeObject behind it.
// Buffers go from queueEnqueue into the shared queue, which is given playBuffer or recordBuffer to
// use them up, and these run the client's own callbacks. In the methods here an unknown self or a
// null out-pointer returns before any log line, while later refusals are logged with their result
// code. The global id names below also exist in sound_xa.c, so the two files cannot be linked into
// one library.
#define ID_NAME(name) {&name, #name},
// Holds the address of an id variable beside its spelling: ID_NAME(SL_IID_PLAY) gives
// {&SL_IID_PLAY, "SL_IID_PLAY"}. The address is taken because the ids are variables, and C does
// not accept a variable's value in a static initialiser.
const FakeIdName fakeIdNames[] = {SOUND_SL_IDS(ID_NAME)};
const int fakeIdCount = sizeof fakeIdNames / sizeof fakeIdNames[0];
const SLInterfaceID* const fakeObjectId = &SL_IID_OBJECT;

// -------------------------------------------------------------------- player
static struct SLVolumeItf_ volumeMethods;
// Declared ahead of its contents, as volumeMethods is: the methods look themselves up by the
// table's address, and the table in turn lists the methods.
static struct SLRecordItf_ recordMethods;

// Uses up one player buffer without making sound. The position moves on 10 ms first, so client
// code run from here finds this buffer already counted; three buffers bring it from 0 to 30. The
// queue callback runs before the new-position event, and the log keeps that order.
static void playBuffer(FakeObject* o, const FakeBuffer* b, SLuint32 number) {
  fakeLog("buffer %u played: %u bytes", number, b->size);
  o->positionMs += 10;
  // A player without a registered queue callback still plays its buffers and still reports the new
  // position.
  if (o->queueCallback) {
    fakeLog("queue callback(%s)", LABEL(o->queueCaller));
    ((slBufferQueueCallback)o->queueCallback)((SLBufferQueueItf)o->queueCaller, o->queueContext);
  }
  fakeCallPlayCallback(o, SL_PLAYEVENT_HEADATNEWPOS);
}

// Handed to fakeQueueInit next to playBuffer. It turns the queue's drained signal into the
// head-at-end event; recorders pass NULL in its place.
static void playDrained(FakeObject* o) { fakeCallPlayCallback(o, SL_PLAYEVENT_HEADATEND); }

// All the play methods are shared ones that keep their state in the FakeObject, so this table has
// no functions of its own and needs no forward declaration.
static struct SLPlayItf_ playMethods = {
    .SetPlayState = fakePlaySetPlayState,
    .GetPlayState = fakePlayGetPlayState,
    .GetDuration = fakePlayGetDuration,
    .GetPosition = fakePlayGetPosition,
    .RegisterCallback = fakePlayRegisterCallback,
    .SetCallbackEventsMask = fakePlaySetCallbackEventsMask,
    .GetCallbackEventsMask = fakePlayGetCallbackEventsMask,
};

// Serves both queue interfaces of a player and the one of a recorder. The pointer and size are
// tested before the queue's room, so a null buffer on a full queue answers parameter invalid, not
// buffer insufficient.
static SLresult queueEnqueue(SLBufferQueueItf self, const void* pBuffer, SLuint32 size) {
  // The lookup goes by the function instead of a table address, since bufferQueueMethods and
  // simpleQueueMethods both list queueEnqueue. The name found with it tells the two apart in the
  // log.
  FakeInterface* i = fakeFindServing(self, queueEnqueue);  // either queue
  if (!i) return SL_RESULT_PARAMETER_INVALID;
  SLresult result = 0;
  // A checksum that lets a test tell from the log which bytes were passed. Bytes 1, 2, 3 give 1,
  // then 1*31+2 = 33, then 33*31+3 = 1026, logged as 0x00000402. The unsigned arithmetic wraps on
  // long buffers, and a refused call logs 0.
  SLuint32 sum = 0;
  if (!pBuffer || size == 0)
    result = SL_RESULT_PARAMETER_INVALID;
  else if (fakeQueueCount(i->object) == FAKE_QUEUE_CAPACITY)
    result = SL_RESULT_BUFFER_INSUFFICIENT;
  else
    for (SLuint32 k = 0; k < size; k++) sum = sum * 31 + ((const SLuint8*)pBuffer)[k];
  // Logged before the buffer is queued, so this line comes ahead of whatever the playing or
  // recording of that buffer logs.
  fakeLog("%s.Enqueue(%s, %u bytes, sum 0x%08x) = %u", i->name, i->object->label, size, sum, result);
  if (result == 0) {
    // The entry carries the caller's pointer, not a copy of the bytes. The const is cast away
    // because recordBuffer writes through the same field, so memory enqueued on a recorder must be
    // writable. The last three fields are used by the buffer queue in sound_xa.c and stay empty
    // here.
    FakeBuffer b = {(void*)pBuffer, size, NULL, NULL, 0};
    fakeQueueEnqueue(i->object, &b);
  }
  return result;
}

// Filled by position, so the order must follow the fields of SLBufferQueueItf_: enqueue, clear,
// get state, register callback.
static struct SLBufferQueueItf_ bufferQueueMethods = {queueEnqueue, fakeBufferQueueClear, fakeBufferQueueGetState,
                                                      fakeBufferQueueRegisterCallback};
// Same contents as bufferQueueMethods, but a table of its own, so that a player can carry the two
// queues as separate interfaces. Both feed the one queue of the object.
static struct SLBufferQueueItf_ simpleQueueMethods = {queueEnqueue, fakeBufferQueueClear, fakeBufferQueueGetState,
                                                      fakeBufferQueueRegisterCallback};

// Levels are in millibels with 0 as the loudest, so -600 is stored and 100 is refused. A refused
// level leaves the earlier volume in place.
static SLresult volumeSetVolumeLevel(SLVolumeItf self, SLmillibel level) {
  FakeInterface* i = fakeFind(self, &volumeMethods);
  if (!i) return SL_RESULT_PARAMETER_INVALID;
  SLresult result = level <= 0 ? 0 : SL_RESULT_PARAMETER_INVALID;
  if (result == 0) i->object->volume = level;
  fakeLog("Volume.SetVolumeLevel(%s, %d) = %u", i->object->label, level, result);
  return result;
}

static SLresult volumeGetVolumeLevel(SLVolumeItf self, SLmillibel* pLevel) {
  FakeInterface* i = fakeFind(self, &volumeMethods);
  if (!i || !pLevel) return SL_RESULT_PARAMETER_INVALID;
  *pLevel = i->object->volume;
  fakeLog("Volume.GetVolumeLevel(%s) = 0 %d", i->object->label, *pLevel);
  return 0;
}

// The answer is fixed at 0, which matches the highest level that volumeSetVolumeLevel accepts. The
// two must change together.
static SLresult volumeGetMaxVolumeLevel(SLVolumeItf self, SLmillibel* pMaxLevel) {
  FakeInterface* i = fakeFind(self, &volumeMethods);
  if (!i || !pMaxLevel) return SL_RESULT_PARAMETER_INVALID;
  *pMaxLevel = 0;
  fakeLog("Volume.GetMaxVolumeLevel(%s) = 0 0", i->object->label);
  return 0;
}

// Mute is kept apart from the volume, so muting and unmuting leaves the stored level as it was.
static SLresult volumeSetMute(SLVolumeItf self, SLboolean mute) {
  FakeInterface* i = fakeFind(self, &volumeMethods);
  if (!i) return SL_RESULT_PARAMETER_INVALID;
  i->object->mute = mute;
  fakeLog("Volume.SetMute(%s, %u) = 0", i->object->label, mute);
  return 0;
}

static SLresult volumeGetMute(SLVolumeItf self, SLboolean* pMute) {
  FakeInterface* i = fakeFind(self, &volumeMethods);
  if (!i || !pMute) return SL_RESULT_PARAMETER_INVALID;
  *pMute = i->object->mute;
  fakeLog("Volume.GetMute(%s) = 0 %u", i->object->label, *pMute);
  return 0;
}

static struct SLVolumeItf_ volumeMethods = {
    .SetVolumeLevel = volumeSetVolumeLevel,
    .GetVolumeLevel = volumeGetVolumeLevel,
    .GetMaxVolumeLevel = volumeGetMaxVolumeLevel,
    .SetMute = volumeSetMute,
    .GetMute = volumeGetMute,
};

// ------------------------------------------------------------------ recorder
static void recordBuffer(FakeObject* o, const FakeBuffer* b, SLuint32 number) {
  // Writes a pattern that shows which buffer a byte came from: buffer 1 starts 16, 17, 18 and
  // buffer 2 starts 32, 33, 34. The cast keeps the low eight bits, so buffer 16 starts at 0 again.
  // The fill comes before the callback, which therefore finds the data ready to read.
  for (SLuint32 k = 0; k < b->size; k++) ((SLuint8*)b->data)[k] = (SLuint8)(number * 16 + k);
  fakeLog("buffer %u recorded: %u bytes", number, b->size);
  if (o->queueCallback) {
    fakeLog("queue callback(%s)", LABEL(o->queueCaller));
    ((slBufferQueueCallback)o->queueCallback)((SLBufferQueueItf)o->queueCaller, o->queueContext);
  }
}

// Accepts the three states from stopped to recording, which the OpenSL ES header numbers 1 to 3,
// so 0 and 4 are refused and leave the state alone.
static SLresult recordSetRecordState(SLRecordItf self, SLuint32 state) {
  FakeInterface* i = fakeFind(self, &recordMethods);
  if (!i) return SL_RESULT_PARAMETER_INVALID;
  SLresult result = state >= SL_RECORDSTATE_STOPPED && state <= SL_RECORDSTATE_RECORDING ? 0
                                                                                          : SL_RESULT_PARAMETER_INVALID;
  // Logged before the state changes, so the line for the call precedes anything the queue logs
  // because of the new state.
  fakeLog("Record.SetRecordState(%s, %u) = %u", i->object->label, state, result);
  if (result == 0) fakeQueueSetState(i->object, state);
  return result;
}

// Reads runState, the field in the shared object, so the recorder keeps no second copy of its
// state.
static SLresult recordGetRecordState(SLRecordItf self, SLuint32* pState) {
  FakeInterface* i = fakeFind(self, &recordMethods);
  if (!i || !pState) return SL_RESULT_PARAMETER_INVALID;
  *pState = i->object->runState;
  fakeLog("Record.GetRecordState(%s) = 0 %u", i->object->label, *pState);
  return 0;
}

static struct SLRecordItf_ recordMethods = {
    .SetRecordState = recordSetRecordState,
    .GetRecordState = recordGetRecordState,
};

// -------------------------------------------------------------------- engine
static struct SLEngineItf_ engineMethods;
// Needed before mixGetDestinationOutputDeviceIDs, which looks its interface up by this table's
// address.
static struct SLOutputMixItf_ outputMixMethods;

static SLresult mixGetDestinationOutputDeviceIDs(SLOutputMixItf self, SLint32* pNumDevices, SLuint32* pDeviceIDs) {
  FakeInterface* i = fakeFind(self, &outputMixMethods);
  if (!i || !pNumDevices) return SL_RESULT_PARAMETER_INVALID;
  // The parameter carries the caller's array capacity in and the device count out, so the capacity
  // must be read before the count overwrites it.
  SLint32 room = *pNumDevices;
  *pNumDevices = 1;
  // With a null array the call just reports the count, and an array with no room is left
  // untouched.
  if (pDeviceIDs && room >= 1) pDeviceIDs[0] = 0xFFFFFFFE;
  fakeLog("OutputMix.GetDestinationOutputDeviceIDs(%s, room %d) = 0 1 device", i->object->label, room);
  return 0;
}

static struct SLOutputMixItf_ outputMixMethods = {.GetDestinationOutputDeviceIDs = mixGetDestinationOutputDeviceIDs};

// Maps an engine interface to its object, or to NULL when self is not one. The engine methods
// below use that NULL as their first parameter check.
static FakeObject* engineOf(SLEngineItf self) {
  FakeInterface* i = fakeFind(self, &engineMethods);
  return i ? i->object : NULL;
}

// The work is done by the helper that sound_xa.c calls too; what is particular to this library is
// the method table, its size and the interface id.
static SLresult engineCreateOutputMix(SLEngineItf self, SLObjectItf* pMix, SLuint32 numInterfaces,
                                      const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired) {
  return fakeCreateOutputMix(engineOf(self), pMix, numInterfaces, pInterfaceIds, pInterfaceRequired, &outputMixMethods,
                             sizeof outputMixMethods, &SL_IID_OUTPUTMIX);
}

// The PCM format of a buffer-queue source or sink, checked: 0, or the
// refusal.
static SLresult checkPcm(const SLDataSource* data, SLuint32 queueType) {
  // A missing locator or format has to be refused before either is read below.
  if (!data || !data->pLocator || !data->pFormat) return SL_RESULT_PARAMETER_INVALID;
  // OpenSL ES locators begin with a 32-bit type tag, so the kind can be read through a plain
  // integer pointer before the full type is known.
  const SLuint32* locator = data->pLocator;
  // The plain buffer-queue locator is accepted beside the one the caller names.
  if (locator[0] != queueType && locator[0] != SL_DATALOCATOR_BUFFERQUEUE) return SL_RESULT_PARAMETER_INVALID;
  const SLDataFormat_PCM* pcm = data->pFormat;
  // The tag is tested before the channel count, because the remaining fields mean what
  // SLDataFormat_PCM says just when the tag is PCM. Sample rate and sample size are not looked at.
  if (pcm->formatType != SL_DATAFORMAT_PCM) return SL_RESULT_CONTENT_UNSUPPORTED;
  // Mono and stereo pass; 0 and 3 channels are both refused.
  if (pcm->numChannels < 1 || pcm->numChannels > 2) return SL_RESULT_CONTENT_UNSUPPORTED;
  return 0;
}

// Checks the source, then the sink, then the requested interfaces, and answers with the first
// refusal. A three-channel source with a missing sink therefore gives content unsupported. The
// object is made after all three pass, so a refusal has nothing to undo.
static SLresult engineCreateAudioPlayer(SLEngineItf self, SLObjectItf* pPlayer, SLDataSource* pAudioSrc,
                                        SLDataSink* pAudioSnk, SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                                        const SLboolean* pInterfaceRequired) {
  FakeObject* engine = engineOf(self);
  if (!engine || !pPlayer) return SL_RESULT_PARAMETER_INVALID;
  // Addresses of the ids, as their values are not constant expressions. The count 4 passed to
  // fakeCheckRequest must follow this list, and so must the fakeAddInterface calls below, or the
  // player would promise an interface it does not carry.
  static const SLInterfaceID* const offered[] = {&SL_IID_PLAY, &SL_IID_BUFFERQUEUE, &SL_IID_ANDROIDSIMPLEBUFFERQUEUE,
                                                 &SL_IID_VOLUME};
  char source[160] = "", sink[160] = "", request[256];
  // Both ends are described before they are checked, so the log line of a refused creation still
  // shows what was asked for.
  fakeDescribeData(pAudioSrc, source, sizeof source);
  fakeDescribeData(pAudioSnk, sink, sizeof sink);
  SLresult result = checkPcm(pAudioSrc, SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE);
  if (result == 0) {
    // The sink may be missing, and its locator too; both cases end as a null m and are refused as
    // an invalid parameter.
    const SLDataLocator_OutputMix* m = pAudioSnk ? pAudioSnk->pLocator : NULL;
    if (!m || m->locatorType != SL_DATALOCATOR_OUTPUTMIX || !fakeObjectOf(m->outputMix)) result = SL_RESULT_PARAMETER_INVALID;
  }
  // Runs even when an earlier check has failed: request starts without contents, and the log line
  // below prints it on each path. The earlier refusal still wins, since requested is used when
  // result is 0.
  SLresult requested = fakeCheckRequest(numInterfaces, pInterfaceIds, pInterfaceRequired, offered, 4, request, sizeof request);
  if (result == 0) result = requested;
  // Stays NULL on a refusal, so fakeObjectItf and fakeMadeLabel below must both accept NULL.
  FakeObject* player = NULL;
  if (result == 0) {
    player = fakeObjectNew("player");
    // The format can be read without a null test here, because checkPcm has already established
    // that it is present and PCM.
    player->channels = ((const SLDataFormat_PCM*)pAudioSrc->pFormat)->numChannels;
    fakeQueueInit(player, playBuffer, playDrained);
    fakeAddInterface(player, &playMethods, sizeof playMethods, "Play", SL_IID_PLAY);
    fakeAddInterface(player, &bufferQueueMethods, sizeof bufferQueueMethods, "BufferQueue", SL_IID_BUFFERQUEUE);
    fakeAddInterface(player, &simpleQueueMethods, sizeof simpleQueueMethods, "SimpleBufferQueue",
                     SL_IID_ANDROIDSIMPLEBUFFERQUEUE);
    fakeAddInterface(player, &volumeMethods, sizeof volumeMethods, "Volume", SL_IID_VOLUME);
  }
  *pPlayer = fakeObjectItf(player);
  fakeLog("Engine.CreateAudioPlayer(%s, source %s, sink %s, %s) = %u %s", engine->label, source, sink, request, result,
          fakeMadeLabel(result, player));
  return result;
}

// The mirror image of the player: the device is the source, and the buffer queue with its PCM
// format is the sink.
static SLresult engineCreateAudioRecorder(SLEngineItf self, SLObjectItf* pRecorder, SLDataSource* pAudioSrc,
                                          SLDataSink* pAudioSnk, SLuint32 numInterfaces,
                                          const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired) {
  FakeObject* engine = engineOf(self);
  if (!engine || !pRecorder) return SL_RESULT_PARAMETER_INVALID;
  // Two entries, matching the 2 given to fakeCheckRequest and the two interfaces added below.
  static const SLInterfaceID* const offered[] = {&SL_IID_RECORD, &SL_IID_ANDROIDSIMPLEBUFFERQUEUE};
  char source[160] = "", sink[160] = "", request[256];
  fakeDescribeData(pAudioSrc, source, sizeof source);
  fakeDescribeData(pAudioSnk, sink, sizeof sink);
  SLresult result = 0;
  // Only the audio input device is accepted as a source. A null source or locator falls into the
  // same refusal.
  const SLDataLocator_IODevice* device = pAudioSrc ? pAudioSrc->pLocator : NULL;
  if (!device || device->locatorType != SL_DATALOCATOR_IODEVICE || device->deviceType != SL_IODEVICE_AUDIOINPUT)
    result = SL_RESULT_PARAMETER_INVALID;
  // The sink is checked just when the source was good, so a bad device decides the answer even if
  // the channel count is wrong as well.
  if (result == 0) result = checkPcm(pAudioSnk, SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE);
  SLresult requested = fakeCheckRequest(numInterfaces, pInterfaceIds, pInterfaceRequired, offered, 2, request, sizeof request);
  if (result == 0) result = requested;
  FakeObject* recorder = NULL;
  if (result == 0) {
    recorder = fakeObjectNew("recorder");
    // A recorder has no drained handler, so an empty queue raises no event through this file.
    fakeQueueInit(recorder, recordBuffer, NULL);
    fakeAddInterface(recorder, &recordMethods, sizeof recordMethods, "Record", SL_IID_RECORD);
    fakeAddInterface(recorder, &simpleQueueMethods, sizeof simpleQueueMethods, "SimpleBufferQueue",
                     SL_IID_ANDROIDSIMPLEBUFFERQUEUE);
  }
  *pRecorder = fakeObjectItf(recorder);
  fakeLog("Engine.CreateAudioRecorder(%s, source %s, sink %s, %s) = %u %s", engine->label, source, sink, request,
          result, fakeMadeLabel(result, recorder));
  return result;
}

// The interfaces of each kind of object, as the queries report them.
typedef struct {
  SLuint32 objectId;
  // Five slots fit the longest row, the audio player. Shorter rows leave null pointers at the end,
  // which count keeps the queries from reading.
  const SLInterfaceID* ids[5];
  // Must equal the number of ids written in the row. It includes the object interface, which the
  // offered lists leave out: a player offers 4 and counts 5.
  SLuint32 count;
} ObjectInterfaces;
static const ObjectInterfaces objectInterfaces[] = {
    {SL_OBJECTID_ENGINE, {&SL_IID_OBJECT, &SL_IID_ENGINE, &SL_IID_THREADSYNC}, 3},
    {SL_OBJECTID_OUTPUTMIX, {&SL_IID_OBJECT, &SL_IID_OUTPUTMIX}, 2},
    {SL_OBJECTID_AUDIOPLAYER,
     {&SL_IID_OBJECT, &SL_IID_PLAY, &SL_IID_BUFFERQUEUE, &SL_IID_ANDROIDSIMPLEBUFFERQUEUE, &SL_IID_VOLUME},
     5},
    {SL_OBJECTID_AUDIORECORDER, {&SL_IID_OBJECT, &SL_IID_RECORD, &SL_IID_ANDROIDSIMPLEBUFFERQUEUE}, 3},
};

// Returns NULL for a kind of object that is not in the table; callers turn that into feature
// unsupported.
static const ObjectInterfaces* interfacesOf(SLuint32 objectId) {
  for (unsigned i = 0; i < sizeof objectInterfaces / sizeof objectInterfaces[0]; i++)
    if (objectInterfaces[i].objectId == objectId) return &objectInterfaces[i];
  return NULL;
}

// An unknown kind of object still gets a count written, 0, together with the refusal.
static SLresult engineQueryNumSupportedInterfaces(SLEngineItf self, SLuint32 objectID, SLuint32* pNum) {
  FakeObject* engine = engineOf(self);
  if (!engine || !pNum) return SL_RESULT_PARAMETER_INVALID;
  const ObjectInterfaces* o = interfacesOf(objectID);
  SLresult result = o ? 0 : SL_RESULT_FEATURE_UNSUPPORTED;
  *pNum = o ? o->count : 0;
  fakeLog("Engine.QueryNumSupportedInterfaces(%s, 0x%x) = %u %u", engine->label, objectID, result, *pNum);
  return result;
}

static SLresult engineQuerySupportedInterfaces(SLEngineItf self, SLuint32 objectID, SLuint32 index,
                                               SLInterfaceID* pInterfaceId) {
  FakeObject* engine = engineOf(self);
  if (!engine || !pInterfaceId) return SL_RESULT_PARAMETER_INVALID;
  const ObjectInterfaces* o = interfacesOf(objectID);
  // The row is tested before its count is read. Index 2 of an output mix is an empty slot, but its
  // count of 2 refuses it before the line below could dereference the null.
  SLresult result = !o ? SL_RESULT_FEATURE_UNSUPPORTED : index >= o->count ? SL_RESULT_PARAMETER_INVALID : 0;
  *pInterfaceId = result == 0 ? *o->ids[index] : NULL;
  fakeLog("Engine.QuerySupportedInterfaces(%s, 0x%x, %u) = %u %s", engine->label, objectID, index, result,
          result == 0 ? fakeIdName(*pInterfaceId) : "-");
  return result;
}

// The number 2 is repeated in the three methods below, so a new extension needs all of them
// changed.
static const char* const extensions[] = {"ANDROID_SDK_LEVEL_19", "STANDIN_RECORDING"};

static SLresult engineQueryNumSupportedExtensions(SLEngineItf self, SLuint32* pNumExtensions) {
  FakeObject* engine = engineOf(self);
  if (!engine || !pNumExtensions) return SL_RESULT_PARAMETER_INVALID;
  *pNumExtensions = 2;
  fakeLog("Engine.QueryNumSupportedExtensions(%s) = 0 2", engine->label);
  return 0;
}

// The length parameter is read as the buffer's size and written back as the name's length without
// the terminator. An index out of range leaves it as the caller set it.
static SLresult engineQuerySupportedExtension(SLEngineItf self, SLuint32 index, SLchar* pExtensionName,
                                              SLint16* pNameLength) {
  FakeObject* engine = engineOf(self);
  if (!engine || !pNameLength) return SL_RESULT_PARAMETER_INVALID;
  SLresult result = index < 2 ? 0 : SL_RESULT_PARAMETER_INVALID;
  SLint16 room = *pNameLength;
  if (result == 0) {
    SLint16 length = (SLint16)strlen(extensions[index]);
    // A null name buffer is a plain length query and succeeds whatever the room.
    if (pExtensionName) {
      // The terminator needs one byte more than the length. ANDROID_SDK_LEVEL_19 has 20
      // characters, so room 20 is refused and 21 is enough. The refusal still reports 20, from
      // which the caller can size a second try.
      if (room <= length) result = SL_RESULT_BUFFER_INSUFFICIENT;
      else memcpy(pExtensionName, extensions[index], (size_t)length + 1);
    }
    *pNameLength = length;
  }
  fakeLog("Engine.QuerySupportedExtension(%s, %u, %s, room %d) = %u length %d", engine->label, index,
          pExtensionName ? "buffer" : "-", room, result, *pNameLength);
  return result;
}

static SLresult engineIsExtensionSupported(SLEngineItf self, const SLchar* pExtensionName, SLboolean* pSupported) {
  FakeObject* engine = engineOf(self);
  if (!engine || !pExtensionName || !pSupported) return SL_RESULT_PARAMETER_INVALID;
  *pSupported = 0;
  // Compares whole names, case included. The results are or-ed so that a later mismatch does not
  // wipe out an earlier match.
  for (int i = 0; i < 2; i++) *pSupported |= strcmp((const char*)pExtensionName, extensions[i]) == 0;
  fakeLog("Engine.IsExtensionSupported(%s, \"%s\") = 0 %u", engine->label, (const char*)pExtensionName, *pSupported);
  return 0;
}

// Listeners are not made here: the answer leaves the out-pointer null, as
// every refused creation does.
static SLresult engineCreateListener(SLEngineItf self, SLObjectItf* pListener, SLuint32 numInterfaces,
                                     const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired) {
  FakeObject* engine = engineOf(self);
  if (!engine || !pListener) return SL_RESULT_PARAMETER_INVALID;
  *pListener = NULL;
  // The 12 is SL_RESULT_FEATURE_UNSUPPORTED written out, so it has to stay equal to the value
  // returned below.
  fakeLog("Engine.CreateListener(%s) = 12 -", engine->label);
  return SL_RESULT_FEATURE_UNSUPPORTED;
}

// Creation methods not named here stay null, so a client must not call them through this table.
static struct SLEngineItf_ engineMethods = {
    .CreateListener = engineCreateListener,
    .CreateAudioPlayer = engineCreateAudioPlayer,
    .CreateAudioRecorder = engineCreateAudioRecorder,
    .CreateOutputMix = engineCreateOutputMix,
    .QueryNumSupportedInterfaces = engineQueryNumSupportedInterfaces,
    .QuerySupportedInterfaces = engineQuerySupportedInterfaces,
    .QueryNumSupportedExtensions = engineQueryNumSupportedExtensions,
    .QuerySupportedExtension = engineQuerySupportedExtension,
    .IsExtensionSupported = engineIsExtensionSupported,
};

// The thread-sync interface: the two methods only log.
typedef struct {
  // The order of the two members is part of the interface: a client calls them by their place in
  // the table.
  SLresult (*EnterCriticalSection)(const void* self);
  SLresult (*ExitCriticalSection)(const void* self);
} ThreadSyncMethods;
// Declared early because the two methods below compare against its address.
static ThreadSyncMethods threadSyncMethods;

static SLresult threadSyncEnter(const void* self) {
  FakeInterface* i = fakeFind(self, &threadSyncMethods);
  if (!i) return SL_RESULT_PARAMETER_INVALID;
  fakeLog("ThreadSync.EnterCriticalSection(%s) = 0", i->object->label);
  return 0;
}

static SLresult threadSyncExit(const void* self) {
  FakeInterface* i = fakeFind(self, &threadSyncMethods);
  if (!i) return SL_RESULT_PARAMETER_INVALID;
  fakeLog("ThreadSync.ExitCriticalSection(%s) = 0", i->object->label);
  return 0;
}

static ThreadSyncMethods threadSyncMethods = {threadSyncEnter, threadSyncExit};

// ------------------------------------------------------------ entry points
SLresult bn_slCreateEngine(SLObjectItf* pEngine, SLuint32 numOptions, const SLEngineOption* pEngineOptions,
                           SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                           const SLboolean* pInterfaceRequired) BIONIC_EXPORT(slCreateEngine);
// Makes the engine, the object from which the others are created. Options are judged first, then
// the requested interfaces, and nothing is made unless both pass.
SLresult bn_slCreateEngine(SLObjectItf* pEngine, SLuint32 numOptions, const SLEngineOption* pEngineOptions,
                           SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                           const SLboolean* pInterfaceRequired) {
  if (!pEngine) return SL_RESULT_PARAMETER_INVALID;
  static const SLInterfaceID* const offered[] = {&SL_IID_ENGINE, &SL_IID_THREADSYNC};
  char options[128] = "", request[256];
  SLresult result = 0;
  // A null option array counts as no options, whatever numOptions says. The loop does not stop at
  // a bad option, so the log shows the full list.
  for (SLuint32 n = 0; n < numOptions && pEngineOptions; n++) {
    // The thread-safe option is accepted with any value and logged by name; another feature is
    // logged by number and refuses the engine. Feature 1 with data 1 followed by feature 2 with
    // data 0 logs "THREADSAFE=1 2=0".
    if (pEngineOptions[n].feature == SL_ENGINEOPTION_THREADSAFE)
      fakeAppend(options, sizeof options, "%sTHREADSAFE=%u", n ? " " : "", pEngineOptions[n].data);
    else {
      fakeAppend(options, sizeof options, "%s%u=%u", n ? " " : "", pEngineOptions[n].feature, pEngineOptions[n].data);
      result = SL_RESULT_PARAMETER_INVALID;
    }
  }
  // Called even after a bad option, since it supplies the request text for the log line.
  SLresult requested = fakeCheckRequest(numInterfaces, pInterfaceIds, pInterfaceRequired, offered, 2, request, sizeof request);
  if (result == 0) result = requested;
  FakeObject* engine = NULL;
  if (result == 0) {
    engine = fakeObjectNew("engine");
    fakeAddInterface(engine, &engineMethods, sizeof engineMethods, "Engine", SL_IID_ENGINE);
    fakeAddInterface(engine, &threadSyncMethods, sizeof threadSyncMethods, "ThreadSync", SL_IID_THREADSYNC);
  }
  *pEngine = fakeObjectItf(engine);
  fakeLog("slCreateEngine(options [%s], %s) = %u %s", options, request, result, fakeMadeLabel(result, engine));
  return result;
}

SLresult bn_slQueryNumSupportedEngineInterfaces(SLuint32* pNum) BIONIC_EXPORT(slQueryNumSupportedEngineInterfaces);
SLresult bn_slQueryNumSupportedEngineInterfaces(SLuint32* pNum) {
  // The 3 repeats the count of the engine row in objectInterfaces and must change with it.
  return fakeCountEngineInterfaces("slQueryNumSupportedEngineInterfaces", pNum, 3);
}

SLresult bn_slQuerySupportedEngineInterfaces(SLuint32 index, SLInterfaceID* pInterfaceId)
    BIONIC_EXPORT(slQuerySupportedEngineInterfaces);
SLresult bn_slQuerySupportedEngineInterfaces(SLuint32 index, SLInterfaceID* pInterfaceId) {
  // Needs no null test, because the engine has a row in objectInterfaces; removing that row would
  // break this call.
  const ObjectInterfaces* o = interfacesOf(SL_OBJECTID_ENGINE);
  return fakeQueryEngineInterface("slQuerySupportedEngineInterfaces", index, pInterfaceId, o->ids, o->count);
}

const char* bn_slStandinTakeLog(void) BIONIC_EXPORT(slStandinTakeLog);
const char* bn_slStandinTakeLog(void) { return fakeTakeLog(); }
