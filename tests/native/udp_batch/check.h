/*
 * Tallies test outcomes: CHECK bumps one of two counters and, on failure, prints the failing
 * expression with its file and line to stderr. check_report prints both totals and returns 0 only
 * when nothing failed. Being static, each including file keeps its own counters.
 */
#ifndef TONVIK_UDP_BATCH_TEST_CHECK_H
#define TONVIK_UDP_BATCH_TEST_CHECK_H
#include <stdio.h>

static int check_passed = 0;
static int check_failed = 0;

#define CHECK(cond)                                                       \
  do {                                                                    \
    if (cond) {                                                           \
      ++check_passed;                                                     \
    } else {                                                              \
      ++check_failed;                                                     \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                     \
  } while (0)

static int check_report(void) {
  printf("%d passed, %d failed\n", check_passed, check_failed);
  return check_failed == 0 ? 0 : 1;
}

#endif
