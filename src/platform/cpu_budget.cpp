#include "platform/cpu_budget.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace qv::platform {
namespace {

// Once the CPU clock has been read this close to the limit, it is read at every check a
// millisecond apart at most: the work overruns its budget by that at worst.
constexpr double kFinestReading = 0.001;

double real_cpu(void*, BudgetPoint) { return thread_cpu_seconds(); }

double real_steady(void*) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const char* budget_point_name(BudgetPoint at) {
    switch (at) {
        case BudgetPoint::Start: return "start";
        case BudgetPoint::JpegInput: return "JPEG data";
        case BudgetPoint::JpegProgress: return "JPEG scans";
        case BudgetPoint::PngInput: return "PNG data";
        case BudgetPoint::PngRow: return "PNG rows";
        case BudgetPoint::BmpRow: return "BMP rows";
        case BudgetPoint::ShrinkRow: return "shrink";
    }
    return "?";
}

BudgetClock thread_budget_clock() { return {&real_cpu, &real_steady, nullptr}; }

CpuBudget::CpuBudget(double seconds, BudgetClock clock)
    : clock_(clock),
      seconds_(seconds),
      cpu_start_(clock.cpu(clock.context, BudgetPoint::Start)),
      next_cpu_reading_(clock.steady(clock.context) + seconds) {}

bool CpuBudget::spent(BudgetPoint at) noexcept {
    if (given_up_) return true;
    ++checks_[static_cast<std::size_t>(at)];
    const double now = clock_.steady(clock_.context);
    if (now < next_cpu_reading_) return false;
    const double used = clock_.cpu(clock_.context, at) - cpu_start_;
    if (used >= seconds_) {
        given_up_ = true;
        given_up_at_ = at;
        return true;
    }
    // The thread's CPU time grows no faster than the steady clock.
    next_cpu_reading_ = now + std::max(seconds_ - used, kFinestReading);
    return false;
}

std::string CpuBudget::failure() const {
    char text[96];
    std::snprintf(text, sizeof text, "picture given up: more than %.2f s of CPU (at %s)", seconds_,
                  budget_point_name(given_up_at_));
    return text;
}

}  // namespace qv::platform
