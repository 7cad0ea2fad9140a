#include "ui/views/eq/EqAnalyser.h"

#include <gtest/gtest.h>
