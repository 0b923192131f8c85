// The recording sound objects shared by the stand-in libOpenSLES.so and
// libOpenMAXAL.so (each library has its own copy of this code and of its
// state). Every method call is written, with its arguments, as one line of
// the library's log; objects and interfaces appear in it by their labels
// ("player1", "Play(player1)"), interface IDs by their names, so that two
// runs of the same calls give the same log wherever their memory lies.
//
// A player or recorder empties its buffer queue on a thread of its own
// while it is playing (or recording) and calls the registered callbacks
// from there. A call from any other thread that gives that thread work
// returns only once the thread is idle again, so the log's order is fixed.
#pragma once

#include <pthread.h>

#include "sound_interfaces.h"

enum { FAKE_MAX_INTERFACES = 8, FAKE_QUEUE_CAPACITY = 8 };

typedef struct FakeObject FakeObject;

// One interface of an object. The interface pointer handed out is the
// address of `methods`.
typedef struct {
  const void* methods;
  unsigned methodCount;  // entries of the table at `methods`
  FakeObject* object;
  const char* name;
  SLInterfaceID id;
} FakeInterface;

typedef struct {
  void* data;
  SLuint32 size;
  void* context;
  const XAAndroidBufferItem* items;
  SLuint32 itemsLength;
} FakeBuffer;

// What a player or recorder does with one buffer (number counts from 1),
// and when its queue has run empty; both run on its thread.
typedef void (*FakeDeliver)(FakeObject* object, const FakeBuffer* buffer, SLuint32 number);
typedef void (*FakeDrained)(FakeObject* object);

struct FakeObject {
  char label[16];
  SLuint32 state;
  FakeInterface interfaces[FAKE_MAX_INTERFACES];  // [0]: the object interface
  int interfaceCount;
  slObjectCallback objectCallback;
  void* objectContext;
  SLint32 priority;
  SLboolean preemptable;

  // Players and recorders.
  FakeDeliver deliver;
  FakeDrained drained;
  SLuint32 runState;  // play or record state; 3 (playing, recording) runs the queue
  FakeBuffer queue[FAKE_QUEUE_CAPACITY];
  SLuint32 queueHead, queueCount, delivered;
  int threadStarted, busy, stopping;
  pthread_t thread;
  pthread_mutex_t lock;
  pthread_cond_t wake, idle;
  void* queueCallback;
  void* queueContext;
  FakeInterface* queueCaller;
  SLuint32 queueMask;
  void* playCallback;
  void* playContext;
  FakeInterface* playCaller;
  SLuint32 playMask;
  SLuint32 positionMs;

  // Kind-specific values.
  SLuint32 channels;
  SLmillibel volume;
  SLboolean mute;
  void* dataCallback;
  void* dataContext;
};

// The library's interface-ID names, defined by each library.
typedef struct {
  const SLInterfaceID* id;
  const char* name;
} FakeIdName;
extern const FakeIdName fakeIdNames[];
extern const int fakeIdCount;
extern const SLInterfaceID* const fakeObjectId;  // SL_IID_OBJECT or XA_IID_OBJECT

// The log.
__attribute__((format(printf, 1, 2))) void fakeLog(const char* format, ...);
// The log so far (valid until the next call), which is then emptied; the
// labels count from 1 again.
const char* fakeTakeLog(void);
// appendf into a fixed buffer.
__attribute__((format(printf, 3, 4))) void fakeAppend(char* out, unsigned size, const char* format, ...);

// Threads of the fakes: their lines in the log start with "[label] ".
void fakeThreadBegin(const char* label);
void fakeThreadEnd(void);
// Runs body(arg) on a new thread labelled `label` and waits for it.
void fakeRunOnThread(const char* label, void (*body)(void*), void* arg);

// Objects: a new unrealized one labelled prefix + count, with its object
// interface; its other interfaces are added by the creator. A table's NULL
// entries are filled with a method that answers "feature unsupported".
FakeObject* fakeObjectNew(const char* prefix);
FakeInterface* fakeAddInterface(FakeObject* object, void* methods, unsigned methodsSize, const char* name,
                                SLInterfaceID id);
// The live interface at `self` with these methods, or NULL (a stray or
// stale pointer: the method answers "parameter invalid" and logs nothing).
FakeInterface* fakeFind(const void* self, const void* methods);
// The same for a method that several tables hold: the live interface at
// `self` whose table has `method` among its entries, or NULL.
FakeInterface* fakeFindServing(const void* self, const void* method);
// The live object behind an object interface pointer, or NULL.
FakeObject* fakeObjectOf(const void* self);
const char* fakeIdName(SLInterfaceID id);
// "Play(player1)".
const char* fakeInterfaceLabel(const FakeInterface* i, char* out, unsigned size);

// Interface requests of the creation functions: the text for the log, and
// 0 or "feature unsupported" when a required ID is not in `offered`; an ID
// that is no interface of this library is "parameter invalid".
SLresult fakeCheckRequest(SLuint32 count, const SLInterfaceID* ids, const SLboolean* required,
                          const SLInterfaceID* const* offered, int offeredCount, char* out, unsigned size);
// A data source or sink for the log.
void fakeDescribeData(const SLDataSource* data, char* out, unsigned size);

// The queue of a player or recorder (object->lock held by none of them).
void fakeQueueInit(FakeObject* object, FakeDeliver deliver, FakeDrained drained);
SLresult fakeQueueEnqueue(FakeObject* object, const FakeBuffer* buffer);
void fakeQueueClear(FakeObject* object);
SLuint32 fakeQueueCount(FakeObject* object);
// Sets the play or record state; 3 starts the thread when it is not running.
void fakeQueueSetState(FakeObject* object, SLuint32 state);

extern const struct SLObjectItf_ fakeObjectMethods;
