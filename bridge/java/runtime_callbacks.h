// The two functions of the Android runtime that libvelmora's initialisation
// receives, in the order of the record the runtime passes: its log
// function and the function that gives a Java method's type string (the
// return type's letter first, then one letter per parameter). Both are
// copied into globals; the record itself is not kept.
#pragma once

#include "runtime/types.h"

typedef const char* (*MethodShortyFunction)(u32 methodId);

struct RuntimeCallbacks {
  u32 log;           // int (*)(int priority, const char* tag, const char* format, ...)
  u32 methodShorty;  // MethodShortyFunction
};
static_assert(sizeof(RuntimeCallbacks) == 8, "RuntimeCallbacks");

// The runtime's method-type function; 0 until initialisation.
extern MethodShortyFunction methodShortyFunction;
// Stores both functions (the log function in the logger).
void keepRuntimeCallbacks(const RuntimeCallbacks* callbacks);
