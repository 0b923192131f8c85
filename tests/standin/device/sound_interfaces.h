// The OpenSL ES and OpenMAX AL interfaces (with Android's extensions) as
// far as the stand-in sound libraries and the sound test program use them:
// every object and interface is a pointer to a pointer to a table of
// methods, each method taking the interface pointer first. The tables are
// complete up to the last method any of them needs (callers find a method
// by its position), so their order is the published one.
//
// Shared by the stand-in libOpenSLES.so and libOpenMAXAL.so and by
// tests/standin/libraries/libsound.c (built for ARM without C library
// headers, so nothing here includes one).
#pragma once

// ------------------------------------------------------------------ OpenSL ES
typedef unsigned char SLuint8;
// These widths rest on the Android ABIs, where short has 16 bits and int 32 on both 32-bit and
// 64-bit targets. A long would grow from 32 to 64 bits between them and shift every record built
// from these types.
typedef short SLint16;
typedef unsigned short SLuint16;
typedef int SLint32;
typedef unsigned int SLuint32;
// A flag fills a whole 32-bit word, so the arrays of "required" flags step four bytes per entry.
// An array of char or bool passed in their place would be read at the wrong offsets.
typedef SLuint32 SLboolean;
typedef unsigned char SLchar;
// Hundredths of a decibel, signed: -600 means -6 dB, which is about half the amplitude.
typedef SLint16 SLmillibel;
// Thousandths, signed. As a stereo position, -1000 is fully left, 0 the centre and 1000 fully
// right.
typedef SLint16 SLpermille;
typedef SLuint32 SLmillisecond;
typedef SLuint32 SLresult;

// The fields add up to 4 + 2 + 2 + 2 + 6 = 16 bytes with no padding, the size of a UUID.
struct SLInterfaceID_ {
  SLuint32 timeLow;
  SLuint16 timeMid;
  SLuint16 timeHiAndVersion;
  SLuint16 clockSeq;
  SLuint8 node[6];
};
// An ID is handled as the address of its record. Comparing two IDs with == therefore compares
// addresses, and equal bytes in two separate records do not make them equal.
typedef const struct SLInterfaceID_* SLInterfaceID;

enum {
  SL_BOOLEAN_FALSE = 0,
  SL_BOOLEAN_TRUE = 1,

  // Success is the only zero, so a test for non-zero catches each failure. The numbers have gaps
  // (4, 7, 9, 12), so a new code needs its published value written out and must not rely on
  // automatic counting.
  SL_RESULT_SUCCESS = 0,
  SL_RESULT_PRECONDITIONS_VIOLATED = 1,
  SL_RESULT_PARAMETER_INVALID = 2,
  SL_RESULT_MEMORY_FAILURE = 3,
  SL_RESULT_RESOURCE_ERROR = 4,
  SL_RESULT_BUFFER_INSUFFICIENT = 7,
  SL_RESULT_CONTENT_UNSUPPORTED = 9,
  SL_RESULT_FEATURE_UNSUPPORTED = 12,

  // An object is created unrealized and has to be realized before its working interfaces can be
  // used.
  SL_OBJECT_STATE_UNREALIZED = 1,
  SL_OBJECT_STATE_REALIZED = 2,
  SL_OBJECT_STATE_SUSPENDED = 3,
  SL_OBJECT_EVENT_ASYNC_TERMINATION = 2,

  // Goes into the `feature` field of an engine option, with a boolean in `data`: {
  // SL_ENGINEOPTION_THREADSAFE, SL_BOOLEAN_TRUE } turns it on.
  SL_ENGINEOPTION_THREADSAFE = 1,

  // The playing state, the recording state further down and the OpenMAX AL playing state are all
  // 3. The fakes keep one run state for all kinds of object and start the queue's thread on that
  // number, so the three must stay equal.
  SL_PLAYSTATE_STOPPED = 1,
  SL_PLAYSTATE_PAUSED = 2,
  SL_PLAYSTATE_PLAYING = 3,
  // Each event is a bit of its own, so a mask can hold several: HEADATEND | HEADATNEWPOS is 0x1 |
  // 0x4 = 0x5.
  SL_PLAYEVENT_HEADATEND = 0x1,
  SL_PLAYEVENT_HEADATMARKER = 0x2,
  SL_PLAYEVENT_HEADATNEWPOS = 0x4,
  SL_PLAYEVENT_HEADMOVING = 0x8,
  SL_PLAYEVENT_HEADSTALLED = 0x10,

  SL_RECORDSTATE_STOPPED = 1,
  SL_RECORDSTATE_PAUSED = 2,
  SL_RECORDSTATE_RECORDING = 3,

  // A locator type is the first word of every locator record. Code holding only a void pointer
  // reads that word first to learn which record it has.
  SL_DATALOCATOR_IODEVICE = 3,
  SL_DATALOCATOR_OUTPUTMIX = 4,
  SL_DATALOCATOR_BUFFERQUEUE = 6,
  // The top bit is set, so the value does not fit a signed 32-bit int. Keep it in an SLuint32 when
  // storing or comparing it.
  SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE = 0x800007BD,
  SL_IODEVICE_AUDIOINPUT = 1,
  // All 32 bits are set; held in a signed int this would read as -1.
  SL_DEFAULTDEVICEID_AUDIOINPUT = 0xFFFFFFFF,

  SL_DATAFORMAT_PCM = 2,
  SL_PCMSAMPLEFORMAT_FIXED_16 = 16,
  // Speaker positions are bits to be combined: stereo is 0x1 | 0x2 = 0x3, while mono usually takes
  // the centre alone, 0x4. The number of bits set should agree with the channel count.
  SL_SPEAKER_FRONT_LEFT = 0x1,
  SL_SPEAKER_FRONT_RIGHT = 0x2,
  SL_SPEAKER_FRONT_CENTER = 0x4,
  SL_BYTEORDER_LITTLEENDIAN = 2,
  // Rates are in milliHertz, so 16 kHz is 16000 * 1000 = 16000000 and 44.1 kHz is 44100000. A
  // plain 44100 would mean 44.1 Hz.
  SL_SAMPLINGRATE_16 = 16000000,
  SL_SAMPLINGRATE_44_1 = 44100000,
};

typedef struct {
  SLuint32 feature;
  SLuint32 data;
} SLEngineOption;

// Both members are untyped because the record behind each depends on its first word, the locator
// or format type. The compiler cannot notice a wrong record here.
typedef struct {
  void* pLocator;
  void* pFormat;
} SLDataSource;
// Source and sink are one type, which lets fakeDescribeData take either of them.
typedef SLDataSource SLDataSink;

typedef struct {
  SLuint32 locatorType;
  SLuint32 numBuffers;
} SLDataLocator_BufferQueue;
// The layout is that of the plain buffer queue locator; only the value in `locatorType` tells the
// two apart.
typedef SLDataLocator_BufferQueue SLDataLocator_AndroidSimpleBufferQueue;

// For 44.1 kHz 16-bit stereo the rate field holds 44100000, and one second of sound takes 44100 *
// 2 channels * 2 bytes = 176400 bytes.
typedef struct {
  SLuint32 formatType;
  SLuint32 numChannels;
  SLuint32 samplesPerSec;  // in milliHertz
  SLuint32 bitsPerSample;
  // Bits that each sample occupies in memory, which may exceed the bits that carry sound; for
  // packed 16-bit samples both are 16.
  SLuint32 containerSize;
  SLuint32 channelMask;
  SLuint32 endianness;
} SLDataFormat_PCM;

// A handle points to a word that holds the table's address, so a call goes through two loads:
// (*player)->GetState(player, &state). The handle is passed again as `self` because the table is
// shared and does not tell which object is meant.
typedef const struct SLObjectItf_* const* SLObjectItf;
typedef const struct SLEngineItf_* const* SLEngineItf;
typedef const struct SLOutputMixItf_* const* SLOutputMixItf;
typedef const struct SLPlayItf_* const* SLPlayItf;
typedef const struct SLRecordItf_* const* SLRecordItf;
typedef const struct SLBufferQueueItf_* const* SLBufferQueueItf;
// This names the same table type as the plain queue, so a handle of either kind can be passed to
// the same methods and callbacks without a cast.
typedef const struct SLBufferQueueItf_* const* SLAndroidSimpleBufferQueueItf;
typedef const struct SLVolumeItf_* const* SLVolumeItf;

// The mix is named by its object interface, the handle that the creation function returned, and
// not by its SLOutputMixItf.
typedef struct {
  SLuint32 locatorType;
  SLObjectItf outputMix;
} SLDataLocator_OutputMix;

// A device is named either by `deviceID` or by an object in `device`. For audio input the ID is
// used and `device` is left null.
typedef struct {
  SLuint32 locatorType;
  SLuint32 deviceType;
  SLuint32 deviceID;
  SLObjectItf device;
} SLDataLocator_IODevice;

// `count` is the number of buffers still in the queue, so it falls as they are used up, while
// `playIndex` moves forward as buffers are finished.
typedef struct {
  SLuint32 count;
  SLuint32 playIndex;  // `index` in the Android queue's state
} SLBufferQueueState;

// Objects of both libraries use this type, since their object interfaces share one table. The
// context is a pointer to const here, unlike in the other callbacks.
typedef void (*slObjectCallback)(SLObjectItf caller, const void* pContext, SLuint32 event, SLresult result,
                                 SLuint32 param, void* pInterface);
// `event` carries the bits of the mask set by SetCallbackEventsMask, so test it with & and not
// with ==.
typedef void (*slPlayCallback)(SLPlayItf caller, void* pContext, SLuint32 event);
typedef void (*slRecordCallback)(SLRecordItf caller, void* pContext, SLuint32 event);
// The callback is not told which buffer was finished; the client has to follow the order in which
// it enqueued them. The fakes call it on the queue's own thread, while another thread may be
// blocked in a call that waits for that queue to become idle. Waiting here for such a thread would
// leave both stuck.
typedef void (*slBufferQueueCallback)(SLBufferQueueItf caller, void* pContext);
typedef void (*slMixDeviceChangeCallback)(SLOutputMixItf caller, void* pContext);

// The object interface; OpenMAX AL's has the same ten methods.
struct SLObjectItf_ {
  // With `async` true the call may return before the work is done, and the outcome then arrives
  // through the registered object callback. With false the result is the return value.
  SLresult (*Realize)(SLObjectItf self, SLboolean async);
  SLresult (*Resume)(SLObjectItf self, SLboolean async);
  SLresult (*GetState)(SLObjectItf self, SLuint32* pState);
  // `pInterface` is the address of the caller's interface variable, for example an SLPlayItf*.
  // Being a void pointer, it accepts a variable of the wrong interface type without a warning.
  // This is entry 3 of the table, at byte 12 with 4-byte pointers and byte 24 with 8-byte ones.
  SLresult (*GetInterface)(SLObjectItf self, const SLInterfaceID iid, void* pInterface);
  SLresult (*RegisterCallback)(SLObjectItf self, slObjectCallback callback, void* pContext);
  void (*AbortAsyncOperation)(SLObjectItf self);
  // Ends the object together with every interface obtained from it, and returns nothing, so
  // failure cannot be reported. A handle kept afterwards is stale; fakeFind answers NULL for such
  // a pointer.
  void (*Destroy)(SLObjectItf self);
  SLresult (*SetPriority)(SLObjectItf self, SLint32 priority, SLboolean preemptable);
  SLresult (*GetPriority)(SLObjectItf self, SLint32* pPriority, SLboolean* pPreemptable);
  SLresult (*SetLossOfControlInterfaces)(SLObjectItf self, SLint16 numInterfaces, SLInterfaceID* pInterfaceIDs,
                                         SLboolean enabled);
};

struct SLEngineItf_ {
  // Creation methods that take interface requests end in a count and two parallel arrays of that
  // length. With a count of 2 and flags { true, false }, the fakes' request check refuses the call
  // as unsupported if the first interface is not offered, but not merely because the second is
  // missing. Entries nobody calls must still keep their place: CreateAudioPlayer is entry 2 only
  // because two others precede it.
  SLresult (*CreateLEDDevice)(SLEngineItf self, SLObjectItf* pDevice, SLuint32 deviceID, SLuint32 numInterfaces,
                              const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);
  SLresult (*CreateVibraDevice)(SLEngineItf self, SLObjectItf* pDevice, SLuint32 deviceID, SLuint32 numInterfaces,
                                const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);
  // For queued playback the source pairs a buffer queue locator with a PCM format, and the sink
  // names an output mix. That mix has to exist and be realized first.
  SLresult (*CreateAudioPlayer)(SLEngineItf self, SLObjectItf* pPlayer, SLDataSource* pAudioSrc,
                                SLDataSink* pAudioSnk, SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                                const SLboolean* pInterfaceRequired);
  // The direction is reversed from a player: the source is an input device, and the sink is the
  // buffer queue with its PCM format, whose buffers get filled.
  SLresult (*CreateAudioRecorder)(SLEngineItf self, SLObjectItf* pRecorder, SLDataSource* pAudioSrc,
                                  SLDataSink* pAudioSnk, SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                                  const SLboolean* pInterfaceRequired);
  SLresult (*CreateMidiPlayer)(SLEngineItf self, SLObjectItf* pPlayer, SLDataSource* pMIDISrc,
                               SLDataSource* pBankSrc, SLDataSink* pAudioOutput, SLDataSink* pVibra,
                               SLDataSink* pLEDArray, SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                               const SLboolean* pInterfaceRequired);
  SLresult (*CreateListener)(SLEngineItf self, SLObjectItf* pListener, SLuint32 numInterfaces,
                             const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);
  SLresult (*Create3DGroup)(SLEngineItf self, SLObjectItf* pGroup, SLuint32 numInterfaces,
                            const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);
  SLresult (*CreateOutputMix)(SLEngineItf self, SLObjectItf* pMix, SLuint32 numInterfaces,
                              const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);
  SLresult (*CreateMetadataExtractor)(SLEngineItf self, SLObjectItf* pMetadataExtractor, SLDataSource* pDataSource,
                                      SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                                      const SLboolean* pInterfaceRequired);
  SLresult (*CreateExtensionObject)(SLEngineItf self, SLObjectItf* pObject, void* pParameters, SLuint32 objectID,
                                    SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                                    const SLboolean* pInterfaceRequired);
  SLresult (*QueryNumSupportedInterfaces)(SLEngineItf self, SLuint32 objectID, SLuint32* pNumSupportedInterfaces);
  // `index` runs from 0 to one less than the number that QueryNumSupportedInterfaces gives for the
  // same object ID.
  SLresult (*QuerySupportedInterfaces)(SLEngineItf self, SLuint32 objectID, SLuint32 index,
                                       SLInterfaceID* pInterfaceId);
  SLresult (*QueryNumSupportedExtensions)(SLEngineItf self, SLuint32* pNumExtensions);
  // `pNameLength` works both ways: it brings in the room at `pExtensionName` and takes back the
  // length of the name.
  SLresult (*QuerySupportedExtension)(SLEngineItf self, SLuint32 index, SLchar* pExtensionName,
                                      SLint16* pNameLength);
  SLresult (*IsExtensionSupported)(SLEngineItf self, const SLchar* pExtensionName, SLboolean* pSupported);
};

// Object IDs of QueryNumSupportedInterfaces.
enum {
  SL_OBJECTID_ENGINE = 0x1001,
  SL_OBJECTID_AUDIOPLAYER = 0x1005,
  SL_OBJECTID_AUDIORECORDER = 0x1006,
  SL_OBJECTID_OUTPUTMIX = 0x1009,
};

struct SLOutputMixItf_ {
  // `pNumDevices` is read as the capacity of `pDeviceIDs` and then overwritten with the number of
  // devices, so it must be set before the call.
  SLresult (*GetDestinationOutputDeviceIDs)(SLOutputMixItf self, SLint32* pNumDevices, SLuint32* pDeviceIDs);
  SLresult (*RegisterDeviceChangeCallback)(SLOutputMixItf self, slMixDeviceChangeCallback callback,
                                           void* pContext);
  SLresult (*ReRoute)(SLOutputMixItf self, SLint32 numOutputDevices, SLuint32* pOutputDeviceIDs);
};

// The record table below has the same shape, with entry 2 as the exception: GetDuration here,
// SetDurationLimit there. Entries 3 to 11 match in name and order.
struct SLPlayItf_ {
  // In the fakes, state 3 sets the queue's thread going. Called from another thread, this returns
  // only when that thread is idle again, so callbacks may already have run by then.
  SLresult (*SetPlayState)(SLPlayItf self, SLuint32 state);
  SLresult (*GetPlayState)(SLPlayItf self, SLuint32* pState);
  SLresult (*GetDuration)(SLPlayItf self, SLmillisecond* pMsec);
  SLresult (*GetPosition)(SLPlayItf self, SLmillisecond* pMsec);
  SLresult (*RegisterCallback)(SLPlayItf self, slPlayCallback callback, void* pContext);
  // The value replaces the whole mask: 0x5 followed by 0x1 leaves only 0x1. Registering a callback
  // is not enough by itself, since events arrive only for bits set here.
  SLresult (*SetCallbackEventsMask)(SLPlayItf self, SLuint32 eventFlags);
  SLresult (*GetCallbackEventsMask)(SLPlayItf self, SLuint32* pEventFlags);
  // The position matters to the callback only while HEADATMARKER is in the event mask.
  SLresult (*SetMarkerPosition)(SLPlayItf self, SLmillisecond mSec);
  SLresult (*ClearMarkerPosition)(SLPlayItf self);
  SLresult (*GetMarkerPosition)(SLPlayItf self, SLmillisecond* pMsec);
  // Sets the spacing of HEADATNEWPOS events, which likewise need their bit in the mask.
  SLresult (*SetPositionUpdatePeriod)(SLPlayItf self, SLmillisecond mSec);
  SLresult (*GetPositionUpdatePeriod)(SLPlayItf self, SLmillisecond* pMsec);
};

struct SLRecordItf_ {
  SLresult (*SetRecordState)(SLRecordItf self, SLuint32 state);
  SLresult (*GetRecordState)(SLRecordItf self, SLuint32* pState);
  // Takes the place that GetDuration has in the play table, and takes a value where that one takes
  // a pointer. Using a recorder through the play type would pass an address as a time limit.
  SLresult (*SetDurationLimit)(SLRecordItf self, SLmillisecond msec);
  SLresult (*GetPosition)(SLRecordItf self, SLmillisecond* pMsec);
  SLresult (*RegisterCallback)(SLRecordItf self, slRecordCallback callback, void* pContext);
  SLresult (*SetCallbackEventsMask)(SLRecordItf self, SLuint32 eventFlags);
  SLresult (*GetCallbackEventsMask)(SLRecordItf self, SLuint32* pEventFlags);
  SLresult (*SetMarkerPosition)(SLRecordItf self, SLmillisecond mSec);
  SLresult (*ClearMarkerPosition)(SLRecordItf self);
  SLresult (*GetMarkerPosition)(SLRecordItf self, SLmillisecond* pMsec);
  SLresult (*SetPositionUpdatePeriod)(SLRecordItf self, SLmillisecond mSec);
  SLresult (*GetPositionUpdatePeriod)(SLRecordItf self, SLmillisecond* pMsec);
};

// The buffer queue; Android's simple buffer queue has the same four
// methods first.
struct SLBufferQueueItf_ {
  // `size` counts bytes, not samples: 20 ms of 16 kHz 16-bit mono is 320 samples, hence 640 bytes.
  // The queue entry of the fakes has room for the pointer and size but not for the contents, so
  // the memory must stay valid and unchanged until the buffer is finished.
  SLresult (*Enqueue)(SLBufferQueueItf self, const void* pBuffer, SLuint32 size);
  SLresult (*Clear)(SLBufferQueueItf self);
  SLresult (*GetState)(SLBufferQueueItf self, SLBufferQueueState* pState);
  // OpenSL ES accepts this only while the player is stopped, so register before setting the
  // playing state.
  SLresult (*RegisterCallback)(SLBufferQueueItf self, slBufferQueueCallback callback, void* pContext);
};

struct SLVolumeItf_ {
  // A level of 0 leaves the sound as it is and negative levels make it quieter. GetMaxVolumeLevel
  // gives the upper bound.
  SLresult (*SetVolumeLevel)(SLVolumeItf self, SLmillibel level);
  SLresult (*GetVolumeLevel)(SLVolumeItf self, SLmillibel* pLevel);
  SLresult (*GetMaxVolumeLevel)(SLVolumeItf self, SLmillibel* pMaxLevel);
  // Mute is kept apart from the level, so unmuting brings back the level that was set, including
  // one set while muted.
  SLresult (*SetMute)(SLVolumeItf self, SLboolean mute);
  SLresult (*GetMute)(SLVolumeItf self, SLboolean* pMute);
  SLresult (*EnableStereoPosition)(SLVolumeItf self, SLboolean enable);
  SLresult (*IsEnabledStereoPosition)(SLVolumeItf self, SLboolean* pEnable);
  // The position has an audible effect only while EnableStereoPosition is on.
  SLresult (*SetStereoPosition)(SLVolumeItf self, SLpermille stereoPosition);
  SLresult (*GetStereoPosition)(SLVolumeItf self, SLpermille* pStereoPosition);
};

// The start of the whole chain: the engine object returned here must be realized, then asked for
// SL_IID_ENGINE, and only that interface creates mixes, players and recorders. With zero options
// or zero interfaces the matching array pointers may be null.
SLresult slCreateEngine(SLObjectItf* pEngine, SLuint32 numOptions, const SLEngineOption* pEngineOptions,
                        SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                        const SLboolean* pInterfaceRequired);
// Takes no engine, so it can be asked before one is created; its answer bounds `index` in the
// function after it.
SLresult slQueryNumSupportedEngineInterfaces(SLuint32* pNumSupportedInterfaces);
SLresult slQuerySupportedEngineInterfaces(SLuint32 index, SLInterfaceID* pInterfaceId);

// ---------------------------------------------------------------- OpenMAX AL
typedef SLuint8 XAuint8;
typedef SLint16 XAint16;
typedef SLuint16 XAuint16;
typedef SLint32 XAint32;
typedef SLuint32 XAuint32;
// Uses long long because a plain unsigned long has only 32 bits on 32-bit ARM.
typedef unsigned long long XAuint64;
typedef SLuint32 XAboolean;
typedef unsigned char XAchar;
typedef SLuint32 XAmillisecond;
typedef SLuint32 XAresult;
// Both libraries share the ID type, so helpers such as fakeIdName and fakeCheckRequest need no
// second version.
typedef SLInterfaceID XAInterfaceID;

// Where a constant here has an SL_ counterpart the two numbers agree, which lets the shared fakes
// use the SL_ names for objects of either library. A changed value on one side would break that.
enum {
  XA_BOOLEAN_FALSE = 0,
  XA_BOOLEAN_TRUE = 1,
  XA_RESULT_SUCCESS = 0,
  XA_RESULT_PRECONDITIONS_VIOLATED = 1,
  XA_RESULT_PARAMETER_INVALID = 2,
  XA_RESULT_CONTENT_UNSUPPORTED = 9,
  XA_RESULT_FEATURE_UNSUPPORTED = 12,

  XA_OBJECT_STATE_UNREALIZED = 1,
  XA_OBJECT_STATE_REALIZED = 2,

  XA_PLAYSTATE_STOPPED = 1,
  XA_PLAYSTATE_PAUSED = 2,
  XA_PLAYSTATE_PLAYING = 3,
  XA_PLAYEVENT_HEADATEND = 0x1,
  XA_PLAYEVENT_HEADATNEWPOS = 0x4,

  XA_DATALOCATOR_OUTPUTMIX = 4,
  // One above the value of Android's simple buffer queue, and a different kind of queue with its
  // own method table.
  XA_DATALOCATOR_ANDROIDBUFFERQUEUE = 0x800007BE,
  XA_DATAFORMAT_MIME = 1,
  XA_CONTAINERTYPE_MPEG_TS = 0x0D,

  // The two constants share the value 1 but not their use: this one is a bit for the queue's event
  // mask, the next is an `itemKey` inside a buffer item.
  XA_ANDROIDBUFFERQUEUEEVENT_PROCESSED = 0x1,
  XA_ANDROID_ITEMKEY_EOS = 0x1,
};

typedef SLEngineOption XAEngineOption;
typedef SLDataSource XADataSource;
typedef SLDataSource XADataSink;
typedef SLDataLocator_BufferQueue XADataLocator_AndroidBufferQueue;

// The pointer in the middle makes the layout depend on the target: 12 bytes with 4-byte pointers,
// and 24 with 8-byte ones, where padding follows both `formatType` and `containerType`.
typedef struct {
  XAuint32 formatType;
  XAchar* mimeType;
  XAuint32 containerType;
} XADataFormat_MIME;

// The struct tag is OpenSL ES's on purpose: one method table, fakeObjectMethods, can then serve
// the objects of both libraries.
typedef const struct SLObjectItf_* const* XAObjectItf;
typedef const struct XAEngineItf_* const* XAEngineItf;
typedef const struct XAPlayItf_* const* XAPlayItf;
typedef const struct XAAndroidBufferQueueItf_* const* XAAndroidBufferQueueItf;
typedef const struct XARDSItf_* const* XARDSItf;

typedef struct {
  XAuint32 locatorType;
  XAObjectItf outputMix;
} XADataLocator_OutputMix;

// The data starts at byte 8, and `itemSize` tells how much of it there is. Since sizeof also
// counts the four data bytes and gives 12, work out lengths from the fields: an end-of-stream item
// without data takes 8 bytes.
typedef struct {
  XAuint32 itemKey;
  XAuint32 itemSize;
  XAuint8 itemData[4];
} XAAndroidBufferItem;

typedef struct {
  XAuint32 count;
  XAuint32 index;
} XAAndroidBufferQueueState;

typedef void (*xaPlayCallback)(XAPlayItf caller, void* pContext, XAuint32 event);
// Unlike the OpenSL ES queue callback, this one is handed the finished buffer, its size and the
// context given when it was enqueued, so the client need not track the order. It also returns a
// result.
typedef XAresult (*xaAndroidBufferQueueCallback)(XAAndroidBufferQueueItf caller, void* pCallbackContext,
                                                 void* pBufferContext, void* pBufferData, XAuint32 dataSize,
                                                 XAuint32 dataUsed, const XAAndroidBufferItem* pItems,
                                                 XAuint32 itemsLength);
typedef void (*xaGetODAGroupCallback)(XARDSItf caller, void* pContext, XAboolean success, XAint16 group,
                                      XAuint16 message);
// On 32-bit ARM a 64-bit argument needs an even register pair. The first three arguments take r0
// to r2, so r3 stays unused and `message` goes on the stack; a receiver declared with a 32-bit
// message would look in r3.
typedef void (*xaNewODADataCallback)(XARDSItf caller, void* pContext, XAint16 group, XAuint64 message);
typedef void (*xaRDSCallback)(XARDSItf caller, void* pContext, XAuint16 event, XAuint8 eventData);

// The object interface of OpenMAX AL is SLObjectItf_'s table.
struct XAEngineItf_ {
  // The order differs from the OpenSL ES engine: CreateLEDDevice is entry 2 here and 0 there,
  // CreateOutputMix 6 here and 7 there. An engine handle used through the other library's type
  // would call the wrong method.
  XAresult (*CreateCameraDevice)(XAEngineItf self, XAObjectItf* pDevice, XAuint32 deviceID, XAuint32 numInterfaces,
                                 const XAInterfaceID* pInterfaceIds, const XAboolean* pInterfaceRequired);
  XAresult (*CreateRadioDevice)(XAEngineItf self, XAObjectItf* pDevice, XAuint32 numInterfaces,
                                const XAInterfaceID* pInterfaceIds, const XAboolean* pInterfaceRequired);
  XAresult (*CreateLEDDevice)(XAEngineItf self, XAObjectItf* pDevice, XAuint32 deviceID, XAuint32 numInterfaces,
                              const XAInterfaceID* pInterfaceIds, const XAboolean* pInterfaceRequired);
  XAresult (*CreateVibraDevice)(XAEngineItf self, XAObjectItf* pDevice, XAuint32 deviceID, XAuint32 numInterfaces,
                                const XAInterfaceID* pInterfaceIds, const XAboolean* pInterfaceRequired);
  // Sound and picture have separate sinks, and the arguments for a bank, vibration and LEDs come
  // in between, so check positions when passing several nulls in a row.
  XAresult (*CreateMediaPlayer)(XAEngineItf self, XAObjectItf* pPlayer, XADataSource* pDataSrc,
                                XADataSource* pBankSrc, XADataSink* pAudioSnk, XADataSink* pImageVideoSnk,
                                XADataSink* pVibra, XADataSink* pLEDArray, XAuint32 numInterfaces,
                                const XAInterfaceID* pInterfaceIds, const XAboolean* pInterfaceRequired);
  XAresult (*CreateMediaRecorder)(XAEngineItf self, XAObjectItf* pRecorder, XADataSource* pAudioSrc,
                                  XADataSource* pImageVideoSrc, XADataSink* pDataSnk, XAuint32 numInterfaces,
                                  const XAInterfaceID* pInterfaceIds, const XAboolean* pInterfaceRequired);
  XAresult (*CreateOutputMix)(XAEngineItf self, XAObjectItf* pMix, XAuint32 numInterfaces,
                              const XAInterfaceID* pInterfaceIds, const XAboolean* pInterfaceRequired);
  XAresult (*CreateMetadataExtractor)(XAEngineItf self, XAObjectItf* pMetadataExtractor, XADataSource* pDataSource,
                                      XAuint32 numInterfaces, const XAInterfaceID* pInterfaceIds,
                                      const XAboolean* pInterfaceRequired);
  XAresult (*CreateExtensionObject)(XAEngineItf self, XAObjectItf* pObject, void* pParameters, XAuint32 objectID,
                                    XAuint32 numInterfaces, const XAInterfaceID* pInterfaceIds,
                                    const XAboolean* pInterfaceRequired);
  XAresult (*GetImplementationInfo)(XAEngineItf self, XAuint32* pMajor, XAuint32* pMinor, XAuint32* pStep,
                                    const XAchar* pImplementationText);
};

// Entry for entry the same as SLPlayItf_; only the types of the handle and of the callback's
// caller differ. A change to the order in one has to be made in the other.
struct XAPlayItf_ {
  XAresult (*SetPlayState)(XAPlayItf self, XAuint32 state);
  XAresult (*GetPlayState)(XAPlayItf self, XAuint32* pState);
  XAresult (*GetDuration)(XAPlayItf self, XAmillisecond* pMsec);
  XAresult (*GetPosition)(XAPlayItf self, XAmillisecond* pMsec);
  XAresult (*RegisterCallback)(XAPlayItf self, xaPlayCallback callback, void* pContext);
  XAresult (*SetCallbackEventsMask)(XAPlayItf self, XAuint32 eventFlags);
  XAresult (*GetCallbackEventsMask)(XAPlayItf self, XAuint32* pEventFlags);
  XAresult (*SetMarkerPosition)(XAPlayItf self, XAmillisecond mSec);
  XAresult (*ClearMarkerPosition)(XAPlayItf self);
  XAresult (*GetMarkerPosition)(XAPlayItf self, XAmillisecond* pMsec);
  XAresult (*SetPositionUpdatePeriod)(XAPlayItf self, XAmillisecond mSec);
  XAresult (*GetPositionUpdatePeriod)(XAPlayItf self, XAmillisecond* pMsec);
};

struct XAAndroidBufferQueueItf_ {
  // RegisterCallback comes first here but fourth in SLBufferQueueItf_, and Enqueue is third
  // instead of first. Of the methods both tables name, only Clear has the same position.
  XAresult (*RegisterCallback)(XAAndroidBufferQueueItf self, xaAndroidBufferQueueCallback callback,
                               void* pCallbackContext);
  XAresult (*Clear)(XAAndroidBufferQueueItf self);
  // `pBufferContext` belongs to this one buffer and comes back with it, whereas the context given
  // to RegisterCallback is the same for all. `itemsLength` counts bytes, not items; a buffer
  // without items passes null and 0.
  XAresult (*Enqueue)(XAAndroidBufferQueueItf self, void* pBufferContext, void* pData, XAuint32 dataLength,
                      const XAAndroidBufferItem* pItems, XAuint32 itemsLength);
  XAresult (*GetState)(XAAndroidBufferQueueItf self, XAAndroidBufferQueueState* pState);
  XAresult (*SetCallbackEventsMask)(XAAndroidBufferQueueItf self, XAuint32 eventFlags);
  XAresult (*GetCallbackEventsMask)(XAAndroidBufferQueueItf self, XAuint32* pEventFlags);
};

// The radio data interface, up to the method that registers the ODA data
// callback (the last one).
struct XARDSItf_ {
  XAresult (*QueryRDSSignal)(XARDSItf self, XAboolean* isSignal);
  XAresult (*GetProgrammeServiceName)(XARDSItf self, XAchar* ps);
  XAresult (*GetRadioText)(XARDSItf self, XAchar* rt);
  XAresult (*GetRadioTextPlus)(XARDSItf self, XAuint8 contentType, XAchar* informationElement, XAchar* descriptor,
                               XAuint8* descriptorContentType);
  XAresult (*GetProgrammeType)(XARDSItf self, XAuint32* pty);
  // `isLengthMax16` chooses between a name of up to 16 characters and one of up to 8, so the room
  // needed at `pty` depends on it.
  XAresult (*GetProgrammeTypeString)(XARDSItf self, XAboolean isLengthMax16, XAchar* pty);
  XAresult (*GetProgrammeIdentificationCode)(XARDSItf self, XAint16* pi);
  XAresult (*GetClockTime)(XARDSItf self, void* dateAndTime);
  XAresult (*GetTrafficAnnouncement)(XARDSItf self, XAboolean* ta);
  XAresult (*GetTrafficProgramme)(XARDSItf self, XAboolean* tp);
  XAresult (*SeekByProgrammeType)(XARDSItf self, XAuint32 pty, XAboolean upwards);
  XAresult (*SeekTrafficAnnouncement)(XARDSItf self, XAboolean upwards);
  XAresult (*SeekTrafficProgramme)(XARDSItf self, XAboolean upwards);
  XAresult (*SetAutomaticSwitching)(XARDSItf self, XAboolean automatic);
  XAresult (*GetAutomaticSwitching)(XARDSItf self, XAboolean* automatic);
  XAresult (*SetAutomaticTrafficAnnouncement)(XARDSItf self, XAboolean automatic);
  XAresult (*GetAutomaticTrafficAnnouncement)(XARDSItf self, XAboolean* automatic);
  // The group number is not returned here but delivered to `callback`, together with a flag
  // telling whether the request succeeded.
  XAresult (*GetODAGroup)(XARDSItf self, XAuint16 AID, xaGetODAGroupCallback callback, void* pContext);
  XAresult (*SubscribeODAGroup)(XARDSItf self, XAint16 group, XAboolean useErrorCorrection);
  XAresult (*UnsubscribeODAGroup)(XARDSItf self, XAint16 group);
  XAresult (*ListODAGroupSubscriptions)(XARDSItf self, XAint16* pGroups, XAuint32* pLength);
  XAresult (*RegisterRDSCallback)(XARDSItf self, xaRDSCallback callback, void* pContext);
  // Entry 22, at byte 88 with 4-byte pointers and byte 176 with 8-byte ones. Dropping any of the
  // entries before it, even one that is never called, would move it.
  XAresult (*RegisterODADataCallback)(XARDSItf self, xaNewODADataCallback callback, void* pContext);
};

// Follows the same steps as slCreateEngine: realize the object, then ask it for XA_IID_ENGINE.
XAresult xaCreateEngine(XAObjectItf* pEngine, XAuint32 numOptions, const XAEngineOption* pEngineOptions,
                        XAuint32 numInterfaces, const XAInterfaceID* pInterfaceIds,
                        const XAboolean* pInterfaceRequired);
XAresult xaQueryNumSupportedEngineInterfaces(XAuint32* pNumSupportedInterfaces);
XAresult xaQuerySupportedEngineInterfaces(XAuint32 index, XAInterfaceID* pInterfaceId);

// ------------------------------------------------------------ interface IDs
// Every name that the two libraries export, each a pointer to its ID record.
#define SOUND_SL_IDS(X) \
  X(SL_IID_NULL) X(SL_IID_3DCOMMIT) X(SL_IID_3DDOPPLER) X(SL_IID_3DGROUPING) X(SL_IID_3DLOCATION) \
  X(SL_IID_3DMACROSCOPIC) X(SL_IID_3DSOURCE) X(SL_IID_ANDROIDCONFIGURATION) \
  X(SL_IID_ANDROIDEFFECTCAPABILITIES) X(SL_IID_ANDROIDEFFECT) X(SL_IID_ANDROIDEFFECTSEND) \
  X(SL_IID_AUDIODECODERCAPABILITIES) X(SL_IID_AUDIOENCODERCAPABILITIES) X(SL_IID_AUDIOENCODER) \
  X(SL_IID_AUDIOIODEVICECAPABILITIES) X(SL_IID_BASSBOOST) X(SL_IID_BUFFERQUEUE) X(SL_IID_DEVICEVOLUME) \
  X(SL_IID_DYNAMICINTERFACEMANAGEMENT) X(SL_IID_DYNAMICSOURCE) X(SL_IID_EFFECTSEND) \
  X(SL_IID_ENGINECAPABILITIES) X(SL_IID_ENGINE) X(SL_IID_ENVIRONMENTALREVERB) X(SL_IID_EQUALIZER) \
  X(SL_IID_METADATAEXTRACTION) X(SL_IID_METADATATRAVERSAL) X(SL_IID_MUTESOLO) X(SL_IID_OBJECT) \
  X(SL_IID_OUTPUTMIX) X(SL_IID_PITCH) X(SL_IID_PLAYBACKRATE) X(SL_IID_PLAY) X(SL_IID_PREFETCHSTATUS) \
  X(SL_IID_PRESETREVERB) X(SL_IID_RATEPITCH) X(SL_IID_RECORD) X(SL_IID_SEEK) X(SL_IID_THREADSYNC) \
  X(SL_IID_VIRTUALIZER) X(SL_IID_VISUALIZATION) X(SL_IID_VOLUME) X(SL_IID_ANDROIDBUFFERQUEUESOURCE) \
  X(SL_IID_ANDROIDSIMPLEBUFFERQUEUE) X(SL_IID_LED) X(SL_IID_MIDIMESSAGE) X(SL_IID_MIDIMUTESOLO) \
  X(SL_IID_MIDITEMPO) X(SL_IID_MIDITIME) X(SL_IID_VIBRA)
// Like the list above, this applies X to each name, so one list can yield declarations,
// definitions or a table of names without their drifting apart. Every line but the last needs its
// trailing backslash.
#define SOUND_XA_IDS(X) \
  X(XA_IID_NULL) X(XA_IID_OBJECT) X(XA_IID_CONFIGEXTENSION) X(XA_IID_DYNAMICINTERFACEMANAGEMENT) \
  X(XA_IID_ENGINE) X(XA_IID_THREADSYNC) X(XA_IID_PLAY) X(XA_IID_PLAYBACKRATE) X(XA_IID_PREFETCHSTATUS) \
  X(XA_IID_SEEK) X(XA_IID_VOLUME) X(XA_IID_IMAGECONTROLS) X(XA_IID_IMAGEEFFECTS) \
  X(XA_IID_VIDEOPOSTPROCESSING) X(XA_IID_RECORD) X(XA_IID_SNAPSHOT) X(XA_IID_METADATAEXTRACTION) \
  X(XA_IID_METADATAINSERTION) X(XA_IID_METADATATRAVERSAL) X(XA_IID_DYNAMICSOURCE) \
  X(XA_IID_CAMERACAPABILITIES) X(XA_IID_CAMERA) X(XA_IID_AUDIOIODEVICECAPABILITIES) \
  X(XA_IID_DEVICEVOLUME) X(XA_IID_EQUALIZER) X(XA_IID_OUTPUTMIX) X(XA_IID_RADIO) X(XA_IID_RDS) \
  X(XA_IID_VIBRA) X(XA_IID_LED) X(XA_IID_AUDIODECODERCAPABILITIES) X(XA_IID_AUDIOENCODER) \
  X(XA_IID_AUDIOENCODERCAPABILITIES) X(XA_IID_IMAGEENCODERCAPABILITIES) \
  X(XA_IID_IMAGEDECODERCAPABILITIES) X(XA_IID_IMAGEENCODER) X(XA_IID_VIDEODECODERCAPABILITIES) \
  X(XA_IID_VIDEOENCODERCAPABILITIES) X(XA_IID_VIDEOENCODER) X(XA_IID_STREAMINFORMATION) \
  X(XA_IID_ANDROIDBUFFERQUEUESOURCE)

// SL_IID_PLAY, for example, becomes "extern const SLInterfaceID SL_IID_PLAY;". The exported symbol
// is thus a variable that holds the record's address, not the record itself.
#define SOUND_DECLARE_ID(name) extern const SLInterfaceID name;
// No semicolon follows because the macro supplies one per name. Both lists are declared for every
// includer; a declaration that is never used asks nothing of the linker, so a library needs to
// define only its own names.
SOUND_SL_IDS(SOUND_DECLARE_ID)
SOUND_XA_IDS(SOUND_DECLARE_ID)
#undef SOUND_DECLARE_ID
