#include "dsp/SplitRadixFft.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// The tables are process-wide, so this executable holds only this test: the racing calls below are
// the first calls of initTables() in the process.
TEST(SplitRadixFftInit, ConcurrentFirstCallsAllSeeTheBuiltTables)
{
    constexpr int threadCount = 8;
    constexpr int size = 32768;
    std::atomic<int> waiting{threadCount};
    std::vector<std::vector<ComplexFloat>> results(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                std::vector<ComplexFloat>& data = results[static_cast<size_t>(t)];
                data.assign(size, ComplexFloat{0.0f, 0.0f});
                data[1] = {1.0f, 0.0f};
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                    std::this_thread::yield();
                SplitRadixFft::initTables();
                SplitRadixFft::forward(data.data(), size);
            });
    }
    for (std::thread& thread : threads)
        thread.join();

    // A unit impulse at 1 gives unit-magnitude twiddles at every position; unbuilt (zero) tables
    // would leave zeros, and a half-built table would differ between the threads.
    for (const std::vector<ComplexFloat>& result : results)
    {
        for (size_t p = 0; p < result.size(); ++p)
        {
            ASSERT_NEAR(std::hypot(result[p].re, result[p].im), 1.0, 1e-5) << "position " << p;
            ASSERT_EQ(result[p].re, results[0][p].re);
            ASSERT_EQ(result[p].im, results[0][p].im);
        }
    }
}
} // namespace
