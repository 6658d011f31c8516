/* Compiled as C: the header declares the routines with C linkage and types. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "kavor.h"

/* The named crit_kind values are the integers the routines have always
 * taken. */
_Static_assert(KAVOR_CRIT_NONE == 0 && KAVOR_CRIT_GCV == 1 &&
                   KAVOR_CRIT_CV == 2 && KAVOR_CRIT_DF_MATCH == 3,
               "crit_kind values");

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  /* Clamped cubic knots on [0, 3]; coefficients from knot averages give x. */
  const double knots[10] = {0, 0, 0, 0, 1, 2, 3, 3, 3, 3};
  const double coefs[6] = {0, 1.0 / 3, 1, 2, 8.0 / 3, 3};
  const int ncoef = 6, order = 4, zero = 0, one = 1, count = 10;
  const double xv = 2.5;
  int interval = 0, position = 0;

  interv_(knots, &count, &xv, &interval, &position);
  check(interval == 6 && position == 0, "interv_ finds interval 6 for 2.5");
  check(fabs(bvalue_(knots, coefs, &ncoef, &order, &xv, &zero) - 2.5) < 1e-14,
        "bvalue_ reproduces x");
  check(fabs(bvalue_(knots, coefs, &ncoef, &order, &xv, &one) - 1.0) < 1e-14,
        "bvalue_ derivative of x is 1");

  const double a = 3.0, b = -1.0;
  check(d_sign(&a, &b) == -3.0, "d_sign(3, -1) = -3");
  const double u[3] = {1, 2, 3}, v[3] = {4, 5, 6};
  check(ddot(3, u, v) == 32.0, "ddot");

  /* A 2 x 2 band system: rows (4, 2), (2, 5). */
  double band[4] = {0, 4, 2, 5};
  const int ld = 2, nrow = 2, m = 1;
  int status = -1;
  double rhs[2] = {8, 13};
  dpbfa_(band, &ld, &nrow, &m, &status);
  dpbsl_(band, &ld, &nrow, &m, rhs);
  check(status == 0 && rhs[0] == 7.0 / 8 && rhs[1] == 9.0 / 4, "dpbfa_/dpbsl_");

  printf("%s\n", failures ? "C header test failed" : "C header test passed");
  /* The version: the header's macros, the library's string and the project
   * version (KAVOR_PROJECT_VERSION, from CMake) agree. */
  char header_version[32];
  snprintf(header_version, sizeof header_version, "%d.%d.%d",
           KAVOR_VERSION_MAJOR, KAVOR_VERSION_MINOR, KAVOR_VERSION_PATCH);
  check(strcmp(kavor_version(), header_version) == 0,
        "kavor_version() matches the header's macros");
  check(strcmp(kavor_version(), KAVOR_PROJECT_VERSION) == 0,
        "kavor_version() is the project version");

  return failures ? 1 : 0;
}
