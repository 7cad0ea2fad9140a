#include "ara/tests/SessionTestSupport.h"
