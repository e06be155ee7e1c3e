// The pixel worker pool: band cutting, every row done once, sleeping workers
// woken, stop and restart. Run under ThreadSanitizer by scripts/test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "graphics/pixel/pixel_ops.h"
#include "graphics/pixel/workers.h"

namespace kv::pixel {
namespace {

TEST(PixelWorkers, BandCutting) {
    struct Case {
        int workers, height;
        std::vector<Band> bands;
    };
    const Case cases[] = {
        {3, 10, {{0, 3}, {3, 6}, {6, 10}}},  // rows 0-2, 3-5 and 6-9
        {1, 7, {{0, 7}}},
        {2, 1080, {{0, 540}, {540, 1080}}},
        {4, 2, {{0, 0}, {0, 1}, {1, 1}, {1, 2}}},  // more workers than rows: some bands are empty
        {4, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.workers; ++i) {
            const Band b = band_of(i, c.workers, c.height);
            EXPECT_EQ(b.first, c.bands[i].first) << c.workers << " workers, " << c.height << " rows, band " << i;
            EXPECT_EQ(b.end, c.bands[i].end) << c.workers << " workers, " << c.height << " rows, band " << i;
        }
    }
    // Large heights do not overflow the products.
    EXPECT_EQ(band_of(3, 4, 2000000000).end, 2000000000);
}

TEST(PixelWorkers, PoolSize) {
    struct Case {
        int processors;
        bool single;
        int expect;
    };
    const Case cases[] = {{2, false, 2}, {16, false, 4}, {0, false, 1}, {3, false, 3}, {16, true, 1}, {1, true, 1}};
    for (const Case& c : cases) EXPECT_EQ(worker_count_for(c.processors, c.single), c.expect) << c.processors;
}

// Every row of every job is done exactly once, by the worker that owns its band,
// and the caller sees the bands' writes when run_bands returns.
TEST(PixelWorkers, EveryRowOnceByItsWorker) {
    for (int n = 1; n <= kMaxWorkers; ++n) {
        WorkerPool pool;
        ASSERT_TRUE(pool.start(n));
        EXPECT_FALSE(pool.start(n));
        EXPECT_EQ(pool.size(), n);
        std::vector<int> rows;
        for (int job = 0; job < 500; ++job) {
            const int height = 1 + job % 37;
            rows.assign(static_cast<std::size_t>(height), 0);
            bool wrong_worker = false;
            auto band = [&](int first, int end, int worker) {
                const Band b = band_of(worker, n, height);
                if (b.first != first || b.end != end) wrong_worker = true;
                for (int r = first; r < end; ++r) rows[static_cast<std::size_t>(r)] += 1 + job;
            };
            pool.run_bands(height, band);
            ASSERT_FALSE(wrong_worker) << n << " workers, job " << job;
            for (int r = 0; r < height; ++r) ASSERT_EQ(rows[static_cast<std::size_t>(r)], 1 + job) << r;
        }
        pool.stop();
        pool.stop();
        EXPECT_FALSE(pool.running());
    }
}

// The caller runs band 0 itself, so a pool of as many workers as processors never
// wakes a thread only to wait for it; a band whose worker has not started when the
// caller is done with its own is drawn by the caller too. When the caller's band
// takes long enough, the workers draw theirs.
TEST(PixelWorkers, CallerTakesTheFirstBand) {
    for (int n = 1; n <= kMaxWorkers; ++n) {
        WorkerPool pool;
        ASSERT_TRUE(pool.start(n));
        std::vector<std::thread::id> ran(static_cast<std::size_t>(n));
        std::atomic<int> started{0};
        auto band = [&](int, int, int worker) {
            ran[static_cast<std::size_t>(worker)] = std::this_thread::get_id();
            if (worker != 0) {
                started.fetch_add(1);
                return;
            }
            // Band 0 waits (at most a second) until every other band has begun elsewhere.
            for (int k = 0; k < 1000 && started.load() < n - 1; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        pool.run_bands(100, band);
        EXPECT_EQ(ran[0], std::this_thread::get_id()) << n << " workers";
        for (int i = 1; i < n; ++i) {
            EXPECT_NE(ran[static_cast<std::size_t>(i)], std::this_thread::get_id()) << n << " workers, band " << i;
            EXPECT_NE(ran[static_cast<std::size_t>(i)], std::thread::id()) << n << " workers, band " << i;
        }
    }
}

// Workers asleep and slow to wake: the caller claims their bands, every row is still
// done exactly once, and a worker that wakes after its job is over leaves it alone.
TEST(PixelWorkers, TheCallerDrawsBandsWhoseWorkersHaveNotStarted) {
    WorkerPool pool;
    pool.set_spin_micros(0);
    ASSERT_TRUE(pool.start(kMaxWorkers));
    std::vector<int> rows(64);
    std::atomic<int> on_caller{0};
    const std::thread::id caller = std::this_thread::get_id();
    auto band = [&](int first, int end, int) {
        if (std::this_thread::get_id() == caller) on_caller.fetch_add(1);
        for (int r = first; r < end; ++r) ++rows[static_cast<std::size_t>(r)];
    };
    for (int job = 0; job < 200; ++job) pool.run_bands(64, band);
    for (int r = 0; r < 64; ++r) ASSERT_EQ(rows[static_cast<std::size_t>(r)], 200) << r;
    EXPECT_GE(on_caller.load(), 200);  // band 0 at least, every time
    // A restarted pool hands out bands again.
    pool.stop();
    ASSERT_TRUE(pool.start(kMaxWorkers));
    for (int job = 0; job < 20; ++job) pool.run_bands(64, band);
    for (int r = 0; r < 64; ++r) ASSERT_EQ(rows[static_cast<std::size_t>(r)], 220) << r;
    pool.stop();
}

// Workers that went to sleep between jobs are woken by the next one.
TEST(PixelWorkers, SleepingWorkersWake) {
    WorkerPool pool;
    pool.set_spin_micros(0);
    ASSERT_TRUE(pool.start(2));
    std::atomic<int> done{0};
    auto band = [&](int first, int end, int) { done.fetch_add(end - first); };
    for (int job = 0; job < 5; ++job) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pool.run_bands(10, band);
    }
    EXPECT_EQ(done.load(), 50);
    // Stopping sleeping workers ends them too.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pool.stop();
}

TEST(PixelWorkers, RestartAndInlineFallback) {
    WorkerPool pool;
    int calls = 0;
    auto whole = [&](int first, int end, int worker) {
        ++calls;
        EXPECT_EQ(first, 0);
        EXPECT_EQ(end, 9);
        EXPECT_EQ(worker, 0);
    };
    pool.run_bands(9, whole);  // without workers the caller runs the job as one band
    EXPECT_EQ(calls, 1);
    pool.run_bands(0, whole);  // nothing to do
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(pool.start(99));  // limited to the maximum
    EXPECT_EQ(pool.size(), kMaxWorkers);
    pool.stop();
    ASSERT_TRUE(pool.start(1));
    std::atomic<int> rows{0};
    auto count = [&](int first, int end, int) { rows += end - first; };
    pool.run_bands(33, count);
    EXPECT_EQ(rows.load(), 33);
    pool.stop();
}

// Row jobs: every row of every job done exactly once, in pieces of consecutive rows,
// by any worker; a worker held up inside a piece leaves the remaining pieces to the
// others, so the caller draws most of the job.
TEST(PixelWorkers, RowJobsTakePiecesUntilNoneIsLeft) {
    for (int n = 1; n <= kMaxWorkers; ++n) {
        WorkerPool pool;
        ASSERT_TRUE(pool.start(n));
        std::vector<int> rows;
        for (int job = 0; job < 300; ++job) {
            const int height = 1 + job % 70;
            rows.assign(static_cast<std::size_t>(height), 0);
            std::atomic<bool> bad_range{false};
            auto piece = [&](int first, int end, int worker) {
                if (first >= end || first < 0 || end > height || worker < 0 || worker >= n) bad_range = true;
                for (int r = first; r < end; ++r) rows[static_cast<std::size_t>(r)] += 1;
            };
            pool.run_rows(height, piece);
            ASSERT_FALSE(bad_range.load()) << n << " workers, job " << job;
            for (int r = 0; r < height; ++r) ASSERT_EQ(rows[static_cast<std::size_t>(r)], 1) << n << " workers, row " << r;
        }
        bool called = false;
        auto none = [&called](int, int, int) { called = true; };
        pool.run_rows(0, none);  // nothing to do
        EXPECT_FALSE(called);
    }
    // Worker 1 sleeps in the first piece it takes; the caller takes what is left, from the
    // top down, while the worker's piece (if it came in time for one) is the bottom one.
    WorkerPool pool;
    ASSERT_TRUE(pool.start(2));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> on_caller{0}, pieces{0}, worker_end{-1};
    std::vector<int> caller_firsts;
    auto piece = [&](int first, int end, int) {
        pieces.fetch_add(1);
        if (std::this_thread::get_id() == caller) {
            on_caller.fetch_add(1);
            caller_firsts.push_back(first);
        } else {
            worker_end = end;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    pool.run_rows(1000, piece);
    EXPECT_EQ(pieces.load(), 2 * WorkerPool::kPiecesPerWorker);
    EXPECT_GE(on_caller.load(), 2 * WorkerPool::kPiecesPerWorker - 1);
    EXPECT_TRUE(std::is_sorted(caller_firsts.begin(), caller_firsts.end()));
    if (on_caller.load() < pieces.load()) {
        EXPECT_EQ(worker_end.load(), 1000);
    }
    // With the caller slow instead, the worker takes most pieces, starting at the bottom: the
    // caller's rows are one run from the top and the worker's one run to the bottom.
    std::vector<int> owner(1000, -1);
    int worker_first_end = -1;
    auto owned = [&](int first, int end, int worker) {
        if (worker == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else if (worker_first_end < 0) worker_first_end = end;
        for (int r = first; r < end; ++r) owner[static_cast<std::size_t>(r)] = worker;
    };
    pool.run_rows(1000, owned);
    EXPECT_EQ(owner.front(), 0);
    EXPECT_TRUE(std::is_sorted(owner.begin(), owner.end()));
    if (owner.back() != 0) {
        EXPECT_EQ(worker_first_end, 1000);
    }
}

// A layer-sized blend through the pool gives the bytes of one call over the whole image.
TEST(PixelWorkers, BandedBlendEqualsWholeBlend) {
    constexpr int w = 37, h = 23;
    std::vector<std::uint8_t> src(w * h * 4), a(w * h * 4), b;
    std::mt19937 rng(7);
    for (auto& x : src) x = static_cast<std::uint8_t>(rng());
    for (auto& x : a) x = static_cast<std::uint8_t>(rng());
    b = a;
    const PixelOps& ops = pixel_ops_for(best_isa(true));
    const RowFn over = ops.blend(true, 0, 256);
    for (int y = 0; y < h; ++y) over(a.data() + y * w * 4, src.data() + y * w * 4, w, 256);
    WorkerPool pool;
    ASSERT_TRUE(pool.start(3));
    auto band = [&](int first, int end, int) {
        for (int y = first; y < end; ++y) over(b.data() + y * w * 4, src.data() + y * w * 4, w, 256);
    };
    pool.run_bands(h, band);
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace kv::pixel
