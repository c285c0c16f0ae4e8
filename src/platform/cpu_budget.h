#pragma once
// A bound on the CPU one piece of work may take on its thread, whatever its input: the work
// checks the budget at points it passes every few milliseconds, and gives up at the first check
// that finds the budget spent. Cover pictures are decoded under one (decode_cover).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::platform {

// The calling thread's CPU time (user and system), in seconds: CLOCK_THREAD_CPUTIME_ID here; a
// Windows build would read GetThreadTimes.
double thread_cpu_seconds();

// Where a picture's decoding checks its budget.
enum class BudgetPoint : std::uint8_t {
    Start,         // the budget's first reading
    JpegInput,     // each piece of the JPEG's bytes handed to libjpeg
    JpegProgress,  // libjpeg's progress monitor: each row of blocks of every scan, each output call
    PngInput,      // each read libpng makes, and each piece of compressed data inflated
    PngRow,        // each row libpng hands out (each row of each pass when interlaced)
    BmpRow,        // each row of a BMP, and every so many codes of its runs
    ShrinkRow,     // each row the shrink takes
};
inline constexpr std::size_t kBudgetPoints = 7;
const char* budget_point_name(BudgetPoint at);

// The clocks a budget reads: the working thread's CPU seconds (told where it is read, so that a
// test's clock can act at one point), and a steady clock in seconds, which the thread's CPU time
// cannot outrun. The steady clock is cheap to read and the CPU clock is not (a system call), so
// the CPU clock is read only once the steady one cannot rule the end out.
struct BudgetClock {
    double (*cpu)(void* context, BudgetPoint at) = nullptr;
    double (*steady)(void* context) = nullptr;
    void* context = nullptr;
};
BudgetClock thread_budget_clock();

class CpuBudget {
public:
    // `seconds` of CPU from now, on the calling thread.
    explicit CpuBudget(double seconds, BudgetClock clock = thread_budget_clock());

    // Whether the budget is spent, checked at `at`: true from the first check that finds it so
    // (that check's point is kept), and the work then stops.
    bool spent(BudgetPoint at) noexcept;

    bool given_up() const noexcept { return given_up_; }
    // The point that found the budget spent.
    BudgetPoint given_up_at() const noexcept { return given_up_at_; }
    // How many checks were made at `at` (what tests and benchmarks see of the points reached).
    std::uint64_t checks(BudgetPoint at) const noexcept { return checks_[static_cast<std::size_t>(at)]; }
    // The failure text of work given up.
    std::string failure() const;

private:
    BudgetClock clock_;
    double seconds_;
    double cpu_start_;
    double next_cpu_reading_;  // steady time before which the limit cannot have been reached
    bool given_up_ = false;
    BudgetPoint given_up_at_ = BudgetPoint::Start;
    std::array<std::uint64_t, kBudgetPoints> checks_{};
};

}  // namespace qv::platform
