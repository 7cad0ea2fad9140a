/*
 * Reads the steady clock as fractional seconds, so changes to the system time can't turn a
 * difference negative.
 */
#include "native/src/events/Clock.h"

#include <chrono>

namespace rvb
{
double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double> (steady_clock::now().time_since_epoch()).count();
}
} // namespace rvb
