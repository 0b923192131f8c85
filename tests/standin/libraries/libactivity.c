// A native activity as an application's ARM library provides one: its
// ANativeActivity_onCreate keeps a state record in activity->instance,
// looks at what the activity record carries (the JavaVM and JNIEnv, the
// activity object, the data paths, the SDK version, the saved state) and
// sets six of the sixteen callbacks; onSaveInstanceState hands back a
// malloc'd description of the state, onDestroy frees the state. Every
// call writes a line into a log that the stand-in runtime takes with
//
//   const char* Java_com_example_activity_Log_take(JNIEnv*, jclass)
//
// (the text since the last take). The same source is built for ARM
// (started through libvelmora) and for i686 (called directly), and the
// stand-in compares the logs.
#include <jni.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __arm__
// bionic's interface, declared here: the ARM build has no C library
// headers of its own.
void* malloc(size_t n);
void free(void* p);
int snprintf(char* out, size_t n, const char* format, ...);
int vsnprintf(char* out, size_t n, const char* format, va_list ap);
size_t strlen(const char* s);
void* memcpy(void* out, const void* in, size_t n);
#else
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#endif

// The NDK's <android/native_activity.h> records (not on this machine):
// every field is 32 bits on both ABIs.
struct ANativeActivityCallbacks;
typedef struct ANativeActivity {
  struct ANativeActivityCallbacks* callbacks;
  JavaVM* vm;
  JNIEnv* env;
  jobject clazz;
  const char* internalDataPath;
  const char* externalDataPath;
  int32_t sdkVersion;
  void* instance;
  void* assetManager;
  const char* obbPath;
} ANativeActivity;

typedef struct ANativeActivityCallbacks {
  void (*onStart)(ANativeActivity* activity);
  void (*onResume)(ANativeActivity* activity);
  void* (*onSaveInstanceState)(ANativeActivity* activity, size_t* outSize);
  void (*onPause)(ANativeActivity* activity);
  void (*onStop)(ANativeActivity* activity);
  void (*onDestroy)(ANativeActivity* activity);
  void (*onWindowFocusChanged)(ANativeActivity* activity, int hasFocus);
  void (*onNativeWindowCreated)(ANativeActivity* activity, void* window);
  void (*onNativeWindowResized)(ANativeActivity* activity, void* window);
  void (*onNativeWindowRedrawNeeded)(ANativeActivity* activity, void* window);
  void (*onNativeWindowDestroyed)(ANativeActivity* activity, void* window);
  void (*onInputQueueCreated)(ANativeActivity* activity, void* queue);
  void (*onInputQueueDestroyed)(ANativeActivity* activity, void* queue);
  void (*onContentRectChanged)(ANativeActivity* activity, const void* rect);
  void (*onConfigurationChanged)(ANativeActivity* activity);
  void (*onLowMemory)(ANativeActivity* activity);
} ANativeActivityCallbacks;

_Static_assert(sizeof(ANativeActivity) == 40, "ANativeActivity");
_Static_assert(sizeof(ANativeActivityCallbacks) == 64, "ANativeActivityCallbacks");

// The log of calls since the last take.
static char logText[2000];
static size_t logLength;
static char taken[sizeof logText];

static void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void note(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  if (logLength + 1 < sizeof logText) {
    if (logLength) logText[logLength++] = ';';
    int n = vsnprintf(logText + logLength, sizeof logText - logLength, format, ap);
    if (n > 0) logLength += (size_t)n;
    if (logLength >= sizeof logText) logLength = sizeof logText - 1;
  }
  va_end(ap);
}

const char* Java_com_example_activity_Log_take(JNIEnv* env, jclass cls) {
  (void)env;
  (void)cls;
  memcpy(taken, logText, logLength);
  taken[logLength] = 0;
  logLength = 0;
  return taken;
}

#define STATE_MAGIC 0x41435456u

// What an activity keeps in activity->instance.
typedef struct {
  uint32_t magic;
  char name;
  ANativeActivity* activity;
  int starts, resumes, pauses, focus;
} State;

static int created;

// The activity's state, or NULL (with a note) when activity->instance is
// not the record onCreate made for this activity.
static State* stateOf(ANativeActivity* activity, const char* callback) {
  State* s = (State*)activity->instance;
  if (!s || s->magic != STATE_MAGIC || s->activity != activity) {
    note("%s: no state of this activity", callback);
    return NULL;
  }
  return s;
}

static void onStart(ANativeActivity* activity) {
  State* s = stateOf(activity, "onStart");
  if (s) note("%c onStart %d", s->name, ++s->starts);
}

static void onResume(ANativeActivity* activity) {
  State* s = stateOf(activity, "onResume");
  if (s) note("%c onResume %d", s->name, ++s->resumes);
}

static void onWindowFocusChanged(ANativeActivity* activity, int hasFocus) {
  State* s = stateOf(activity, "onWindowFocusChanged");
  if (!s) return;
  s->focus = hasFocus;
  note("%c onWindowFocusChanged %d", s->name, hasFocus);
}

static void* onSaveInstanceState(ANativeActivity* activity, size_t* outSize) {
  State* s = stateOf(activity, "onSaveInstanceState");
  if (!s || !outSize) return NULL;
  char* saved = (char*)malloc(64);
  if (!saved) return NULL;
  int n = snprintf(saved, 64, "%c started %d resumed %d focus %d", s->name, s->starts, s->resumes, s->focus);
  *outSize = (size_t)n + 1;
  note("%c onSaveInstanceState %d bytes", s->name, n + 1);
  return saved;
}

static void onPause(ANativeActivity* activity) {
  State* s = stateOf(activity, "onPause");
  if (s) note("%c onPause %d", s->name, ++s->pauses);
}

static void onDestroy(ANativeActivity* activity) {
  State* s = stateOf(activity, "onDestroy");
  if (!s) return;
  note("%c onDestroy after %d starts", s->name, s->starts);
  s->magic = 0;
  free(s);
  activity->instance = NULL;
}

// Whether all sixteen callbacks are still null, as the activity record
// must come.
static int callbacksClear(const ANativeActivityCallbacks* c) {
  const void* const* slot = (const void* const*)c;
  for (int i = 0; i < 16; i++)
    if (slot[i]) return 0;
  return 1;
}

void ANativeActivity_onCreate(ANativeActivity* activity, void* savedState, size_t savedStateSize) {
  State* s = (State*)malloc(sizeof(State));
  if (!s) return;
  s->magic = STATE_MAGIC;
  s->name = (char)('A' + created++ % 26);
  s->activity = activity;
  s->starts = s->resumes = s->pauses = s->focus = 0;
  activity->instance = s;

  JNIEnv* env = activity->env;
  JNIEnv* fromVm = NULL;
  jint got = (*activity->vm)->GetEnv(activity->vm, (void**)&fromVm, JNI_VERSION_1_6);
  char clazz[64] = "null";
  if (activity->clazz) {
    const char* chars = (*env)->GetStringUTFChars(env, (jstring)activity->clazz, NULL);
    snprintf(clazz, sizeof clazz, "%s", chars ? chars : "(no chars)");
    if (chars) (*env)->ReleaseStringUTFChars(env, (jstring)activity->clazz, chars);
  }
  char restored[80] = "none";
  if (savedState && savedStateSize) {
    const char* text = (const char*)savedState;
    // The saved state is the text onSaveInstanceState wrote, its NUL
    // counted in the size.
    if (text[savedStateSize - 1] == 0 && savedStateSize <= sizeof restored - 2)
      snprintf(restored, sizeof restored, "'%s'", text);
    else
      snprintf(restored, sizeof restored, "%u bytes that are no text", (unsigned)savedStateSize);
  }
  note("%c onCreate: saved %s, sdk %d, internal %s, external %s, activity %s, JNI 0x%x, "
       "GetEnv %d the activity's env %s, callbacks clear %s",
       s->name, restored, (int)activity->sdkVersion, activity->internalDataPath ? activity->internalDataPath : "null",
       activity->externalDataPath ? activity->externalDataPath : "null", clazz, (unsigned)(*env)->GetVersion(env),
       (int)got, fromVm == env ? "yes" : "no", activity->callbacks && callbacksClear(activity->callbacks) ? "yes" : "no");

  ANativeActivityCallbacks* c = activity->callbacks;
  c->onStart = onStart;
  c->onResume = onResume;
  c->onSaveInstanceState = onSaveInstanceState;
  c->onPause = onPause;
  c->onDestroy = onDestroy;
  c->onWindowFocusChanged = onWindowFocusChanged;
}
