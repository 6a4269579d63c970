// The process setup object (logging, the global lock) held for a whole test program by a
// GoogleTest environment. A test program registers it once:
//   ::testing::Environment *const _env = ::testing::AddGlobalTestEnvironment(new testsetup::SetupEnvironment);
#ifndef TESTS_TESTSETUP_H
#define TESTS_TESTSETUP_H

#include <gtest/gtest.h>

#include "narwen/system/SetupSystem.h"

namespace testsetup {

class SetupEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { _setup = new narwen::CompleteSetupSystem(false); }
  void TearDown() override {
    delete _setup;
    _setup = NULL;
  }

 private:
  narwen::CompleteSetupSystem *_setup = NULL;
};

}  // namespace testsetup

#endif
