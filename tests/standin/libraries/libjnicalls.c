// A JNI library that uses every family of JNIEnv and JavaVM calls on the
// stand-in runtime's classes (tests/standin/jni_model.cpp): calls in their
// ..., V and A forms of every return type, fields of every type, classes,
// references, exceptions, strings and arrays both ways, natives registered
// from JNI_OnLoad, and threads that attach through the JavaVM. Each native
// returns a line of text that says what it saw; the same source is built
// for ARM (through libvelmora) and for i686 (called directly), and the
// stand-in compares the lines.
//
//   jstring Java_com_example_jni_Calls_<name>(JNIEnv*, jclass, ...)
#include <jni.h>
#include <stdarg.h>
#include <stddef.h>

#ifdef __arm__
// bionic's interface, declared here: the ARM build has no C library
// headers of its own.
typedef long pthread_t;
// Only the functions used below are declared. The thread attributes are an opaque pointer here
// because both callers pass NULL for them.
int snprintf(char* out, size_t n, const char* format, ...);
int vsnprintf(char* out, size_t n, const char* format, va_list ap);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
char* strrchr(const char* s, int c);
void* memset(void* out, int c, size_t n);
int pthread_create(pthread_t* thread, const void* attr, void* (*start)(void*), void* arg);
int pthread_join(pthread_t thread, void** result);
#else
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#endif

#define PROBE "com/example/jni/Probe"
#define CALLS "com/example/jni/Calls"

// The line a native builds.
typedef struct {
  // Text stays zero-terminated at every length: its users start it as {{0}, 0}, and n is the
  // offset of the terminator, where the next piece begins.
  char text[3000];
  size_t n;
} Text;

// Appends formatted text to the line and cuts it silently when the buffer is full. The format
// attribute needs this separate declaration, and it lets the compiler check every argument against
// its conversion, which matters here because jlong and the narrow types are mixed in long lists.
static void add(Text* t, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void add(Text* t, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  if (t->n < sizeof t->text) {
    int n = vsnprintf(t->text + t->n, sizeof t->text - t->n, format, ap);
    // vsnprintf returns the length it wanted, not the length it stored, so n can pass the end and
    // is pulled back. With n at 2990 and 20 characters to add, 9 characters and a zero are stored,
    // n becomes 3010 and is then set to 2999. Later calls have room for the terminator only and
    // change nothing.
    if (n > 0) t->n += (size_t)n;
    if (t->n >= sizeof t->text) t->n = sizeof t->text - 1;
  }
  va_end(ap);
}

static jstring done(JNIEnv* env, Text* t) { return (*env)->NewStringUTF(env, t->text); }

// A string's modified UTF-8 into `out`.
static const char* utf(JNIEnv* env, jstring s, char* out, size_t size) {
  // A null string gives the literal and leaves the buffer untouched; otherwise the result is the
  // buffer itself, with the text cut to size - 1 bytes. The characters are copied because the lent
  // pointer ends with the release call.
  if (!s) return "null";
  const char* chars = (*env)->GetStringUTFChars(env, s, NULL);
  snprintf(out, size, "%s", chars);
  (*env)->ReleaseStringUTFChars(env, s, chars);
  return out;
}

// Probe.show(value): how the Java side sees a value.
static const char* shown(JNIEnv* env, jobject value, char* out, size_t size) {
  // Local references are deleted here rather than left for the native's return, since one native
  // may call this many times. The value itself still belongs to the caller. A null value is passed
  // on to show like any other.
  jclass probe = (*env)->FindClass(env, PROBE);
  jmethodID show = (*env)->GetStaticMethodID(env, probe, "show", "(Ljava/lang/Object;)Ljava/lang/String;");
  jstring s = (jstring)(*env)->CallStaticObjectMethod(env, probe, show, value);
  utf(env, s, out, size);
  (*env)->DeleteLocalRef(env, s);
  (*env)->DeleteLocalRef(env, probe);
  return out;
}

// The pending exception as "Class: message", cleared; "none" without one.
static const char* const kThrowables[] = {
    "java/lang/NoClassDefFoundError", "java/lang/NoSuchMethodError", "java/lang/NoSuchFieldError",
    "java/lang/IllegalStateException", "java/lang/IllegalArgumentException", "java/lang/IllegalMonitorStateException",
    "java/lang/ArrayIndexOutOfBoundsException", "java/lang/StringIndexOutOfBoundsException",
    "java/lang/ArrayStoreException", "java/lang/NegativeArraySizeException", "java/lang/Throwable",
};

static const char* caught(JNIEnv* env, char* out, size_t size) {
  // Nearly all JNI calls are forbidden while an exception is pending. The throwable is therefore
  // fetched first, then cleared, and only then are classes looked up and methods called on it.
  if (!(*env)->ExceptionCheck(env)) return "none";
  jthrowable e = (*env)->ExceptionOccurred(env);
  (*env)->ExceptionClear(env);
  const char* name = "?";
  // The first class that matches names the exception, so Throwable has to stay last in the table:
  // it matches everything. A RuntimeException, which has no entry of its own, is reported as
  // "Throwable". A new entry must come before any of its superclasses.
  for (size_t i = 0; i < sizeof kThrowables / sizeof kThrowables[0]; i++) {
    jclass c = (*env)->FindClass(env, kThrowables[i]);
    jboolean is = (*env)->IsInstanceOf(env, e, c);
    (*env)->DeleteLocalRef(env, c);
    if (is) {
      // The simple name is the part after the last slash, so "java/lang/NoSuchFieldError" gives
      // "NoSuchFieldError". Each entry needs a slash, because strrchr returns NULL without one.
      name = strrchr(kThrowables[i], '/') + 1;
      break;
    }
  }
  jclass throwable = (*env)->FindClass(env, "java/lang/Throwable");
  jmethodID getMessage = (*env)->GetMethodID(env, throwable, "getMessage", "()Ljava/lang/String;");
  jstring message = (jstring)(*env)->CallObjectMethod(env, e, getMessage);
  char m[200];
  // A throwable without a message prints as "Name: null", because utf turns the null string into
  // that word. Messages longer than 199 bytes are cut.
  snprintf(out, size, "%s: %s", name, utf(env, message, m, sizeof m));
  return out;
}

// Prints n units of size bytes each, separated by spaces. The bytes of a unit go from the highest
// address to the lowest, so on a little-endian machine the digits read as the number: the jchar
// 0x20ac lies in memory as ac 20 and prints as "20ac".
static void hex(Text* t, const void* bytes, size_t n, size_t size) {
  const unsigned char* p = (const unsigned char*)bytes;
  for (size_t i = 0; i < n; i++) {
    add(t, i ? " " : "");
    for (size_t k = size; k > 0; k--) add(t, "%02x", p[i * size + k - 1]);
  }
}

// Set once in JNI_OnLoad, before any native of this library can run, and only read afterwards.
// onlyGetEnv depends on it because a thread that is not attached has no JNIEnv to ask for the
// JavaVM.
static JavaVM* keptVm;

// Calls of the typed methods ---------------------------------------------
//
// Probe's typed methods (one per return type, with mixed arguments) are
// called as instance methods (virtual or nonvirtual) or as static methods,
// each in its three forms; the line has the three results of each.

enum { VIRTUAL, NONVIRTUAL, STATIC };

// A variable named env must be in scope where this is used. Only the chosen branch is evaluated,
// so the arguments are evaluated once although they appear three times. The static form ignores o
// and the virtual form ignores c. Arguments pass through C's variable-argument promotions: a float
// travels as a double, and jbyte, jchar, jshort and jboolean travel as int.
#define DOTS(Type, k, o, c, m, ...)                                                      \
  ((k) == VIRTUAL      ? (*env)->Call##Type##Method(env, o, m, __VA_ARGS__)              \
   : (k) == NONVIRTUAL ? (*env)->CallNonvirtual##Type##Method(env, o, c, m, __VA_ARGS__) \
                       : (*env)->CallStatic##Type##Method(env, c, m, __VA_ARGS__))
// The A form takes a jvalue array, where each argument has a slot of its own and is not promoted.
// The slots must be filled by the union member that the method's signature names.
#define ARRAY(Type, k, o, c, m, a)                                             \
  ((k) == VIRTUAL      ? (*env)->Call##Type##MethodA(env, o, m, a)             \
   : (k) == NONVIRTUAL ? (*env)->CallNonvirtual##Type##MethodA(env, o, c, m, a) \
                       : (*env)->CallStatic##Type##MethodA(env, c, m, a))
// The V forms through a function of ... of our own.
#define LIST(Type, jtype)                                                                      \
  static jtype list##Type(JNIEnv* env, int k, jobject o, jclass c, jmethodID m, ...) {         \
    va_list ap;                                                                                \
    va_start(ap, m);                                                                           \
    jtype r = k == VIRTUAL      ? (*env)->Call##Type##MethodV(env, o, m, ap)                   \
              : k == NONVIRTUAL ? (*env)->CallNonvirtual##Type##MethodV(env, o, c, m, ap)      \
                                : (*env)->CallStatic##Type##MethodV(env, c, m, ap);            \
    va_end(ap);                                                                                \
    return r;                                                                                  \
  }
// Each line defines one function, such as listObject or listInt. Separate functions are needed
// because a va_list can only be started in a function that has "..." itself, and because the
// return type differs. Void has no result to hold between the call and va_end, so it is written
// out below.
LIST(Object, jobject)
LIST(Boolean, jboolean)
LIST(Byte, jbyte)
LIST(Char, jchar)
LIST(Short, jshort)
LIST(Int, jint)
LIST(Long, jlong)
LIST(Float, jfloat)
LIST(Double, jdouble)

static void listVoid(JNIEnv* env, int k, jobject o, jclass c, jmethodID m, ...) {
  // va_end must follow the call on each path, so the three forms are branches of one statement and
  // none of them returns early.
  va_list ap;
  va_start(ap, m);
  if (k == VIRTUAL) (*env)->CallVoidMethodV(env, o, m, ap);
  else if (k == NONVIRTUAL) (*env)->CallNonvirtualVoidMethodV(env, o, c, m, ap);
  else (*env)->CallStaticVoidMethodV(env, c, m, ap);
  va_end(ap);
}

static jmethodID methodOf(JNIEnv* env, int k, jclass c, const char* name, const char* signature) {
  // JNI keeps static and instance methods apart: a lookup of the wrong kind fails with
  // NoSuchMethodError and gives no ID.
  return k == STATIC ? (*env)->GetStaticMethodID(env, c, name, signature)
                     : (*env)->GetMethodID(env, c, name, signature);
}

// i and j of the object, or si and sj of the class.
static void storedPair(JNIEnv* env, int k, jobject o, jclass c, jint* i, jlong* j) {
  // For a static call the object is NULL, so only the class may be used here. A void method
  // returns nothing to compare, and these two fields show whether its arguments arrived.
  if (k == STATIC) {
    *i = (*env)->GetStaticIntField(env, c, (*env)->GetStaticFieldID(env, c, "si", "I"));
    *j = (*env)->GetStaticLongField(env, c, (*env)->GetStaticFieldID(env, c, "sj", "J"));
  } else {
    *i = (*env)->GetIntField(env, o, (*env)->GetFieldID(env, c, "i", "I"));
    *j = (*env)->GetLongField(env, o, (*env)->GetFieldID(env, c, "j", "J"));
  }
}

// Calls one method per return type in the three forms. The same tests serve all three kinds of
// call, so the class must have each method under the same name and signature for the kind in k. No
// exception check is made between the sections; the last piece of the line reports whether one is
// pending.
static void typedCalls(JNIEnv* env, int k, jobject o, jclass c, Text* t) {
  // One array serves all sections. A jvalue is a union, so each section sets its slots again
  // before its A call; slots beyond the method's own arguments keep old values that the call does
  // not read.
  jvalue a[9];
  jmethodID m;

  // The text first: it names the receiver by its i.
  m = methodOf(env, k, c, "text", "(IJFDZBCSLjava/lang/Object;)Ljava/lang/String;");
  // The accented letter takes two bytes in UTF-8, so the string has five characters in six bytes.
  // The hex escape ends by itself at the "l", which is not a hex digit.
  jstring label = (*env)->NewStringUTF(env, "h\xc3\xa9llo");
  a[0].i = -5, a[1].j = -0x112233445566LL, a[2].f = 3.25f, a[3].d = -0.1, a[4].z = JNI_TRUE, a[5].b = -2,
  a[6].c = 0x263a, a[7].s = -300, a[8].l = label;
  char s1[300], s2[300], s3[300];
  // The casts give the literals the method's parameter types before C promotes them to int again.
  // A 32-bit argument followed by a 64-bit one is the interesting case: the ARM calling convention
  // aligns the long to eight bytes and may leave a gap, while i686 packs the two together.
  utf(env, (jstring)DOTS(Object, k, o, c, m, -5, -0x112233445566LL, 3.25f, -0.1, JNI_TRUE, (jbyte)-2, (jchar)0x263a,
                         (jshort)-300, label),
      s1, sizeof s1);
  utf(env, (jstring)listObject(env, k, o, c, m, -5, -0x112233445566LL, 3.25f, -0.1, JNI_TRUE, (jbyte)-2,
                               (jchar)0x263a, (jshort)-300, label),
      s2, sizeof s2);
  utf(env, (jstring)ARRAY(Object, k, o, c, m, a), s3, sizeof s3);
  // The first result is printed in full and the others only as same or not, which keeps the line
  // short while a difference in any form still shows.
  add(t, "text %s, V same %s, A same %s", s1, strcmp(s1, s2) ? "no" : "yes", strcmp(s1, s3) ? "no" : "yes");

  jint i0;
  jlong j0;
  // The pair is saved here and stored again after the loop, because the loop overwrites fields
  // that later output reads.
  storedPair(env, k, o, c, &i0, &j0);
  m = methodOf(env, k, c, "store", "(IJ)V");
  add(t, " | store");
  for (int form = 0; form < 3; form++) {
    jint i = 41 + form;
    // Both halves of the long are non-zero and the high half changes with each form, so a lost or
    // swapped word shows. The forms store 41 with 4294967298, 42 with 8589934594 and 43 with
    // 12884901890. A form that did nothing would leave the previous pair in place and show that
    // way.
    jlong j = 0x100000000LL * (form + 1) + 2;
    a[0].i = i, a[1].j = j;
    if (form == 0) DOTS(Void, k, o, c, m, i, j);
    else if (form == 1) listVoid(env, k, o, c, m, i, j);
    else ARRAY(Void, k, o, c, m, a);
    jint si;
    jlong sj;
    storedPair(env, k, o, c, &si, &sj);
    add(t, " %d:%lld", si, (long long)sj);
  }
  // As it was, for the next caller.
  a[0].i = i0, a[1].j = j0;
  ARRAY(Void, k, o, c, m, a);

  m = methodOf(env, k, c, "above", "(DF)Z");
  a[0].d = 2.5, a[1].f = 2.25f;
  // The ... and A forms get 2.5 and 2.25, the V form -1.0 and -0.5. The float goes through "..."
  // as a double but sits in its jvalue slot as a real float, so the runtime has to read it
  // differently in the two cases.
  add(t, " | above %u %u %u", DOTS(Boolean, k, o, c, m, 2.5, 2.25f), listBoolean(env, k, o, c, m, -1.0, -0.5f),
      ARRAY(Boolean, k, o, c, m, a));
  m = methodOf(env, k, c, "narrow", "(JI)B");
  // The long needs more than 32 bits: its low word alone would be 0x34567890. The result is a
  // signed byte, hence %d.
  a[0].j = 0x1234567890LL, a[1].i = 0x6f;
  add(t, " | narrow %d %d %d", DOTS(Byte, k, o, c, m, 0x1234567890LL, 0x6f),
      listByte(env, k, o, c, m, 0x1234567890LL, 0x6f), ARRAY(Byte, k, o, c, m, a));
  m = methodOf(env, k, c, "nextChar", "(CI)C");
  a[0].c = 0xfffe, a[1].i = 1;
  // jchar is unsigned, so the results print with %u. Here the ... form has the different
  // arguments, and 0x10001 does not fit in 16 bits; the V and A forms share 0xfffe and 1, next to
  // the upper end of the range.
  add(t, " | nextChar %u %u %u", DOTS(Char, k, o, c, m, (jchar)'A', 0x10001),
      listChar(env, k, o, c, m, (jchar)0xfffe, 1), ARRAY(Char, k, o, c, m, a));
  m = methodOf(env, k, c, "shortSum", "(SBZ)S");
  a[0].s = -30000, a[1].b = -100, a[2].z = JNI_TRUE;
  // The V form's 32767 and 1 add up to 32768, one more than a jshort can hold, while -30000 and
  // -100 stay in range.
  add(t, " | shortSum %d %d %d", DOTS(Short, k, o, c, m, (jshort)-30000, (jbyte)-100, JNI_TRUE),
      listShort(env, k, o, c, m, (jshort)32767, (jbyte)1, JNI_FALSE), ARRAY(Short, k, o, c, m, a));
  m = methodOf(env, k, c, "sum", "(BCSIZ)I");
  // The narrow arguments sit at their limits. The jbyte and jshort must be widened with their
  // sign, but the jchar 0xffff must arrive as 65535 and not as -1.
  a[0].b = -128, a[1].c = 0xffff, a[2].s = -32768, a[3].i = 100000, a[4].z = JNI_TRUE;
  add(t, " | sum %d %d %d", DOTS(Int, k, o, c, m, (jbyte)-128, (jchar)0xffff, (jshort)-32768, 100000, JNI_TRUE),
      listInt(env, k, o, c, m, (jbyte)127, (jchar)1, (jshort)32767, -100000, JNI_FALSE), ARRAY(Int, k, o, c, m, a));
  m = methodOf(env, k, c, "wide", "(IJIJ)J");
  // An int stands before each long, so the aligned positions of 64-bit arguments are needed twice,
  // the second time among the later arguments that ARM passes on the stack. 0x100000001 has a 1 in
  // each word, so losing either half changes the value.
  a[0].i = 3, a[1].j = 0x100000001LL, a[2].i = 7, a[3].j = -0x7000000000LL;
  add(t, " | wide %lld %lld %lld", (long long)DOTS(Long, k, o, c, m, 3, 0x100000001LL, 7, -0x7000000000LL),
      (long long)listLong(env, k, o, c, m, -1, 0x7fffffffffffLL, -2, 5LL), (long long)ARRAY(Long, k, o, c, m, a));
  m = methodOf(env, k, c, "ratio", "(FIF)F");
  a[0].f = 1.5f, a[1].i = 3, a[2].f = 0.25f;
  // Nine significant digits are enough to tell any two floats apart, and seventeen do the same for
  // doubles below. With fewer digits, two different results could print alike and compare as
  // equal.
  add(t, " | ratio %.9g %.9g %.9g", DOTS(Float, k, o, c, m, 1.5f, 3, 0.25f),
      listFloat(env, k, o, c, m, -0.1f, 10, 3.0f), ARRAY(Float, k, o, c, m, a));
  m = methodOf(env, k, c, "blend", "(DFJD)D");
  a[0].d = 0.5, a[1].f = 0.25f, a[2].j = 1LL << 40, a[3].d = 8.0;
  // The long 1LL << 40 has an empty low word, and -1e300 is far outside the range of a float, so
  // neither survives being cut to 32 bits.
  add(t, " | blend %.17g %.17g %.17g", DOTS(Double, k, o, c, m, 0.5, 0.25f, 1LL << 40, 8.0),
      listDouble(env, k, o, c, m, -1e300, 1e-30f, -3LL, 0.1), ARRAY(Double, k, o, c, m, a));
  add(t, " | exception %s", (*env)->ExceptionCheck(env) ? "pending" : "none");
}

JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_instanceCalls(JNIEnv* env, jclass cls, jobject probe) {
  Text t = {{0}, 0};
  // The class is taken from the object, so the method IDs suit its actual class. staticCalls has
  // no receiver and passes NULL with the class found by name.
  typedCalls(env, VIRTUAL, probe, (*env)->GetObjectClass(env, probe), &t);
  return done(env, &t);
}

JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_staticCalls(JNIEnv* env, jclass cls) {
  Text t = {{0}, 0};
  typedCalls(env, STATIC, NULL, (*env)->FindClass(env, PROBE), &t);
  return done(env, &t);
}

// Base's methods called on a Probe: virtually they are Probe's overrides,
// nonvirtually Base's own.
JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_nonvirtualCalls(JNIEnv* env, jclass cls, jobject probe) {
  Text t = {{0}, 0};
  jclass base = (*env)->FindClass(env, "com/example/jni/Base");
  jmethodID twice = (*env)->GetMethodID(env, base, "twice", "(I)I");
  jmethodID describe = (*env)->GetMethodID(env, base, "describe", "()Ljava/lang/String;");
  jvalue a[1];
  a[0].i = 21;
  char s1[100], s2[100], s3[100], s4[100];
  // All six calls use the same method ID, looked up in Base. The virtual forms choose the method
  // by the object's class, and the nonvirtual ones by the class and ID passed in.
  add(&t, "twice(21) virtual %d %d %d, nonvirtual %d %d %d", (*env)->CallIntMethod(env, probe, twice, 21),
      listInt(env, VIRTUAL, probe, base, twice, 21), (*env)->CallIntMethodA(env, probe, twice, a),
      (*env)->CallNonvirtualIntMethod(env, probe, base, twice, 21), listInt(env, NONVIRTUAL, probe, base, twice, 21),
      (*env)->CallNonvirtualIntMethodA(env, probe, base, twice, a));
  // Each result needs a buffer of its own: all four pointers are read only when add formats the
  // line, and C does not fix the order in which the arguments are evaluated. The method takes no
  // arguments, so what the A form's array holds is not read.
  add(&t, "; describe() virtual %s, nonvirtual %s %s %s",
      utf(env, (jstring)(*env)->CallObjectMethod(env, probe, describe), s1, sizeof s1),
      utf(env, (jstring)(*env)->CallNonvirtualObjectMethod(env, probe, base, describe), s2, sizeof s2),
      utf(env, (jstring)listObject(env, NONVIRTUAL, probe, base, describe, 0), s3, sizeof s3),
      utf(env, (jstring)(*env)->CallNonvirtualObjectMethodA(env, probe, base, describe, a), s4, sizeof s4));
  add(&t, "; ");
  typedCalls(env, NONVIRTUAL, probe, (*env)->GetObjectClass(env, probe), &t);
  return done(env, &t);
}

// Classes and objects -----------------------------------------------------

static jobject newObjectList(JNIEnv* env, jclass c, jmethodID init, ...) {
  // NewObjectV takes a va_list, so the constructor's arguments pass through this function's own
  // "..." to reach it.
  va_list ap;
  va_start(ap, init);
  jobject o = (*env)->NewObjectV(env, c, init, ap);
  va_end(ap);
  return o;
}

JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_classes(JNIEnv* env, jclass cls, jobject probe) {
  Text t = {{0}, 0};
  char m[200], s[200];
  jclass probeClass = (*env)->FindClass(env, PROBE);
  jclass base = (*env)->FindClass(env, "com/example/jni/Base");
  jclass object = (*env)->FindClass(env, "java/lang/Object");
  jclass string = (*env)->FindClass(env, "java/lang/String");
  add(&t, "version 0x%x", (*env)->GetVersion(env));
  // The classes are compared with IsSameObject because two references to one class may differ as
  // pointers. Object has no superclass, and JNI gives NULL for it.
  add(&t, ", Probe's superclass Base %u, Object's none %u",
      (*env)->IsSameObject(env, (*env)->GetSuperclass(env, probeClass), base),
      (*env)->GetSuperclass(env, object) == NULL);
  add(&t, ", assignable Probe to Base %u, Base to Probe %u", (*env)->IsAssignableFrom(env, probeClass, base),
      (*env)->IsAssignableFrom(env, base, probeClass));
  add(&t, ", object's class Probe %u", (*env)->IsSameObject(env, (*env)->GetObjectClass(env, probe), probeClass));
  // By JNI's rule a null reference can be cast to any class, so the last of these is true, unlike
  // instanceof in Java.
  add(&t, ", instance of Base %u, of String %u, null of String %u", (*env)->IsInstanceOf(env, probe, base),
      (*env)->IsInstanceOf(env, probe, string), (*env)->IsInstanceOf(env, NULL, string));
  jclass missing = (*env)->FindClass(env, "com/example/jni/Missing");
  // The call to caught also clears the error. Each failing lookup here is followed by one, because
  // the next JNI call must not start with an exception pending.
  add(&t, ", missing class %s %s", missing ? "found" : "null", caught(env, m, sizeof m));
  // JNI class names use slashes, so the dotted form of an existing class is expected to fail as a
  // missing class does.
  jclass dotted = (*env)->FindClass(env, "java.lang.String");
  add(&t, ", dotted name %s %s", dotted ? "found" : "null", caught(env, m, sizeof m));
  jclass ints = (*env)->FindClass(env, "[I");
  add(&t, ", [I %s", ints ? "found" : "null");
  jmethodID nope = (*env)->GetMethodID(env, probeClass, "nope", "()V");
  add(&t, ", missing method %s %s", nope ? "found" : "null", caught(env, m, sizeof m));
  jmethodID staticAsInstance = (*env)->GetMethodID(env, probeClass, "show", "(Ljava/lang/Object;)Ljava/lang/String;");
  add(&t, ", static method by GetMethodID %s %s", staticAsInstance ? "found" : "null", caught(env, m, sizeof m));

  jmethodID twice = (*env)->GetMethodID(env, probeClass, "twice", "(I)I");
  jobject reflected = (*env)->ToReflectedMethod(env, probeClass, twice, JNI_FALSE);
  // The trip from ID to reflected object and back is checked by comparing the IDs themselves,
  // which are plain values and not references.
  add(&t, ", reflected method back %u", (*env)->FromReflectedMethod(env, reflected) == twice);
  jfieldID fi = (*env)->GetFieldID(env, probeClass, "i", "I");
  jobject reflectedField = (*env)->ToReflectedField(env, probeClass, fi, JNI_FALSE);
  add(&t, ", reflected field back %u", (*env)->FromReflectedField(env, reflectedField) == fi);

  // AllocObject runs no constructor and no field initialisers, so the fields hold Java's defaults:
  // 0 for the int and null for the name.
  jobject bare = (*env)->AllocObject(env, probeClass);
  add(&t, ", allocated i %d name %s", (*env)->GetIntField(env, bare, fi),
      shown(env, (*env)->GetObjectField(env, bare, (*env)->GetFieldID(env, probeClass, "name", "Ljava/lang/String;")),
            s, sizeof s));
  jmethodID init = (*env)->GetMethodID(env, probeClass, "<init>", "(ILjava/lang/String;)V");
  jmethodID describe = (*env)->GetMethodID(env, probeClass, "describe", "()Ljava/lang/String;");
  jstring one = (*env)->NewStringUTF(env, "one"), two = (*env)->NewStringUTF(env, "two");
  jvalue a[2];
  a[0].i = 3, a[1].l = (*env)->NewStringUTF(env, "three");
  // One object through each of the three constructor forms, with i set to 1, 2 and 3 so that the
  // output tells them apart.
  jobject made[3] = {(*env)->NewObject(env, probeClass, init, 1, one), newObjectList(env, probeClass, init, 2, two),
                     (*env)->NewObjectA(env, probeClass, init, a)};
  add(&t, ", constructed");
  for (int i = 0; i < 3; i++) {
    // One buffer is enough here, since add copies the text into the line before the next turn
    // overwrites it.
    add(&t, " %s i=%d", utf(env, (jstring)(*env)->CallObjectMethod(env, made[i], describe), s, sizeof s),
        (*env)->GetIntField(env, made[i], fi));
  }
  return done(env, &t);
}

// Fields --------------------------------------------------------------------

static jfieldID fieldOf(JNIEnv* env, jclass c, int isStatic, const char* name, const char* signature) {
  return isStatic ? (*env)->GetStaticFieldID(env, c, name, signature) : (*env)->GetFieldID(env, c, name, signature);
}

// Every field of the object (or every static field), as read.
static void readFields(JNIEnv* env, jobject o, jclass c, int st, Text* t) {
  char s[200];
  // A static field has the instance field's name with an "s" in front: z and sz, name and sname.
  // The signatures are the same for both, so only the name and the lookup call depend on st.
  jfieldID fz = fieldOf(env, c, st, st ? "sz" : "z", "Z"), fb = fieldOf(env, c, st, st ? "sb" : "b", "B"),
           fc = fieldOf(env, c, st, st ? "sc" : "c", "C"), fs = fieldOf(env, c, st, st ? "ss" : "s", "S"),
           fi = fieldOf(env, c, st, st ? "si" : "i", "I"), fj = fieldOf(env, c, st, st ? "sj" : "j", "J"),
           ff = fieldOf(env, c, st, st ? "sf" : "f", "F"), fd = fieldOf(env, c, st, st ? "sd" : "d", "D"),
           fn = fieldOf(env, c, st, st ? "sname" : "name", "Ljava/lang/String;");
  if (st) {
    // The narrow values are promoted to int by the variable arguments: %u suits the unsigned
    // jboolean and jchar, %d the signed types. %.9g and %.17g keep every float and double
    // distinct.
    add(t, "z %u b %d c %u s %d i %d j %lld f %.9g d %.17g name %s", (*env)->GetStaticBooleanField(env, c, fz),
        (*env)->GetStaticByteField(env, c, fb), (*env)->GetStaticCharField(env, c, fc),
        (*env)->GetStaticShortField(env, c, fs), (*env)->GetStaticIntField(env, c, fi),
        (long long)(*env)->GetStaticLongField(env, c, fj), (*env)->GetStaticFloatField(env, c, ff),
        (*env)->GetStaticDoubleField(env, c, fd), shown(env, (*env)->GetStaticObjectField(env, c, fn), s, sizeof s));
  } else {
    add(t, "z %u b %d c %u s %d i %d j %lld f %.9g d %.17g name %s", (*env)->GetBooleanField(env, o, fz),
        (*env)->GetByteField(env, o, fb), (*env)->GetCharField(env, o, fc), (*env)->GetShortField(env, o, fs),
        (*env)->GetIntField(env, o, fi), (long long)(*env)->GetLongField(env, o, fj), (*env)->GetFloatField(env, o, ff),
        (*env)->GetDoubleField(env, o, fd), shown(env, (*env)->GetObjectField(env, o, fn), s, sizeof s));
  }
}

// New values of every type into the fields (the narrow ones at their
// edges).
static void writeFields(JNIEnv* env, jobject o, jclass c, int st, jstring name) {
  jfieldID fz = fieldOf(env, c, st, st ? "sz" : "z", "Z"), fb = fieldOf(env, c, st, st ? "sb" : "b", "B"),
           fc = fieldOf(env, c, st, st ? "sc" : "c", "C"), fs = fieldOf(env, c, st, st ? "ss" : "s", "S"),
           fi = fieldOf(env, c, st, st ? "si" : "i", "I"), fj = fieldOf(env, c, st, st ? "sj" : "j", "J"),
           ff = fieldOf(env, c, st, st ? "sf" : "f", "F"), fd = fieldOf(env, c, st, st ? "sd" : "d", "D"),
           fn = fieldOf(env, c, st, st ? "sname" : "name", "Ljava/lang/String;");
  // The minimum of each wide type is written as a subtraction because C has no negative literals
  // and the positive number would not fit. 1e-40f and 4.9e-324 are subnormal and are lost if small
  // values are flushed to zero, and -0.0 prints as "-0" only if its sign bit survives.
  if (st) {
    (*env)->SetStaticBooleanField(env, c, fz, JNI_FALSE);
    (*env)->SetStaticByteField(env, c, fb, 127);
    (*env)->SetStaticCharField(env, c, fc, 0x8000);
    (*env)->SetStaticShortField(env, c, fs, -1);
    (*env)->SetStaticIntField(env, c, fi, -2147483647 - 1);
    (*env)->SetStaticLongField(env, c, fj, -0x7fffffffffffffffLL - 1);
    (*env)->SetStaticFloatField(env, c, ff, 1e-40f);
    (*env)->SetStaticDoubleField(env, c, fd, -0.0);
    (*env)->SetStaticObjectField(env, c, fn, name);
  } else {
    (*env)->SetBooleanField(env, o, fz, JNI_FALSE);
    (*env)->SetByteField(env, o, fb, -128);
    (*env)->SetCharField(env, o, fc, 0x20ac);
    (*env)->SetShortField(env, o, fs, 32767);
    (*env)->SetIntField(env, o, fi, 2147483647);
    (*env)->SetLongField(env, o, fj, 0x7fffffffffffffffLL);
    (*env)->SetFloatField(env, o, ff, 3.4028235e38f);
    (*env)->SetDoubleField(env, o, fd, 4.9e-324);
    (*env)->SetObjectField(env, o, fn, name);
  }
}

// The fields as the constructor left them, then written and read back;
// the static fields read, written, read back and put back as they were.
JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_fields(JNIEnv* env, jclass cls, jobject probe) {
  Text t = {{0}, 0};
  char m[200], s[200];
  jclass c = (*env)->GetObjectClass(env, probe);
  add(&t, "read ");
  readFields(env, probe, c, 0, &t);
  add(&t, ", base %d", (*env)->GetIntField(env, probe, (*env)->GetFieldID(env, c, "base", "I")));
  add(&t, "; written ");
  writeFields(env, probe, c, 0, (*env)->NewStringUTF(env, "renamed"));
  readFields(env, probe, c, 0, &t);

  add(&t, "; static ");
  readFields(env, NULL, c, 1, &t);
  // Static fields outlive this call and other natives print them, so all nine are read before
  // writeFields runs and put back afterwards. The index is the link between the three arrays:
  // kStatic, fields and saved must keep the same order.
  jfieldID fields[9];
  jvalue saved[9];
  static const char* const kStatic[][2] = {{"sz", "Z"}, {"sb", "B"}, {"sc", "C"}, {"ss", "S"}, {"si", "I"},
                                           {"sj", "J"}, {"sf", "F"}, {"sd", "D"}, {"sname", "Ljava/lang/String;"}};
  for (int i = 0; i < 9; i++) fields[i] = (*env)->GetStaticFieldID(env, c, kStatic[i][0], kStatic[i][1]);
  saved[0].z = (*env)->GetStaticBooleanField(env, c, fields[0]);
  saved[1].b = (*env)->GetStaticByteField(env, c, fields[1]);
  saved[2].c = (*env)->GetStaticCharField(env, c, fields[2]);
  saved[3].s = (*env)->GetStaticShortField(env, c, fields[3]);
  saved[4].i = (*env)->GetStaticIntField(env, c, fields[4]);
  saved[5].j = (*env)->GetStaticLongField(env, c, fields[5]);
  saved[6].f = (*env)->GetStaticFloatField(env, c, fields[6]);
  saved[7].d = (*env)->GetStaticDoubleField(env, c, fields[7]);
  // This is a local reference and keeps the old string alive until it is stored back. It is valid
  // only until the native returns.
  saved[8].l = (*env)->GetStaticObjectField(env, c, fields[8]);
  add(&t, "; written ");
  writeFields(env, NULL, c, 1, (*env)->NewStringUTF(env, "static renamed"));
  readFields(env, NULL, c, 1, &t);
  (*env)->SetStaticBooleanField(env, c, fields[0], saved[0].z);
  (*env)->SetStaticByteField(env, c, fields[1], saved[1].b);
  (*env)->SetStaticCharField(env, c, fields[2], saved[2].c);
  (*env)->SetStaticShortField(env, c, fields[3], saved[3].s);
  (*env)->SetStaticIntField(env, c, fields[4], saved[4].i);
  (*env)->SetStaticLongField(env, c, fields[5], saved[5].j);
  (*env)->SetStaticFloatField(env, c, fields[6], saved[6].f);
  (*env)->SetStaticDoubleField(env, c, fields[7], saved[7].d);
  (*env)->SetStaticObjectField(env, c, fields[8], saved[8].l);

  jfieldID data = (*env)->GetFieldID(env, c, "data", "Ljava/lang/Object;");
  jintArray array = (*env)->NewIntArray(env, 2);
  (*env)->SetObjectField(env, probe, data, array);
  // An Object field accepts an array too. The reference that is read back may be a new one, so
  // identity is tested with IsSameObject.
  add(&t, "; an array in an Object field, the same back %u, %s",
      (*env)->IsSameObject(env, (*env)->GetObjectField(env, probe, data), array),
      shown(env, (*env)->GetObjectField(env, probe, data), s, sizeof s));
  jfieldID missing = (*env)->GetFieldID(env, c, "missing", "I");
  add(&t, "; missing field %s %s", missing ? "found" : "null", caught(env, m, sizeof m));
  // The field exists but is static, and GetFieldID looks only for instance fields. The lookup
  // fails just as it does for a name that is missing.
  jfieldID wrongKind = (*env)->GetFieldID(env, c, "si", "I");
  add(&t, "; static field by GetFieldID %s %s", wrongKind ? "found" : "null", caught(env, m, sizeof m));
  // GetFieldID also searches the superclasses, so a field declared higher up is found through the
  // object's own class.
  jfieldID inherited = (*env)->GetFieldID(env, c, "base", "I");
  add(&t, "; inherited field %s", inherited ? "found" : "null");
  return done(env, &t);
}

// Exceptions ------------------------------------------------------------

JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_exceptions(JNIEnv* env, jclass cls, jobject probe) {
  Text t = {{0}, 0};
  char m[200];
  add(&t, "none pending: check %u, occurred null %u", (*env)->ExceptionCheck(env),
      (*env)->ExceptionOccurred(env) == NULL);
  jclass illegalArgument = (*env)->FindClass(env, "java/lang/IllegalArgumentException");
  jclass runtime = (*env)->FindClass(env, "java/lang/RuntimeException");
  // Whatever is asked of the exception object waits until it is cleared,
  // and it is thrown again for caught().
  jint r = (*env)->ThrowNew(env, illegalArgument, "bad argument");
  // The state is noted before anything else is asked, and the object is fetched before
  // ExceptionClear, after which ExceptionOccurred would return NULL.
  jboolean check = (*env)->ExceptionCheck(env);
  jthrowable e = (*env)->ExceptionOccurred(env);
  (*env)->ExceptionClear(env);
  // The null test stops IsInstanceOf from answering true when no exception was found, since null
  // counts as an instance of any class.
  add(&t, "; ThrowNew %d, check %u, a RuntimeException %u", r, check, e && (*env)->IsInstanceOf(env, e, runtime));
  (*env)->Throw(env, e);
  add(&t, ", %s", caught(env, m, sizeof m));
  // Shows that caught left nothing pending.
  add(&t, ", then check %u", (*env)->ExceptionCheck(env));

  // Here the exception starts in Java and has to cross the call back into native code, where it
  // stays pending until it is cleared. A void call has no other sign of failure.
  jmethodID fail = (*env)->GetMethodID(env, (*env)->GetObjectClass(env, probe), "fail", "(Ljava/lang/String;)V");
  (*env)->CallVoidMethod(env, probe, fail, (*env)->NewStringUTF(env, "thrown by Java"));
  add(&t, "; from a Java method: %s", caught(env, m, sizeof m));
  jvalue a[1];
  a[0].l = (*env)->NewStringUTF(env, "thrown by Java, A form");
  (*env)->CallVoidMethodA(env, probe, fail, a);
  add(&t, ", %s", caught(env, m, sizeof m));

  jclass illegalState = (*env)->FindClass(env, "java/lang/IllegalStateException");
  jmethodID init = (*env)->GetMethodID(env, illegalState, "<init>", "(Ljava/lang/String;)V");
  jthrowable made = (jthrowable)(*env)->NewObject(env, illegalState, init, (*env)->NewStringUTF(env, "made first"));
  r = (*env)->Throw(env, made);
  e = (*env)->ExceptionOccurred(env);
  (*env)->ExceptionClear(env);
  // Throw returns 0 on success. The exception that is then pending must be the very object passed
  // in, not a copy with the same message.
  add(&t, "; Throw %d, the same object %u", r, (*env)->IsSameObject(env, e, made));
  (*env)->Throw(env, e);
  add(&t, ", %s", caught(env, m, sizeof m));

  (*env)->ThrowNew(env, illegalState, "described");
  (*env)->ExceptionDescribe(env);
  // ExceptionDescribe prints the exception and clears it as a side effect, so no ExceptionClear
  // follows.
  add(&t, "; ExceptionDescribe clears it %u", !(*env)->ExceptionCheck(env));
  // Allocated without a constructor, the exception never had a message set, so its text ends in
  // "null".
  jthrowable bare = (jthrowable)(*env)->AllocObject(env, illegalState);
  (*env)->Throw(env, bare);
  add(&t, "; without a message: %s", caught(env, m, sizeof m));
  return done(env, &t);
}

// Returns with the exception pending, for the runtime to find.
JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_throwsBack(JNIEnv* env, jclass cls, jstring message) {
  // The class is looked up as an argument of ThrowNew, before the exception exists. Releasing the
  // characters is one of the few JNI calls that are allowed with an exception pending, so it can
  // come after the throw.
  const char* chars = (*env)->GetStringUTFChars(env, message, NULL);
  (*env)->ThrowNew(env, (*env)->FindClass(env, "java/lang/IllegalStateException"), chars);
  (*env)->ReleaseStringUTFChars(env, message, chars);
  // The runtime ignores the return value when an exception is pending.
  return NULL;
}

// Strings ---------------------------------------------------------------

JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_strings(JNIEnv* env, jclass cls, jstring in) {
  Text t = {{0}, 0};
  char m[200], s[200];
  // 7 is neither JNI_TRUE nor JNI_FALSE, so a runtime that does not write the flag is visible in
  // the output. It is set again before the next use.
  jboolean isCopy = 7;
  add(&t, "length %d, UTF length %d", (*env)->GetStringLength(env, in), (*env)->GetStringUTFLength(env, in));
  const char* bytes = (*env)->GetStringUTFChars(env, in, &isCopy);
  add(&t, "; UTF chars (copy %u, %u bytes) ", isCopy, (unsigned)strlen(bytes));
  hex(&t, bytes, strlen(bytes), 1);
  (*env)->ReleaseStringUTFChars(env, in, bytes);
  isCopy = 7;
  const jchar* units = (*env)->GetStringChars(env, in, &isCopy);
  add(&t, "; chars (copy %u) ", isCopy);
  // The lent UTF-16 units need not end in a zero, so the count comes from GetStringLength and not
  // from a search for the end.
  hex(&t, units, (size_t)(*env)->GetStringLength(env, in), 2);
  (*env)->ReleaseStringChars(env, in, units);
  // The input needs at least four units, since units 1 to 3 are read here.
  jchar region[8];
  (*env)->GetStringRegion(env, in, 1, 3, region);
  add(&t, "; region 1+3 ");
  hex(&t, region, 3, 2);
  char utfRegion[16];
  // The fill leaves no zero byte in the buffer beforehand, so the length printed below ends at a
  // terminator that the call wrote. Two units take at most six bytes in modified UTF-8, well
  // within the sixteen.
  memset(utfRegion, 'x', sizeof utfRegion);
  (*env)->GetStringUTFRegion(env, in, 1, 2, utfRegion);
  add(&t, "; UTF region 1+2 (%u bytes) ", (unsigned)strlen(utfRegion));
  hex(&t, utfRegion, strlen(utfRegion), 1);
  (*env)->GetStringRegion(env, in, 2, 10, region);
  // This range has to end past the string, so the input must be shorter than twelve units. The
  // request then fails its range check with an exception.
  add(&t, "; region 2+10 %s", caught(env, m, sizeof m));
  const jchar* critical = (*env)->GetStringCritical(env, in, NULL);
  // No JNI call may be made between getting and releasing critical characters; add only formats
  // into memory, so it can stand here.
  add(&t, "; critical first unit %04x", critical[0]);
  (*env)->ReleaseStringCritical(env, in, critical);

  // 0xd83d and 0xde03 are a surrogate pair, one character in two units. Length counts units, so
  // the string made from the first four has length 4.
  static const jchar kUnits[] = {'H', 0x20ac, 0xd83d, 0xde03, 0};
  jstring made = (*env)->NewString(env, kUnits, 4);
  add(&t, "; NewString %s length %d", shown(env, made, s, sizeof s), (*env)->GetStringLength(env, made));
  // Modified UTF-8 writes the character NUL as the two bytes c0 80, so that no zero byte occurs
  // inside a C string. The result has 3 units and a UTF length of 4.
  jstring withNul = (*env)->NewStringUTF(env, "a\xc0\x80z");
  add(&t, "; NewStringUTF with a NUL: length %d, UTF length %d", (*env)->GetStringLength(env, withNul),
      (*env)->GetStringUTFLength(env, withNul));
  jstring empty = (*env)->NewString(env, kUnits, 0);
  add(&t, "; empty %s length %d", shown(env, empty, s, sizeof s), (*env)->GetStringLength(env, empty));
  return done(env, &t);
}

// Arrays ----------------------------------------------------------------

// A new array of each primitive type: written as a region, its elements
// changed through the lent copy, shown by the Java side.
#define NEW_ARRAY(Type, jtype, v0, v1, v2)                                  \
  do {                                                                      \
    jtype values[3] = {v0, v1, v2};                                         \
    jtype##Array a = (*env)->New##Type##Array(env, 3);                      \
    (*env)->Set##Type##ArrayRegion(env, a, 0, 3, values);                   \
    jtype* e = (*env)->Get##Type##ArrayElements(env, a, NULL);              \
    e[2] = e[0];                                                            \
    (*env)->Release##Type##ArrayElements(env, a, e, 0);                     \
    add(&t, " %s", shown(env, a, s, sizeof s));                             \
  } while (0)

JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_arrays(JNIEnv* env, jclass cls, jintArray ints,
                                                            jobjectArray names) {
  // The array of ints must have from three to eight elements, because indexes 0 to 2 are written
  // and the whole array is copied into an eight-element buffer. The array of names needs at least
  // two. Both are changed for the caller as well.
  Text t = {{0}, 0};
  char m[200], s[400];
  jsize n = (*env)->GetArrayLength(env, ints);
  jboolean isCopy = 7;
  jint* e = (*env)->GetIntArrayElements(env, ints, &isCopy);
  jint sum = 0;
  for (jsize i = 0; i < n; i++) sum += e[i];
  add(&t, "ints: length %d, copy %u, sum %d", n, isCopy, sum);
  // Mode 0 copies the elements back and ends the loan, so this change stays. The pointer is dead
  // afterwards and is fetched again for the next mode.
  e[0] = 100;
  (*env)->ReleaseIntArrayElements(env, ints, e, 0);
  e = (*env)->GetIntArrayElements(env, ints, NULL);
  // JNI_ABORT ends the loan without copying back. Where the runtime lends a copy, this change is
  // lost.
  e[1] = 200;
  (*env)->ReleaseIntArrayElements(env, ints, e, JNI_ABORT);
  e = (*env)->GetIntArrayElements(env, ints, NULL);
  // JNI_COMMIT copies back but keeps the buffer, so the pointer remains valid and has to be
  // released once more. The later 301 goes away with JNI_ABORT. With lent copies, the array 1 2 3
  // 4 5 ends as 100 2 300 40 50 after the region below.
  e[2] = 300;
  (*env)->ReleaseIntArrayElements(env, ints, e, JNI_COMMIT);
  e[2] = 301;
  (*env)->ReleaseIntArrayElements(env, ints, e, JNI_ABORT);
  static const jint kTail[] = {40, 50};
  (*env)->SetIntArrayRegion(env, ints, n - 2, 2, kTail);
  jint region[8];
  (*env)->GetIntArrayRegion(env, ints, 0, n, region);
  add(&t, ", after mode 0, JNI_ABORT, JNI_COMMIT and a region:");
  for (jsize i = 0; i < n; i++) add(&t, " %d", region[i]);
  (*env)->GetIntArrayRegion(env, ints, n - 1, 2, region);
  // The range starts at the last element and asks for two, one more than there is, so the call
  // fails with an exception.
  add(&t, ", a region past the end %s", caught(env, m, sizeof m));
  // A critical section like the one for strings: between this call and the release there may be no
  // other JNI call. The first element is still 100 from the mode 0 release, and the 7 written
  // below is what the caller finds there.
  jint* direct = (jint*)(*env)->GetPrimitiveArrayCritical(env, ints, NULL);
  add(&t, ", critical first %d", direct[0]);
  direct[0] = 7;
  (*env)->ReleasePrimitiveArrayCritical(env, ints, direct, 0);

  jsize count = (*env)->GetArrayLength(env, names);
  add(&t, "; names: %d", count);
  for (jsize i = 0; i < count; i++) {
    // Each turn makes a new local reference and deletes it again, so the number in use does not
    // grow with the array.
    jstring name = (jstring)(*env)->GetObjectArrayElement(env, names, i);
    add(&t, " %s", utf(env, name, s, sizeof s));
    (*env)->DeleteLocalRef(env, name);
  }
  (*env)->SetObjectArrayElement(env, names, 1, (*env)->NewStringUTF(env, "changed"));
  (*env)->GetObjectArrayElement(env, names, count);
  // Valid indexes end at count - 1, so reading the element at count fails.
  add(&t, ", element past the end %s", caught(env, m, sizeof m));
  (*env)->SetObjectArrayElement(env, names, 0, (*env)->AllocObject(env, (*env)->FindClass(env, PROBE)));
  // The store is checked against the array's element type; an array of strings refuses a Probe and
  // keeps its old element.
  add(&t, ", a Probe stored %s", caught(env, m, sizeof m));

  add(&t, "; made:");
  // The macro copies element 0 over element 2 before the release, so the third value given is
  // replaced. For the bytes -1, 127, -128 the array holds -1, 127, -1 when it is shown, which
  // proves that both the region and the lent elements reached it.
  NEW_ARRAY(Boolean, jboolean, JNI_TRUE, JNI_FALSE, JNI_FALSE);
  NEW_ARRAY(Byte, jbyte, -1, 127, -128);
  NEW_ARRAY(Char, jchar, 0x41, 0xffff, 0x20ac);
  NEW_ARRAY(Short, jshort, -1, 32767, -32768);
  NEW_ARRAY(Int, jint, -1, 0x7fffffff, -2147483647 - 1);
  NEW_ARRAY(Long, jlong, -1, 1LL << 40, -0x7fffffffffffffffLL - 1);
  NEW_ARRAY(Float, jfloat, 0.5f, -1.25f, 3.4e38f);
  NEW_ARRAY(Double, jdouble, 1e-300, -2.5, 1e300);
  jclass string = (*env)->FindClass(env, "java/lang/String");
  // The initial element goes into all three places, and the middle one is then set to null.
  jobjectArray strings = (*env)->NewObjectArray(env, 3, string, (*env)->NewStringUTF(env, "x"));
  (*env)->SetObjectArrayElement(env, strings, 1, NULL);
  add(&t, " %s", shown(env, strings, s, sizeof s));
  jintArray inner = (*env)->NewIntArray(env, 1);
  // Both elements refer to the same inner array, because the initial element is stored as a
  // reference and not copied.
  jobjectArray nested = (*env)->NewObjectArray(env, 2, (*env)->FindClass(env, "[I"), inner);
  add(&t, " %s", shown(env, nested, s, sizeof s));
  jbyteArray none = (*env)->NewByteArray(env, 0);
  add(&t, " %s length %d", shown(env, none, s, sizeof s), (*env)->GetArrayLength(env, none));
  (*env)->NewObjectArray(env, -1, string, NULL);
  // A negative length raises an exception, which is cleared here so that the native can still
  // create its result string.
  add(&t, "; length -1 %s", caught(env, m, sizeof m));
  return done(env, &t);
}

// References, monitors, buffers ---------------------------------------------

JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_references(JNIEnv* env, jclass cls, jobject probe) {
  Text t = {{0}, 0};
  char s[200];
  jobject global = (*env)->NewGlobalRef(env, probe);
  jweak weak = (*env)->NewWeakGlobalRef(env, probe);
  jobject local = (*env)->NewLocalRef(env, global);
  // The numbers are jni.h's reference types: 0 invalid, 1 local, 2 global and 3 weak global. All
  // the references name one object, so only the kind of reference can make them differ.
  add(&t, "kinds: argument %d, global %d, weak %d, new local %d, null %d", (*env)->GetObjectRefType(env, probe),
      (*env)->GetObjectRefType(env, global), (*env)->GetObjectRefType(env, weak), (*env)->GetObjectRefType(env, local),
      (*env)->GetObjectRefType(env, NULL));
  add(&t, "; the same object: global %u, weak %u, local %u, null and null %u, probe and class %u",
      (*env)->IsSameObject(env, global, probe), (*env)->IsSameObject(env, weak, probe),
      (*env)->IsSameObject(env, local, probe), (*env)->IsSameObject(env, NULL, NULL),
      (*env)->IsSameObject(env, probe, cls));
  (*env)->DeleteLocalRef(env, local);
  (*env)->DeleteGlobalRef(env, global);
  (*env)->DeleteWeakGlobalRef(env, weak);
  add(&t, "; global null of null %u", (*env)->NewGlobalRef(env, NULL) == NULL);
  add(&t, "; EnsureLocalCapacity %d", (*env)->EnsureLocalCapacity(env, 200));
  jint pushed = (*env)->PushLocalFrame(env, 8);
  // This reference dies with the frame. PopLocalFrame takes it and returns a new one that is valid
  // in the outer frame, so only that result may be used afterwards.
  jstring inFrame = (*env)->NewStringUTF(env, "kept through the frame");
  (*env)->NewStringUTF(env, "dropped with the frame");
  jstring kept = (jstring)(*env)->PopLocalFrame(env, inFrame);
  add(&t, "; PushLocalFrame %d, PopLocalFrame kept %s", pushed, utf(env, kept, s, sizeof s));
  (*env)->PushLocalFrame(env, 1);
  // Popping with NULL frees the frame and carries nothing out of it, so the result is null. Each
  // push must have its pop.
  add(&t, ", PopLocalFrame(null) %s", (*env)->PopLocalFrame(env, NULL) ? "a reference" : "null");
  return done(env, &t);
}

// The Java buffer uses this memory directly and takes no copy, so the array is static to outlive
// it. The text fills 12 of the 16 bytes and the rest are zero, which ends the string when it is
// printed through the buffer's address.
static char bufferBytes[16] = "direct bytes";

JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_buffersAndMonitors(JNIEnv* env, jclass cls, jobject probe) {
  Text t = {{0}, 0};
  char m[200];
  jobject buffer = (*env)->NewDirectByteBuffer(env, bufferBytes, sizeof bufferBytes);
  add(&t, "buffer: address ours %u, capacity %lld, text %s",
      (*env)->GetDirectBufferAddress(env, buffer) == bufferBytes,
      (long long)(*env)->GetDirectBufferCapacity(env, buffer), (const char*)(*env)->GetDirectBufferAddress(env, buffer));
  // For an object that is not a direct buffer JNI gives a NULL address and a capacity of -1.
  add(&t, "; not a buffer: address null %u, capacity %lld", (*env)->GetDirectBufferAddress(env, probe) == NULL,
      (long long)(*env)->GetDirectBufferCapacity(env, probe));
  // Java monitors are reentrant: the second enter by the same thread succeeds at once, and the
  // monitor is free only after as many exits.
  jint e1 = (*env)->MonitorEnter(env, probe);
  jint e2 = (*env)->MonitorEnter(env, probe);
  jint x1 = (*env)->MonitorExit(env, probe);
  jint x2 = (*env)->MonitorExit(env, probe);
  add(&t, "; MonitorEnter %d %d, MonitorExit %d %d", e1, e2, x1, x2);
  // The thread no longer owns the monitor, so this exit fails both ways, with a non-zero result
  // and an exception for caught to clear.
  jint x3 = (*env)->MonitorExit(env, probe);
  add(&t, ", once more %d %s", x3, caught(env, m, sizeof m));
  return done(env, &t);
}

// Threads -----------------------------------------------------------------
//
// A worker attaches through the JavaVM (as a daemon or not, with a name or
// without), calls Java on its own JNIEnv, may start an inner worker while
// it is attached itself, and detaches; GetEnv before and after.

typedef struct Worker {
  JavaVM* vm;
  jobject probe;  // a global reference
  // Used only for comparison, never for calls: a JNIEnv belongs to one thread. For an inner worker
  // it is filled in just before that thread starts.
  JNIEnv* callerEnv;
  // NULL means that no attach arguments are passed at all.
  const char* name;
  int daemon;
  // Another worker to run while this one is attached, or NULL.
  struct Worker* inner;
  // Set once attached and left in place after detaching, when it serves only to be compared with
  // the env of another thread.
  JNIEnv* env;
  Text text;
} Worker;

static void* work(void* arg) {
  Worker* w = (Worker*)arg;
  Text* t = &w->text;
  char s[200];
  // A non-null start value shows whether GetEnv really writes NULL for a thread that is not
  // attached, rather than leaving the variable alone.
  void* before = (void*)1;
  jint r = (*w->vm)->GetEnv(w->vm, &before, JNI_VERSION_1_6);
  add(t, "GetEnv before attaching %d, env null %u", r, before == NULL);
  JavaVMAttachArgs args = {JNI_VERSION_1_6, w->name, NULL};
  JNIEnv* env = NULL;
  r = w->daemon ? (*w->vm)->AttachCurrentThreadAsDaemon(w->vm, &env, w->name ? &args : NULL)
                : (*w->vm)->AttachCurrentThread(w->vm, &env, w->name ? &args : NULL);
  add(t, "; attach %d, its own JNIEnv %u", r, env != NULL && env != w->callerEnv);
  // Without a JNIEnv nothing below can run. The text so far tells the result of the attach.
  if (!env) return NULL;
  w->env = env;
  void* now = NULL;
  r = (*w->vm)->GetEnv(w->vm, &now, JNI_VERSION_1_6);
  JNIEnv* again = NULL;
  // Attaching a thread that is already attached changes nothing and gives its existing JNIEnv. It
  // does not nest, so a single detach at the end is enough.
  jint r2 = (*w->vm)->AttachCurrentThread(w->vm, &again, NULL);
  void* wrong = (void*)1;
  // The number lies between jni.h's constants for versions 1.4 and 1.6 and has no constant of its
  // own. The result is only recorded.
  jint r3 = (*w->vm)->GetEnv(w->vm, &wrong, 0x10005);
  add(t, "; GetEnv %d the same %u, attach again %d the same %u, GetEnv of version 0x10005 %d", r, now == env, r2,
      again == env, r3);
  JavaVM* vm = NULL;
  (*env)->GetJavaVM(env, &vm);
  add(t, "; its JavaVM the same %u", vm == w->vm);
  jclass probe = (*env)->FindClass(env, PROBE);
  jmethodID threadName = (*env)->GetStaticMethodID(env, probe, "threadName", "()Ljava/lang/String;");
  jmethodID twice = (*env)->GetMethodID(env, probe, "twice", "(I)I");
  // The object comes from another thread, which is why the worker holds a global reference: local
  // ones are valid only in the thread that made them.
  add(t, "; thread name %s, twice(5) on the caller's object %d",
      utf(env, (jstring)(*env)->CallStaticObjectMethod(env, probe, threadName), s, sizeof s),
      (*env)->CallIntMethod(env, w->probe, twice, 5));
  if (w->inner) {
    pthread_t thread;
    // This must be set before pthread_create, since the new thread reads it as soon as it has
    // attached.
    w->inner->callerEnv = env;
    int created = pthread_create(&thread, NULL, work, w->inner);
    // The join comes before the inner worker's text and env are read, so the two threads never use
    // them at once. If the thread was not created, both keep their initial empty values and can
    // still be printed.
    if (created == 0) pthread_join(thread, NULL);
    add(t, "; inner thread (created %d, its JNIEnv not this one's %u): %s", created,
        w->inner->env != NULL && w->inner->env != env, w->inner->text.text);
  }
  // The thread's JNIEnv and its local references end here. What follows uses only the JavaVM and
  // the worker's own text.
  r = (*w->vm)->DetachCurrentThread(w->vm);
  void* after = (void*)1;
  r2 = (*w->vm)->GetEnv(w->vm, &after, JNI_VERSION_1_6);
  add(t, "; detach %d, GetEnv after %d null %u", r, r2, after == NULL);
  return NULL;
}

JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_threads(JNIEnv* env, jclass cls, jobject probe) {
  Text t = {{0}, 0};
  JavaVM* vm = NULL;
  jint r = (*env)->GetJavaVM(env, &vm);
  // JNI has one JavaVM for the process, so the pointer from this env must equal the one kept at
  // load time.
  add(&t, "GetJavaVM %d, JNI_OnLoad's %u", r, vm != NULL && vm == keptVm);
  void* mine = NULL;
  r = (*vm)->GetEnv(vm, &mine, JNI_VERSION_1_6);
  add(&t, "; GetEnv on the calling thread %d, its JNIEnv %u", r, mine == env);
  jobject global = (*env)->NewGlobalRef(env, probe);
  // The two workers cover both ways to attach: the inner one as a daemon without a name, the outer
  // one as a normal thread named "worker". Both live on this stack, so the function must join the
  // outer thread before it returns; that thread in turn joins the inner one.
  Worker inner = {vm, global, NULL, NULL, 1, NULL, NULL, {{0}, 0}};
  Worker outer = {vm, global, env, "worker", 0, &inner, NULL, {{0}, 0}};
  pthread_t thread;
  int created = pthread_create(&thread, NULL, work, &outer);
  if (created == 0) pthread_join(thread, NULL);
  // The outer text already contains the inner worker's, so a single line carries the whole run.
  add(&t, "; thread (created %d): %s", created, outer.text.text);
  (*env)->DeleteGlobalRef(env, global);
  return done(env, &t);
}

static void* onlyGetEnv(void* arg) {
  void* env = (void*)1;
  jint r = (*keptVm)->GetEnv(keptVm, &env, JNI_VERSION_1_6);
  // The 100 must match the size of the caller's array, since only a pointer arrives here.
  snprintf((char*)arg, 100, "GetEnv on a thread never attached %d, env null %u", r, env == NULL);
  return NULL;
}

JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_detachedGetEnv(JNIEnv* env, jclass cls) {
  // This text is returned as it is when the thread cannot be created.
  char text[100] = "no thread";
  pthread_t thread;
  if (pthread_create(&thread, NULL, onlyGetEnv, text) == 0) pthread_join(thread, NULL);
  return (*env)->NewStringUTF(env, text);
}

// Registered natives --------------------------------------------------------

static jstring registeredSum(JNIEnv* env, jclass cls, jint a, jlong b, jdouble c, jstring label) {
  char text[200], s[100];
  // The int and the long are added as 64-bit integers first, and only that sum is converted to
  // double for the last addition.
  snprintf(text, sizeof text, "%s: %d + %lld + %.17g = %.17g", utf(env, label, s, sizeof s), a, (long long)b, c,
           a + b + c);
  return (*env)->NewStringUTF(env, text);
}

static jstring registeredProduct(JNIEnv* env, jclass cls, jint a, jint b) {
  char text[100];
  // The cast widens one factor before the multiplication, so the product has 64 bits: 100000 *
  // 100000 gives 10000000000, which an int cannot hold.
  snprintf(text, sizeof text, "%d * %d = %lld", a, b, (long long)a * b);
  return (*env)->NewStringUTF(env, text);
}

// The class's natives replaced: registeredProduct only. A name that the
// class does not declare is refused.
JNIEXPORT jstring JNICALL Java_com_example_jni_Calls_reregister(JNIEnv* env, jclass cls) {
  Text t = {{0}, 0};
  char m[200];
  // This also drops the registeredSum that JNI_OnLoad bound. That function is static and has no
  // Java_ name to be found by, so Java can call it only while it is registered.
  add(&t, "UnregisterNatives %d", (*env)->UnregisterNatives(env, cls));
  JNINativeMethod product = {"registeredProduct", "(II)Ljava/lang/String;", (void*)registeredProduct};
  add(&t, ", RegisterNatives %d", (*env)->RegisterNatives(env, cls, &product, 1));
  // The class lookup fails on the name, so this function pointer is never called through the
  // signature given here.
  JNINativeMethod undeclared = {"undeclared", "()V", (void*)registeredProduct};
  jint r = (*env)->RegisterNatives(env, cls, &undeclared, 1);
  add(&t, ", of an undeclared name %d %s", r, caught(env, m, sizeof m));
  return done(env, &t);
}

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* reserved) {
  // Kept before anything can fail, for the natives that run on threads without a JNIEnv.
  keptVm = vm;
  JNIEnv* env = NULL;
  if ((*vm)->GetEnv(vm, (void**)&env, JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
  jclass calls = (*env)->FindClass(env, CALLS);
  JNINativeMethod sum = {"registeredSum", "(IJDLjava/lang/String;)Ljava/lang/String;", (void*)registeredSum};
  // JNI_ERR makes the load of the library fail, so a class that is missing or a refused
  // registration shows at once and not at the first call of registeredSum.
  if (!calls || (*env)->RegisterNatives(env, calls, &sum, 1) != JNI_OK) return JNI_ERR;
  // The return value tells the runtime which JNI version the library needs.
  return JNI_VERSION_1_6;
}
