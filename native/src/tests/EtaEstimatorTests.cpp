#include "native/src/events/EtaEstimator.h"
#include "native/src/events/JsonFormat.h"

#include <gtest/gtest.h>

namespace rvb
{
namespace
{
TEST (EtaEstimator, PriorsReplaceDefaultsOnlyWhenPositiveAndSilentFractionIsHeldInRange)
{
    EtaEstimator eta;
    eta.applyPrior ({ { "sep", -1.0 }, { "der", 0.2 }, { "silentfrac", 2.0 }, { "bogus", 5.0 }, { "write", 0.0 } });
    EXPECT_EQ (eta.priors().sep, 0.4);
    EXPECT_EQ (eta.priors().der, 0.2);
    EXPECT_EQ (eta.priors().write, 0.3);
    EXPECT_EQ (eta.priors().silentfrac, 0.9);
    eta.applyPrior ({ { "silentfrac", -1.0 } });
    EXPECT_EQ (eta.priors().silentfrac, 0.0);
}

TEST (EtaEstimator, StartOfARunAddsEveryTermFromThePriors)
{
    EtaEstimator mix;
    mix.setUp (true, 5, { 10, 10 }, 0.0);
    // separation 0.5 + 5 x 0.4; de-reverb 0.15 + 0.3 + 2 x (1 x 0.003 + 9 x 0.15); writing 0.3 x 2
    EXPECT_NEAR (mix.remaining (0.0), 2.5 + 3.156 + 0.6, 1e-9);

    EtaEstimator single;
    single.setUp (false, 5, { 10 }, 0.0);
    EXPECT_NEAR (single.remaining (0.0), 0.15 + 0.3 + 1.353 + 0.3, 1e-9);
}

TEST (EtaEstimator, LearnsTheDereverbSpeedFromFinishedParts)
{
    EtaEstimator eta;
    eta.setUp (false, 0, { 40, 40 }, 0.0);
    eta.setPartWindows (0, 40, 0);
    eta.setPartWindows (1, 40, 0);
    eta.dereverbStarted (0.0);
    eta.dereverbReady (1.0);
    eta.partStarted (0, 1.0);
    eta.partFinished (0, 40.0, 41.0); // 1 s per window measured over 40 windows
    eta.partStarted (1, 41.0);
    EXPECT_NEAR (eta.partProgress (0.5), 0.75, 1e-12);
    // 20 + 40 windows seen at 1 s each; half of part 1 left: 20 windows at 1 s, then measure and write
    EXPECT_NEAR (eta.remaining (61.0), 20.0 + 0.3 + 0.3, 1e-9);
}

TEST (EtaEstimator, WritingPhaseRunsOutAtZeroAndNeverBelow)
{
    EtaEstimator eta;
    eta.setUp (true, 3, { 2 }, 0.0);
    eta.setWriteFraction (0.5);
    EXPECT_NEAR (eta.remaining (5.0), 0.3, 1e-12); // 0.3 x 0.5 x 2 (a mix of fewer than six parts)
    eta.setWriteFraction (1.0);
    EXPECT_EQ (formatFixed (eta.remaining (6.0), 3), "0.000");
    eta.setWriteFraction (1.5);
    EXPECT_EQ (eta.remaining (7.0), 0.0);
}

TEST (EtaEstimator, SeparatorRateBlendsIntoTheSeparationTerm)
{
    EtaEstimator eta;
    eta.setUp (true, 20, { 1, 1, 1, 1, 1, 1 }, 0.0);
    eta.separatorReady (10.0);
    eta.separatorProgress (0.5, 20.0); // 10 windows in 10 s
    EXPECT_DOUBLE_EQ (eta.separatorRate(), 1.0);
    // separation: (1 - 0.5) x 20 x (0.5 x 0.4 + 0.5 x 1.0) = 7; de-reverb with k = 1/0.4 limited to 2.5
    const double dereverb = 0.15 + 0.3 + 6 * (2.5 * 0.15);
    EXPECT_NEAR (eta.remaining (20.0), 7.0 + dereverb + 0.3, 1e-9);
}
} // namespace
} // namespace rvb
