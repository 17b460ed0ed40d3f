#include "migrations/migrations.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using quorva::migrations::migration_list;
using quorva::migrations::MigrationKind;

namespace {

TEST(MigrationList, HoldsThirtyTwoUpStepsInOrder) {
  const auto steps = migration_list();
  ASSERT_EQ(steps.size(), 32u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string prefix = std::to_string(10000 + i + 1).substr(1) + "_";
    EXPECT_EQ(steps[i].version, static_cast<int64_t>(i + 1));
    EXPECT_EQ(steps[i].kind, MigrationKind::Up);
    ASSERT_EQ(steps[i].description.rfind(prefix, 0), 0u) << steps[i].description;
    // The embedded text is the script file named by the description, byte for byte.
    const std::string file = steps[i].description.substr(0, steps[i].description.find(' ')) + ".sql";
    std::ifstream in(std::string(QUORVA_MIGRATIONS_DIR) + "/" + file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(steps[i].sql, bytes.str()) << file;
  }
}

}  // namespace
