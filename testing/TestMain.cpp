#include "testing/PrivateHome.h"

#include <gtest/gtest.h>

// Runs GoogleTest in a home of the executable's own, for the test executables without JUCE.
int main (int argc, char** argv)
{
    const auto home = rev::testing::PrivateHome::forTestExecutable (argc, argv);
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
