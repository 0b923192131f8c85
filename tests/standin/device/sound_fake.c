// The recording sound objects shared by the two stand-in sound libraries:
// log, labels, object registry, the object interface and the queue thread
// of players and recorders (see sound_fake.h).
#include "sound_fake.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Fixed sizes: text past the log's capacity is cut, and a thread that finds no free slot runs
// without a label.
enum { LOG_CAPACITY = 65536, MAX_OBJECTS = 64, MAX_THREADS = 16 };

// Guards logText, logLength and takenLog while they are written. It is never held together with
// registryLock: fakeLog and fakeTakeLog use the two one after the other, so no lock order arises
// between them.
static pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;
static char logText[LOG_CAPACITY];
// Length without the terminating zero; stays below LOG_CAPACITY.
static unsigned logLength;
// The copy that fakeTakeLog hands out, so that later log lines do not change the text its caller
// is reading.
static char takenLog[LOG_CAPACITY];

// Objects and fake threads, with the label counters.
static pthread_mutex_t registryLock = PTHREAD_MUTEX_INITIALIZER;
// The registry of live objects. A pointer from the program counts as an interface only if it is
// the address of one inside an object listed here.
static FakeObject* objects[MAX_OBJECTS];
typedef struct {
  // Kept as a pointer, not copied, so the string given to fakeObjectNew must outlive the entry; a
  // literal does.
  const char* prefix;
  int count;
} LabelCount;
static LabelCount labelCounts[8];
// Ties a running thread to the label that its log lines carry. A slot is reused once `used` is 0.
typedef struct {
  pthread_t thread;
  char label[24];
  int used;
} FakeThread;
static FakeThread threads[MAX_THREADS];

// Adds to the text already in `out`, which must be zero-terminated beforehand, and cuts what does
// not fit. With size 8 and "abcde" in place, two more characters and the terminator fit.
void fakeAppend(char* out, unsigned size, const char* format, ...) {
  unsigned used = (unsigned)strlen(out);
  if (used + 1 >= size) return;
  va_list ap;
  va_start(ap, format);
  vsnprintf(out + used, size - used, format, ap);
  va_end(ap);
}

// Gives "[label] " for a thread between fakeThreadBegin and fakeThreadEnd, and an empty string for
// others, so lines from the program's own threads have no prefix.
static const char* currentThreadLabel(char* out, unsigned size) {
  out[0] = 0;
  pthread_mutex_lock(&registryLock);
  for (int i = 0; i < MAX_THREADS; i++)
    if (threads[i].used && pthread_equal(threads[i].thread, pthread_self())) snprintf(out, size, "[%s] ", threads[i].label);
  pthread_mutex_unlock(&registryLock);
  return out;
}

void fakeLog(const char* format, ...) {
  char prefix[32], line[1024];
  // Looked up before logLock is taken, because it locks the registry.
  currentThreadLabel(prefix, sizeof prefix);
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  pthread_mutex_lock(&logLock);
  int n = snprintf(logText + logLength, LOG_CAPACITY - logLength, "%s%s\n", prefix, line);
  if (n > 0) logLength += (unsigned)n;
  // snprintf returns the length the line would have had. At logLength 65530 a line of 20 gives
  // 65550, set back to 65535, the place of the terminator. From then on lines add nothing until
  // fakeTakeLog empties the log.
  if (logLength >= LOG_CAPACITY) logLength = LOG_CAPACITY - 1;
  pthread_mutex_unlock(&logLock);
}

// Returns the log so far and starts a new one. The text stays valid until the next call, which
// overwrites the same buffer.
const char* fakeTakeLog(void) {
  pthread_mutex_lock(&logLock);
  // One byte more than the length, to copy the terminator.
  memcpy(takenLog, logText, logLength + 1);
  logLength = 0;
  logText[0] = 0;
  pthread_mutex_unlock(&logLock);
  pthread_mutex_lock(&registryLock);
  // Numbering restarts with each log, so a log's labels do not depend on what earlier ones
  // created. Objects still alive keep their old labels, which a new object can then repeat.
  memset(labelCounts, 0, sizeof labelCounts);
  pthread_mutex_unlock(&registryLock);
  return takenLog;
}

void fakeThreadBegin(const char* label) {
  pthread_mutex_lock(&registryLock);
  for (int i = 0; i < MAX_THREADS; i++)
    if (!threads[i].used) {
      threads[i].used = 1;
      threads[i].thread = pthread_self();
      // Cut to 23 characters and copied, so the caller's string may go away afterwards.
      snprintf(threads[i].label, sizeof threads[i].label, "%s", label);
      break;
    }
  pthread_mutex_unlock(&registryLock);
}

// Must run on the labelled thread before it exits: the system may give the same pthread_t to a
// later thread, which would then log under the old label.
void fakeThreadEnd(void) {
  pthread_mutex_lock(&registryLock);
  for (int i = 0; i < MAX_THREADS; i++)
    if (threads[i].used && pthread_equal(threads[i].thread, pthread_self())) threads[i].used = 0;
  pthread_mutex_unlock(&registryLock);
}

// Lives on the stack of fakeRunOnThread, which joins the thread before it returns.
typedef struct {
  const char* label;
  void (*body)(void*);
  void* arg;
} ThreadJob;

static void* runJob(void* p) {
  ThreadJob* job = p;
  fakeThreadBegin(job->label);
  job->body(job->arg);
  fakeThreadEnd();
  return NULL;
}

// Runs `body` on a new thread and waits for it to end. The caller sees an ordinary call, while the
// code inside sees a foreign thread. If the thread cannot be started, the body is not run and the
// log says so.
void fakeRunOnThread(const char* label, void (*body)(void*), void* arg) {
  ThreadJob job = {label, body, arg};
  pthread_t t;
  if (pthread_create(&t, NULL, runJob, &job) != 0) {
    fakeLog("cannot start thread %s", label);
    return;
  }
  pthread_join(t, NULL);
}

// ------------------------------------------------------------------- objects
// The live interface at `self`, or NULL (registryLock held).
static FakeInterface* interfaceAt(const void* self) {
  // Compares addresses and never reads through `self`, so NULL, a freed object's pointer or any
  // stray value can be tested. The inner condition on objects[i] skips empty slots.
  for (int i = 0; i < MAX_OBJECTS; i++)
    for (int k = 0; objects[i] && k < objects[i]->interfaceCount; k++)
      if ((const void*)&objects[i]->interfaces[k] == self) return &objects[i]->interfaces[k];
  return NULL;
}

// Stands in the table slots that a library left empty (see fakeAddInterface). It is called with
// the arguments of whatever method the slot belongs to and uses only the first, the interface
// pointer that they share.
static SLresult unsupportedMethod(const void* self) {
  char label[48];
  pthread_mutex_lock(&registryLock);
  FakeInterface* found = interfaceAt(self);
  pthread_mutex_unlock(&registryLock);
  if (!found) return SL_RESULT_PARAMETER_INVALID;
  fakeLog("%s: a method this stand-in does not have = 12", fakeInterfaceLabel(found, label, sizeof label));
  return SL_RESULT_FEATURE_UNSUPPORTED;
}

// Makes a registered object that has only its object interface; creation methods add the others
// with fakeAddInterface. The memory is zeroed, so callbacks, masks and queue fields start empty.
FakeObject* fakeObjectNew(const char* prefix) {
  FakeObject* o = calloc(1, sizeof *o);
  if (!o) return NULL;
  pthread_mutex_lock(&registryLock);
  int number = 0;
  for (int i = 0; i < 8; i++)
    if (!labelCounts[i].prefix || strcmp(labelCounts[i].prefix, prefix) == 0) {
      // Takes the prefix's own entry or the first empty one. The second "mix" since the last
      // fakeTakeLog finds count 1, raises it to 2 and is labelled "mix2".
      labelCounts[i].prefix = prefix;
      number = ++labelCounts[i].count;
      break;
    }
  snprintf(o->label, sizeof o->label, "%s%d", prefix, number);
  for (int i = 0; i < MAX_OBJECTS; i++)
    if (!objects[i]) {
      objects[i] = o;
      break;
    }
  pthread_mutex_unlock(&registryLock);
  o->state = SL_OBJECT_STATE_UNREALIZED;
  // The object interface must be at index 0: fakeObjectItf and the asynchronous answer of Realize
  // take it from there.
  o->interfaces[0].methods = &fakeObjectMethods;
  o->interfaces[0].methodCount = sizeof fakeObjectMethods / sizeof(void*);
  o->interfaces[0].object = o;
  o->interfaces[0].name = "Object";
  o->interfaces[0].id = *fakeObjectId;
  o->interfaceCount = 1;
  return o;
}

FakeInterface* fakeAddInterface(FakeObject* object, void* methods, unsigned methodsSize, const char* name,
                                SLInterfaceID id) {
  void** entries = methods;
  // Fills empty slots in the library's own table, so that calling an absent method returns an
  // error instead of jumping to address 0. The table must therefore be writable. It is shared by
  // all objects using it, and later calls find nothing left to fill.
  for (unsigned i = 0; i < methodsSize / sizeof(void*); i++)
    if (!entries[i]) entries[i] = (void*)unsupportedMethod;
  FakeInterface* i = &object->interfaces[object->interfaceCount++];
  i->methods = methods;
  i->methodCount = methodsSize / sizeof(void*);
  i->object = object;
  i->name = name;
  i->id = id;
  return i;
}

// Finds an interface by the address of its table, while fakeFindServing looks for a method inside
// the table and so accepts each table that holds it.
FakeInterface* fakeFind(const void* self, const void* methods) {
  pthread_mutex_lock(&registryLock);
  FakeInterface* found = interfaceAt(self);
  if (found && found->methods != methods) found = NULL;
  pthread_mutex_unlock(&registryLock);
  return found;
}

FakeInterface* fakeFindServing(const void* self, const void* method) {
  pthread_mutex_lock(&registryLock);
  FakeInterface* at = interfaceAt(self);
  FakeInterface* found = NULL;
  // With `at` NULL the loop does not run and the result is NULL. methodCount bounds the search, as
  // the tables have different lengths.
  for (unsigned k = 0; at && k < at->methodCount; k++)
    if (((const void* const*)at->methods)[k] == method) found = at;
  pthread_mutex_unlock(&registryLock);
  return found;
}

// NULL unless `self` is the object interface of a live object; another interface of the same
// object does not count.
FakeObject* fakeObjectOf(const void* self) {
  FakeInterface* i = fakeFind(self, &fakeObjectMethods);
  return i ? i->object : NULL;
}

// IDs are compared as pointers, not by content, so only the value held in a listed ID variable is
// recognised.
const char* fakeIdName(SLInterfaceID id) {
  for (int i = 0; i < fakeIdCount; i++)
    if (*fakeIdNames[i].id == id) return fakeIdNames[i].name;
  return NULL;
}

// An object interface shows as its object, such as "mix1"; others show with their name in front,
// such as "OutputMix(mix1)".
const char* fakeInterfaceLabel(const FakeInterface* i, char* out, unsigned size) {
  if (i->methods == &fakeObjectMethods)
    snprintf(out, size, "%s", i->object->label);
  else
    snprintf(out, size, "%s(%s)", i->name, i->object->label);
  return out;
}

// Checks the interfaces asked for at creation and writes the request into `out`, with "!" after
// each required one. An interface that is not offered is an error only if required.
SLresult fakeCheckRequest(SLuint32 count, const SLInterfaceID* ids, const SLboolean* required,
                          const SLInterfaceID* const* offered, int offeredCount, char* out, unsigned size) {
  SLresult result = SL_RESULT_SUCCESS;
  out[0] = 0;
  fakeAppend(out, size, "interfaces:");
  if (count == 0) fakeAppend(out, size, " -");
  for (SLuint32 n = 0; n < count; n++) {
    const char* name = ids ? fakeIdName(ids[n]) : NULL;
    int need = required && required[n];
    fakeAppend(out, size, "%s %s%s", n ? "," : "", name ? name : "(not an ID)", need ? "!" : "");
    if (!name) {
      // An unknown ID outweighs a missing interface in either order: this line replaces an earlier
      // SL_RESULT_FEATURE_UNSUPPORTED, and the test below changes only a success. The loop goes
      // on, so that the text lists the whole request.
      result = SL_RESULT_PARAMETER_INVALID;
      continue;
    }
    int has = 0;
    for (int k = 0; k < offeredCount; k++) has = has || *offered[k] == ids[n];
    if (need && !has && result == SL_RESULT_SUCCESS) result = SL_RESULT_FEATURE_UNSUPPORTED;
  }
  return result;
}

static void describeLocator(const SLuint32* locator, char* out, unsigned size) {
  // The first word of each locator structure is its type, which decides how the rest may be read.
  switch (locator[0]) {
    case SL_DATALOCATOR_IODEVICE: {
      const SLDataLocator_IODevice* d = (const void*)locator;
      // The device is looked up in the registry before its label is used, so a stale pointer shows
      // as "(not an object)" and NULL as "-".
      FakeObject* device = d->device ? fakeObjectOf(d->device) : NULL;
      fakeAppend(out, size, "IODEVICE type %u id 0x%x %s", d->deviceType, d->deviceID,
                 device ? device->label : d->device ? "(not an object)" : "-");
      break;
    }
    case SL_DATALOCATOR_OUTPUTMIX: {
      const SLDataLocator_OutputMix* m = (const void*)locator;
      FakeObject* mix = fakeObjectOf(m->outputMix);
      fakeAppend(out, size, "OUTPUTMIX %s", mix ? mix->label : "(not an object)");
      break;
    }
    case SL_DATALOCATOR_BUFFERQUEUE:
      // The second word of the buffer queue locators is the number of buffers.
      fakeAppend(out, size, "BUFFERQUEUE %u", locator[1]);
      break;
    case SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE:
      fakeAppend(out, size, "ANDROIDSIMPLEBUFFERQUEUE %u", locator[1]);
      break;
    case XA_DATALOCATOR_ANDROIDBUFFERQUEUE:
      fakeAppend(out, size, "ANDROIDBUFFERQUEUE %u", locator[1]);
      break;
    default:
      fakeAppend(out, size, "locator 0x%x", locator[0]);
  }
}

// Appends to `out`, which must already hold a string. The format pointer is optional and is left
// out of the text when NULL.
void fakeDescribeData(const SLDataSource* data, char* out, unsigned size) {
  if (!data) {
    fakeAppend(out, size, "-");
    return;
  }
  fakeAppend(out, size, "{");
  if (data->pLocator)
    describeLocator(data->pLocator, out, size);
  else
    fakeAppend(out, size, "no locator");
  const SLuint32* format = data->pFormat;
  if (!format) {
    fakeAppend(out, size, "}");
    return;
  }
  if (format[0] == SL_DATAFORMAT_PCM) {
    const SLDataFormat_PCM* p = data->pFormat;
    // OpenSL ES gives the rate in millihertz: 44100 Hz is logged as 44100000.
    fakeAppend(out, size, ", PCM %u ch %u mHz %u/%u bits mask 0x%x order %u}", p->numChannels, p->samplesPerSec,
               p->bitsPerSample, p->containerSize, p->channelMask, p->endianness);
  } else if (format[0] == XA_DATAFORMAT_MIME && data->pLocator &&
             *(const SLuint32*)data->pLocator == XA_DATALOCATOR_ANDROIDBUFFERQUEUE) {
    // Read as a MIME format only together with Android's buffer queue locator; with another
    // locator the last branch logs just the number.
    const XADataFormat_MIME* m = data->pFormat;
    fakeAppend(out, size, ", MIME %s container 0x%x}", m->mimeType ? (const char*)m->mimeType : "-",
               m->containerType);
  } else {
    fakeAppend(out, size, ", format %u}", format[0]);
  }
}

// ---------------------------------------------------------- object interface
static FakeObject* objectOrNull(SLObjectItf self) { return fakeObjectOf(self); }

// Must be called without o->lock, from another thread than the queue's own. The flag is set under
// the lock, so the thread cannot miss it between its test and its wait. The lock is released
// before the join, because the thread needs it to leave its loop.
static void stopQueueThread(FakeObject* o) {
  if (!o->threadStarted) return;
  pthread_mutex_lock(&o->lock);
  o->stopping = 1;
  pthread_cond_broadcast(&o->wake);
  pthread_mutex_unlock(&o->lock);
  pthread_join(o->thread, NULL);
  o->threadStarted = 0;
}

typedef struct {
  FakeObject* object;
  SLresult result;
} AsyncRealize;

static void realizeLater(void* p) {
  AsyncRealize* a = p;
  // Logged even when no callback is registered, so the log shows that the asynchronous answer was
  // given.
  fakeLog("object callback(%s, event %d, result %u, state %u)", a->object->label, SL_OBJECT_EVENT_ASYNC_TERMINATION,
          a->result, a->object->state);
  if (a->object->objectCallback)
    a->object->objectCallback((SLObjectItf)&a->object->interfaces[0], a->object->objectContext,
                              SL_OBJECT_EVENT_ASYNC_TERMINATION, a->result, a->object->state, NULL);
}

static SLresult objectRealize(SLObjectItf self, SLboolean async) {
  FakeObject* o = objectOrNull(self);
  if (!o) return SL_RESULT_PARAMETER_INVALID;
  SLresult result = SL_RESULT_SUCCESS;
  // Only the first Realize succeeds. A repeated one reports the violated precondition, changes
  // nothing and gives no callback.
  if (o->state != SL_OBJECT_STATE_UNREALIZED)
    result = SL_RESULT_PRECONDITIONS_VIOLATED;
  else
    o->state = SL_OBJECT_STATE_REALIZED;
  fakeLog("Object.Realize(%s, async %u) = %u", o->label, async, result);
  if (async && result == SL_RESULT_SUCCESS) {
    // The answer comes from a thread of the library's own.
    AsyncRealize a = {o, result};
    char label[32];
    snprintf(label, sizeof label, "%s realize", o->label);
    // Returns after the callback has finished, so its log lines come at a fixed place, after the
    // line of Realize. It also keeps `a` and `label` alive for the thread.
    fakeRunOnThread(label, realizeLater, &a);
  }
  return result;
}

static SLresult objectResume(SLObjectItf self, SLboolean async) {
  FakeObject* o = objectOrNull(self);
  if (!o) return SL_RESULT_PARAMETER_INVALID;
  SLresult result = o->state == SL_OBJECT_STATE_SUSPENDED ? SL_RESULT_SUCCESS : SL_RESULT_PRECONDITIONS_VIOLATED;
  fakeLog("Object.Resume(%s, async %u) = %u", o->label, async, result);
  return result;
}

static SLresult objectGetState(SLObjectItf self, SLuint32* pState) {
  FakeObject* o = objectOrNull(self);
  if (!o || !pState) return SL_RESULT_PARAMETER_INVALID;
  *pState = o->state;
  fakeLog("Object.GetState(%s) = 0 state %u", o->label, o->state);
  return SL_RESULT_SUCCESS;
}

static SLresult objectGetInterface(SLObjectItf self, const SLInterfaceID iid, void* pInterface) {
  FakeObject* o = objectOrNull(self);
  const char* name = fakeIdName(iid);
  // These errors leave *pInterface untouched and log nothing. The later ones, an object not
  // realized or an interface it lacks, store NULL and are logged.
  if (!o || !pInterface || !name) return SL_RESULT_PARAMETER_INVALID;
  FakeInterface* found = NULL;
  SLresult result;
  if (o->state != SL_OBJECT_STATE_REALIZED) {
    result = SL_RESULT_PRECONDITIONS_VIOLATED;
  } else {
    for (int i = 0; i < o->interfaceCount; i++)
      if (o->interfaces[i].id == iid) found = &o->interfaces[i];
    result = found ? SL_RESULT_SUCCESS : SL_RESULT_FEATURE_UNSUPPORTED;
  }
  *(void**)pInterface = found;
  char label[48] = "-";
  if (found) fakeInterfaceLabel(found, label, sizeof label);
  fakeLog("Object.GetInterface(%s, %s) = %u %s", o->label, name, result, label);
  return result;
}

static SLresult objectRegisterCallback(SLObjectItf self, slObjectCallback callback, void* pContext) {
  FakeObject* o = objectOrNull(self);
  if (!o) return SL_RESULT_PARAMETER_INVALID;
  // Replaces the earlier callback. It has to be registered before an asynchronous Realize to
  // receive that answer.
  o->objectCallback = callback;
  o->objectContext = pContext;
  fakeLog("Object.RegisterCallback(%s, %s, %s) = 0", o->label, callback ? "callback" : "-", pContext ? "context" : "-");
  return SL_RESULT_SUCCESS;
}

static void objectAbortAsyncOperation(SLObjectItf self) {
  FakeObject* o = objectOrNull(self);
  if (o) fakeLog("Object.AbortAsyncOperation(%s)", o->label);
}

static void objectDestroy(SLObjectItf self) {
  FakeObject* o = objectOrNull(self);
  if (!o) return;
  // The order matters: the queue thread uses the object and must end first, then the object leaves
  // the registry so that lookups no longer find it, and only then is it freed.
  stopQueueThread(o);
  fakeLog("Object.Destroy(%s)", o->label);
  pthread_mutex_lock(&registryLock);
  for (int i = 0; i < MAX_OBJECTS; i++)
    if (objects[i] == o) objects[i] = NULL;
  pthread_mutex_unlock(&registryLock);
  // `deliver` is set by fakeQueueInit, which also creates the lock and conditions; without it
  // there is nothing to destroy.
  if (o->deliver) {
    pthread_mutex_destroy(&o->lock);
    pthread_cond_destroy(&o->wake);
    pthread_cond_destroy(&o->idle);
  }
  free(o);
}

static SLresult objectSetPriority(SLObjectItf self, SLint32 priority, SLboolean preemptable) {
  FakeObject* o = objectOrNull(self);
  if (!o) return SL_RESULT_PARAMETER_INVALID;
  // Only remembered for GetPriority; no thread's scheduling changes.
  o->priority = priority;
  o->preemptable = preemptable;
  fakeLog("Object.SetPriority(%s, %d, %u) = 0", o->label, priority, preemptable);
  return SL_RESULT_SUCCESS;
}

static SLresult objectGetPriority(SLObjectItf self, SLint32* pPriority, SLboolean* pPreemptable) {
  FakeObject* o = objectOrNull(self);
  if (!o || !pPriority || !pPreemptable) return SL_RESULT_PARAMETER_INVALID;
  *pPriority = o->priority;
  *pPreemptable = o->preemptable;
  fakeLog("Object.GetPriority(%s) = 0 %d %u", o->label, o->priority, o->preemptable);
  return SL_RESULT_SUCCESS;
}

static SLresult objectSetLossOfControlInterfaces(SLObjectItf self, SLint16 numInterfaces, SLInterfaceID* pInterfaceIDs,
                                                 SLboolean enabled) {
  FakeObject* o = objectOrNull(self);
  // A NULL list is accepted when the count is not positive. The request is logged, not stored.
  if (!o || (numInterfaces > 0 && !pInterfaceIDs)) return SL_RESULT_PARAMETER_INVALID;
  char text[256] = "";
  for (int i = 0; i < numInterfaces; i++) {
    const char* name = fakeIdName(pInterfaceIDs[i]);
    fakeAppend(text, sizeof text, "%s%s", i ? ", " : "", name ? name : "(not an ID)");
  }
  fakeLog("Object.SetLossOfControlInterfaces(%s, %d [%s], %u) = 0", o->label, numInterfaces, text, enabled);
  return SL_RESULT_SUCCESS;
}

// The entries must keep the order of the SLObjectItf_ methods, as they are filled by position. The
// table's address also serves as the mark of an object interface in fakeFind and
// fakeInterfaceLabel.
const struct SLObjectItf_ fakeObjectMethods = {
    objectRealize,      objectResume,          objectGetState,    objectGetInterface,
    objectRegisterCallback, objectAbortAsyncOperation, objectDestroy, objectSetPriority,
    objectGetPriority,  objectSetLossOfControlInterfaces,
};

// --------------------------------------------------------------------- queue
static int onQueueThread(FakeObject* o) { return o->threadStarted && pthread_equal(o->thread, pthread_self()); }

// Waits until the thread has nothing left to do (not from the thread itself,
// whose callbacks may enqueue more).
static void waitIdle(FakeObject* o) {
  // Called with o->lock held, which the wait releases meanwhile. `busy` covers the time when the
  // last buffer has left the queue but its callback still runs. The queue thread itself must not
  // wait here, since it alone can clear `busy`.
  if (!o->threadStarted || onQueueThread(o)) return;
  while (o->busy || (o->runState == 3 && o->queueCount > 0)) pthread_cond_wait(&o->idle, &o->lock);
}

// Delivers the buffers one at a time, in order. It works while runState is 3, the value of both
// the playing and the recording state, and otherwise sleeps until woken.
static void* queueThread(void* p) {
  FakeObject* o = p;
  char label[32];
  snprintf(label, sizeof label, "%s thread", o->label);
  fakeThreadBegin(label);
  pthread_mutex_lock(&o->lock);
  for (;;) {
    while (!o->stopping && !(o->runState == 3 && o->queueCount > 0)) {
      o->busy = 0;
      pthread_cond_broadcast(&o->idle);
      pthread_cond_wait(&o->wake, &o->lock);
    }
    // Stopping wins over waiting buffers: those left in the queue are not delivered.
    if (o->stopping) break;
    o->busy = 1;
    // Copied out because the slot is free for a new buffer once the lock is released.
    FakeBuffer buffer = o->queue[o->queueHead];
    o->queueHead = (o->queueHead + 1) % FAKE_QUEUE_CAPACITY;
    o->queueCount--;
    SLuint32 number = ++o->delivered;
    // Callbacks run without the lock, since they may enqueue, clear or change the state, each of
    // which takes it. `busy` stays 1 meanwhile, so other threads still wait.
    pthread_mutex_unlock(&o->lock);
    o->deliver(o, &buffer, number);
    pthread_mutex_lock(&o->lock);
    // Tested after the delivery, so a callback that enqueued another buffer puts this off. It can
    // happen many times in an object's life, each time the queue runs empty.
    if (o->queueCount == 0 && o->drained) {
      pthread_mutex_unlock(&o->lock);
      o->drained(o);
      pthread_mutex_lock(&o->lock);
    }
  }
  o->busy = 0;
  pthread_cond_broadcast(&o->idle);
  pthread_mutex_unlock(&o->lock);
  fakeThreadEnd();
  return NULL;
}

// Needed before any other queue call on the object, as it creates the lock. State 1 is stopped; no
// thread exists until the state first becomes 3.
void fakeQueueInit(FakeObject* object, FakeDeliver deliver, FakeDrained drained) {
  object->deliver = deliver;
  object->drained = drained;
  object->runState = 1;
  pthread_mutex_init(&object->lock, NULL);
  pthread_cond_init(&object->wake, NULL);
  pthread_cond_init(&object->idle, NULL);
}

// While playing, a call from another thread returns only when the queue has run empty or the state
// has changed, and no callback is running. This gives the log a repeatable order. In other states
// the buffer just stays queued.
SLresult fakeQueueEnqueue(FakeObject* o, const FakeBuffer* buffer) {
  pthread_mutex_lock(&o->lock);
  if (o->queueCount == FAKE_QUEUE_CAPACITY) {
    pthread_mutex_unlock(&o->lock);
    return SL_RESULT_BUFFER_INSUFFICIENT;
  }
  // The free slot follows the last waiting buffer, wrapping at the capacity: head 2 with 3 waiting
  // gives slot 5, taken modulo the capacity.
  o->queue[(o->queueHead + o->queueCount) % FAKE_QUEUE_CAPACITY] = *buffer;
  o->queueCount++;
  pthread_cond_broadcast(&o->wake);
  waitIdle(o);
  pthread_mutex_unlock(&o->lock);
  return SL_RESULT_SUCCESS;
}

// Does not wait for a delivery in progress, which works on its own copy of the buffer.
void fakeQueueClear(FakeObject* o) {
  pthread_mutex_lock(&o->lock);
  o->queueCount = 0;
  o->queueHead = 0;
  pthread_mutex_unlock(&o->lock);
}

SLuint32 fakeQueueCount(FakeObject* o) {
  pthread_mutex_lock(&o->lock);
  SLuint32 n = o->queueCount;
  pthread_mutex_unlock(&o->lock);
  return n;
}

// Wakes the thread and waits until it is idle, so after a pause or stop set from another thread no
// callback is still running. The thread itself lives on and is reused at the next play;
// stopQueueThread ends it.
void fakeQueueSetState(FakeObject* o, SLuint32 state) {
  pthread_mutex_lock(&o->lock);
  o->runState = state;
  if (state == 3 && !o->threadStarted) {
    o->stopping = 0;
    o->busy = 0;
    // Started with the lock held, so the new thread blocks until waitIdle or the unlock lets it
    // in. If it cannot be started, threadStarted stays 0, waitIdle returns at once and the next
    // change to 3 tries again.
    if (pthread_create(&o->thread, NULL, queueThread, o) == 0) o->threadStarted = 1;
  }
  pthread_cond_broadcast(&o->wake);
  waitIdle(o);
  pthread_mutex_unlock(&o->lock);
}
