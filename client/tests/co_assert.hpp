#pragma once
// ASSERT_* cannot return from a coroutine: this one records the failure and returns.
#include <gtest/gtest.h>

#define CO_ASSERT(cond)                  \
  do {                                   \
    if (!(cond)) {                       \
      ADD_FAILURE() << "failed: " #cond; \
      co_return;                         \
    }                                    \
  } while (0)
