/*
 * Checks that generated ids are well-formed, distinct version 4 UUIDs and that malformed text is
 * rejected.
 */
#include "core/common/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace tarvoss {
namespace {

TEST(Uuid, Version4FormAndUniqueness) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = random_uuid4();
    ASSERT_TRUE(looks_like_uuid(id)) << id;
    EXPECT_EQ(id[14], '4');
    // The variant's top two bits are 10, which leaves 8, 9, a or b for this digit.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second);
  }
  // This has the right length of 36 but no dashes; the next has a short first group, and the last
  // uses capitals.
  EXPECT_FALSE(looks_like_uuid("0123456789abcdef0123456789abcdef0123"));
  EXPECT_FALSE(looks_like_uuid("0123456-89ab-4def-8123-456789abcdef"));
  EXPECT_FALSE(looks_like_uuid("01234567-89AB-4DEF-8123-456789ABCDEF"));
}

}  // namespace
}  // namespace tarvoss
