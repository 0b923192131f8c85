/* Integer: a string state machine, in the shape of CoreMark's state kernel:
   a byte string of comma-separated tokens (integers, signed, floats,
   scientific notation and invalid ones) classified character by character
   through a switch of states, the final states and the transitions counted;
   the string is changed a little between passes. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum State { kStart, kInvalid, kSign, kInt, kFloat, kExponent, kScientific, kStates };

static int isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

/* Classifies the token at *p (up to a comma or the end), counting every
   change of state; returns the final state and moves *p past the comma. */
static enum State nextState(const uint8_t** p, uint32_t* transitions) {
  const uint8_t* s = *p;
  enum State state = kStart;
  for (; *s && state != kInvalid; s++) {
    uint8_t c = *s;
    if (c == ',') break;
    enum State next = state;
    switch (state) {
      case kStart:
        if (isDigit(c)) next = kInt;
        else if (c == '+' || c == '-') next = kSign;
        else if (c == '.') next = kFloat;
        else next = kInvalid;
        break;
      case kSign:
        if (isDigit(c)) next = kInt;
        else if (c == '.') next = kFloat;
        else next = kInvalid;
        break;
      case kInt:
        if (c == '.') next = kFloat;
        else if (!isDigit(c)) next = kInvalid;
        break;
      case kFloat:
        if (c == 'E' || c == 'e') next = kExponent;
        else if (!isDigit(c)) next = kInvalid;
        break;
      case kExponent:
        if (c == '+' || c == '-' || isDigit(c)) next = kScientific;
        else next = kInvalid;
        break;
      case kScientific:
        if (!isDigit(c)) next = kInvalid;
        break;
      default: break;
    }
    if (next != state) (*transitions)++;
    state = next;
  }
  while (*s && *s != ',') s++;
  if (*s == ',') s++;
  *p = s;
  return state;
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 60000;
  static const char* const tokens[] = {"5012", "1234", "-874", "+122", "35.54", "-110.7", "0.1e-3", "-.5E+22",
                                       "T0.3e-1F", "-T.T++Tq", "1T3.4e4z", "34.0e-T^", "7", "+.", "99e9", "-0"};
  enum { Length = 2000 };
  static uint8_t text[Length + 16];
  int n = 0;
  for (int i = 0; n < Length - 16; i++) {
    const char* t = tokens[(i * 7 + i / 5) % 16];
    size_t l = strlen(t);
    memcpy(text + n, t, l);
    n += (int)l;
    text[n++] = ',';
  }
  text[n] = 0;
  uint32_t counts[kStates] = {0}, transitions = 0, check = 0;
  for (int r = 0; r < rounds; r++) {
    const uint8_t* p = text;
    while (*p) counts[nextState(&p, &transitions)]++;
    /* Change one character in a way that keeps the commas. */
    int at = (r * 131) % n;
    if (text[at] != ',') text[at] = (uint8_t)("0123456789.e+-T"[(r * 7) % 15]);
    for (int k = 0; k < kStates; k++) check = check * 33 + counts[k];
  }
  printf("state %08x %u\n", (unsigned)check, (unsigned)transitions);
  return 0;
}
