#pragma once
// A property that does not hold is a finding: abort so libFuzzer keeps the input.

#include <cstdlib>

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}
