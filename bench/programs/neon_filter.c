/* A 3x3 byte-image filter in loops that compilers vectorise (Advanced SIMD
 * on ARM at -O3, SSE on x86): a binomial blur (weights 1 2 1 / 2 4 2 /
 * 1 2 1, rounded), an unsharp step with saturation and a threshold count,
 * repeated over a 512x256 grey image. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { W = 512, H = 256 };
static uint8_t img[H][W] __attribute__((aligned(16)));
static uint8_t blur[H][W] __attribute__((aligned(16)));
static uint16_t rows[3][W] __attribute__((aligned(16)));

/* rows[k][x] = in[x - 1] + 2 in[x] + in[x + 1] for the interior columns. */
static void horizontal(const uint8_t* in, uint16_t* out) {
  for (int x = 1; x < W - 1; x++) out[x] = (uint16_t)(in[x - 1] + 2 * in[x] + in[x + 1]);
}

static void filter(void) {
  horizontal(img[0], rows[0]);
  horizontal(img[1], rows[1]);
  for (int y = 1; y < H - 1; y++) {
    uint16_t* above = rows[(y - 1) % 3];
    uint16_t* here = rows[y % 3];
    uint16_t* below = rows[(y + 1) % 3];
    horizontal(img[y + 1], below);
    for (int x = 1; x < W - 1; x++) blur[y][x] = (uint8_t)((above[x] + 2 * here[x] + below[x] + 8) >> 4);
  }
}

/* img = clamp(2 img - blur) on the interior; returns how many bytes exceed 128. */
static uint32_t sharpen(void) {
  uint32_t count = 0;
  for (int y = 1; y < H - 1; y++) {
    uint8_t* p = img[y];
    const uint8_t* b = blur[y];
    for (int x = 1; x < W - 1; x++) {
      int v = 2 * p[x] - b[x];
      v = v < 0 ? 0 : v > 255 ? 255 : v;
      p[x] = (uint8_t)v;
      count += v > 128;
    }
  }
  return count;
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 800;
  uint32_t s = 2463534242u;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      s ^= s << 13, s ^= s >> 17, s ^= s << 5;
      img[y][x] = (uint8_t)(((x * 7 + y * 3) & 0xFF) ^ (s & 0x1F));
    }
  uint32_t count = 0, hash = 0;
  for (int k = 0; k < rounds; k++) {
    filter();
    count += sharpen();
    img[k % H][k % W] ^= 0x55;
  }
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) hash = hash * 31 + img[y][x] + blur[y][x];
  printf("filter %u %08x\n", (unsigned)count, (unsigned)hash);
  return 0;
}
