// The pixel worker pool.
#include "graphics/pixel/workers.h"

#include <chrono>

namespace kv::pixel {

namespace {

using Clock = std::chrono::steady_clock;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Polls done() until it holds or the spin time ran out: for the first 20 us with
// pause instructions only (a hand-over inside a frame takes about a microsecond),
// then giving the processor away between polls, so that waiting threads (the
// caller and idle workers) leave room for the ones with work on few cores.
template <class Done>
bool spin_until(Done done, int spin_us) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point quick = start + std::chrono::microseconds(spin_us < 20 ? spin_us : 20);
    const Clock::time_point limit = start + std::chrono::microseconds(spin_us);
    for (unsigned k = 1;; ++k) {
        if (done()) return true;
        cpu_relax();
        if ((k & 15) == 0) {
            const Clock::time_point now = Clock::now();
            if (now >= limit) return false;
            if (now >= quick) std::this_thread::yield();
        }
    }
}

}  // namespace

Band band_of(int worker, int workers, int height) {
    if (workers < 1 || height < 1 || worker < 0 || worker >= workers) return {};
    const std::int64_t h = height;
    return {static_cast<int>(worker * h / workers), static_cast<int>((worker + 1) * h / workers)};
}

int worker_count_for(int processors, bool single_worker) {
    const int limit = single_worker ? 1 : kMaxWorkers;
    const int n = processors < 1 ? 1 : processors;
    return n < limit ? n : limit;
}

bool WorkerPool::start(int count) {
    if (count_ > 0) return false;
    count = count < 1 ? 1 : (count > kMaxWorkers ? kMaxWorkers : count);
    stopping_.store(false, std::memory_order_relaxed);
    count_ = count;
    for (int i = 1; i < count; ++i) {  // worker 0 is the caller
        // The worker starts from the signal count it was created with, so a job
        // handed out before the thread first runs is not missed.
        const std::uint32_t seen = slots_[i].start.load(std::memory_order_relaxed);
        // No band is open before the first job (a stop's signal counted as a job unclaimed).
        slots_[i].claimed.store(seen, std::memory_order_relaxed);
        slots_[i].thread = std::thread([this, i, seen] { worker_main(i, seen); });
    }
    return true;
}

void WorkerPool::stop() {
    if (count_ == 0) return;
    stopping_.store(true, std::memory_order_seq_cst);  // seen by each worker after its start signal
    for (int i = 1; i < count_; ++i) signal(slots_[i]);
    for (int i = 1; i < count_; ++i) slots_[i].thread.join();
    count_ = 0;
}

void WorkerPool::signal(Slot& slot) {
    slot.start.fetch_add(1, std::memory_order_seq_cst);
    if (slot.sleeping.load(std::memory_order_seq_cst)) slot.start.notify_one();
}

void WorkerPool::wait_for_start(Slot& slot, std::uint32_t seen) {
    auto changed = [&slot, seen] { return slot.start.load(std::memory_order_acquire) != seen; };
    if (spin_until(changed, spinMicros_.load(std::memory_order_relaxed))) return;
    slot.sleeping.store(true, std::memory_order_seq_cst);
    while (slot.start.load(std::memory_order_seq_cst) == seen) slot.start.wait(seen, std::memory_order_acquire);
    slot.sleeping.store(false, std::memory_order_relaxed);
}

bool WorkerPool::claim(int index, std::uint32_t job) {
    // Every earlier job's band was claimed by someone, so an unclaimed band of this job
    // holds the job before it.
    std::uint32_t before = job - 1;
    return slots_[index].claimed.compare_exchange_strong(before, job, std::memory_order_seq_cst);
}

// The caller takes pieces from the top of the job, the pool's threads from the bottom,
// until the two ends meet: each thread then walks through memory in one direction over
// rows next to each other, and the threads keep to their own ends of the picture.
void WorkerPool::take_pieces(int worker) {
    const std::int64_t h = height_;
    const bool from_top = worker == 0;
    for (;;) {
        std::uint32_t ends = pieceEnds_.load(std::memory_order_relaxed);
        int p = 0;
        for (;;) {
            const int top = static_cast<int>(ends & 0xFFFFu), bottom = static_cast<int>(ends >> 16);
            if (top >= bottom) return;
            p = from_top ? top : bottom - 1;
            const std::uint32_t next = from_top ? ends + 1u : ends - 0x10000u;
            if (pieceEnds_.compare_exchange_weak(ends, next, std::memory_order_relaxed)) break;
        }
        fn_(context_, static_cast<int>(p * h / pieces_), static_cast<int>((p + 1) * h / pieces_), worker);
    }
}

// Runs a claimed band (or takes pieces of a row job) and counts it done. The job stays
// unchanged until every band is done.
void WorkerPool::run_claimed(int index) {
    if (pieces_ > 0) {
        take_pieces(index);
    } else {
        const Band band = band_of(index, count_, height_);
        if (band.first < band.end) fn_(context_, band.first, band.end, index);
    }
    if (pending_.fetch_sub(1, std::memory_order_seq_cst) == 1 && callerSleeping_.load(std::memory_order_seq_cst)) {
        pending_.notify_one();
    }
}

void WorkerPool::worker_main(int index, std::uint32_t seen) {
    Slot& slot = slots_[index];
    for (;;) {
        wait_for_start(slot, seen);
        seen = slot.start.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_seq_cst)) break;
        // A band the caller took already is left alone (its job may be over).
        if (claim(index, seen)) run_claimed(index);
    }
}

void WorkerPool::wait_for_bands() {
    auto done = [this] { return pending_.load(std::memory_order_acquire) == 0; };
    if (spin_until(done, spinMicros_.load(std::memory_order_relaxed))) return;
    callerSleeping_.store(true, std::memory_order_seq_cst);
    for (int v = pending_.load(std::memory_order_seq_cst); v != 0; v = pending_.load(std::memory_order_seq_cst)) {
        pending_.wait(v, std::memory_order_acquire);
    }
    callerSleeping_.store(false, std::memory_order_relaxed);
}

void WorkerPool::run_bands(int height, BandFn fn, void* context) { run_job(height, fn, context, 0); }

void WorkerPool::run_rows(int height, BandFn fn, void* context) {
    run_job(height, fn, context, height < count_ * kPiecesPerWorker ? height : count_ * kPiecesPerWorker);
}

void WorkerPool::run_job(int height, BandFn fn, void* context, int pieces) {
    if (height < 1 || fn == nullptr) return;
    if (count_ <= 1) {
        fn(context, 0, height, 0);
        return;
    }
    fn_ = fn;
    context_ = context;
    height_ = height;
    pieces_ = pieces;
    pieceEnds_.store(static_cast<std::uint32_t>(pieces) << 16, std::memory_order_relaxed);
    pending_.store(count_ - 1, std::memory_order_relaxed);
    for (int i = 1; i < count_; ++i) signal(slots_[i]);  // publishes the job
    if (pieces > 0) {
        take_pieces(0);
    } else {
        const Band own = band_of(0, count_, height);
        if (own.first < own.end) fn(context, own.first, own.end, 0);
    }
    // Bands whose workers have not started yet are run here (for a row job every piece is
    // taken already, so such a worker has nothing left to do).
    for (int i = 1; i < count_; ++i) {
        if (claim(i, slots_[i].start.load(std::memory_order_relaxed))) run_claimed(i);
    }
    wait_for_bands();
}

WorkerPool& workers() {
    static WorkerPool pool;
    return pool;
}

}  // namespace kv::pixel
