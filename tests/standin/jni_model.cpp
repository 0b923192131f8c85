/*
 * Implements the JNI function tables over an in-memory model of Java classes, objects, threads and
 * references, so that native code can be called without a Java VM. start() fills both tables,
 * defines the classes and attaches the calling thread. Native code then arrives through JNIEnv
 * slots, most of which open an Entry that takes the model's lock, checks the env and turns handles
 * into model objects. A jobject points to a Ref, while method and field IDs are the addresses of
 * Method and Field records. Misuse aborts through fail(); errors that Java code could catch become
 * the thread's pending exception.
 */
#include "jni_model.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace jnimodel {
namespace {

// The model -------------------------------------------------------------

struct JavaClass;
struct JavaObject;
struct ThreadState;

// A method implemented by the model: the receiver (the object, or the
// class of a static method) and the arguments as the A forms pass them.
typedef jvalue (*MethodCode)(JNIEnv* env, jobject self, const jvalue* args);

// Native code holds the address of a Method as its jmethodID, so a Method must stay where it is
// once addMethod has listed it in methods. owner is the declaring class, against which
// calledMethod checks the receiver.
struct Method {
  // shorty has the return type's letter first and then one letter per parameter, with objects and
  // arrays alike as 'L', so "(IJ)V" gives "VIJ". Argument i of a call is therefore described by
  // shorty[i + 1].
  std::string name, signature, shorty;
  bool isStatic;
  JavaClass* owner;
  MethodCode code;  // nullptr: a native method
};

// A field's value: primitives in `value`, references in `object`.
struct Slot {
  // The slot doesn't record which of its two members counts; that follows from the signature of
  // the field, which Entry::field compares with the letter of the accessor before any slot is
  // touched.
  jvalue value;
  JavaObject* object;
};

struct Field {
  std::string name, signature;
  bool isStatic;
  JavaClass* owner;
  // Counted from the topmost superclass, so one index fits objects of the declaring class and of
  // its subclasses. Static fields leave it at 0 and keep their data in staticValue.
  size_t index;  // into the object's slots (instance fields)
  Slot staticValue;
};

struct JavaClass {
  std::string name;  // "java/lang/String", "[I"
  JavaClass* super;
  // A jclass refers to this object, and its mirrorOf leads back here. Each class has a single
  // mirror, which is why IsSameObject can compare classes by comparing objects.
  JavaObject* mirror;  // the java.lang.Class object
  std::vector<Field*> fields;
  std::vector<Method*> methods;
  // Copied from the superclass when the class is defined and raised by each instance field added,
  // so a class needs all its fields before a subclass is defined or an object of it is created.
  size_t slotCount;  // instance fields, the superclasses' first
  std::vector<RegisteredNative> natives;
  // Zero for a class that is not an array, which is what Entry::array and AllocObject test. "[[B"
  // has 'L' here as well, because its elements are references to "[B" arrays.
  char elementType;  // arrays: the element's letter ('L' for references)
};

// One type serves strings, arrays, class objects, buffers and plain instances, and the parts that
// a kind doesn't use stay empty or null. Nothing here deletes an object, so the raw pointers held
// by slots, references and lent copies stay valid.
struct JavaObject {
  JavaClass* cls;
  std::vector<Slot> slots;
  std::u16string text;                // strings
  std::vector<uint8_t> bytes;         // primitive arrays
  std::vector<JavaObject*> elements;  // object arrays
  jsize length;                       // arrays
  JavaClass* mirrorOf;                // class objects
  Method* reflectedMethod;
  Field* reflectedField;
  void* address;  // direct byte buffers
  jlong capacity;
  // MonitorEnter calls not yet matched by a MonitorExit. It is a plain count: entering neither
  // blocks nor notes which thread entered.
  int monitorCount;
};

// This is what a jobject points to. Deleting a reference clears live but leaves the Ref allocated
// and listed in refs, so a later use is reported as a deleted reference and the address can't turn
// up again as a new one.
struct Ref {
  JavaObject* object;
  jobjectRefType kind;
  bool live;
  ThreadState* owner;  // local references
};

// JNIEnv is the function table pointer first; the state follows.
struct ThreadEnv {
  // Must stay the first member: a JNIEnv* and the ThreadEnv* around it then have the same address,
  // which the casts in Entry and threadNameCode depend on.
  JNIEnv env;
  ThreadState* state;
};

// The record outlives the thread's attachment. Detaching clears attached and keeps both this and
// the ThreadEnv allocated, so a stale JNIEnv is still recognised and refused with a fitting
// message.
struct ThreadState {
  pthread_t thread;
  ThreadEnv* env;
  std::string name;
  bool attached;
  bool daemon;
  // A stack of local reference frames. attachThread makes the bottom one, enterNative and
  // PushLocalFrame add more, and Entry::local records new references in the last.
  std::vector<std::vector<Ref*>> frames;
  std::vector<size_t> nativeDepths;  // frames.size() at each enterNative
  // The exception thrown and not yet cleared, or null. While it is set, Entry aborts in every slot
  // that didn't ask to run with an exception pending.
  JavaObject* pending;
};

// Recursive because an Entry holds it while a modelled method runs, and that method calls back
// into JNIEnv slots which open an Entry of their own on the same thread.
std::recursive_mutex modelLock;
std::map<std::string, JavaClass*> classes;
// These sets hold the address of every record given out as a handle. A handle from native code is
// looked up here before it is dereferenced, so a stray pointer ends in a message from fail() and
// not in a wild read.
std::set<const Method*> methods;
std::set<const Field*> fields;
std::set<const Ref*> refs;
std::set<const ThreadEnv*> envs;
// Maps each outstanding copy to the object it was made from; takeBack needs both to match.
std::map<const void*, JavaObject*> lentElements;  // Get*ArrayElements / GetStringChars copies
// Null until the thread attaches and again after it detaches. Being thread-local, it tells
// AttachCurrentThread and GetEnv about the caller without a search.
thread_local ThreadState* currentThread;
JNINativeInterface envTable;
JNIInvokeInterface vmTable;
JavaVM vm;
bool started;

// Prints the slot's name with the message and aborts, so checks can call it and carry on as if the
// condition held. The attribute lets the compiler check the arguments against the format, and
// messages longer than 511 bytes are cut.
[[noreturn]] void fail(const char* slot, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void fail(const char* slot, const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  fprintf(stderr, "stand-in JNI: %s: %s\n", slot, text);
  // abort() need not flush stdio buffers, so output already printed to stdout could be lost
  // without this.
  fflush(stdout);
  abort();
}

// Returns 0 for letters that are no primitive type. findClass uses that to refuse names such as
// "[V" or "[X".
size_t elementSize(char type) {
  switch (type) {
    case 'Z':
    case 'B': return 1;
    case 'C':
    case 'S': return 2;
    case 'I':
    case 'F': return 4;
    case 'J':
    case 'D': return 8;
  }
  return 0;
}

// Modified UTF-8 (every UTF-16 unit on its own, NUL as two bytes) from
// UTF-16, and UTF-16 from modified or standard UTF-8.
std::string modifiedUtf8(const char16_t* units, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) {
    uint32_t c = units[i];
    if (c != 0 && c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xc0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3f));
    } else {
      out += (char)(0xe0 | (c >> 12));
      out += (char)(0x80 | ((c >> 6) & 0x3f));
      out += (char)(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// Accepts both encodings because a four-byte sequence is split into a surrogate pair while
// three-byte surrogates pass through as single units. Decoding is lenient: a lead byte at the very
// end of the string, or a lone continuation byte, is kept as a unit of the same value.
std::u16string utf16(const char* s) {
  std::u16string out;
  const uint8_t* p = (const uint8_t*)s;
  while (*p) {
    uint32_t c = *p++;
    // The tests of the following bytes stop at the terminating NUL, so a sequence cut short can't
    // make the loop read past the string. For f0 9f 98 80 the value is 1f600; less 10000 that is
    // f600, whose upper and lower ten bits give d83d and de00.
    if (c >= 0xf0 && p[0] && p[1] && p[2]) {
      c = ((c & 7) << 18) | ((p[0] & 0x3fu) << 12) | ((p[1] & 0x3fu) << 6) | (p[2] & 0x3fu);
      p += 3;
      c -= 0x10000;
      out += (char16_t)(0xd800 + (c >> 10));
      out += (char16_t)(0xdc00 + (c & 0x3ff));
      continue;
    }
    if (c >= 0xe0 && p[0] && p[1]) {
      c = ((c & 0xf) << 12) | ((p[0] & 0x3fu) << 6) | (p[1] & 0x3fu);
      p += 2;
    } else if (c >= 0xc0 && p[0]) {
      c = ((c & 0x1f) << 6) | (p[0] & 0x3fu);
      p += 1;
    }
    out += (char16_t)c;
  }
  return out;
}

// Standard UTF-8, surrogate pairs joined, for printing.
std::string utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    uint32_t c = s[i];
    // Joins a high surrogate with the low one after it and steps over both, so d83d de00 becomes
    // 1f600 and is written as f0 9f 98 80. A surrogate without its partner, also one at the end of
    // the text, falls through to the three-byte form.
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.size() && s[i + 1] >= 0xdc00 && s[i + 1] < 0xe000)
      c = 0x10000 + ((c - 0xd800) << 10) + (s[++i] - 0xdc00);
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xc0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += (char)(0xe0 | (c >> 12));
      out += (char)(0x80 | ((c >> 6) & 0x3f));
      out += (char)(0x80 | (c & 0x3f));
    } else {
      out += (char)(0xf0 | (c >> 18));
      out += (char)(0x80 | ((c >> 12) & 0x3f));
      out += (char)(0x80 | ((c >> 6) & 0x3f));
      out += (char)(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// "(IJ[ILjava/lang/String;)V" -> "VIJLL"; empty when malformed.
std::string shortyOf(const std::string& signature) {
  std::string params;
  size_t i = 1;
  // Consumes one type at i and appends its letter. i has moved more than one place past start when
  // there was a '[', so "[I" gives 'L' while "I" gives 'I'; a class name runs to its ';'. Returns
  // false without appending when the type is incomplete or unknown.
  auto one = [&](std::string* out) {
    size_t start = i;
    while (i < signature.size() && signature[i] == '[') i++;
    if (i >= signature.size()) return false;
    char c = signature[i];
    if (c == 'L') {
      size_t end = signature.find(';', i);
      if (end == std::string::npos) return false;
      i = end + 1;
    } else if (strchr("ZBCSIJFDV", c)) {
      i++;
    } else {
      return false;
    }
    *out += (i - start > 1 || c == 'L') ? 'L' : c;
    return true;
  };
  if (signature.empty() || signature[0] != '(') return "";
  while (i < signature.size() && signature[i] != ')')
    if (!one(&params)) return "";
  if (i >= signature.size()) return "";
  i++;
  std::string ret;
  if (!one(&ret) || i != signature.size()) return "";
  return ret + params;
}

// Classes and objects ---------------------------------------------------

JavaClass* findClass(const std::string& name);

// The parentheses in new JavaObject() zero the plain members, so length, mirrorOf, address and
// monitorCount start at 0 or null. The slots get their size here and are not resized later, which
// keeps pointers from instanceSlot valid.
JavaObject* newObject(JavaClass* cls) {
  JavaObject* o = new JavaObject();
  o->cls = cls;
  o->slots.resize(cls->slotCount);
  for (Slot& s : o->slots) {
    s.value.j = 0;
    s.object = nullptr;
  }
  // GetDirectBufferCapacity returns this field as it stands, so -1 is its answer for an object
  // that is no direct buffer.
  o->capacity = -1;
  return o;
}

// Registers the class and makes its mirror. The superclass must already have its fields, because
// its slotCount is copied as the index of the first field added here: Base has one field, so the
// first instance field of Probe gets index 1.
JavaClass* defineClass(const std::string& name, JavaClass* super) {
  JavaClass* c = new JavaClass();
  c->name = name;
  c->super = super;
  c->slotCount = super ? super->slotCount : 0;
  classes[name] = c;
  JavaClass* classClass = classes.count("java/lang/Class") ? classes["java/lang/Class"] : nullptr;
  // While java.lang.Object is being defined there is no java.lang.Class yet, so its mirror is
  // first made as an instance of Object itself; defineClasses corrects that as soon as Class
  // exists.
  c->mirror = newObject(classClass ? classClass : c);
  c->mirror->mirrorOf = c;
  return c;
}

void addField(JavaClass* c, const char* name, const char* signature, bool isStatic) {
  Field* f = new Field();
  f->name = name;
  f->signature = signature;
  f->isStatic = isStatic;
  f->owner = c;
  // Static fields take no slot. In Probe, which alternates instance and static fields, z gets
  // index 1, b 2 and so on up to data at 10, behind the inherited base at 0.
  f->index = isStatic ? 0 : c->slotCount++;
  f->staticValue.value.j = 0;
  f->staticValue.object = nullptr;
  c->fields.push_back(f);
  fields.insert(f);
}

void addMethod(JavaClass* c, const char* name, const char* signature, bool isStatic, MethodCode code) {
  Method* m = new Method();
  m->name = name;
  m->signature = signature;
  m->shorty = shortyOf(signature);
  // The shorty drives how variadic arguments are read, so a signature that can't be parsed stops
  // start() at once instead of failing in some later call.
  if (m->shorty.empty()) fail("start", "malformed signature %s of %s", signature, name);
  m->isStatic = isStatic;
  m->owner = c;
  m->code = code;
  c->methods.push_back(m);
  // From here on Entry::method accepts the address as a method ID.
  methods.insert(m);
}

// An array class on first use: "[I", "[Ljava/lang/String;", "[[B".
JavaClass* findClass(const std::string& name) {
  auto it = classes.find(name);
  if (it != classes.end()) return it->second;
  if (name.size() < 2 || name[0] != '[') return nullptr;
  std::string element = name.substr(1);
  char letter = element[0];
  if (letter == 'L') {
    // An element "Ljava/lang/String;" loses its first and last character to become the plain class
    // name, which must be known already or be an array name that this call can define.
    if (element.back() != ';' || !findClass(element.substr(1, element.size() - 2))) return nullptr;
  } else if (letter == '[') {
    // For "[[B" this first defines "[B". The outer class is then marked 'L', as its elements are
    // references and not bytes.
    if (!findClass(element)) return nullptr;
    letter = 'L';
  } else if (element.size() != 1 || !elementSize(letter)) {
    return nullptr;
  }
  JavaClass* c = defineClass(name, classes["java/lang/Object"]);
  c->elementType = letter;
  return c;
}

// The class an array class holds ("[Ljava/lang/String;" -> String).
JavaClass* componentOf(JavaClass* arrayClass) {
  std::string e = arrayClass->name.substr(1);
  return e[0] == '[' ? findClass(e) : findClass(e.substr(1, e.size() - 2));
}

// Walks up the superclass chain, a class counting as its own subclass. Two reference arrays that
// aren't related that way are compared by component, so Probe[] passes for Base[], and "[[I"
// passes for Object[] because "[I" has Object above it. "[I" does not pass for Object[], as its
// elements are no references.
bool isSubclass(JavaClass* sub, JavaClass* super) {
  for (JavaClass* c = sub; c; c = c->super)
    if (c == super) return true;
  // Object arrays: covariant in their component.
  if (sub->elementType == 'L' && super->elementType == 'L') return isSubclass(componentOf(sub), componentOf(super));
  return false;
}

JavaObject* newString(const std::u16string& text) {
  JavaObject* o = newObject(classes["java/lang/String"]);
  o->text = text;
  return o;
}

// length must not be negative; both callers throw NegativeArraySizeException before they get here.
// Elements start as null or zero, kept in elements for references and packed into bytes for
// primitives, so four ints take 16 bytes.
JavaObject* newArray(JavaClass* arrayClass, jsize length) {
  JavaObject* o = newObject(arrayClass);
  o->length = length;
  if (arrayClass->elementType == 'L') o->elements.assign((size_t)length, nullptr);
  else o->bytes.assign((size_t)length * elementSize(arrayClass->elementType), 0);
  return o;
}

std::string dotted(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c == '/') c = '.';
  return s;
}

// Threads and references --------------------------------------------------

ThreadState* attachThread(const char* name, bool daemon) {
  ThreadState* t = new ThreadState();
  t->thread = pthread_self();
  t->env = new ThreadEnv();
  t->env->env.functions = &envTable;
  t->env->state = t;
  t->name = name ? name : "unnamed";
  t->attached = true;
  t->daemon = daemon;
  t->frames.emplace_back();
  t->pending = nullptr;
  envs.insert(t->env);
  currentThread = t;
  return t;
}

// The references are only marked dead and stay in refs. Some may have been dead already, because
// DeleteLocalRef leaves its Ref in the frame.
void releaseFrame(std::vector<Ref*>& frame) {
  for (Ref* r : frame) r->live = false;
  frame.clear();
}

// The calling thread's state behind a JNIEnv that must be its own, under
// the model's lock for the whole call.
struct Entry {
  // Declared first, so it is locked before any other member is set and released after they are
  // gone; the constructor's look into envs is covered too.
  std::lock_guard<std::recursive_mutex> guard;
  ThreadState* thread;
  const char* slot;

  // Native code can pass any pointer, so the address is looked up in envs before te->state is
  // read. Next come the checks that the thread is attached and is the caller.
  // whileExceptionPending is set by the slots that JNI allows with an exception pending, such as
  // the Release and Delete functions.
  Entry(JNIEnv* env, const char* name, bool whileExceptionPending = false) : guard(modelLock), slot(name) {
    ThreadEnv* te = (ThreadEnv*)env;
    if (!envs.count(te)) fail(slot, "%p is not a JNIEnv of the stand-in runtime", (void*)env);
    thread = te->state;
    if (!thread->attached) fail(slot, "the JNIEnv of a detached thread");
    if (!pthread_equal(thread->thread, pthread_self())) fail(slot, "the JNIEnv of another thread");
    if (thread->pending && !whileExceptionPending)
      fail(slot, "called with %s pending", dotted(thread->pending->cls->name).c_str());
  }

  // Turns a handle into its object; null stays null. An unknown or deleted reference aborts, and
  // so does a local reference made by another thread, whereas global references may be used on any
  // attached thread.
  JavaObject* object(jobject ref) const {
    if (!ref) return nullptr;
    const Ref* r = (const Ref*)ref;
    if (!refs.count(r)) fail(slot, "%p is not a reference", (void*)ref);
    if (!r->live) fail(slot, "%p is a deleted reference", (void*)ref);
    if (r->kind == JNILocalRefType && r->owner != thread) fail(slot, "a local reference of another thread");
    return r->object;
  }
  JavaObject* nonNull(jobject ref, const char* what) const {
    JavaObject* o = object(ref);
    if (!o) fail(slot, "null %s", what);
    return o;
  }
  // A class reference must lead to a mirror, so passing an ordinary object as jclass is caught
  // here.
  JavaClass* cls(jclass ref) const {
    JavaObject* o = nonNull(ref, "class");
    if (!o->mirrorOf) fail(slot, "a %s is not a class", dotted(o->cls->name).c_str());
    return o->mirrorOf;
  }
  // type 0 accepts any array. Otherwise the element letter must match, so GetIntArrayElements on a
  // float array aborts and doesn't reinterpret the bytes.
  JavaObject* array(jobject ref, char type) const {
    JavaObject* o = nonNull(ref, "array");
    if (!o->cls->elementType) fail(slot, "a %s is not an array", dotted(o->cls->name).c_str());
    if (type && o->cls->elementType != type) fail(slot, "an array %s", o->cls->name.c_str());
    return o;
  }
  JavaObject* string(jstring ref) const {
    JavaObject* o = nonNull(ref, "string");
    if (o->cls->name != "java/lang/String") fail(slot, "a %s is not a string", dotted(o->cls->name).c_str());
    return o;
  }
  // The ID is used as a key before it is used as a pointer.
  Method* method(jmethodID id) const {
    Method* m = (Method*)id;
    if (!methods.count(m)) fail(slot, "%p is not a method ID", (void*)id);
    return m;
  }
  Field* field(jfieldID id, bool isStatic, char type) const {
    Field* f = (Field*)id;
    if (!fields.count(f)) fail(slot, "%p is not a field ID", (void*)id);
    if (f->isStatic != isStatic)
      fail(slot, "%s field %s", f->isStatic ? "static" : "instance", f->name.c_str());
    // Arrays and objects share the Object accessors, so "[I" counts as 'L' like any class type.
    char letter = f->signature[0] == '[' ? 'L' : f->signature[0];
    if (letter != type) fail(slot, "field %s has type %s", f->name.c_str(), f->signature.c_str());
    return f;
  }

  // Makes a new reference on each call, also for an object that already has one, and lists it in
  // the newest frame. Null gives null, so a getter can return a null field without a reference.
  jobject local(JavaObject* o) const {
    if (!o) return nullptr;
    Ref* r = new Ref{o, JNILocalRefType, true, thread};
    refs.insert(r);
    thread->frames.back().push_back(r);
    return (jobject)r;
  }
  // Throws one of the model's own exceptions without running its constructor. Slot 0 is the
  // message of every throwable, as Object has no fields and Throwable declares message first.
  // className must be a class from defineClasses, because the result of findClass is used
  // unchecked.
  void throwNew(const char* className, const std::string& message) const {
    JavaClass* c = findClass(className);
    JavaObject* e = newObject(c);
    e->slots[0].object = newString(utf16(message.c_str()));
    thread->pending = e;
  }
};

// Has no frame and no owner, so the reference lives until it is deleted by name. For a weak one
// this also means that it isn't cleared on its own, as objects are not collected.
jobject globalRef(JavaObject* o, jobjectRefType kind) {
  if (!o) return nullptr;
  Ref* r = new Ref{o, kind, true, nullptr};
  refs.insert(r);
  return (jobject)r;
}

// JNIEnv: classes, references, exceptions --------------------------------

jint getVersion(JNIEnv* env) {
  Entry e(env, "GetVersion");
  return JNI_VERSION_1_6;
}

jclass defineClassSlot(JNIEnv*, const char*, jobject, const jbyte*, jsize) {
  fail("DefineClass", "class files are not supported by the stand-in runtime");
}

jclass findClassSlot(JNIEnv* env, const char* name) {
  Entry e(env, "FindClass");
  if (!name) fail(e.slot, "null name");
  // A name with dots, such as "java.lang.String", is treated as not found even though the class
  // exists with slashes.
  JavaClass* c = strchr(name, '.') ? nullptr : findClass(name);
  if (!c) {
    e.throwNew("java/lang/NoClassDefFoundError", std::string("Class not found: ") + name);
    return nullptr;
  }
  return (jclass)e.local(c->mirror);
}

jmethodID fromReflectedMethod(JNIEnv* env, jobject method) {
  Entry e(env, "FromReflectedMethod");
  JavaObject* o = e.nonNull(method, "method");
  // Both Method and Constructor objects carry reflectedMethod, so either is accepted.
  if (!o->reflectedMethod) fail(e.slot, "a %s is no method", dotted(o->cls->name).c_str());
  return (jmethodID)o->reflectedMethod;
}

jfieldID fromReflectedField(JNIEnv* env, jobject field) {
  Entry e(env, "FromReflectedField");
  JavaObject* o = e.nonNull(field, "field");
  if (!o->reflectedField) fail(e.slot, "a %s is no field", dotted(o->cls->name).c_str());
  return (jfieldID)o->reflectedField;
}

jobject toReflectedMethod(JNIEnv* env, jclass cls, jmethodID id, jboolean isStatic) {
  Entry e(env, "ToReflectedMethod");
  e.cls(cls);
  Method* m = e.method(id);
  // jboolean may be any non-zero byte, so it is reduced to a truth value before the comparison.
  if (m->isStatic != (isStatic != 0)) fail(e.slot, "isStatic %d for %s", isStatic, m->name.c_str());
  JavaObject* o =
      newObject(findClass(m->name == "<init>" ? "java/lang/reflect/Constructor" : "java/lang/reflect/Method"));
  o->reflectedMethod = m;
  return e.local(o);
}

jobject toReflectedField(JNIEnv* env, jclass cls, jfieldID id, jboolean isStatic) {
  Entry e(env, "ToReflectedField");
  e.cls(cls);
  Field* f = (Field*)id;
  // Entry::field isn't used here because it also demands a type letter, and reflection takes
  // fields of any type.
  if (!fields.count(f)) fail(e.slot, "%p is not a field ID", (void*)id);
  if (f->isStatic != (isStatic != 0)) fail(e.slot, "isStatic %d for %s", isStatic, f->name.c_str());
  JavaObject* o = newObject(findClass("java/lang/reflect/Field"));
  o->reflectedField = f;
  return e.local(o);
}

jclass getSuperclass(JNIEnv* env, jclass cls) {
  Entry e(env, "GetSuperclass");
  JavaClass* c = e.cls(cls);
  // Object gives null. An array class gives Object, the superclass that findClass sets for it.
  return c->super ? (jclass)e.local(c->super->mirror) : nullptr;
}

jboolean isAssignableFrom(JNIEnv* env, jclass sub, jclass super) {
  Entry e(env, "IsAssignableFrom");
  return isSubclass(e.cls(sub), e.cls(super));
}

jint throwSlot(JNIEnv* env, jthrowable obj) {
  Entry e(env, "Throw");
  JavaObject* o = e.nonNull(obj, "throwable");
  // Later code reads slot 0 of the pending object as its message, which holds only for Throwable
  // and its subclasses.
  if (!isSubclass(o->cls, classes["java/lang/Throwable"]))
    fail(e.slot, "a %s is not a throwable", dotted(o->cls->name).c_str());
  e.thread->pending = o;
  return JNI_OK;
}

jint throwNew(JNIEnv* env, jclass cls, const char* message) {
  Entry e(env, "ThrowNew");
  JavaClass* c = e.cls(cls);
  if (!isSubclass(c, classes["java/lang/Throwable"])) fail(e.slot, "%s is not a throwable", c->name.c_str());
  JavaObject* o = newObject(c);
  // The message is stored directly and no constructor runs. A null message leaves the slot null,
  // and describe() then prints the class name alone.
  if (message) o->slots[0].object = newString(utf16(message));
  e.thread->pending = o;
  return JNI_OK;
}

jthrowable exceptionOccurred(JNIEnv* env) {
  Entry e(env, "ExceptionOccurred", true);
  return (jthrowable)e.local(e.thread->pending);
}

// Gives "java.lang.IllegalStateException: text", or the dotted class name alone without a message.
// The argument must be a throwable, as slot 0 is taken for its message.
std::string describe(JavaObject* exception) {
  std::string s = dotted(exception->cls->name);
  if (JavaObject* m = exception->slots[0].object) s += ": " + utf8(m->text);
  return s;
}

void exceptionDescribe(JNIEnv* env) {
  Entry e(env, "ExceptionDescribe", true);
  if (!e.thread->pending) return;
  fprintf(stderr, "%s\n", describe(e.thread->pending).c_str());
  // Printing also clears the exception, so the thread can go on calling other slots afterwards.
  e.thread->pending = nullptr;
}

void exceptionClear(JNIEnv* env) {
  Entry e(env, "ExceptionClear", true);
  e.thread->pending = nullptr;
}

// Opens no Entry, so it reports the message whatever the state of the env or of the calling
// thread.
void fatalError(JNIEnv*, const char* message) { fail("FatalError", "%s", message ? message : "(null)"); }

jint pushLocalFrame(JNIEnv* env, jint capacity) {
  Entry e(env, "PushLocalFrame", true);
  if (capacity < 0) fail(e.slot, "capacity %d", capacity);
  e.thread->frames.emplace_back();
  return JNI_OK;
}

jobject popLocalFrame(JNIEnv* env, jobject result) {
  Entry e(env, "PopLocalFrame", true);
  // Resolved before the frame goes, because result usually is a reference in that very frame. The
  // object is then given a new reference in the frame below, and null stays null.
  JavaObject* o = e.object(result);
  size_t floor = e.thread->nativeDepths.empty() ? 1 : e.thread->nativeDepths.back();
  if (e.thread->frames.size() <= floor) fail(e.slot, "no frame pushed");
  releaseFrame(e.thread->frames.back());
  e.thread->frames.pop_back();
  return e.local(o);
}

jobject newGlobalRef(JNIEnv* env, jobject obj) {
  Entry e(env, "NewGlobalRef");
  return globalRef(e.object(obj), JNIGlobalRefType);
}

// Null is ignored. Otherwise e.object aborts for a reference that is unknown, already deleted or
// local to another thread, so a double delete is caught before the kinds are compared.
void deleteRef(const Entry& e, jobject obj, jobjectRefType kind) {
  if (!obj) return;
  e.object(obj);
  Ref* r = (Ref*)obj;
  if (r->kind != kind) fail(e.slot, "a reference of kind %d", r->kind);
  r->live = false;
}

void deleteGlobalRef(JNIEnv* env, jobject obj) {
  Entry e(env, "DeleteGlobalRef", true);
  deleteRef(e, obj, JNIGlobalRefType);
}

void deleteLocalRef(JNIEnv* env, jobject obj) {
  Entry e(env, "DeleteLocalRef", true);
  deleteRef(e, obj, JNILocalRefType);
}

jboolean isSameObject(JNIEnv* env, jobject a, jobject b) {
  Entry e(env, "IsSameObject");
  // Compares the objects and not the handles, so two references to one object are the same, and so
  // are two nulls.
  return e.object(a) == e.object(b);
}

jobject newLocalRef(JNIEnv* env, jobject obj) {
  Entry e(env, "NewLocalRef");
  return e.local(e.object(obj));
}

jint ensureLocalCapacity(JNIEnv* env, jint capacity) {
  Entry e(env, "EnsureLocalCapacity");
  return capacity < 0 ? JNI_ERR : JNI_OK;
}

jobject allocObject(JNIEnv* env, jclass cls) {
  Entry e(env, "AllocObject");
  JavaClass* c = e.cls(cls);
  // Strings and arrays keep their content outside the slots and are made by their own functions,
  // so they are refused here. For the others the fields are zero or null and no constructor runs.
  if (c->elementType || c->name == "java/lang/String") fail(e.slot, "%s", c->name.c_str());
  return e.local(newObject(c));
}

jclass getObjectClass(JNIEnv* env, jobject obj) {
  Entry e(env, "GetObjectClass");
  return (jclass)e.local(e.nonNull(obj, "object")->cls->mirror);
}

jboolean isInstanceOf(JNIEnv* env, jobject obj, jclass cls) {
  Entry e(env, "IsInstanceOf");
  JavaClass* c = e.cls(cls);
  JavaObject* o = e.object(obj);
  // Null counts as an instance of every class. cls is resolved first, so a bad class reference is
  // reported for a null object too.
  return !o || isSubclass(o->cls, c);
}

jobjectRefType getObjectRefType(JNIEnv* env, jobject obj) {
  Entry e(env, "GetObjectRefType");
  const Ref* r = (const Ref*)obj;
  // Answers for dead and unknown pointers, where Entry::object would abort, since asking about
  // such a pointer is the purpose of the call.
  if (!obj || !refs.count(r) || !r->live) return JNIInvalidRefType;
  return r->kind;
}

// Methods ----------------------------------------------------------------

Method* findMethod(JavaClass* c, const char* name, const char* signature, bool isStatic, bool inherited) {
  for (; c; c = inherited ? c->super : nullptr)
    for (Method* m : c->methods)
      if (m->isStatic == isStatic && m->name == name && m->signature == signature) return m;
  return nullptr;
}

// A miss is a Java error and not misuse, so it leaves NoSuchMethodError pending and returns null.
// The caller has to clear that before its next ordinary call, or Entry aborts.
jmethodID getMethodId(const Entry& e, jclass cls, const char* name, const char* signature, bool isStatic) {
  JavaClass* c = e.cls(cls);
  if (!name || !signature) fail(e.slot, "null name or signature");
  // Constructors are the class's own.
  Method* m = findMethod(c, name, signature, isStatic, strcmp(name, "<init>") != 0);
  if (!m) {
    e.throwNew("java/lang/NoSuchMethodError", std::string("no ") + (isStatic ? "static" : "non-static") +
                                                  " method \"L" + c->name + ";." + name + signature + "\"");
    return nullptr;
  }
  return (jmethodID)m;
}

jmethodID getMethodIdSlot(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  Entry e(env, "GetMethodID");
  return getMethodId(e, cls, name, signature, false);
}

jmethodID getStaticMethodId(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  Entry e(env, "GetStaticMethodID");
  return getMethodId(e, cls, name, signature, true);
}

enum CallKind { kVirtual, kNonvirtual, kStatic, kConstructor };

// The method that a call of `kind` runs, checked against the family's
// return letter.
Method* calledMethod(const Entry& e, CallKind kind, jobject target, jclass cls, jmethodID id, char letter) {
  Method* m = e.method(id);
  bool wantStatic = kind == kStatic;
  if (m->isStatic != wantStatic) fail(e.slot, "%s method %s", m->isStatic ? "static" : "instance", m->name.c_str());
  if ((kind == kConstructor) != (m->name == "<init>")) fail(e.slot, "method %s", m->name.c_str());
  if (m->shorty[0] != letter) fail(e.slot, "method %s%s", m->name.c_str(), m->signature.c_str());
  if (!m->code) fail(e.slot, "native method %s: calls of natives are the runtime's, not the model's", m->name.c_str());
  if (kind == kStatic) {
    if (!isSubclass(e.cls(cls), m->owner)) fail(e.slot, "method %s of another class", m->name.c_str());
    return m;
  }
  JavaObject* self = e.nonNull(target, "receiver");
  if (kind == kNonvirtual && !isSubclass(e.cls(cls), m->owner)) fail(e.slot, "method of another class");
  if (!isSubclass(self->cls, m->owner)) fail(e.slot, "a %s has no method %s", dotted(self->cls->name).c_str(), m->name.c_str());
  if (kind == kVirtual)
    if (Method* over = findMethod(self->cls, m->name.c_str(), m->signature.c_str(), false, true)) return over;
  return m;
}

// Reference arguments are resolved just for the checks, so a dead or foreign one aborts before the
// code sees it; parameter i of the shorty is args[i - 1], as the return letter comes first. No
// frame is pushed, so the local references that the code makes, its result among them, stay in the
// caller's frame.
jvalue run(const Entry& e, Method* m, jobject self, const jvalue* args) {
  for (size_t i = 1; i < m->shorty.size(); i++)
    if (m->shorty[i] == 'L') e.object(args[i - 1].l);
  return m->code((JNIEnv*)e.thread->env, self, args);
}

jvalue callArray(JNIEnv* env, const char* slot, CallKind kind, jobject target, jclass cls, jmethodID id,
                 const jvalue* args, char letter) {
  Entry e(env, slot);
  Method* m = calledMethod(e, kind, target, cls, id, letter);
  // A static method receives its class as self, which is how receiver() and storeCode can tell the
  // two cases apart.
  return run(e, m, kind == kStatic ? (jobject)cls : target, args);
}

// The ... and V forms: the arguments by the method's shorty, each as C's
// default promotions pass it.
jvalue callList(JNIEnv* env, const char* slot, CallKind kind, jobject target, jclass cls, jmethodID id, va_list ap,
                char letter) {
  Entry e(env, slot);
  Method* m = calledMethod(e, kind, target, cls, id, letter);
  // One element more than there are parameters, because the shorty counts the return type, so
  // data() points to storage even for a method without parameters.
  std::vector<jvalue> args(m->shorty.size());
  for (size_t i = 1; i < m->shorty.size(); i++) {
    jvalue& v = args[i - 1];
    // Clears the whole union first, so the bytes beyond a narrow argument are zero and not left
    // over.
    v.j = 0;
    switch (m->shorty[i]) {
      // Types narrower than int arrive as int and float arrives as double. Reading them by their
      // own type would be undefined, so each is read as promoted and then narrowed.
      case 'Z': v.z = (jboolean)va_arg(ap, int); break;
      case 'B': v.b = (jbyte)va_arg(ap, int); break;
      case 'C': v.c = (jchar)va_arg(ap, int); break;
      case 'S': v.s = (jshort)va_arg(ap, int); break;
      case 'I': v.i = va_arg(ap, jint); break;
      case 'J': v.j = va_arg(ap, jlong); break;
      case 'F': v.f = (jfloat)va_arg(ap, double); break;
      case 'D': v.d = va_arg(ap, double); break;
      default: v.l = va_arg(ap, jobject); break;
    }
  }
  return run(e, m, kind == kStatic ? (jobject)cls : target, args.data());
}

// Picks the union member that belongs to a C type, so that the macros below can share one body.
// The void form lets a function that returns nothing use the same return statement.
template <typename T>
T as(jvalue v);
template <>
jobject as<jobject>(jvalue v) { return v.l; }
template <>
jboolean as<jboolean>(jvalue v) { return v.z; }
template <>
jbyte as<jbyte>(jvalue v) { return v.b; }
template <>
jchar as<jchar>(jvalue v) { return v.c; }
template <>
jshort as<jshort>(jvalue v) { return v.s; }
template <>
jint as<jint>(jvalue v) { return v.i; }
template <>
jlong as<jlong>(jvalue v) { return v.j; }
template <>
jfloat as<jfloat>(jvalue v) { return v.f; }
template <>
jdouble as<jdouble>(jvalue v) { return v.d; }
template <>
void as<void>(jvalue) {}

// Each row gives the name used in the function names, the C type and the shorty letter. The
// functions and the code that fills the table expand from the same lists, so a row can't have the
// one without the other.
#define JNI_FIELD_TYPES(X) \
  X(Object, jobject, 'L')  \
  X(Boolean, jboolean, 'Z') \
  X(Byte, jbyte, 'B')      \
  X(Char, jchar, 'C')      \
  X(Short, jshort, 'S')    \
  X(Int, jint, 'I')        \
  X(Long, jlong, 'J')      \
  X(Float, jfloat, 'F')    \
  X(Double, jdouble, 'D')
#define JNI_RETURN_TYPES(X) JNI_FIELD_TYPES(X) X(Void, void, 'V')

// Call<Type>Method, CallNonvirtual<Type>Method and CallStatic<Type>Method,
// each in its ..., V and A form.
#define CALL_FAMILIES(Type, jtype, letter)                                                                      \
  jtype call##Type##Method(JNIEnv* env, jobject o, jmethodID m, ...) {                                         \
    va_list ap;                                                                                                \
    va_start(ap, m);                                                                                           \
    jvalue r = callList(env, "Call" #Type "Method", kVirtual, o, nullptr, m, ap, letter);                      \
    va_end(ap);                                                                                                \
    return as<jtype>(r);                                                                                       \
  }                                                                                                            \
  jtype call##Type##MethodV(JNIEnv* env, jobject o, jmethodID m, va_list ap) {                                 \
    return as<jtype>(callList(env, "Call" #Type "MethodV", kVirtual, o, nullptr, m, ap, letter));              \
  }                                                                                                            \
  jtype call##Type##MethodA(JNIEnv* env, jobject o, jmethodID m, const jvalue* a) {                            \
    return as<jtype>(callArray(env, "Call" #Type "MethodA", kVirtual, o, nullptr, m, a, letter));              \
  }                                                                                                            \
  jtype callNonvirtual##Type##Method(JNIEnv* env, jobject o, jclass c, jmethodID m, ...) {                     \
    va_list ap;                                                                                                \
    va_start(ap, m);                                                                                           \
    jvalue r = callList(env, "CallNonvirtual" #Type "Method", kNonvirtual, o, c, m, ap, letter);               \
    va_end(ap);                                                                                                \
    return as<jtype>(r);                                                                                       \
  }                                                                                                            \
  jtype callNonvirtual##Type##MethodV(JNIEnv* env, jobject o, jclass c, jmethodID m, va_list ap) {             \
    return as<jtype>(callList(env, "CallNonvirtual" #Type "MethodV", kNonvirtual, o, c, m, ap, letter));       \
  }                                                                                                            \
  jtype callNonvirtual##Type##MethodA(JNIEnv* env, jobject o, jclass c, jmethodID m, const jvalue* a) {        \
    return as<jtype>(callArray(env, "CallNonvirtual" #Type "MethodA", kNonvirtual, o, c, m, a, letter));       \
  }                                                                                                            \
  jtype callStatic##Type##Method(JNIEnv* env, jclass c, jmethodID m, ...) {                                    \
    va_list ap;                                                                                                \
    va_start(ap, m);                                                                                           \
    jvalue r = callList(env, "CallStatic" #Type "Method", kStatic, nullptr, c, m, ap, letter);                 \
    va_end(ap);                                                                                                \
    return as<jtype>(r);                                                                                       \
  }                                                                                                            \
  jtype callStatic##Type##MethodV(JNIEnv* env, jclass c, jmethodID m, va_list ap) {                            \
    return as<jtype>(callList(env, "CallStatic" #Type "MethodV", kStatic, nullptr, c, m, ap, letter));         \
  }                                                                                                            \
  jtype callStatic##Type##MethodA(JNIEnv* env, jclass c, jmethodID m, const jvalue* a) {                       \
    return as<jtype>(callArray(env, "CallStatic" #Type "MethodA", kStatic, nullptr, c, m, a, letter));         \
  }
// Expands to nine functions for each return type: virtual, nonvirtual and static, each with
// variadic, va_list and array arguments.
JNI_RETURN_TYPES(CALL_FAMILIES)

// NewObject: AllocObject and the constructor; the new object, or nullptr
// when the constructor threw.
jobject construct(JNIEnv* env, const char* slot, jclass cls, jmethodID id, const jvalue* args, va_list* ap) {
  jobject o;
  {
    Entry e(env, slot);
    JavaClass* c = e.cls(cls);
    Method* m = e.method(id);
    // The constructor must be declared by the class itself; that of a superclass would leave the
    // fields of this class without their initial values.
    if (m->name != "<init>" || m->owner != c) fail(e.slot, "%s is not a constructor of %s", m->name.c_str(), c->name.c_str());
    o = e.local(newObject(c));
  }
  if (ap) callList(env, slot, kConstructor, o, nullptr, id, *ap, 'V');
  else callArray(env, slot, kConstructor, o, nullptr, id, args, 'V');
  // Opened with the flag set, because an exception from the constructor is an expected outcome
  // here and would otherwise abort.
  Entry e(env, slot, true);
  if (e.thread->pending) {
    deleteRef(e, o, JNILocalRefType);
    return nullptr;
  }
  return o;
}

jobject newObjectSlot(JNIEnv* env, jclass cls, jmethodID m, ...) {
  va_list ap;
  va_start(ap, m);
  jobject o = construct(env, "NewObject", cls, m, nullptr, &ap);
  va_end(ap);
  return o;
}
jobject newObjectV(JNIEnv* env, jclass cls, jmethodID m, va_list ap) {
  va_list copy;
  // Where va_list is an array type, the parameter ap has decayed to a pointer and &ap would not be
  // a va_list*. The local copy has the proper type and leaves the caller's list to the caller.
  va_copy(copy, ap);
  jobject o = construct(env, "NewObjectV", cls, m, nullptr, &copy);
  va_end(copy);
  return o;
}
jobject newObjectA(JNIEnv* env, jclass cls, jmethodID m, const jvalue* args) {
  return construct(env, "NewObjectA", cls, m, args, nullptr);
}

// Fields -------------------------------------------------------------------

jfieldID getFieldId(const Entry& e, jclass cls, const char* name, const char* signature, bool isStatic) {
  JavaClass* c = e.cls(cls);
  if (!name || !signature) fail(e.slot, "null name or signature");
  for (JavaClass* k = c; k; k = k->super)
    for (Field* f : k->fields)
      if (f->isStatic == isStatic && f->name == name && f->signature == signature) return (jfieldID)f;
  e.throwNew("java/lang/NoSuchFieldError", std::string("no \"") + signature + "\" field \"" + name + "\" in class \"L" +
                                               c->name + ";\" or its superclasses");
  return nullptr;
}

jfieldID getFieldIdSlot(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  Entry e(env, "GetFieldID");
  return getFieldId(e, cls, name, signature, false);
}

jfieldID getStaticFieldId(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  Entry e(env, "GetStaticFieldID");
  return getFieldId(e, cls, name, signature, true);
}

// The index is usable once the object is known to be an instance of the field's owner, since
// subclasses keep the inherited slots in front. The pointer goes straight into the object, so it
// is used while the Entry is still open.
Slot* instanceSlot(const Entry& e, jobject obj, jfieldID id, char letter) {
  Field* f = e.field(id, false, letter);
  JavaObject* o = e.nonNull(obj, "object");
  if (!isSubclass(o->cls, f->owner)) fail(e.slot, "a %s has no field %s", dotted(o->cls->name).c_str(), f->name.c_str());
  return &o->slots[f->index];
}

Slot* staticSlot(const Entry& e, jclass cls, jfieldID id, char letter) {
  Field* f = e.field(id, true, letter);
  // A static field may be reached through a subclass of its owner, and the value is still the
  // single one in the Field.
  if (!isSubclass(e.cls(cls), f->owner)) fail(e.slot, "field %s of another class", f->name.c_str());
  return &f->staticValue;
}

template <typename T>
T readSlot(const Entry&, const Slot* s) {
  return as<T>(s->value);
}
// Reading a reference makes a new local reference, which is why this form needs the Entry; the
// primitive forms ignore it.
template <>
jobject readSlot<jobject>(const Entry& e, const Slot* s) {
  return e.local(s->object);
}

// The overload is chosen by the exact C type of the value. Zeroing j first clears the bytes that a
// narrower type doesn't cover; jlong and jdouble fill the slot by themselves.
void writeSlot(const Entry&, Slot* s, jboolean v) { s->value.j = 0, s->value.z = v; }
void writeSlot(const Entry&, Slot* s, jbyte v) { s->value.j = 0, s->value.b = v; }
void writeSlot(const Entry&, Slot* s, jchar v) { s->value.j = 0, s->value.c = v; }
void writeSlot(const Entry&, Slot* s, jshort v) { s->value.j = 0, s->value.s = v; }
void writeSlot(const Entry&, Slot* s, jint v) { s->value.j = 0, s->value.i = v; }
void writeSlot(const Entry&, Slot* s, jlong v) { s->value.j = v; }
void writeSlot(const Entry&, Slot* s, jfloat v) { s->value.j = 0, s->value.f = v; }
void writeSlot(const Entry&, Slot* s, jdouble v) { s->value.d = v; }
// Stores the object behind the handle, so the field stays valid after the reference passed in has
// been deleted.
void writeSlot(const Entry& e, Slot* s, jobject v) { s->object = e.object(v); }

#define FIELD_ACCESS(Type, jtype, letter)                                                 \
  jtype get##Type##Field(JNIEnv* env, jobject o, jfieldID f) {                             \
    Entry e(env, "Get" #Type "Field");                                                   \
    return readSlot<jtype>(e, instanceSlot(e, o, f, letter));                            \
  }                                                                                      \
  void set##Type##Field(JNIEnv* env, jobject o, jfieldID f, jtype v) {                     \
    Entry e(env, "Set" #Type "Field");                                                   \
    writeSlot(e, instanceSlot(e, o, f, letter), v);                                      \
  }                                                                                      \
  jtype getStatic##Type##Field(JNIEnv* env, jclass c, jfieldID f) {                        \
    Entry e(env, "GetStatic" #Type "Field");                                             \
    return readSlot<jtype>(e, staticSlot(e, c, f, letter));                              \
  }                                                                                      \
  void setStatic##Type##Field(JNIEnv* env, jclass c, jfieldID f, jtype v) {                \
    Entry e(env, "SetStatic" #Type "Field");                                             \
    writeSlot(e, staticSlot(e, c, f, letter), v);                                        \
  }
JNI_FIELD_TYPES(FIELD_ACCESS)

// Strings ------------------------------------------------------------------

jstring newStringSlot(JNIEnv* env, const jchar* units, jsize n) {
  Entry e(env, "NewString");
  if (n < 0 || (n > 0 && !units)) fail(e.slot, "%d units at %p", n, (const void*)units);
  return (jstring)e.local(newString(std::u16string((const char16_t*)units, (size_t)n)));
}

jsize getStringLength(JNIEnv* env, jstring s) {
  Entry e(env, "GetStringLength");
  return (jsize)e.string(s)->text.size();
}

// A copy that the matching Release call takes back.
void* lend(JavaObject* o, const void* bytes, size_t n) {
  void* copy = malloc(n ? n : 1);
  memcpy(copy, bytes, n);
  lentElements[copy] = o;
  return copy;
}

// A pointer that was not lent, was released before or belongs to another object aborts here. The
// entry goes before the memory does, as malloc may hand out the same address for the next copy.
void takeBack(const Entry& e, JavaObject* o, const void* copy) {
  auto it = lentElements.find(copy);
  if (it == lentElements.end() || it->second != o) fail(e.slot, "%p was not lent for this object", copy);
  lentElements.erase(it);
  free((void*)copy);
}

const jchar* getStringChars(JNIEnv* env, jstring s, jboolean* isCopy) {
  Entry e(env, "GetStringChars");
  JavaObject* o = e.string(s);
  if (isCopy) *isCopy = JNI_TRUE;
  // Adds a terminating zero unit that GetStringLength does not count: a text of two units is lent
  // as three units, or six bytes.
  std::u16string t = o->text + u'\0';
  return (const jchar*)lend(o, t.data(), t.size() * 2);
}

void releaseStringChars(JNIEnv* env, jstring s, const jchar* chars) {
  Entry e(env, "ReleaseStringChars", true);
  takeBack(e, e.string(s), chars);
}

jstring newStringUtf(JNIEnv* env, const char* bytes) {
  Entry e(env, "NewStringUTF");
  // Null in gives null out with no exception, so the caller sees the same null in both places.
  if (!bytes) return nullptr;
  return (jstring)e.local(newString(utf16(bytes)));
}

jsize getStringUtfLength(JNIEnv* env, jstring s) {
  Entry e(env, "GetStringUTFLength");
  JavaObject* o = e.string(s);
  // The length in modified UTF-8 without the terminating NUL, so a buffer for GetStringUTFRegion
  // over the whole string needs one byte more.
  return (jsize)modifiedUtf8(o->text.data(), o->text.size()).size();
}

const char* getStringUtfChars(JNIEnv* env, jstring s, jboolean* isCopy) {
  Entry e(env, "GetStringUTFChars");
  JavaObject* o = e.string(s);
  if (isCopy) *isCopy = JNI_TRUE;
  std::string t = modifiedUtf8(o->text.data(), o->text.size());
  return (const char*)lend(o, t.c_str(), t.size() + 1);
}

void releaseStringUtfChars(JNIEnv* env, jstring s, const char* chars) {
  Entry e(env, "ReleaseStringUTFChars", true);
  takeBack(e, e.string(s), chars);
}

// Returns true after throwing, so callers just return. The sum is made in 64 bits, as start 1 with
// n 2147483647 would overflow a jsize and might pass. An empty region at the very end, start equal
// to length, is in range. Access to a single element uses n = 1.
bool outOfRange(const Entry& e, jsize length, jsize start, jsize n, const char* exception) {
  if (start >= 0 && n >= 0 && (int64_t)start + n <= length) return false;
  char text[128];
  snprintf(text, sizeof text, "length=%d; regionStart=%d; regionLength=%d", length, start, n);
  e.throwNew(exception, text);
  return true;
}

void getStringRegion(JNIEnv* env, jstring s, jsize start, jsize n, jchar* out) {
  Entry e(env, "GetStringRegion");
  JavaObject* o = e.string(s);
  if (outOfRange(e, (jsize)o->text.size(), start, n, "java/lang/StringIndexOutOfBoundsException")) return;
  memcpy(out, o->text.data() + start, (size_t)n * 2);
}

// The units' modified UTF-8 and a terminating NUL.
void getStringUtfRegion(JNIEnv* env, jstring s, jsize start, jsize n, char* out) {
  Entry e(env, "GetStringUTFRegion");
  JavaObject* o = e.string(s);
  if (outOfRange(e, (jsize)o->text.size(), start, n, "java/lang/StringIndexOutOfBoundsException")) return;
  // start and n count UTF-16 units, but the output grows with the encoding: each unit takes one to
  // three bytes, and the caller's buffer has to hold them and the NUL.
  std::string t = modifiedUtf8(o->text.data() + start, (size_t)n);
  memcpy(out, t.c_str(), t.size() + 1);
}

// The critical forms hand out the model's own storage.
const jchar* getStringCritical(JNIEnv* env, jstring s, jboolean* isCopy) {
  Entry e(env, "GetStringCritical");
  JavaObject* o = e.string(s);
  if (isCopy) *isCopy = JNI_FALSE;
  // No copy is recorded. The pointer stays good because a string's text is set once, in newString,
  // and c_str() on the unchanged text gives the same address again for the comparison at release.
  return (const jchar*)o->text.c_str();
}

void releaseStringCritical(JNIEnv* env, jstring s, const jchar* chars) {
  Entry e(env, "ReleaseStringCritical", true);
  if (chars != (const jchar*)e.string(s)->text.c_str()) fail(e.slot, "%p is not the string's", (const void*)chars);
}

// Arrays -------------------------------------------------------------------

jsize getArrayLength(JNIEnv* env, jarray a) {
  Entry e(env, "GetArrayLength");
  return e.array(a, 0)->length;
}

jobjectArray newObjectArray(JNIEnv* env, jsize n, jclass cls, jobject init) {
  Entry e(env, "NewObjectArray");
  JavaClass* c = e.cls(cls);
  JavaObject* first = e.object(init);
  if (n < 0) {
    e.throwNew("java/lang/NegativeArraySizeException", std::to_string(n));
    return nullptr;
  }
  // An array's name is already a full type and just gets another bracket, "[I" becoming "[[I",
  // while a class name needs the L and ';' around it.
  std::string name = c->elementType ? "[" + c->name : "[L" + c->name + ";";
  JavaObject* a = newArray(findClass(name), n);
  // All elements share the one initial object, or stay null when init is null.
  for (JavaObject*& x : a->elements) x = first;
  return (jobjectArray)e.local(a);
}

jobject getObjectArrayElement(JNIEnv* env, jobjectArray a, jsize i) {
  Entry e(env, "GetObjectArrayElement");
  JavaObject* o = e.array(a, 'L');
  if (outOfRange(e, o->length, i, 1, "java/lang/ArrayIndexOutOfBoundsException")) return nullptr;
  return e.local(o->elements[(size_t)i]);
}

void setObjectArrayElement(JNIEnv* env, jobjectArray a, jsize i, jobject v) {
  Entry e(env, "SetObjectArrayElement");
  JavaObject* o = e.array(a, 'L');
  JavaObject* x = e.object(v);
  if (outOfRange(e, o->length, i, 1, "java/lang/ArrayIndexOutOfBoundsException")) return;
  // Checks against the component type of the array as it was created: a Base can't go into a
  // Probe[], even where native code regards it as an array of Base. Null may be stored anywhere.
  if (x && !isSubclass(x->cls, componentOf(o->cls))) {
    e.throwNew("java/lang/ArrayStoreException", dotted(x->cls->name) + " cannot be stored in an array of type " +
                                                    dotted(o->cls->name));
    return;
  }
  o->elements[(size_t)i] = x;
}

jobject newPrimitiveArray(JNIEnv* env, const char* slot, const std::string& arrayClass, jsize n) {
  Entry e(env, slot);
  if (n < 0) {
    e.throwNew("java/lang/NegativeArraySizeException", std::to_string(n));
    return nullptr;
  }
  // Finds the array class or defines it on first use, so none of them has to be listed in
  // defineClasses.
  return e.local(newArray(findClass(arrayClass), n));
}

void* arrayElements(JNIEnv* env, const char* slot, jarray a, char letter, jboolean* isCopy) {
  Entry e(env, slot);
  JavaObject* o = e.array(a, letter);
  if (isCopy) *isCopy = JNI_TRUE;
  // Hands out a copy, so what native code writes reaches the array only at a release with mode 0
  // or JNI_COMMIT.
  return lend(o, o->bytes.data(), o->bytes.size());
}

// Mode 0 writes back and frees, JNI_COMMIT writes back, JNI_ABORT frees.
void releaseArrayElements(JNIEnv* env, const char* slot, jarray a, char letter, void* elements, jint mode) {
  Entry e(env, slot, true);
  JavaObject* o = e.array(a, letter);
  auto it = lentElements.find(elements);
  if (it == lentElements.end() || it->second != o) fail(slot, "%p was not lent for this array", elements);
  if (mode != 0 && mode != JNI_COMMIT && mode != JNI_ABORT) fail(slot, "mode %d", mode);
  if (mode != JNI_ABORT) memcpy(o->bytes.data(), elements, o->bytes.size());
  if (mode != JNI_COMMIT) takeBack(e, o, elements);
}

// Serves both directions: the Get functions pass out and the Set functions pass in, the other
// being null. Start 2 and n 3 in an int array copy 12 bytes from offset 8. A region out of range
// throws before any byte moves, so there are no partial copies.
void arrayRegion(JNIEnv* env, const char* slot, jarray a, char letter, jsize start, jsize n, void* out,
                 const void* in) {
  Entry e(env, slot);
  JavaObject* o = e.array(a, letter);
  if (outOfRange(e, o->length, start, n, "java/lang/ArrayIndexOutOfBoundsException")) return;
  size_t size = elementSize(letter);
  if (out) memcpy(out, o->bytes.data() + (size_t)start * size, (size_t)n * size);
  else memcpy(o->bytes.data() + (size_t)start * size, in, (size_t)n * size);
}

#define ARRAY_ACCESS(Type, jtype, letter)                                                                      \
  jtype##Array new##Type##Array(JNIEnv* env, jsize n) {                                                       \
    return (jtype##Array)newPrimitiveArray(env, "New" #Type "Array", std::string("[") + letter, n);     \
  }                                                                                                           \
  jtype* get##Type##ArrayElements(JNIEnv* env, jtype##Array a, jboolean* isCopy) {                           \
    return (jtype*)arrayElements(env, "Get" #Type "ArrayElements", a, letter, isCopy);                       \
  }                                                                                                           \
  void release##Type##ArrayElements(JNIEnv* env, jtype##Array a, jtype* elements, jint mode) {               \
    releaseArrayElements(env, "Release" #Type "ArrayElements", a, letter, elements, mode);                  \
  }                                                                                                           \
  void get##Type##ArrayRegion(JNIEnv* env, jtype##Array a, jsize start, jsize n, jtype* out) {               \
    arrayRegion(env, "Get" #Type "ArrayRegion", a, letter, start, n, out, nullptr);                         \
  }                                                                                                           \
  void set##Type##ArrayRegion(JNIEnv* env, jtype##Array a, jsize start, jsize n, const jtype* in) {          \
    arrayRegion(env, "Set" #Type "ArrayRegion", a, letter, start, n, nullptr, in);                          \
  }
// The field types without Object, whose arrays hold references and have functions of their own.
#define JNI_PRIMITIVE_TYPES(X) \
  X(Boolean, jboolean, 'Z')    \
  X(Byte, jbyte, 'B')          \
  X(Char, jchar, 'C')          \
  X(Short, jshort, 'S')        \
  X(Int, jint, 'I')            \
  X(Long, jlong, 'J')          \
  X(Float, jfloat, 'F')        \
  X(Double, jdouble, 'D')
JNI_PRIMITIVE_TYPES(ARRAY_ACCESS)

void* getPrimitiveArrayCritical(JNIEnv* env, jarray a, jboolean* isCopy) {
  Entry e(env, "GetPrimitiveArrayCritical");
  JavaObject* o = e.array(a, 0);
  if (o->cls->elementType == 'L') fail(e.slot, "an object array");
  if (isCopy) *isCopy = JNI_FALSE;
  // Points into the array itself, so writes take effect at once. bytes keeps its size after
  // newArray, hence the address holds until the release compares it.
  return o->bytes.data();
}

// The mode has no effect: there is no copy to write back or to free.
void releasePrimitiveArrayCritical(JNIEnv* env, jarray a, void* elements, jint) {
  Entry e(env, "ReleasePrimitiveArrayCritical", true);
  if (elements != e.array(a, 0)->bytes.data()) fail(e.slot, "%p is not the array's", elements);
}

// Natives, monitors, the VM, buffers ----------------------------------------

jint registerNatives(JNIEnv* env, jclass cls, const JNINativeMethod* rows, jint n) {
  Entry e(env, "RegisterNatives");
  JavaClass* c = e.cls(cls);
  if (n < 0 || (n > 0 && !rows)) fail(e.slot, "%d rows at %p", n, (const void*)rows);
  for (jint i = 0; i < n; i++) {
    const JNINativeMethod& row = rows[i];
    if (!row.name || !row.signature) fail(e.slot, "row %d without a name or signature", i);
    Method* m = findMethod(c, row.name, row.signature, false, false);
    if (!m) m = findMethod(c, row.name, row.signature, true, false);
    if (!m || m->code || !row.fnPtr) {
      e.throwNew("java/lang/NoSuchMethodError", std::string("no native method \"L") + c->name + ";." + row.name +
                                                    row.signature + "\"");
      return JNI_ERR;
    }
    bool replaced = false;
    // Registering a method again replaces its function, so natives holds one entry per name and
    // signature.
    for (RegisteredNative& r : c->natives)
      if (r.name == row.name && r.signature == row.signature) r.function = row.fnPtr, replaced = true;
    if (!replaced) c->natives.push_back({row.name, row.signature, row.fnPtr});
  }
  return JNI_OK;
}

jint unregisterNatives(JNIEnv* env, jclass cls) {
  Entry e(env, "UnregisterNatives");
  e.cls(cls)->natives.clear();
  return JNI_OK;
}

jint monitorEnter(JNIEnv* env, jobject obj) {
  Entry e(env, "MonitorEnter");
  e.nonNull(obj, "object")->monitorCount++;
  return JNI_OK;
}

// Allowed with an exception pending, so that native code can unlock on its way out. When the count
// is already 0 it returns JNI_ERR, and an exception that is pending is kept in preference to a new
// one.
jint monitorExit(JNIEnv* env, jobject obj) {
  Entry e(env, "MonitorExit", true);
  JavaObject* o = e.nonNull(obj, "object");
  if (o->monitorCount == 0) {
    if (!e.thread->pending) e.throwNew("java/lang/IllegalMonitorStateException", "not locked");
    return JNI_ERR;
  }
  o->monitorCount--;
  return JNI_OK;
}

jint getJavaVm(JNIEnv* env, JavaVM** out) {
  Entry e(env, "GetJavaVM");
  if (!out) fail(e.slot, "null JavaVM pointer");
  *out = &vm;
  return JNI_OK;
}

jweak newWeakGlobalRef(JNIEnv* env, jobject obj) {
  Entry e(env, "NewWeakGlobalRef");
  return globalRef(e.object(obj), JNIWeakGlobalRefType);
}

void deleteWeakGlobalRef(JNIEnv* env, jweak obj) {
  Entry e(env, "DeleteWeakGlobalRef", true);
  deleteRef(e, obj, JNIWeakGlobalRefType);
}

jboolean exceptionCheck(JNIEnv* env) {
  Entry e(env, "ExceptionCheck", true);
  return e.thread->pending != nullptr;
}

jobject newDirectByteBuffer(JNIEnv* env, void* address, jlong capacity) {
  Entry e(env, "NewDirectByteBuffer");
  if (!address || capacity < 0) fail(e.slot, "address %p, capacity %lld", address, (long long)capacity);
  // The object keeps the caller's address and copies nothing, so the memory remains the caller's
  // and has to last as long as the buffer is used.
  JavaObject* o = newObject(findClass("java/nio/DirectByteBuffer"));
  o->address = address;
  o->capacity = capacity;
  return e.local(o);
}

void* getDirectBufferAddress(JNIEnv* env, jobject buffer) {
  Entry e(env, "GetDirectBufferAddress");
  // Null for an object that wasn't made by NewDirectByteBuffer, as newObject leaves address unset.
  return e.nonNull(buffer, "buffer")->address;
}

jlong getDirectBufferCapacity(JNIEnv* env, jobject buffer) {
  Entry e(env, "GetDirectBufferCapacity");
  return e.nonNull(buffer, "buffer")->capacity;
}

// JavaVM ------------------------------------------------------------------

bool knownVersion(jint version) {
  return version == JNI_VERSION_1_1 || version == JNI_VERSION_1_2 || version == JNI_VERSION_1_4 ||
         version == JNI_VERSION_1_6;
}

void checkVm(JavaVM* v, const char* slot) {
  if (v != &vm) fail(slot, "%p is not the stand-in's JavaVM", (void*)v);
}

jint destroyJavaVm(JavaVM* v) {
  checkVm(v, "DestroyJavaVM");
  // The application's VM outlives its native code.
  return JNI_ERR;
}

// Opens no Entry, as the caller may not have a JNIEnv yet. A null args means no name and no
// version check. On a thread that is already attached the existing env is returned and the name
// and daemon flag are ignored.
jint attach(JavaVM* v, JNIEnv** out, void* args, bool daemon, const char* slot) {
  checkVm(v, slot);
  if (!out) fail(slot, "null JNIEnv pointer");
  std::lock_guard<std::recursive_mutex> guard(modelLock);
  const char* name = nullptr;
  if (args) {
    const JavaVMAttachArgs* a = (const JavaVMAttachArgs*)args;
    // JNI_VERSION_1_1 is known to GetEnv but refused here, since the attach arguments structure
    // begins with 1.2.
    if (!knownVersion(a->version) || a->version < JNI_VERSION_1_2) return JNI_EVERSION;
    name = a->name;
  }
  if (!currentThread) attachThread(name, daemon);
  *out = (JNIEnv*)currentThread->env;
  return JNI_OK;
}

jint attachCurrentThread(JavaVM* v, JNIEnv** out, void* args) {
  return attach(v, out, args, false, "AttachCurrentThread");
}

jint attachCurrentThreadAsDaemon(JavaVM* v, JNIEnv** out, void* args) {
  return attach(v, out, args, true, "AttachCurrentThreadAsDaemon");
}

// The thread's references go; its JNIEnv is refused from now on.
jint detachCurrentThread(JavaVM* v) {
  checkVm(v, "DetachCurrentThread");
  std::lock_guard<std::recursive_mutex> guard(modelLock);
  ThreadState* t = currentThread;
  if (!t) return JNI_ERR;
  // The native method still has frames in use and its caller will come back through leaveNative,
  // which needs this state.
  if (!t->nativeDepths.empty()) fail("DetachCurrentThread", "a thread inside a native method");
  for (auto& frame : t->frames) releaseFrame(frame);
  t->attached = false;
  t->pending = nullptr;
  currentThread = nullptr;
  return JNI_OK;
}

jint getEnv(JavaVM* v, void** out, jint version) {
  checkVm(v, "GetEnv");
  if (!out) fail("GetEnv", "null JNIEnv pointer");
  std::lock_guard<std::recursive_mutex> guard(modelLock);
  *out = nullptr;
  // Tested before the version, so a thread that isn't attached gets JNI_EDETACHED whatever version
  // it asks for, and *out is null on both failures.
  if (!currentThread) return JNI_EDETACHED;
  if (!knownVersion(version)) return JNI_EVERSION;
  *out = currentThread->env;
  return JNI_OK;
}

// Must run before any JNIEnv is used. Clearing the table first is what lets the loop at the end
// recognise a slot that no line has filled.
void fillTables() {
  JNINativeInterface& t = envTable;
  memset(&t, 0, sizeof t);
  t.GetVersion = getVersion;
  t.DefineClass = defineClassSlot;
  t.FindClass = findClassSlot;
  t.FromReflectedMethod = fromReflectedMethod;
  t.FromReflectedField = fromReflectedField;
  t.ToReflectedMethod = toReflectedMethod;
  t.GetSuperclass = getSuperclass;
  t.IsAssignableFrom = isAssignableFrom;
  t.ToReflectedField = toReflectedField;
  t.Throw = throwSlot;
  t.ThrowNew = throwNew;
  t.ExceptionOccurred = exceptionOccurred;
  t.ExceptionDescribe = exceptionDescribe;
  t.ExceptionClear = exceptionClear;
  t.FatalError = fatalError;
  t.PushLocalFrame = pushLocalFrame;
  t.PopLocalFrame = popLocalFrame;
  t.NewGlobalRef = newGlobalRef;
  t.DeleteGlobalRef = deleteGlobalRef;
  t.DeleteLocalRef = deleteLocalRef;
  t.IsSameObject = isSameObject;
  t.NewLocalRef = newLocalRef;
  t.EnsureLocalCapacity = ensureLocalCapacity;
  t.AllocObject = allocObject;
  t.NewObject = newObjectSlot;
  t.NewObjectV = newObjectV;
  t.NewObjectA = newObjectA;
  t.GetObjectClass = getObjectClass;
  t.IsInstanceOf = isInstanceOf;
  t.GetMethodID = getMethodIdSlot;
  t.GetStaticMethodID = getStaticMethodId;
#define FILL_CALLS(Type, jtype, letter)                     \
  t.Call##Type##Method = call##Type##Method;                \
  t.Call##Type##MethodV = call##Type##MethodV;              \
  t.Call##Type##MethodA = call##Type##MethodA;              \
  t.CallNonvirtual##Type##Method = callNonvirtual##Type##Method;   \
  t.CallNonvirtual##Type##MethodV = callNonvirtual##Type##MethodV; \
  t.CallNonvirtual##Type##MethodA = callNonvirtual##Type##MethodA; \
  t.CallStatic##Type##Method = callStatic##Type##Method;    \
  t.CallStatic##Type##MethodV = callStatic##Type##MethodV;  \
  t.CallStatic##Type##MethodA = callStatic##Type##MethodA;
  JNI_RETURN_TYPES(FILL_CALLS)
  t.GetFieldID = getFieldIdSlot;
  t.GetStaticFieldID = getStaticFieldId;
#define FILL_FIELDS(Type, jtype, letter)            \
  t.Get##Type##Field = get##Type##Field;            \
  t.Set##Type##Field = set##Type##Field;            \
  t.GetStatic##Type##Field = getStatic##Type##Field; \
  t.SetStatic##Type##Field = setStatic##Type##Field;
  JNI_FIELD_TYPES(FILL_FIELDS)
  t.NewString = newStringSlot;
  t.GetStringLength = getStringLength;
  t.GetStringChars = getStringChars;
  t.ReleaseStringChars = releaseStringChars;
  t.NewStringUTF = newStringUtf;
  t.GetStringUTFLength = getStringUtfLength;
  t.GetStringUTFChars = getStringUtfChars;
  t.ReleaseStringUTFChars = releaseStringUtfChars;
  t.GetArrayLength = getArrayLength;
  t.NewObjectArray = newObjectArray;
  t.GetObjectArrayElement = getObjectArrayElement;
  t.SetObjectArrayElement = setObjectArrayElement;
#define FILL_ARRAYS(Type, jtype, letter)                          \
  t.New##Type##Array = new##Type##Array;                          \
  t.Get##Type##ArrayElements = get##Type##ArrayElements;          \
  t.Release##Type##ArrayElements = release##Type##ArrayElements;  \
  t.Get##Type##ArrayRegion = get##Type##ArrayRegion;              \
  t.Set##Type##ArrayRegion = set##Type##ArrayRegion;
  JNI_PRIMITIVE_TYPES(FILL_ARRAYS)
  t.RegisterNatives = registerNatives;
  t.UnregisterNatives = unregisterNatives;
  t.MonitorEnter = monitorEnter;
  t.MonitorExit = monitorExit;
  t.GetJavaVM = getJavaVm;
  t.GetStringRegion = getStringRegion;
  t.GetStringUTFRegion = getStringUtfRegion;
  t.GetPrimitiveArrayCritical = getPrimitiveArrayCritical;
  t.ReleasePrimitiveArrayCritical = releasePrimitiveArrayCritical;
  t.GetStringCritical = getStringCritical;
  t.ReleaseStringCritical = releaseStringCritical;
  t.NewWeakGlobalRef = newWeakGlobalRef;
  t.DeleteWeakGlobalRef = deleteWeakGlobalRef;
  t.ExceptionCheck = exceptionCheck;
  t.NewDirectByteBuffer = newDirectByteBuffer;
  t.GetDirectBufferAddress = getDirectBufferAddress;
  t.GetDirectBufferCapacity = getDirectBufferCapacity;
  t.GetObjectRefType = getObjectRefType;
  // Every slot after the four reserved ones is filled.
  void* const* slots = (void* const*)&t;
  // Views the table as an array of pointers, the first four being the reserved entries. If the JNI
  // header in use declares a function that isn't assigned above, start() aborts here with its
  // index and no caller jumps through null.
  for (size_t i = 4; i < sizeof t / sizeof(void*); i++)
    if (!slots[i]) fail("start", "JNINativeInterface slot %zu left empty", i);

  memset(&vmTable, 0, sizeof vmTable);
  vmTable.DestroyJavaVM = destroyJavaVm;
  vmTable.AttachCurrentThread = attachCurrentThread;
  vmTable.DetachCurrentThread = detachCurrentThread;
  vmTable.GetEnv = getEnv;
  vmTable.AttachCurrentThreadAsDaemon = attachCurrentThreadAsDaemon;
  vm.functions = &vmTable;
}

// The classes ---------------------------------------------------------------
//
// java.lang's Object, Class, String, Throwable (its message the first
// field) and the exceptions that JNI functions throw; reflection and
// direct buffer classes without members; and the classes that
// libjnicalls.c works with:
//
//   com/example/jni/Base      int base; describe() "Base"; twice(I) 2*i
//   com/example/jni/Probe     extends Base: instance fields z b c s i j f d
//                             name data, static fields sz..sd sname; the
//                             typed methods below, each as an instance and
//                             as a static method; describe() "Probe NAME",
//                             twice(I) 3*i, fail(String) throws
//                             IllegalStateException; static show(Object)
//                             and threadName()
//   com/example/jni/Calls     the natives' class; its declared natives
//                             registeredSum and registeredProduct

jvalue value() {
  jvalue v;
  v.j = 0;
  return v;
}

// The result is a local reference in the frame of whoever called the method. As NewStringUTF
// refuses to run with an exception pending, a code that has thrown must not build a string
// afterwards.
jvalue stringValue(JNIEnv* env, const std::string& text) {
  jvalue v = value();
  v.l = env->NewStringUTF(text.c_str());
  return v;
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Results are cut to 1023 bytes, which matters for textCode with a long string or array as its
// object argument.
std::string format(const char* f, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, f);
  vsnprintf(text, sizeof text, f, ap);
  va_end(ap);
  return text;
}

// Whose method ran: "Probe(i=N)" for an instance, "static" for the class.
std::string receiver(JNIEnv* env, jobject self) {
  std::lock_guard<std::recursive_mutex> guard(modelLock);
  JavaObject* o = ((const Ref*)self)->object;
  if (o->mirrorOf) return "static";
  Field* i = nullptr;
  for (Field* f : o->cls->fields)
    if (f->name == "i") i = f;
  (void)env;
  return format("Probe(i=%d)", i ? o->slots[i->index].value.i : 0);
}

// Any value in a few characters: strings quoted, arrays with their
// elements, other objects by class.
std::string show(JavaObject* o) {
  if (!o) return "null";
  const std::string& n = o->cls->name;
  if (n == "java/lang/String") return "\"" + utf8(o->text) + "\"";
  char type = o->cls->elementType;
  if (!type) return dotted(n);
  std::string s = n + "{";
  for (jsize i = 0; i < o->length; i++) {
    if (i) s += ",";
    const uint8_t* p = o->bytes.data() + (size_t)i * elementSize(type);
    jvalue v = value();
    // Every member of a union starts at the same address, so copying the element's bytes to the
    // front sets the right member for each type, whatever the byte order.
    if (type != 'L') memcpy(&v, p, elementSize(type));
    switch (type) {
      case 'Z': s += v.z ? "true" : "false"; break;
      case 'B': s += std::to_string(v.b); break;
      case 'C': s += format("u%04x", v.c); break;
      case 'S': s += std::to_string(v.s); break;
      case 'I': s += std::to_string(v.i); break;
      case 'J': s += std::to_string(v.j); break;
      case 'F': s += format("%.9g", v.f); break;
      case 'D': s += format("%.17g", v.d); break;
      default: s += show(o->elements[(size_t)i]);
    }
  }
  return s + "}";
}

// The typed methods, each of which exists as an instance and as a static
// method; store writes i and j, or si and sj.
jvalue storeCode(JNIEnv* env, jobject self, const jvalue* a) {
  bool isStatic = receiver(env, self) == "static";
  jclass c = isStatic ? (jclass)self : env->GetObjectClass(self);
  if (isStatic) {
    env->SetStaticIntField(c, env->GetStaticFieldID(c, "si", "I"), a[0].i);
    env->SetStaticLongField(c, env->GetStaticFieldID(c, "sj", "J"), a[1].j);
  } else {
    env->SetIntField(self, env->GetFieldID(c, "i", "I"), a[0].i);
    env->SetLongField(self, env->GetFieldID(c, "j", "J"), a[1].j);
  }
  return value();
}
jvalue aboveCode(JNIEnv*, jobject, const jvalue* a) {
  jvalue v = value();
  // The float is widened to double for the comparison, which is false if either value is NaN.
  v.z = a[0].d > a[1].f;
  return v;
}
jvalue narrowCode(JNIEnv*, jobject, const jvalue* a) {
  jvalue v = value();
  // Adds as 64-bit values and keeps the low eight bits: 200 and 100 make 300, which returns as 44.
  v.b = (jbyte)(a[0].j + a[1].i);
  return v;
}
jvalue nextCharCode(JNIEnv*, jobject, const jvalue* a) {
  jvalue v = value();
  // Wraps at 16 bits, so 0xffff and 1 give 0.
  v.c = (jchar)(a[0].c + a[1].i);
  return v;
}
jvalue shortSumCode(JNIEnv*, jobject, const jvalue* a) {
  jvalue v = value();
  // The boolean adds 0 or 1, and the sum wraps to 16 bits: 32767, 1 and true return -32767.
  v.s = (jshort)(a[0].s + a[1].b + a[2].z);
  return v;
}
jvalue sumCode(JNIEnv*, jobject, const jvalue* a) {
  jvalue v = value();
  // Mixes signed and unsigned narrow types, so a wrong extension shows in the result: -1, 0xffff,
  // -32768, 10 and true give 32777.
  v.i = a[0].b + a[1].c + a[2].s + a[3].i + a[4].z;
  return v;
}
jvalue wideCode(JNIEnv*, jobject, const jvalue* a) {
  jvalue v = value();
  // The product is made in 64 bits. Arguments 2, 10, 3 and 4 give 10 * 2 + 4 - 3 = 21, so swapped
  // positions are likely to show.
  v.j = a[1].j * a[0].i + a[3].j - a[2].i;
  return v;
}
jvalue ratioCode(JNIEnv*, jobject, const jvalue* a) {
  jvalue v = value();
  // 1.5, 4 and 2 give 3; the int is converted to float first, so the whole calculation is in
  // floating point.
  v.f = a[0].f * (jfloat)a[1].i / a[2].f;
  return v;
}
jvalue blendCode(JNIEnv*, jobject, const jvalue* a) {
  jvalue v = value();
  // Each parameter has its own weight: 1, 0.5, 3 and 8 give 1 + 1 + 3 + 2 = 7.
  v.d = a[0].d + a[1].f * 2.0 + (jdouble)a[2].j + a[3].d / 4;
  return v;
}
// Nine parameters of all the types, each printed by name, so a misplaced argument can be read off
// the string. The object is rendered first, under the lock, because show() follows model pointers.
jvalue textCode(JNIEnv* env, jobject self, const jvalue* a) {
  std::string l;
  {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    l = show(a[8].l ? ((const Ref*)a[8].l)->object : nullptr);
  }
  return stringValue(env, format("%s i=%d j=%lld f=%.9g d=%.17g z=%u b=%d c=u%04x s=%d l=%s", receiver(env, self).c_str(),
                                 a[0].i, (long long)a[1].j, a[2].f, a[3].d, a[4].z, a[5].b, a[6].c, a[7].s, l.c_str()));
}

// The letters in a signature must agree with the a[i] members that its code reads, because
// callList stores each argument by the shorty made from that signature.
struct TypedMethod {
  const char* name;
  const char* signature;
  MethodCode code;
};
const TypedMethod kTypedMethods[] = {
    {"store", "(IJ)V", storeCode},
    {"above", "(DF)Z", aboveCode},
    {"narrow", "(JI)B", narrowCode},
    {"nextChar", "(CI)C", nextCharCode},
    {"shortSum", "(SBZ)S", shortSumCode},
    {"sum", "(BCSIZ)I", sumCode},
    {"wide", "(IJIJ)J", wideCode},
    {"ratio", "(FIF)F", ratioCode},
    {"blend", "(DFJD)D", blendCode},
    {"text", "(IJFDZBCSLjava/lang/Object;)Ljava/lang/String;", textCode},
};

// Serves constructors with nothing to set; the fields keep the zeros and nulls from newObject.
jvalue nothingCode(JNIEnv*, jobject, const jvalue*) { return value(); }

// Sets the same slot 0 that describe() and Entry::throwNew use, so exceptions constructed through
// NewObject print like those thrown by the model.
jvalue throwableWithMessage(JNIEnv* env, jobject self, const jvalue* a) {
  jclass c = env->FindClass("java/lang/Throwable");
  env->SetObjectField(self, env->GetFieldID(c, "message", "Ljava/lang/String;"), a[0].l);
  return value();
}
jvalue getMessageCode(JNIEnv* env, jobject self, const jvalue*) {
  jclass c = env->FindClass("java/lang/Throwable");
  jvalue v = value();
  v.l = env->GetObjectField(self, env->GetFieldID(c, "message", "Ljava/lang/String;"));
  return v;
}

// Base and Probe answer describe and twice differently, so the result alone tells whether an
// override was chosen.
jvalue baseDescribe(JNIEnv* env, jobject, const jvalue*) { return stringValue(env, "Base"); }
jvalue baseTwice(JNIEnv*, jobject, const jvalue* a) {
  jvalue v = value();
  v.i = 2 * a[0].i;
  return v;
}
jvalue probeDescribe(JNIEnv* env, jobject self, const jvalue*) {
  jclass c = env->GetObjectClass(self);
  jobject name = env->GetObjectField(self, env->GetFieldID(c, "name", "Ljava/lang/String;"));
  // A null name yields "Probe (null)", which is what textOf returns for null.
  return stringValue(env, "Probe " + textOf(env, name));
}
jvalue probeTwice(JNIEnv*, jobject, const jvalue* a) {
  jvalue v = value();
  v.i = 3 * a[0].i;
  return v;
}
jvalue probeFail(JNIEnv* env, jobject, const jvalue* a) {
  // The text is read before the throw, and nothing but value() follows it, since ordinary slots
  // abort while an exception is pending. A null argument becomes the message "(null)".
  std::string message = textOf(env, a[0].l);
  env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), message.c_str());
  return value();
}
// Probe(int i, String name): every other field an edge of its type.
jvalue probeConstructor(JNIEnv* env, jobject self, const jvalue* a) {
  jclass c = env->GetObjectClass(self);
  env->SetIntField(self, env->GetFieldID(c, "i", "I"), a[0].i);
  env->SetObjectField(self, env->GetFieldID(c, "name", "Ljava/lang/String;"), a[1].l);
  env->SetBooleanField(self, env->GetFieldID(c, "z", "Z"), JNI_TRUE);
  env->SetByteField(self, env->GetFieldID(c, "b", "B"), -1);
  // jchar is unsigned, so this reads back as 65535, while the byte before it must keep its sign
  // and read back as -1.
  env->SetCharField(self, env->GetFieldID(c, "c", "C"), 0xffff);
  env->SetShortField(self, env->GetFieldID(c, "s", "S"), -32768);
  env->SetLongField(self, env->GetFieldID(c, "j", "J"), -0x123456789abLL);
  env->SetFloatField(self, env->GetFieldID(c, "f", "F"), -1.5f);
  env->SetDoubleField(self, env->GetFieldID(c, "d", "D"), 1e300);
  // An inherited field: GetFieldID on the object's class goes up to Base and finds it there. data
  // is not set and stays null.
  env->SetIntField(self, env->GetFieldID(c, "base", "I"), 99);
  return value();
}
jvalue showCode(JNIEnv* env, jobject, const jvalue* a) {
  std::string s;
  {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    s = show(a[0].l ? ((const Ref*)a[0].l)->object : nullptr);
  }
  return stringValue(env, s);
}
jvalue threadNameCode(JNIEnv* env, jobject, const jvalue*) {
  // Takes the name stored at attach time, "unnamed" if none was given, from the state behind the
  // env.
  return stringValue(env, ((ThreadEnv*)env)->state->name);
}

// The order matters throughout: superclasses come before subclasses, and each class gets its
// instance fields before a subclass copies its slotCount. Object, Class and String come first,
// since every mirror, array and message needs them.
void defineClasses() {
  JavaClass* object = defineClass("java/lang/Object", nullptr);
  JavaClass* classClass = defineClass("java/lang/Class", object);
  // The two made before java.lang.Class: their mirrors are class objects.
  object->mirror->cls = classClass;
  classClass->mirror->cls = classClass;
  addMethod(object, "<init>", "()V", false, nothingCode);
  defineClass("java/lang/String", object);
  JavaClass* throwable = defineClass("java/lang/Throwable", object);
  // Has to remain the first field of Throwable, with none in Object, because the message is read
  // and written as slot 0 by index.
  addField(throwable, "message", "Ljava/lang/String;", false);
  addMethod(throwable, "<init>", "()V", false, nothingCode);
  addMethod(throwable, "<init>", "(Ljava/lang/String;)V", false, throwableWithMessage);
  addMethod(throwable, "getMessage", "()Ljava/lang/String;", false, getMessageCode);
  static const char* const kThrowables[][2] = {
      {"java/lang/Exception", "java/lang/Throwable"},
      {"java/lang/RuntimeException", "java/lang/Exception"},
      {"java/lang/IllegalStateException", "java/lang/RuntimeException"},
      {"java/lang/IllegalArgumentException", "java/lang/RuntimeException"},
      {"java/lang/IllegalMonitorStateException", "java/lang/RuntimeException"},
      {"java/lang/ArrayStoreException", "java/lang/RuntimeException"},
      {"java/lang/NegativeArraySizeException", "java/lang/RuntimeException"},
      {"java/lang/IndexOutOfBoundsException", "java/lang/RuntimeException"},
      {"java/lang/ArrayIndexOutOfBoundsException", "java/lang/IndexOutOfBoundsException"},
      {"java/lang/StringIndexOutOfBoundsException", "java/lang/IndexOutOfBoundsException"},
      {"java/lang/Error", "java/lang/Throwable"},
      {"java/lang/LinkageError", "java/lang/Error"},
      {"java/lang/NoClassDefFoundError", "java/lang/LinkageError"},
      {"java/lang/IncompatibleClassChangeError", "java/lang/LinkageError"},
      {"java/lang/NoSuchMethodError", "java/lang/IncompatibleClassChangeError"},
      {"java/lang/NoSuchFieldError", "java/lang/IncompatibleClassChangeError"},
  };
  // Each row's superclass must stand in an earlier row or be Throwable, as classes[t[1]] would
  // otherwise insert a null entry. Every class gets constructors of its own because GetMethodID
  // does not inherit "<init>".
  for (const auto& t : kThrowables) {
    JavaClass* c = defineClass(t[0], classes[t[1]]);
    addMethod(c, "<init>", "()V", false, nothingCode);
    addMethod(c, "<init>", "(Ljava/lang/String;)V", false, throwableWithMessage);
  }
  defineClass("java/lang/reflect/Method", object);
  defineClass("java/lang/reflect/Constructor", object);
  defineClass("java/lang/reflect/Field", object);
  JavaClass* buffer = defineClass("java/nio/Buffer", object);
  defineClass("java/nio/DirectByteBuffer", defineClass("java/nio/ByteBuffer", buffer));

  JavaClass* base = defineClass("com/example/jni/Base", object);
  addField(base, "base", "I", false);
  addMethod(base, "<init>", "()V", false, nothingCode);
  addMethod(base, "describe", "()Ljava/lang/String;", false, baseDescribe);
  addMethod(base, "twice", "(I)I", false, baseTwice);
  JavaClass* probe = defineClass("com/example/jni/Probe", base);
  static const char* const kFieldTypes[][2] = {{"z", "Z"}, {"b", "B"}, {"c", "C"}, {"s", "S"}, {"i", "I"},
                                               {"j", "J"}, {"f", "F"}, {"d", "D"}, {"name", "Ljava/lang/String;"}};
  for (const auto& f : kFieldTypes) {
    addField(probe, f[0], f[1], false);
    // The static twin is named by putting "s" in front, so s becomes "ss" and name becomes
    // "sname".
    addField(probe, ("s" + std::string(f[0])).c_str(), f[1], true);
  }
  addField(probe, "data", "Ljava/lang/Object;", false);
  // Starting values that differ from zero, several at the edge of their type, so a read that
  // misses the field or truncates it is noticed. addField has zeroed the slots, so setting the
  // narrow member is enough.
  for (Field* f : probe->fields) {
    if (!f->isStatic) continue;
    Slot& s = f->staticValue;
    if (f->name == "sz") s.value.z = JNI_TRUE;
    if (f->name == "sb") s.value.b = -128;
    if (f->name == "sc") s.value.c = 0x20ac;
    if (f->name == "ss") s.value.s = 32767;
    if (f->name == "si") s.value.i = -7;
    if (f->name == "sj") s.value.j = 1LL << 40;
    if (f->name == "sf") s.value.f = 0.125f;
    if (f->name == "sd") s.value.d = -1e100;
    if (f->name == "sname") s.object = newString(u"static");
  }
  addMethod(probe, "<init>", "()V", false, nothingCode);
  addMethod(probe, "<init>", "(ILjava/lang/String;)V", false, probeConstructor);
  // The same code is registered twice under one name and signature; the static flag keeps the two
  // apart in findMethod.
  for (const TypedMethod& m : kTypedMethods) {
    addMethod(probe, m.name, m.signature, false, m.code);
    addMethod(probe, m.name, m.signature, true, m.code);
  }
  addMethod(probe, "describe", "()Ljava/lang/String;", false, probeDescribe);
  addMethod(probe, "twice", "(I)I", false, probeTwice);
  addMethod(probe, "fail", "(Ljava/lang/String;)V", false, probeFail);
  addMethod(probe, "show", "(Ljava/lang/Object;)Ljava/lang/String;", true, showCode);
  addMethod(probe, "threadName", "()Ljava/lang/String;", true, threadNameCode);
  JavaClass* calls = defineClass("com/example/jni/Calls", object);
  // A null code marks the method as native, which registerNatives requires, and calledMethod
  // refuses to run it from the model.
  addMethod(calls, "registeredSum", "(IJDLjava/lang/String;)Ljava/lang/String;", true, nullptr);
  addMethod(calls, "registeredProduct", "(II)Ljava/lang/String;", true, nullptr);
}

}  // namespace

// Must be called once, before anything else here. The calling thread becomes "main" and is
// attached already, so currentEnv() works on it straight away; other threads have to attach
// through the JavaVM.
void start() {
  std::lock_guard<std::recursive_mutex> guard(modelLock);
  if (started) fail("start", "started twice");
  started = true;
  fillTables();
  defineClasses();
  attachThread("main", false);
}

JavaVM* javaVm() { return &vm; }

// Needs no lock, as currentThread belongs to the calling thread. Null on a thread that isn't
// attached.
JNIEnv* currentEnv() { return currentThread ? (JNIEnv*)currentThread->env : nullptr; }

// Returns null for an unknown ID and doesn't abort. The pointer stays valid because methods are
// not removed or changed after addMethod.
const char* methodShorty(jmethodID id) {
  std::lock_guard<std::recursive_mutex> guard(modelLock);
  const Method* m = (const Method*)id;
  return methods.count(m) ? m->shorty.c_str() : nullptr;
}

// A copy taken under the lock, so later registrations don't change it. An unknown class gives the
// same empty list as a class without natives.
std::vector<RegisteredNative> registeredNatives(const char* className) {
  std::lock_guard<std::recursive_mutex> guard(modelLock);
  JavaClass* c = findClass(className);
  return c ? c->natives : std::vector<RegisteredNative>();
}

// Called around a native method, paired with leaveNative on the same thread. The depth is noted
// before the new frame is pushed: with one frame present it records 1 and leaves two. Aborts if an
// exception is already pending, as Java code would not make a call then.
void enterNative(JNIEnv* env) {
  Entry e(env, "native call");
  e.thread->nativeDepths.push_back(e.thread->frames.size());
  e.thread->frames.emplace_back();
}

// The call's local references go, its result among them: the caller reads
// the result first.
void leaveNative(JNIEnv* env) {
  // A native method may return with an exception it has thrown, so that is allowed here, and the
  // exception stays pending for the caller.
  Entry e(env, "native return", true);
  if (e.thread->nativeDepths.empty()) fail(e.slot, "no native call");
  size_t depth = e.thread->nativeDepths.back();
  e.thread->nativeDepths.pop_back();
  // Also drops frames that the native method pushed and did not pop: with a recorded depth of 1
  // and three frames, two go. The depths form a stack, so nested native calls unwind one at a
  // time.
  while (e.thread->frames.size() > depth) {
    releaseFrame(e.thread->frames.back());
    e.thread->frames.pop_back();
  }
}

// Works with an exception pending and gives standard UTF-8 with surrogate pairs joined, unlike
// GetStringUTFChars. Null becomes "(null)", which can't be told from a string with that text.
std::string textOf(JNIEnv* env, jobject string) {
  Entry e(env, "textOf", true);
  return string ? utf8(e.string((jstring)string)->text) : "(null)";
}

// Describes the pending exception and clears it in one step, so the thread can make ordinary calls
// again. An empty string means that none was pending, since a description has at least the class
// name.
std::string takeException(JNIEnv* env) {
  Entry e(env, "takeException", true);
  if (!e.thread->pending) return "";
  std::string s = describe(e.thread->pending);
  e.thread->pending = nullptr;
  return s;
}

}  // namespace jnimodel
