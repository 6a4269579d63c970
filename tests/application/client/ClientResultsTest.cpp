// The incoming half of the server client: each server message turned into window calls.
#include <gtest/gtest.h>

#include "application/client/DodirOruClient.h"
#include "narwen/reflector/StorageReflectConstants.h"
#include "tests/TestSetup.h"
#include "tests/application/client/RecordingShareWindow.h"

using namespace narwen;
using namespace kelvara;
using clienttest::RecordingShareWindow;

namespace {

::testing::Environment *const _env = ::testing::AddGlobalTestEnvironment(new testsetup::SetupEnvironment);

TEST(ClientResultsTest, ParametersResultSetsTheSessionRoot) {
  RecordingShareWindow w;
  DodirOruClient c(&w, BDirectory(), 7000);
  MessageRef m = GetMessageFromPool(PR_RESULT_PARAMETERS);
  m()->AddString(PR_NAME_SESSION_ROOT, "/h/1234");
  c.MessageReceived(m);
  EXPECT_STREQ("h", c.GetLocalHostName());
  EXPECT_STREQ("1234", c.GetLocalSessionID());
}

}  // namespace
