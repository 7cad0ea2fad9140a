#include "core/ErrorCode.h"

#include <gtest/gtest.h>

namespace rev
{
namespace
{
TEST (ErrorCode, AppendsTheCodeInDecimalAndNothingElse)
{
    EXPECT_EQ (withErrorCode ("abc", 7), "abc (error 7)");
    EXPECT_EQ (withErrorCode ("Corvane can't read a.wav.", 201), "Corvane can't read a.wav. (error 201)");
    EXPECT_EQ (withErrorCode ("x", -3), "x (error -3)");
    EXPECT_EQ (withErrorCode ({}, 110), " (error 110)");
    EXPECT_EQ (withErrorCode (juce::String::fromUTF8 ("d\xc3\xa9j\xc3\xa0"), 0),
               juce::String::fromUTF8 ("d\xc3\xa9j\xc3\xa0 (error 0)"));
}
} // namespace
} // namespace rev
