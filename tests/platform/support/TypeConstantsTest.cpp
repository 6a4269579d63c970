#include <gtest/gtest.h>

#include "platform/support/TypeConstants.h"

// Type codes cross the wire and the settings file: their values must be the four letters with
// the first one in the most significant byte.
TEST(TypeConstants, FirstLetterIsMostSignificant) {
  EXPECT_EQ(0x414E5954u, (uint32)B_ANY_TYPE);
  EXPECT_EQ(0x43535452u, (uint32)B_STRING_TYPE);
  EXPECT_EQ(0x4D534747u, (uint32)B_MESSAGE_TYPE);
  EXPECT_EQ(0x52524546u, (uint32)B_REF_TYPE);
}
