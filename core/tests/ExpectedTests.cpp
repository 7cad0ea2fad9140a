#include "core/Expected.h"

#include <gtest/gtest.h>

#include <memory>

namespace rev
{
namespace
{
TEST (Expected, HoldsEitherAValueOrAnErrorText)
{
    Expected<int> value = 42;
    EXPECT_TRUE (value.hasValue());
    EXPECT_TRUE (static_cast<bool> (value));
    EXPECT_EQ (value.value(), 42);
    EXPECT_TRUE (value.error().isEmpty());

    const auto failed = Expected<int>::failure ("It failed. (error 7)");
    EXPECT_FALSE (failed.hasValue());
    EXPECT_FALSE (static_cast<bool> (failed));
    EXPECT_EQ (failed.error(), "It failed. (error 7)");
}

TEST (Expected, MovesAValueThatCanOnlyBeMovedOut)
{
    Expected<std::unique_ptr<int>> held = std::make_unique<int> (5);
    const auto taken = std::move (held).value();
    ASSERT_NE (taken, nullptr);
    EXPECT_EQ (*taken, 5);
}
} // namespace
} // namespace rev
