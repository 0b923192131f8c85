#include "bridge/java/runtime_callbacks.h"

#include "runtime/log.h"

MethodShortyFunction methodShortyFunction;

void keepRuntimeCallbacks(const RuntimeCallbacks* callbacks) {
  runtimeLogFunction = (RuntimeLogFunction)(uptr)callbacks->log;
  methodShortyFunction = (MethodShortyFunction)(uptr)callbacks->methodShorty;
}
