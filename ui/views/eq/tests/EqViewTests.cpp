#include "ui/views/eq/EqView.h"

#include <gtest/gtest.h>
