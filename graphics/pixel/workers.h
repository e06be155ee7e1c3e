#pragma once
// The pixel worker pool: one job cut into horizontal bands, one band per worker.
// Worker 0 is the calling thread itself: it runs band 0 while the pool's threads
// (workers 1 and up) run the others, and then waits for them. A pool of as many
// workers as processors therefore keeps every processor busy without waking a
// thread that the caller would only wait for, and a pool of one runs the job on
// the caller with no hand-over at all.
//
// A band is run by whoever claims it first for the job: its worker, or the caller
// once band 0 is done. A worker that the system has not given a processor yet (a
// loaded machine) therefore never holds the caller up: the caller draws its band.
// Row jobs (run_rows) go further: their rows are cut into small pieces that every
// worker takes in turn (the caller from the top, the others from the bottom), so a
// worker preempted half-way holds up one piece only.
//
// Only one thread (the engine's frame thread) hands out jobs, one at a time.
// An idle worker keeps polling its start signal for a short while before it
// sleeps, so the layers of one frame are handed over without waking threads.
#include <atomic>
#include <cstdint>
#include <thread>

namespace kv::pixel {

inline constexpr int kMaxWorkers = 4;

// Rows [first, end) of one band.
struct Band {
    int first = 0;
    int end = 0;
};
// Band i of n over height rows: [i * height / n, (i + 1) * height / n).
Band band_of(int worker, int workers, int height);

// min(1 or 4, max(1, processors)): the pool size for this machine.
int worker_count_for(int processors, bool single_worker);

// A band job: called once per non-empty band, on the worker that owns it.
using BandFn = void (*)(void* context, int first_row, int end_row, int worker);

class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool() { stop(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts a pool of count workers (limited to 1..kMaxWorkers): count - 1 threads
    // beside the caller. False when already running.
    bool start(int count);
    // Lets every worker finish and leave, and joins them. Safe to call twice.
    void stop();
    bool running() const { return count_ > 0; }
    int size() const { return count_; }

    // Runs fn over rows [0, height) cut into one band per worker (band 0 on the
    // calling thread) and returns when every band is done. Without a running pool
    // the caller runs the job itself as one band of worker 0.
    void run_bands(int height, BandFn fn, void* context);
    template <class F>
    void run_bands(int height, F& f) {
        run_bands(
            height, [](void* c, int first, int end, int w) { (*static_cast<F*>(c))(first, end, w); }, &f);
    }

    // Runs fn over rows [0, height) cut into small pieces (kPiecesPerWorker per
    // worker) that the workers, the caller among them, take one after another until
    // none is left, and returns when every piece is done. A worker the system keeps
    // waiting (a loaded machine, a late wake-up) then holds the others up by at most
    // the piece it has begun, where a band would keep the caller waiting for the whole
    // band. fn is called once per piece with the index of the worker running it; use
    // it for row work that may be cut anywhere.
    void run_rows(int height, BandFn fn, void* context);
    template <class F>
    void run_rows(int height, F& f) {
        run_rows(
            height, [](void* c, int first, int end, int w) { (*static_cast<F*>(c))(first, end, w); }, &f);
    }
    static constexpr int kPiecesPerWorker = 8;

    // How long an idle worker (and the waiting caller) polls before sleeping.
    void set_spin_micros(int us) { spinMicros_.store(us < 0 ? 0 : us, std::memory_order_relaxed); }

private:
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> start{0};  // bumped once per job: the job's number
        std::atomic<std::uint32_t> claimed{0};  // the last job whose band was claimed
        std::atomic<bool> sleeping{false};
        std::thread thread;
    };

    // Runs one job: with `pieces` 0 a band per worker (the caller draws band 0), else that
    // many row pieces taken by every worker, the caller too.
    void run_job(int height, BandFn fn, void* context, int pieces);
    void worker_main(int index, std::uint32_t seen);
    void wait_for_start(Slot& slot, std::uint32_t seen);
    void wait_for_bands();
    void signal(Slot& slot);
    // Claims band `index` of job `job` (its slot's start count); false when taken.
    bool claim(int index, std::uint32_t job);
    void run_claimed(int index);
    // Takes pieces of the current row job until none is left.
    void take_pieces(int worker);

    Slot slots_[kMaxWorkers];
    int count_ = 0;
    // The current job: written by the caller before it signals, read-only while it runs.
    BandFn fn_ = nullptr;
    void* context_ = nullptr;
    int height_ = 0;
    int pieces_ = 0;  // 0 for a job of bands
    // Read by workers that wake after the caller took their band, so while the caller
    // may already be stopping the pool.
    std::atomic<bool> stopping_{false};
    // The pieces of a row job not yet taken: [low 16 bits, high 16 bits).
    alignas(64) std::atomic<std::uint32_t> pieceEnds_{0};
    alignas(64) std::atomic<int> pending_{0};
    std::atomic<bool> callerSleeping_{false};
    std::atomic<int> spinMicros_{100};
};

// The engine's pool (started by the initialisation step step_pixel_workers, stopped
// at shutdown right after the sound and frame threads).
WorkerPool& workers();

}  // namespace kv::pixel
