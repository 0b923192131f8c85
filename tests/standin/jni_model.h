// The Java side that the stand-in runtime gives native code: a small object
// model (classes with a superclass, objects with instance fields, static
// fields, methods implemented by C++ functions, strings, arrays, local,
// global and weak global references, pending exceptions, registered
// natives) behind a real JNIEnv per attached thread and one JavaVM, both
// with the platform's jni.h function tables.
//
// The model checks what it is handed as the runtime's checked JNI mode
// does: a reference that is not one, or was deleted; a JNIEnv of another
// thread; a method or field used with the wrong type or kind; a call made
// while an exception is pending. Each of these, and each function the
// model does not provide, ends the process with a line on standard error
// naming the JNI function.
//
// The classes are those of java.lang that JNI itself needs and the
// com/example/jni classes that tests/standin/libraries/libjnicalls.c works
// with (described in jni_model.cpp).
#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace jnimodel {

// A native that RegisterNatives recorded for a class.
struct RegisteredNative {
  std::string name;
  std::string signature;
  void* function;
};

// Builds the classes and the JavaVM and attaches the calling thread (as
// "main"). Once per process.
void start();
JavaVM* javaVm();
// The calling thread's JNIEnv; nullptr for a thread that is not attached.
JNIEnv* currentEnv();

// The shorty of a method ID that the model gave out (the return letter
// first, then one letter per parameter, L for every reference); nullptr
// for anything else.
const char* methodShorty(jmethodID method);

// What RegisterNatives left for the class, in registration order.
std::vector<RegisteredNative> registeredNatives(const char* className);

// A native method call as the runtime makes it: the thread's local
// references made during the call are released when it ends.
void enterNative(JNIEnv* env);
void leaveNative(JNIEnv* env);

// The string's text in UTF-8 ("(null)" for a null reference).
std::string textOf(JNIEnv* env, jobject string);
// The pending exception as "class.name: message", cleared; "" when none.
std::string takeException(JNIEnv* env);

}  // namespace jnimodel
