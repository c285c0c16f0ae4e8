// The CPU budget: spent at its limit and not before, the costly CPU clock read only when the
// steady clock cannot rule the end out, and the place that found it spent kept.
#include "platform/cpu_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::platform {
namespace {

struct FakeClock {
    double cpu = 0;
    double steady = 0;
    int cpu_readings = 0;
};
double fake_cpu(void* c, BudgetPoint) {
    auto& f = *static_cast<FakeClock*>(c);
    ++f.cpu_readings;
    return f.cpu;
}
double fake_steady(void* c) { return static_cast<FakeClock*>(c)->steady; }
BudgetClock clock_of(FakeClock& f) { return {&fake_cpu, &fake_steady, &f}; }

TEST(CpuBudget, SpentAtItsLimitAndTheCpuClockReadOnlyWhenItCouldBe) {
    FakeClock f{10.0, 100.0};
    CpuBudget budget(0.9, clock_of(f));
    EXPECT_EQ(f.cpu_readings, 1) << "the start";
    struct Step {
        const char* name;
        double steady, cpu;
        BudgetPoint at;
        bool spent;
        int cpu_readings;
    };
    const Step steps[] = {
        // CPU time cannot have outrun the 0.5 s the steady clock has moved.
        {"0.5 s in", 100.5, 10.5, BudgetPoint::PngRow, false, 1},
        {"0.95 s in, 0.5 s of CPU used", 100.95, 10.5, BudgetPoint::PngRow, false, 2},
        // 0.4 s left: no reading before 0.4 s more have passed.
        {"0.25 s later", 101.2, 10.85, BudgetPoint::PngRow, false, 2},
        {"0.45 s later, 0.9 s used", 101.4, 10.9, BudgetPoint::ShrinkRow, true, 3},
        // Spent stays spent, without another reading, and where it was found is kept.
        {"any later check", 102.0, 10.0, BudgetPoint::PngRow, true, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        f.steady = s.steady;
        f.cpu = s.cpu;
        EXPECT_EQ(budget.spent(s.at), s.spent);
        EXPECT_EQ(f.cpu_readings, s.cpu_readings);
    }
    EXPECT_TRUE(budget.given_up());
    EXPECT_EQ(budget.given_up_at(), BudgetPoint::ShrinkRow);
    EXPECT_EQ(budget.checks(BudgetPoint::PngRow), 3u);
    EXPECT_EQ(budget.checks(BudgetPoint::ShrinkRow), 1u);
    EXPECT_EQ(budget.failure(), "picture given up: more than 0.90 s of CPU (at shrink)");
}

TEST(CpuBudget, CloseToTheLimitTheCpuClockIsReadEveryMillisecondAtMost) {
    FakeClock f{0.0, 0.0};
    CpuBudget budget(0.9, clock_of(f));
    f.steady = 1.0;
    f.cpu = 0.8999;
    EXPECT_FALSE(budget.spent(BudgetPoint::BmpRow));
    EXPECT_EQ(f.cpu_readings, 2);
    f.steady = 1.0005;
    f.cpu = 0.95;
    EXPECT_FALSE(budget.spent(BudgetPoint::BmpRow)) << "half a millisecond later: not read";
    EXPECT_EQ(f.cpu_readings, 2);
    f.steady = 1.002;
    EXPECT_TRUE(budget.spent(BudgetPoint::BmpRow));
    EXPECT_EQ(f.cpu_readings, 3);
}

TEST(CpuBudget, TheThreadsOwnClock) {
    CpuBudget none(0.0);
    EXPECT_TRUE(none.spent(BudgetPoint::JpegInput));
    EXPECT_EQ(none.given_up_at(), BudgetPoint::JpegInput);
    CpuBudget plenty(1000.0);
    EXPECT_FALSE(plenty.spent(BudgetPoint::JpegInput));
    const double a = thread_cpu_seconds();
    EXPECT_GE(thread_cpu_seconds(), a);
}

}  // namespace
}  // namespace qv::platform
