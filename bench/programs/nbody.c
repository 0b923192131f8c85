/* Floating point: n-body simulation (double precision, sqrt). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Keeps the bodies in parallel arrays indexed by body, advances them in fixed time steps through
   pairwise attraction, and prints the total energy before and after. */
#define NB 5
static double x[NB], y[NB], z[NB], vx[NB], vy[NB], vz[NB], m[NB];

static double energy(void) {
  double e = 0;
  for (int i = 0; i < NB; i++) {
    e += 0.5 * m[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
    /* Starting at i + 1 counts each pair once. */
    for (int j = i + 1; j < NB; j++) {
      double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
      e -= m[i] * m[j] / sqrt(dx * dx + dy * dy + dz * dz);
    }
  }
  return e;
}

int main(int argc, char** argv) {
  int steps = argc > 1 ? atoi(argv[1]) : 500000;
  for (int i = 0; i < NB; i++) {
    x[i] = i * 1.1; y[i] = (i % 2) * 0.7 - 0.3; z[i] = i * 0.05;
    vx[i] = 0.01 * i; vy[i] = 0.3 - 0.1 * i; vz[i] = 0.002 * i; m[i] = 1.0 + 0.5 * i;
  }
  double e0 = energy(), dt = 0.0001;
  for (int s = 0; s < steps; s++) {
    for (int i = 0; i < NB; i++)
      for (int j = i + 1; j < NB; j++) {
        double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
        /* dt over the distance cubed: d2 = 4 gives dt / 8. */
        double d2 = dx * dx + dy * dy + dz * dz, mag = dt / (d2 * sqrt(d2));
        vx[i] -= dx * m[j] * mag; vy[i] -= dy * m[j] * mag; vz[i] -= dz * m[j] * mag;
        /* Opposite sign and the other body's mass, so total momentum is kept up to rounding. */
        vx[j] += dx * m[i] * mag; vy[j] += dy * m[i] * mag; vz[j] += dz * m[i] * mag;
      }
    /* Positions move only after every pair is done, so all forces of a step see the same
       positions. */
    for (int i = 0; i < NB; i++) { x[i] += dt * vx[i]; y[i] += dt * vy[i]; z[i] += dt * vz[i]; }
  }
  printf("nbody %.9f %.9f\n", e0, energy());
  return 0;
}
