// guest-args: one two
#include <stdio.h>

int main(int argc, char** argv) {
  printf("hello from ARM\n");
  for (int i = 0; i < argc; i++) printf("argv[%d] has %d characters\n", i, (int)__builtin_strlen(argv[i]));
  // The exit status is always 3; it does not follow argc.
  return 3;
}
