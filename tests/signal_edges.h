#pragma once

#include <cstddef>
#include <vector>

// Frames where a square wave sent straight to an output rises: a jump of more
// than 1 between neighbours (10 V through the output jack and the DC blocker
// is 2.0).
inline std::vector<long> risingEdges(const std::vector<float>& s)
{
    std::vector<long> edges;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i] - s[i - 1] > 1.0f)
            edges.push_back(long(i));
    return edges;
}
