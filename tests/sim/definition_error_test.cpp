#include <gtest/gtest.h>

#include "sim/dist.h"

namespace sim::dist {
namespace {

TEST(DefinitionError, AParseErrorBecomesAParameterErrorWithItsMessageUnchanged) {
  const auto parsed = Dist::parse("normal", "mean=1");
  ASSERT_FALSE(parsed);
  const engine_core::state::DefinitionError e = definition_error(parsed.error());
  EXPECT_EQ(e.kind, engine_core::state::DefinitionError::Kind::Parameter);
  EXPECT_EQ(e.message, parsed.error().message);
  EXPECT_EQ(e.display(), parsed.error().text());
  // Its blocking problem carries the parameter title.
  const engine_core::state::Blocked blocked{engine_core::state::Blocked::InvalidDefinition{"B.xlsx", "S", "A1", e}};
  EXPECT_EQ(blocked.title(), "Invalid Vantrio definition parameter");
  EXPECT_EQ(blocked.detail(), "S!A1: " + parsed.error().message);
}

}  // namespace
}  // namespace sim::dist
