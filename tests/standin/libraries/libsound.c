// Native methods that use the device's OpenSL ES and OpenMAX AL libraries
// the way an NDK application does, each writing what it saw as one line of
// text into a buffer it returns. The same source is built for ARM against
// the ARM stubs of libOpenSLES.so and libOpenMAXAL.so (every object and
// interface it gets is then a proxy of libvelmora's) and for i686 against
// the stand-in x86 libraries themselves, as the reference that the
// stand-in runtime compares with, together with the libraries' logs.
//
//   const char* Java_Sound_<name>(JNIEnv*, jclass, int)
//
// Pointers are never printed, only compared: "same" is what a proxy must
// keep equal (the interface a callback receives and the one that was
// used, two answers of GetInterface for one interface).
#include <stdarg.h>
#include <stddef.h>

#include "sound_interfaces.h"

#ifdef __arm__
// bionic's interface, declared here: the ARM build has no C library
// headers of its own.
typedef long pthread_t;
int snprintf(char* out, size_t n, const char* format, ...);
int vsnprintf(char* out, size_t n, const char* format, va_list ap);
void* memset(void* out, int c, size_t n);
int strcmp(const char* a, const char* b);
pthread_t pthread_self(void);
#else
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#endif

// METHOD(player) expands to Java_Sound_player. The bodies never read env, cls or arg, and what
// they return is the static text buffer, not a Java string.
#define METHOD(name) const char* Java_Sound_##name(void* env, void* cls, int arg)

// Each case writes here and returns this same buffer, so its text lasts only until the next case
// calls begin. outLength counts the characters before the terminating zero.
static char out[2048];
static unsigned outLength;
// What the callbacks saw, in their order; appended to a case's text.
static char events[1024];
// Besides marking where the next event goes, a nonzero value tells finish that a callback has
// written something.
static unsigned eventsLength;
// Set by begin to the thread that runs the case. Callbacks compare their own thread with it, so it
// has to be set before a callback can run.
static pthread_t caseThread;

// Shared by put and event, which differ only in the buffer and counter they pass. The counter
// stays at most size - 1, and once it is there further text is dropped.
static void appendTo(char* buffer, unsigned size, unsigned* length, const char* format, va_list ap) {
  if (*length + 1 >= size) return;
  int n = vsnprintf(buffer + *length, size - *length, format, ap);
  if (n > 0) *length += (unsigned)n;
  // vsnprintf returns the length the whole text would have had, even when it was cut. With size
  // 2048 and length 2040, a text of 20 characters stores 7 and a zero but returns 20. The counter
  // would become 2060, so it is brought back to 2047, and the next call returns at once.
  if (*length >= size) *length = size - 1;
}

// The attribute has the compiler check the arguments against the format: the format is parameter 1
// and the values start at parameter 2.
__attribute__((format(printf, 1, 2))) static void put(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  appendTo(out, sizeof out, &outLength, format, ap);
  va_end(ap);
}

// The counterpart of put for callbacks. They arrive while the case is still writing its own text,
// so their words go to a separate buffer and cannot land in the middle of that line.
__attribute__((format(printf, 1, 2))) static void event(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  appendTo(events, sizeof events, &eventsLength, format, ap);
  va_end(ap);
}

// Has to come first in every case, because put and event append: without it the text of the
// preceding case would stay in front. It runs on the caller's thread, which it records for
// otherThread.
static void begin(void) {
  out[0] = events[0] = 0;
  outLength = eventsLength = 0;
  caseThread = pthread_self();
}

// Adds the callbacks' text behind the case's own. Cases call it after destroying their objects, so
// events that arrive during the teardown are included. The added text is still cut to the room
// left in out.
static const char* finish(void) {
  if (eventsLength) put(" | callbacks:%s", events);
  return out;
}

static const char* yes(int b) { return b ? "yes" : "no"; }
// A callback runs on a thread of the library's, never the caller's.
static const char* otherThread(void) { return yes(pthread_self() != caseThread); }

// The name of an interface ID the program knows, from its own imports.
static const char* idName(SLInterfaceID id) {
  // The table holds the addresses of the ID variables because an imported variable's value is not
  // a constant that a static initializer could use. The value is read through the address at each
  // lookup.
  static const struct {
    const SLInterfaceID* id;
    const char* name;
  } known[] = {
      {&SL_IID_ENGINE, "SL_IID_ENGINE"}, {&SL_IID_THREADSYNC, "SL_IID_THREADSYNC"}, {&SL_IID_OBJECT, "SL_IID_OBJECT"},
      {&SL_IID_PLAY, "SL_IID_PLAY"},     {&SL_IID_VOLUME, "SL_IID_VOLUME"},         {&XA_IID_ENGINE, "XA_IID_ENGINE"},
      {&XA_IID_OBJECT, "XA_IID_OBJECT"},
  };
  // Callers preset the ID to null, so "null" in the text means the query delivered no ID, while
  // "other" means it delivered one that the table lacks.
  if (!id) return "null";
  for (unsigned i = 0; i < sizeof known / sizeof known[0]; i++)
    if (*known[i].id == id) return known[i].name;
  return "other";
}

// An engine (with the thread-safe option), realized, and its interface.
static SLObjectItf makeEngine(SLEngineItf* engine) {
  SLObjectItf object = NULL;
  SLEngineOption options[] = {{SL_ENGINEOPTION_THREADSAFE, SL_BOOLEAN_TRUE}};
  SLInterfaceID ids[] = {SL_IID_ENGINE};
  SLboolean required[] = {SL_BOOLEAN_TRUE};
  SLresult r = slCreateEngine(&object, 1, options, 1, ids, required);
  put("engine %u", r);
  if (r) return NULL;
  // SL_BOOLEAN_FALSE makes Realize block until it is done. GetInterface has to follow it, because
  // an object hands out this kind of interface only once it is realized.
  r = (*object)->Realize(object, SL_BOOLEAN_FALSE);
  SLresult g = (*object)->GetInterface(object, SL_IID_ENGINE, engine);
  put(" realize %u engine %u", r, g);
  return object;
}

static SLObjectItf makeOutputMix(SLEngineItf engine) {
  SLObjectItf mix = NULL;
  SLresult r = (*engine)->CreateOutputMix(engine, &mix, 0, NULL, NULL);
  // 99 is a marker for "not attempted": without a mix there is no method table to call Realize
  // through.
  SLresult realized = mix ? (*mix)->Realize(mix, SL_BOOLEAN_FALSE) : 99;
  put(", mix %u realize %u", r, realized);
  return mix;
}

// The end of the cases that play into an output mix (OpenMAX AL's objects
// have the same object interface): player, mix and engine destroyed, the
// newest first.
static void destroyPlayback(SLObjectItf player, SLObjectItf mix, SLObjectItf engineObject) {
  (*player)->Destroy(player);
  (*mix)->Destroy(mix);
  (*engineObject)->Destroy(engineObject);
}

// ------------------------------------------------------------------ engines
METHOD(engineQueries) {
  begin();
  SLuint32 n = 0;
  SLresult r = slQueryNumSupportedEngineInterfaces(&n);
  put("sl %u: %u [", r, n);
  // The loop deliberately includes n, one past the last valid index. With n = 2 it asks for 0, 1
  // and 2, and the last answer shows how the library treats an index out of range.
  for (SLuint32 i = 0; i <= n; i++) {
    // Reset in every round, so that a refused index prints "null" and not the ID of the round
    // before.
    SLInterfaceID id = NULL;
    r = slQuerySupportedEngineInterfaces(i, &id);
    put("%s%u %s", i ? ", " : "", r, idName(id));
  }
  XAuint32 xn = 0;
  r = xaQueryNumSupportedEngineInterfaces(&xn);
  put("], xa %u: %u [", r, xn);
  for (XAuint32 i = 0; i <= xn; i++) {
    XAInterfaceID id = NULL;
    r = xaQuerySupportedEngineInterfaces(i, &id);
    put("%s%u %s", i ? ", " : "", r, idName(id));
  }
  // These compare the pointers, not the contents they point to. SL_IID_NULL is itself expected to
  // be a real pointer to an ID, so it is tested for being nonnull before it is compared with its
  // OpenMAX AL counterpart.
  put("], IDs distinct %s", yes(SL_IID_ENGINE != SL_IID_PLAY && SL_IID_ENGINE != XA_IID_ENGINE && SL_IID_NULL &&
                                SL_IID_NULL != XA_IID_NULL));
  return finish();
}

static void objectCallback(SLObjectItf caller, const void* context, SLuint32 eventCode, SLresult result, SLuint32 param,
                           void* interface) {
  // The context is the address of the caller's variable, not the interface itself. It is read when
  // the callback runs, so the variable has to stay alive and unchanged for as long as callbacks
  // can arrive.
  SLObjectItf expected = *(const SLObjectItf*)context;
  event(" object(caller same %s, event %u, result %u, state %u, interface %s, other thread %s)",
        yes(caller == expected), eventCode, result, param, interface ? "set" : "-", otherThread());
}

// The object interface of an engine: every method, the answers that the
// library gives and the ones that come before any call of the library.
METHOD(engineObject) {
  begin();
  SLObjectItf object = NULL;
  SLEngineOption options[] = {{SL_ENGINEOPTION_THREADSAFE, SL_BOOLEAN_TRUE}};
  // No interface is requested here, yet the engine interface is fetched below: OpenSL ES gives it
  // to an engine object implicitly.
  SLresult r = slCreateEngine(&object, 1, options, 0, NULL, NULL);
  put("create %u", r);
  if (r) return finish();
  SLEngineItf engine = NULL;
  SLuint32 state = 0;
  // Asked before Realize on purpose. The text records both the refusal and whether the out-pointer
  // is null afterwards.
  r = (*object)->GetInterface(object, SL_IID_ENGINE, &engine);
  put(", unrealized GetInterface %u null %s", r, yes(engine == NULL));
  r = (*object)->GetState(object, &state);
  put(", state %u %u", r, state);
  // Registered before the asynchronous Realize, so that its completion has a callback to go to.
  r = (*object)->RegisterCallback(object, objectCallback, &object);
  put(", callback %u", r);
  r = (*object)->Realize(object, SL_BOOLEAN_TRUE);
  put(", async realize %u", r);
  r = (*object)->Realize(object, SL_BOOLEAN_FALSE);
  (*object)->GetState(object, &state);
  put(", again %u state %u", r, state);
  r = (*object)->Resume(object, SL_BOOLEAN_FALSE);
  put(", resume %u", r);

  SLEngineItf again = NULL;
  SLObjectItf self = NULL;
  SLresult first = (*object)->GetInterface(object, SL_IID_ENGINE, &engine);
  SLresult second = (*object)->GetInterface(object, SL_IID_ENGINE, &again);
  SLresult own = (*object)->GetInterface(object, SL_IID_OBJECT, &self);
  // The engine pointer is also tested for null, since two failed calls would otherwise leave two
  // equal null pointers and read as "same".
  put(", engine %u %u same %s, own %u same %s", first, second, yes(engine && engine == again), own,
      yes(self == object));
  // The variable starts with its own address, a value that cannot be null. Reading null afterwards
  // therefore proves that the refused call cleared it, which a null start could not show.
  void* play = &play;
  r = (*object)->GetInterface(object, SL_IID_PLAY, &play);
  put(", play %u null %s", r, yes(play == NULL));
  r = (*object)->GetInterface(object, SL_IID_ENGINE, NULL);
  put(", no out-pointer %u", r);
  // An ID built on the stack with the layout of a real one, matching none that the library
  // exports. It tests the lookup with a valid pointer to an unknown ID.
  struct SLInterfaceID_ invented = {0x12345678, 1, 2, 3, {4, 5, 6, 7, 8, 9}};
  void* unknown = &unknown;
  r = (*object)->GetInterface(object, &invented, &unknown);
  put(", invented ID %u", r);

  // A negative priority checks that the sign survives the round trip: GetPriority should bring
  // back -7, and it is printed with %d.
  r = (*object)->SetPriority(object, -7, SL_BOOLEAN_TRUE);
  SLint32 priority = 0;
  SLboolean preemptable = 0;
  SLresult g = (*object)->GetPriority(object, &priority, &preemptable);
  put(", priority %u %u %d %u", r, g, priority, preemptable);
  SLInterfaceID lost[] = {SL_IID_ENGINE, SL_IID_THREADSYNC};
  r = (*object)->SetLossOfControlInterfaces(object, 2, lost, SL_BOOLEAN_TRUE);
  put(", loss of control %u", r);
  (*object)->AbortAsyncOperation(object);
  (*object)->Destroy(object);
  put(", destroyed");
  return finish();
}

// The engine's methods other than the creation ones.
METHOD(engineMethods) {
  begin();
  SLEngineItf engine = NULL;
  SLObjectItf object = makeEngine(&engine);
  if (!object) return finish();
  // The third value is none of the named object IDs, so the two queries are also asked about an
  // object type the program has no name for.
  static const SLuint32 objectIds[] = {SL_OBJECTID_ENGINE, SL_OBJECTID_AUDIOPLAYER, 0x1234};
  for (unsigned i = 0; i < 3; i++) {
    SLuint32 n = 0;
    SLresult r = (*engine)->QueryNumSupportedInterfaces(engine, objectIds[i], &n);
    SLInterfaceID last = NULL;
    // Asks for the last valid index. When n is 0, n - 1 would wrap round to 4294967295, so index 0
    // is asked instead, which is then out of range as well.
    SLresult q = (*engine)->QuerySupportedInterfaces(engine, objectIds[i], n ? n - 1 : 0, &last);
    put(", object 0x%x: %u %u, last %u %s", objectIds[i], r, n, q, idName(last));
  }
  SLuint32 extensions = 0;
  (*engine)->QueryNumSupportedExtensions(engine, &extensions);
  put(", %u extensions:", extensions);
  for (SLuint32 i = 0; i < extensions; i++) {
    SLchar name[32];
    SLint16 length = 0;
    // A null name asks only for the length. The answer itself is not kept, since length is
    // overwritten before the next call; just the result code goes into the text.
    SLresult sized = (*engine)->QuerySupportedExtension(engine, i, NULL, &length);
    // The length goes both ways: it holds the buffer's capacity going in and the library's answer
    // coming out. It has to be set again for each extension.
    length = sizeof name;
    SLresult named = (*engine)->QuerySupportedExtension(engine, i, name, &length);
    SLboolean supported = 0;
    SLresult asked = (*engine)->IsExtensionSupported(engine, name, &supported);
    // On failure a dash is printed, because name may then hold no terminated string.
    put(" %u %u %s (%d) %u %u", sized, named, named ? "-" : (const char*)name, length, asked, supported);
  }
  // Four bytes are meant to be too few for an extension's name. Only the result code is recorded,
  // never the contents, which might lack a terminating zero.
  SLchar small[4];
  SLint16 length = sizeof small;
  SLresult r = (*engine)->QuerySupportedExtension(engine, 0, small, &length);
  put(", small buffer %u", r);
  // Starts as its own address, so that null after the call can only have been written by the call.
  SLObjectItf listener = (SLObjectItf)&listener;
  r = (*engine)->CreateListener(engine, &listener, 0, NULL, NULL);
  put(", listener %u null %s", r, yes(listener == NULL));
  (*object)->Destroy(object);
  return finish();
}

// ------------------------------------------------------------------- player
typedef struct {
  // The context of both the queue's and the play interface's callbacks. It holds the interfaces
  // that the case used, for comparison with the caller each callback receives. It lives on the
  // stack of the case, so the player has to be destroyed before that returns.
  SLAndroidSimpleBufferQueueItf queue;
  SLPlayItf play;
  int callbacks;
  // The samples that queueDone enqueues. They are part of the context because they must stay in
  // place while the library reads them, long after the callback has returned.
  unsigned char more[64];
} PlayerContext;

static void queueDone(SLBufferQueueItf caller, void* context) {
  PlayerContext* p = context;
  p->callbacks++;
  // The callback takes the plain buffer-queue type but is registered on the Android simple queue,
  // hence the cast. Only the pointers are compared.
  event(" queue(caller same %s, other thread %s)", yes(caller == (SLBufferQueueItf)p->queue), otherThread());
  // The first completion queues one more buffer, from the library's thread.
  if (p->callbacks == 1) {
    // The count limits this to one extra buffer. If every completion queued another, the queue
    // would never run dry.
    SLresult r = (*p->queue)->Enqueue(p->queue, p->more, sizeof p->more);
    event(" enqueue %u", r);
  }
}

static void playEvent(SLPlayItf caller, void* context, SLuint32 eventCode) {
  PlayerContext* p = context;
  event(" play(caller same %s, event 0x%x)", yes(caller == p->play), eventCode);
}

// A buffer-queue player of 16-bit stereo PCM into an output mix, played
// through its Android simple buffer queue.
METHOD(player) {
  begin();
  SLEngineItf engine = NULL;
  SLObjectItf engineObject = makeEngine(&engine);
  if (!engineObject) return finish();
  SLObjectItf mix = makeOutputMix(engine);
  // Room for two buffers, which is exactly what the case enqueues before it starts to play.
  SLDataLocator_AndroidSimpleBufferQueue queueLocator = {SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE, 2};
  // Two channels go with a mask of two speakers. A frame of 16-bit stereo takes 4 bytes, and
  // OpenSL ES counts sampling rates in millihertz, so the constant stands for 44100000.
  SLDataFormat_PCM pcm = {SL_DATAFORMAT_PCM, 2, SL_SAMPLINGRATE_44_1, SL_PCMSAMPLEFORMAT_FIXED_16,
                          SL_PCMSAMPLEFORMAT_FIXED_16, SL_SPEAKER_FRONT_LEFT | SL_SPEAKER_FRONT_RIGHT,
                          SL_BYTEORDER_LITTLEENDIAN};
  SLDataSource source = {&queueLocator, &pcm};
  // The player refers to the mix through this locator, so the mix has to exist before the player
  // and outlive it. destroyPlayback keeps that order.
  SLDataLocator_OutputMix mixLocator = {SL_DATALOCATOR_OUTPUTMIX, mix};
  SLDataSink sink = {&mixLocator, NULL};
  SLInterfaceID ids[] = {SL_IID_ANDROIDSIMPLEBUFFERQUEUE, SL_IID_PLAY, SL_IID_VOLUME};
  // Volume is requested but not required, so its absence alone need not make the creation fail.
  // GetInterface then tells whether it is there.
  SLboolean required[] = {SL_BOOLEAN_TRUE, SL_BOOLEAN_TRUE, SL_BOOLEAN_FALSE};
  SLObjectItf player = NULL;
  SLresult r = (*engine)->CreateAudioPlayer(engine, &player, &source, &sink, 3, ids, required);
  put(", player %u", r);
  if (r) return finish();
  (*player)->RegisterCallback(player, objectCallback, &player);
  // Asynchronous here, unlike the engine and the mix. The callback was registered just before,
  // with the address of player as its context, so that it can report the completion.
  r = (*player)->Realize(player, SL_BOOLEAN_TRUE);
  put(" realize %u", r);

  PlayerContext context = {0};
  // Falls from 200 to 137 over the 64 bytes, a pattern unlike the rising one in buffers, which
  // lets the extra buffer be told apart in the libraries' logs.
  for (unsigned i = 0; i < sizeof context.more; i++) context.more[i] = (unsigned char)(200 - i);
  SLBufferQueueItf plain = NULL, plainAgain = NULL;
  SLVolumeItf volume = NULL;
  SLresult q = (*player)->GetInterface(player, SL_IID_ANDROIDSIMPLEBUFFERQUEUE, &context.queue);
  SLresult p = (*player)->GetInterface(player, SL_IID_PLAY, &context.play);
  SLresult b = (*player)->GetInterface(player, SL_IID_BUFFERQUEUE, &plain);
  SLresult b2 = (*player)->GetInterface(player, SL_IID_BUFFERQUEUE, &plainAgain);
  SLresult v = (*player)->GetInterface(player, SL_IID_VOLUME, &volume);
  // The first comparison asks for one interface twice and expects one pointer. The second expects
  // the plain and the Android queue to be separate interfaces, and casts to void* because their
  // types differ.
  put(", interfaces %u %u %u %u %u, queue twice same %s, two queues differ %s", q, p, b, b2, v,
      yes(plain && plain == plainAgain), yes((void*)plain != (void*)context.queue));
  if (q || p || v) return finish();

  // The callbacks are registered while the player is stopped and before anything is enqueued, so
  // that no completion can come before there is a function to receive it.
  r = (*context.queue)->RegisterCallback(context.queue, queueDone, &context);
  SLresult pc = (*context.play)->RegisterCallback(context.play, playEvent, &context);
  SLresult pm = (*context.play)->SetCallbackEventsMask(context.play, SL_PLAYEVENT_HEADATNEWPOS | SL_PLAYEVENT_HEADATEND);
  SLuint32 mask = 0;
  (*context.play)->GetCallbackEventsMask(context.play, &mask);
  put(", callbacks %u %u %u mask 0x%x", r, pc, pm, mask);

  // Static, because Enqueue hands over the address and the library reads the samples later, from
  // its own thread.
  static unsigned char buffers[2][128];
  // One index runs over both rows of 128 bytes. For i = 130 this is buffers[1][2], and 130 * 7 =
  // 910 is stored as 142, its low 8 bits.
  for (unsigned i = 0; i < sizeof buffers; i++) buffers[i / 128][i % 128] = (unsigned char)(i * 7);
  SLresult e1 = (*context.queue)->Enqueue(context.queue, buffers[0], 128);
  // Shorter than the first buffer so that the sizes can be told apart: 128 bytes are 32 stereo
  // frames, 96 bytes are 24.
  SLresult e2 = (*context.queue)->Enqueue(context.queue, buffers[1], 96);
  // No data and no size, sent while the two earlier buffers are queued. Its result is recorded,
  // and the count read next shows whether it took a place.
  SLresult e0 = (*context.queue)->Enqueue(context.queue, NULL, 0);
  // 99 is no plausible count or index here, so it would show in the text if GetState wrote
  // nothing.
  SLBufferQueueState state = {99, 99};
  (*context.queue)->GetState(context.queue, &state);
  put(", enqueued %u %u %u, count %u index %u", e1, e2, e0, state.count, state.playIndex);

  r = (*context.play)->SetPlayState(context.play, SL_PLAYSTATE_PLAYING);
  SLuint32 playState = 0;
  SLmillisecond position = 0;
  (*context.play)->GetPlayState(context.play, &playState);
  (*context.play)->GetPosition(context.play, &position);
  (*plain)->GetState(plain, &state);
  put(", playing %u state %u position %u count %u index %u, %d callbacks", r, playState, position, state.count,
      state.playIndex, context.callbacks);
  // The play states of OpenSL ES are 1 to 3, so 7 has to be turned down.
  r = (*context.play)->SetPlayState(context.play, 7);
  put(", bad state %u", r);

  // top starts at 1 so that a maximum of 0 in the text can only have come from the library.
  SLmillibel level = 0, top = 1;
  SLboolean mute = 0;
  // Levels are in millibels, so -300 is 3 dB of attenuation. It is read back before the louder
  // request below, so the printed level belongs to this call.
  SLresult s1 = (*volume)->SetVolumeLevel(volume, -300);
  (*volume)->GetVolumeLevel(volume, &level);
  (*volume)->GetMaxVolumeLevel(volume, &top);
  // One decibel above full level. The text prints the result next to the maximum, so that a
  // refusal can be checked against it.
  SLresult s2 = (*volume)->SetVolumeLevel(volume, 100);
  (*volume)->SetMute(volume, SL_BOOLEAN_TRUE);
  (*volume)->GetMute(volume, &mute);
  SLresult stereo = (*volume)->EnableStereoPosition(volume, SL_BOOLEAN_TRUE);
  put(", volume %u %d max %d, too loud %u, mute %u, stereo %u", s1, level, top, s2, mute, stereo);

  (*context.play)->SetPlayState(context.play, SL_PLAYSTATE_STOPPED);
  (*plain)->Clear(plain);
  // The context and the player variable whose address the callbacks hold are on this stack frame,
  // so the player has to be gone before the case returns. It was stopped and its queue cleared
  // first.
  destroyPlayback(player, mix, engineObject);
  put(", destroyed");
  return finish();
}

// Creations that the library refuses, and the ones refused before it is
// called: each leaves the out-pointer null.
typedef struct {
  // One row per attempt. sinkIsMix = 0 leaves the mix out of the sink's locator, and outPointer =
  // 0 passes null in place of the address that receives the player.
  const char* name;
  SLuint32 channels;
  int sinkIsMix;
  SLInterfaceID required;
  int outPointer;
} RefusedPlayer;

METHOD(refused) {
  begin();
  SLEngineItf engine = NULL;
  SLObjectItf engineObject = makeEngine(&engine);
  if (!engineObject) return finish();
  SLObjectItf mix = makeOutputMix(engine);
  // The first row is the control: it shows that the common setup works, so a refusal further down
  // comes from what that row changes.
  const RefusedPlayer cases[] = {
      {"accepted", 1, 1, SL_IID_PLAY, 1},         {"three channels", 3, 1, SL_IID_PLAY, 1},
      {"sink not a mix", 2, 0, SL_IID_PLAY, 1},   {"required record", 2, 1, SL_IID_RECORD, 1},
      {"no out-pointer", 2, 1, SL_IID_PLAY, 0},
  };
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const RefusedPlayer* c = &cases[i];
    SLDataLocator_BufferQueue queueLocator = {SL_DATALOCATOR_BUFFERQUEUE, 1};
    SLDataFormat_PCM pcm = {SL_DATAFORMAT_PCM, c->channels, SL_SAMPLINGRATE_16, SL_PCMSAMPLEFORMAT_FIXED_16,
                            SL_PCMSAMPLEFORMAT_FIXED_16, SL_SPEAKER_FRONT_CENTER, SL_BYTEORDER_LITTLEENDIAN};
    SLDataSource source = {&queueLocator, &pcm};
    // The locator keeps its output-mix type even when the mix is null, so the refusal has to come
    // from looking at the object and not at the type.
    SLDataLocator_OutputMix mixLocator = {SL_DATALOCATOR_OUTPUTMIX, c->sinkIsMix ? mix : NULL};
    SLDataSink sink = {&mixLocator, NULL};
    SLInterfaceID ids[] = {c->required};
    SLboolean required[] = {SL_BOOLEAN_TRUE};
    // Preset to its own address. A refused creation that clears the out-pointer prints "yes",
    // while the row without an out-pointer prints "no", since the call has no way to reach this
    // variable.
    SLObjectItf player = (SLObjectItf)&player;
    SLresult r = (*engine)->CreateAudioPlayer(engine, c->outPointer ? &player : NULL, &source, &sink, 1, ids, required);
    put(", %s %u null %s", c->name, r, yes(player == NULL));
    // The result is tested first because after a refusal player may still hold the preset address,
    // which is no object.
    if (r == 0 && player) (*player)->Destroy(player);
  }
  SLObjectItf second = (SLObjectItf)&second;
  SLInterfaceID ids[] = {SL_IID_VOLUME};
  SLboolean required[] = {SL_BOOLEAN_TRUE};
  // Requires an interface of an output mix, to record whether the creation as a whole fails and
  // clears the out-pointer.
  SLresult r = (*engine)->CreateOutputMix(engine, &second, 1, ids, required);
  put(", mix with volume %u null %s", r, yes(second == NULL));
  (*mix)->Destroy(mix);
  (*engineObject)->Destroy(engineObject);
  return finish();
}

// ----------------------------------------------------------------- recorder
typedef struct {
  SLAndroidSimpleBufferQueueItf queue;
  // Two buffers of 48 bytes, each holding 24 mono samples of 16 bits. The library writes into
  // them, so the context has to outlive the recorder.
  unsigned char buffers[2][48];
  int callbacks;
} RecorderContext;

static void recorded(SLBufferQueueItf caller, void* context) {
  RecorderContext* c = context;
  // A queue completes its buffers in the order they were enqueued, so the parity of the count
  // finds the finished one: the first callback reads buffers[0], the second buffers[1].
  const unsigned char* b = c->buffers[c->callbacks++ & 1];
  unsigned sum = 0;
  // Multiplying by 3 makes the sum depend on the order of the bytes: 1 then 2 gives 5, 2 then 1
  // gives 7. Overflow of the unsigned sum simply wraps, the same way on both builds.
  for (unsigned i = 0; i < sizeof c->buffers[0]; i++) sum = sum * 3 + b[i];
  event(" recorded(caller same %s, other thread %s, sum %u)", yes(caller == (SLBufferQueueItf)c->queue),
        otherThread(), sum);
}

METHOD(recorder) {
  begin();
  SLEngineItf engine = NULL;
  SLObjectItf engineObject = makeEngine(&engine);
  if (!engineObject) return finish();
  // The roles are reversed from the player: the audio input is the source and the buffer queue is
  // the sink. The PCM format therefore goes with the sink, and the source has none.
  SLDataLocator_IODevice device = {SL_DATALOCATOR_IODEVICE, SL_IODEVICE_AUDIOINPUT, SL_DEFAULTDEVICEID_AUDIOINPUT,
                                   NULL};
  SLDataSource source = {&device, NULL};
  SLDataLocator_AndroidSimpleBufferQueue queueLocator = {SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE, 2};
  SLDataFormat_PCM pcm = {SL_DATAFORMAT_PCM, 1, SL_SAMPLINGRATE_16, SL_PCMSAMPLEFORMAT_FIXED_16,
                          SL_PCMSAMPLEFORMAT_FIXED_16, SL_SPEAKER_FRONT_CENTER, SL_BYTEORDER_LITTLEENDIAN};
  SLDataSink sink = {&queueLocator, &pcm};
  SLInterfaceID ids[] = {SL_IID_ANDROIDSIMPLEBUFFERQUEUE};
  SLboolean required[] = {SL_BOOLEAN_TRUE};
  SLObjectItf recorder = NULL;
  SLresult r = (*engine)->CreateAudioRecorder(engine, &recorder, &source, &sink, 1, ids, required);
  put(", recorder %u", r);
  if (r) return finish();
  r = (*recorder)->Realize(recorder, SL_BOOLEAN_FALSE);
  RecorderContext context;
  // Zeroes the count, so that the first callback picks buffers[0], and the samples, so that a
  // buffer the library has not filled prints 0.
  memset(&context, 0, sizeof context);
  SLRecordItf record = NULL;
  SLresult q = (*recorder)->GetInterface(recorder, SL_IID_ANDROIDSIMPLEBUFFERQUEUE, &context.queue);
  SLresult g = (*recorder)->GetInterface(recorder, SL_IID_RECORD, &record);
  put(" realize %u interfaces %u %u", r, q, g);
  if (q || g) return finish();
  (*context.queue)->RegisterCallback(context.queue, recorded, &context);
  (*context.queue)->Enqueue(context.queue, context.buffers[0], sizeof context.buffers[0]);
  (*context.queue)->Enqueue(context.queue, context.buffers[1], sizeof context.buffers[1]);
  // Recording starts only after the callback is registered and both buffers are queued, so the
  // library has somewhere to write from the first sample.
  r = (*record)->SetRecordState(record, SL_RECORDSTATE_RECORDING);
  SLuint32 state = 0;
  (*record)->GetRecordState(record, &state);
  // Byte 1 is the high byte of a buffer's first little-endian sample.
  put(", recording %u state %u, %d callbacks, first bytes %u %u", r, state, context.callbacks, context.buffers[0][1],
      context.buffers[1][1]);
  (*record)->SetRecordState(record, SL_RECORDSTATE_STOPPED);
  (*recorder)->Destroy(recorder);
  (*engineObject)->Destroy(engineObject);
  return finish();
}

// ------------------------------------------------------------------- strays
// A copy of an interface: the same method table behind a pointer that the
// library never handed out. Every method called through one answers
// "parameter invalid" and reaches no object.
typedef struct {
  // An OpenSL ES interface is a pointer to a pointer to a method table. A struct whose first
  // member is the table pointer has that same shape, so its address can be used as an interface.
  const void* methods;
} StrayInterface;

// The table is the real one, so the call does reach the library's SetPlayState. The stray pointer
// is passed as the interface itself, and that is what the method has to recognize as unknown.
static SLresult strayPlay(const void* stray) { return (*(SLPlayItf)stray)->SetPlayState(stray, SL_PLAYSTATE_PLAYING); }
static SLresult strayRealize(const void* stray) { return (*(SLObjectItf)stray)->Realize(stray, SL_BOOLEAN_FALSE); }
static SLresult strayEnqueue(const void* stray) {
  // A real buffer with a true size, so that the stray interface is the one thing wrong with the
  // call.
  static unsigned char buffer[16];
  return (*(SLBufferQueueItf)stray)->Enqueue(stray, buffer, sizeof buffer);
}
static SLresult strayCreateMix(const void* stray) {
  SLObjectItf mix = NULL;
  return (*(SLEngineItf)stray)->CreateOutputMix(stray, &mix, 0, NULL, NULL);
}

METHOD(strays) {
  begin();
  SLEngineItf engine = NULL;
  SLObjectItf engineObject = makeEngine(&engine);
  if (!engineObject) return finish();
  SLObjectItf mix = makeOutputMix(engine);
  SLDataLocator_BufferQueue queueLocator = {SL_DATALOCATOR_BUFFERQUEUE, 1};
  SLDataFormat_PCM pcm = {SL_DATAFORMAT_PCM, 1, SL_SAMPLINGRATE_16, SL_PCMSAMPLEFORMAT_FIXED_16,
                          SL_PCMSAMPLEFORMAT_FIXED_16, SL_SPEAKER_FRONT_CENTER, SL_BYTEORDER_LITTLEENDIAN};
  SLDataSource source = {&queueLocator, &pcm};
  SLDataLocator_OutputMix mixLocator = {SL_DATALOCATOR_OUTPUTMIX, mix};
  SLDataSink sink = {&mixLocator, NULL};
  SLObjectItf player = NULL;
  SLresult r = (*engine)->CreateAudioPlayer(engine, &player, &source, &sink, 0, NULL, NULL);
  if (r) return finish();
  (*player)->Realize(player, SL_BOOLEAN_FALSE);
  SLPlayItf play = NULL;
  SLBufferQueueItf queue = NULL;
  (*player)->GetInterface(player, SL_IID_PLAY, &play);
  (*player)->GetInterface(player, SL_IID_BUFFERQUEUE, &queue);
  // The cases below read the method tables through these pointers, so a null one has to end the
  // case here.
  if (!play || !queue) return finish();
  const struct {
    const char* name;
    const void* original;
    SLresult (*call)(const void* stray);
  } cases[] = {
      {"play", play, strayPlay},
      {"object", player, strayRealize},
      {"queue", queue, strayEnqueue},
      {"engine", engine, strayCreateMix},
  };
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    // Copies the first word of the original, its table pointer, into a local struct. The address
    // of that struct is new to the library although its contents match.
    StrayInterface stray = {*(const void* const*)cases[i].original};
    put(", %s %u", cases[i].name, cases[i].call(&stray));
  }
  // strayPlay asked for the playing state. A new player is stopped, which is 1, so a 1 in the text
  // shows that the request did not reach the real object.
  SLuint32 state = 0;
  (*play)->GetPlayState(play, &state);
  put(", the real one still %u", state);
  destroyPlayback(player, mix, engineObject);
  return finish();
}

// -------------------------------------------------------- OpenMAX AL player
static XAObjectItf makeXaEngine(XAEngineItf* engine) {
  XAObjectItf object = NULL;
  XAEngineOption options[] = {{1, XA_BOOLEAN_TRUE}};
  XAresult r = xaCreateEngine(&object, 1, options, 0, NULL, NULL);
  put("engine %u", r);
  if (r) return NULL;
  r = (*object)->Realize(object, XA_BOOLEAN_FALSE);
  XAEngineItf again = NULL;
  XAresult g = (*object)->GetInterface(object, XA_IID_ENGINE, engine);
  XAresult g2 = (*object)->GetInterface(object, XA_IID_ENGINE, &again);
  // *engine is read even if GetInterface failed, so callers set it to null beforehand. They also
  // test it afterwards, since the returned object alone does not prove that the interface was
  // obtained.
  put(" realize %u engine %u %u same %s", r, g, g2, yes(*engine && *engine == again));
  return object;
}

typedef struct {
  XAAndroidBufferQueueItf queue;
  XAPlayItf play;
  // The values are never used. The addresses of the elements serve as the tags of the three
  // buffers.
  int contexts[3];
} MediaContext;

static XAresult mediaBufferDone(XAAndroidBufferQueueItf caller, void* callbackContext, void* bufferContext,
                                void* data, XAuint32 dataSize, XAuint32 dataUsed, const XAAndroidBufferItem* items,
                                XAuint32 itemsLength) {
  MediaContext* m = callbackContext;
  // Turns the tag back into its index: &contexts[2] minus contexts is 2. A callback without a
  // buffer context gives -1.
  int which = bufferContext ? (int)((int*)bufferContext - m->contexts) : -1;
  // Only the first item's key is reported, and 0 when there are no items, so a null list is never
  // read.
  event(" buffer(caller same %s, other thread %s, context %d, %u/%u bytes, data %s, items %u key %u)",
        yes(caller == m->queue), otherThread(), which, dataUsed, dataSize, data ? "set" : "-", itemsLength,
        items ? items->itemKey : 0);
  return XA_RESULT_SUCCESS;
}

static void mediaPlayEvent(XAPlayItf caller, void* context, XAuint32 eventCode) {
  MediaContext* m = context;
  event(" play(caller same %s, other thread %s, event 0x%x)", yes(caller == m->play), otherThread(), eventCode);
}

static XAresult createMediaPlayer(XAEngineItf engine, XAObjectItf mix, XAuint32 container, XAObjectItf* player) {
  // Room for three buffers: the two packets and the end-of-stream item that mediaPlayer enqueues.
  XADataLocator_AndroidBufferQueue queueLocator = {XA_DATALOCATOR_ANDROIDBUFFERQUEUE, 3};
  XADataFormat_MIME mime = {XA_DATAFORMAT_MIME, (XAchar*)"video/mp2ts", container};
  XADataSource source = {&queueLocator, &mime};
  XADataLocator_OutputMix mixLocator = {XA_DATALOCATOR_OUTPUTMIX, mix};
  XADataSink audio = {&mixLocator, NULL};
  XAInterfaceID ids[] = {XA_IID_PLAY, XA_IID_ANDROIDBUFFERQUEUESOURCE};
  XAboolean required[] = {XA_BOOLEAN_TRUE, XA_BOOLEAN_TRUE};
  // The null arguments are the instrument bank, the picture sink, the vibra and the LED array. The
  // player gets a stream and a place for its sound, nothing else.
  return (*engine)->CreateMediaPlayer(engine, player, &source, NULL, &audio, NULL, NULL, NULL, 2, ids, required);
}

METHOD(mediaPlayer) {
  begin();
  XAEngineItf engine = NULL;
  XAObjectItf engineObject = makeXaEngine(&engine);
  if (!engineObject || !engine) return finish();
  XAObjectItf mix = NULL;
  XAresult r = (*engine)->CreateOutputMix(engine, &mix, 0, NULL, NULL);
  XAresult realized = mix ? (*mix)->Realize(mix, XA_BOOLEAN_FALSE) : 99;
  put(", mix %u realize %u", r, realized);
  XAObjectItf refused = (XAObjectItf)&refused;
  // The setup is the same as for the player created next, apart from the container type, so that
  // alone can explain a different answer.
  r = createMediaPlayer(engine, mix, 0x99, &refused);
  put(", other container %u null %s", r, yes(refused == NULL));
  XAObjectItf player = NULL;
  r = createMediaPlayer(engine, mix, XA_CONTAINERTYPE_MPEG_TS, &player);
  put(", player %u", r);
  if (r) return finish();
  r = (*player)->Realize(player, XA_BOOLEAN_FALSE);
  MediaContext context = {0};
  XAObjectItf self = NULL;
  XAPlayItf playAgain = NULL;
  XAresult p = (*player)->GetInterface(player, XA_IID_PLAY, &context.play);
  XAresult p2 = (*player)->GetInterface(player, XA_IID_PLAY, &playAgain);
  XAresult q = (*player)->GetInterface(player, XA_IID_ANDROIDBUFFERQUEUESOURCE, &context.queue);
  XAresult o = (*player)->GetInterface(player, XA_IID_OBJECT, &self);
  /* An OpenSL ES interface ID asked of an OpenMAX AL object: refused, and
     what the out-pointer then holds is not compared. */
  void* slPlay = NULL;
  XAresult sl = (*player)->GetInterface(player, SL_IID_PLAY, &slPlay);
  put(" realize %u, play %u %u same %s, queue %u, own %u same %s, OpenSL ES play %u", r, p, p2,
      yes(context.play && context.play == playAgain), q, o, yes(self == player), sl);
  if (p || q) return finish();

  XAresult c = (*context.queue)->RegisterCallback(context.queue, mediaBufferDone, &context);
  XAresult m = (*context.queue)->SetCallbackEventsMask(context.queue, XA_ANDROIDBUFFERQUEUEEVENT_PROCESSED);
  XAuint32 mask = 0;
  (*context.queue)->GetCallbackEventsMask(context.queue, &mask);
  XAresult pc = (*context.play)->RegisterCallback(context.play, mediaPlayEvent, &context);
  XAresult pm = (*context.play)->SetCallbackEventsMask(context.play, XA_PLAYEVENT_HEADATEND);
  put(", callbacks %u %u 0x%x %u %u", c, m, mask, pc, pm);

  static unsigned char packets[2][188];
  // Each 188-byte row is shaped like an MPEG transport stream packet, which starts with the sync
  // byte 0x47. The rest is the low 8 bits of the running index: i = 188 gives packets[1][0] =
  // 0x47, and i = 256 gives packets[1][68] = 0.
  for (unsigned i = 0; i < sizeof packets; i++) packets[i / 188][i % 188] = i % 188 == 0 ? 0x47 : (unsigned char)i;
  XAAndroidBufferItem endOfStream = {XA_ANDROID_ITEMKEY_EOS, 0, {0}};
  XAresult e1 = (*context.queue)->Enqueue(context.queue, &context.contexts[0], packets[0], 188, NULL, 0);
  XAresult e2 = (*context.queue)->Enqueue(context.queue, &context.contexts[1], packets[1], 188, NULL, 0);
  // The end of the stream is an item without data. Its length of 8 covers the two 32-bit fields,
  // key and size, since the item's own data is empty.
  XAresult e3 = (*context.queue)->Enqueue(context.queue, &context.contexts[2], NULL, 0, &endOfStream, 8);
  XAAndroidBufferQueueState state = {99, 99};
  (*context.queue)->GetState(context.queue, &state);
  put(", enqueued %u %u %u count %u", e1, e2, e3, state.count);
  r = (*context.play)->SetPlayState(context.play, XA_PLAYSTATE_PLAYING);
  XAmillisecond position = 0;
  (*context.play)->GetPosition(context.play, &position);
  (*context.queue)->GetState(context.queue, &state);
  put(", playing %u position %u count %u index %u", r, position, state.count, state.index);
  XAmillisecond duration = 0;
  // Only the result is printed; the duration itself stays out of the compared text.
  r = (*context.play)->GetDuration(context.play, &duration);
  put(", duration %u", r);
  (*context.play)->SetPlayState(context.play, XA_PLAYSTATE_STOPPED);
  (*context.queue)->Clear(context.queue);
  destroyPlayback(player, mix, engineObject);
  put(", destroyed");
  return finish();
}

// --------------------------------------------------------------- radio data
typedef struct {
  XARDSItf rds;
  // Counts the data callbacks alone; odaGroup leaves it as it is.
  int messages;
} RadioContext;

static void odaData(XARDSItf caller, void* context, XAint16 group, XAuint64 message) {
  RadioContext* r = context;
  r->messages++;
  // The 64-bit message is printed as two halves of 8 digits, which avoids a length modifier for
  // 64-bit values. The zero padding keeps the halves readable as one number: 1 and 2 give
  // 0000000100000002.
  event(" data(caller same %s, other thread %s, group %d, message %08x%08x)", yes(caller == r->rds), otherThread(),
        group, (unsigned)(message >> 32), (unsigned)message);
}

static void odaGroup(XARDSItf caller, void* context, XAboolean success, XAint16 group, XAuint16 message) {
  RadioContext* r = context;
  event(" group(caller same %s, other thread %s, success %u, group %d, message 0x%04x)", yes(caller == r->rds),
        otherThread(), success, group, message);
}

METHOD(radioData) {
  begin();
  XAEngineItf engine = NULL;
  XAObjectItf engineObject = makeXaEngine(&engine);
  if (!engineObject || !engine) return finish();
  XAObjectItf radio = NULL;
  XAInterfaceID ids[] = {XA_IID_RDS};
  XAboolean required[] = {XA_BOOLEAN_TRUE};
  XAresult r = (*engine)->CreateRadioDevice(engine, &radio, 1, ids, required);
  put(", radio %u", r);
  if (r) return finish();
  r = (*radio)->Realize(radio, XA_BOOLEAN_FALSE);
  RadioContext context = {NULL, 0};
  XAresult g = (*radio)->GetInterface(radio, XA_IID_RDS, &context.rds);
  put(" realize %u rds %u", r, g);
  if (g) return finish();
  XAboolean signal = 0;
  r = (*context.rds)->QueryRDSSignal(context.rds, &signal);
  put(", signal %u %u", r, signal);
  r = (*context.rds)->RegisterODADataCallback(context.rds, odaData, &context);
  // The data callback is already registered at this point, so messages that the subscription sets
  // off have a receiver.
  XAresult s = (*context.rds)->SubscribeODAGroup(context.rds, 5, XA_BOOLEAN_TRUE);
  // RDS has 16 group types in two versions each, 32 in all, so 40 lies outside them.
  XAresult bad = (*context.rds)->SubscribeODAGroup(context.rds, 40, XA_BOOLEAN_FALSE);
  put(", data callback %u subscribe %u %u, %d messages", r, s, bad, context.messages);
  // The result says only whether the request was accepted. The group itself is delivered to
  // odaGroup, whose text appears among the callbacks.
  r = (*context.rds)->GetODAGroup(context.rds, 0x4bd7, odaGroup, &context);
  put(", group %u", r);
  XAboolean ta = 0;
  r = (*context.rds)->GetTrafficAnnouncement(context.rds, &ta);
  put(", traffic %u", r);
  (*radio)->Destroy(radio);
  (*engineObject)->Destroy(engineObject);
  return finish();
}
