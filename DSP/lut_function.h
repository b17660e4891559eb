#pragma once

#include <vector>

// A function of one variable tabulated over N steps (N a power of two) with
// linear interpolation; arguments of N x step and beyond wrap around.
template <int N, typename Arg = float, typename Res = float>
class LUT_function {
    static_assert(N > 0 && (N & (N - 1)) == 0, "table length must be a power of two");

public:
    LUT_function(Res (*function)(Arg), float step)
    {
        values.reserve(N + 2);
        for (int i = 0; i <= N; ++i)
            values.push_back(function(Arg(step * float(i))));
        values.push_back(values[0]);
    }

    // x >= 0 at every call site.
    Res operator()(Arg x) const
    {
        const Arg y = x * Arg(N);
        const int i = int(y);
        const int k = i & (N - 1);
        return values[k] + Res(y - Arg(i)) * (values[k + 1] - values[k]);
    }

    int size() const { return int(values.size()); }

private:
    std::vector<Res> values;
};

using CycleTable = LUT_function<8192>;
using ResonanceTable = LUT_function<16384>;

// The shared tables, each built once on first use (thread-safe) and only read
// afterwards. The argument is in cycles (1.0 = one period).
const CycleTable& sine_cycle_table();
const CycleTable& cosine_cycle_table();
