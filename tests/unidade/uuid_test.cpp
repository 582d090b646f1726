// Idempotency keys: shape of a version-4 UUID without hyphens, and no repeats.
#include <gtest/gtest.h>

#include <set>

#include "base/uuid.hpp"

TEST(NovoRef, Uuid4EmHexMinusculoSemHifens) {
  std::set<std::string> vistos;
  for (int i = 0; i < 2000; ++i) {
    const std::string ref = novo_ref();
    ASSERT_EQ(ref.size(), 32u) << ref;
    ASSERT_EQ(ref.find_first_not_of("0123456789abcdef"), std::string::npos) << ref;
    ASSERT_EQ(ref[12], '4') << "versao 4: " << ref;
    ASSERT_NE(std::string("89ab").find(ref[16]), std::string::npos) << "variante RFC 4122: " << ref;
    vistos.insert(ref);
  }
  EXPECT_EQ(vistos.size(), 2000u);
}
