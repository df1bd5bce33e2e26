#include "Art.h"

#include <gtest/gtest.h>

TEST(Art, Placeholder) {}
