// reverb_tail_bench: what a long tail fed nothing costs the audio thread
// while it dies away, frame by frame. The tail is looked at for silence every
// so often; a look must not cost a frame far more than the frames around it.
//
// Per rate: the median frame, the number of frames over 20 us (a run's end
// costs a microsecond or two), and the worst frame (a single worst one is
// mostly the machine).
// usage: reverb_tail_bench [seconds]
// Lines: reverb_tail_bench: rate=R median_ns=M over20us=K worst_us=W resting=0|1

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "DSP/reverb.h"

namespace {

double nowNanos()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    for (const float rate : {48000.0f, 96000.0f, 192000.0f}) {
        auto model = std::make_unique<revmodel>();
        model->set_samplerate(rate);
        model->setroomsize(1.0f);  // the longest tail there is
        model->setdamp(0.0f);
        float left = 0.0f, right = 0.0f;
        for (int i = 0; i < 20000; ++i) {
            left = i % 7 == 0 ? 3.0f : -1.0f;
            model->processStereoSample(&left, &right);
        }
        const long frames = long(double(rate) * seconds);
        std::vector<float> took(std::size_t(frames), 0.0f);
        for (long i = 0; i < frames; ++i) {
            const double start = nowNanos();
            left = 0.0f;
            model->processStereoSample(&left, &right);
            took[std::size_t(i)] = float(nowNanos() - start);
        }
        std::vector<float> sorted = took;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
        const float median = sorted[sorted.size() / 2];
        long over20us = 0;
        float worst = 0.0f;
        for (const float t : took) {
            over20us += t > 20000.0f;
            worst = std::max(worst, t);
        }
        std::printf("reverb_tail_bench: rate=%g median_ns=%.0f over20us=%ld worst_us=%.1f resting=%d\n",
                    double(rate), double(median), over20us, double(worst) / 1000.0,
                    model->is_resting() ? 1 : 0);
    }
    return 0;
}
