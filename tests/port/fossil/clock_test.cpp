// The millisecond clock on the DOS time of day, and the waits on it.
#include <string>
#include <vector>

#include "fossil_fixture.h"

namespace {

using fake_dos::Calls;

class ClockTest : public FossilTest {
protected:
    void SetUp() override {
        FossilTest::SetUp();
        fake_dos::script().clock_step = 0;  // the test moves it
        clock_ms();  // the layer has seen the clock set above
    }

    // Moves the DOS clock on by `ms` (a multiple of 10) in steps of at
    // most an hour, reading the layer's clock after each, as any run that
    // lasts that long would.
    static void run_for(uint64_t ms) {
        const uint64_t hour = 60 * 60 * 100;
        for (uint64_t left = ms / 10; left > 0;) {
            uint64_t step = left < hour ? left : hour;
            fake_dos::advance((uint32_t)step);
            clock_ms();
            left -= step;
        }
    }
};

TEST_F(ClockTest, CountsMillisecondsInStepsOfTheDosClock) {
    uint32_t start = clock_ms();
    fake_dos::advance(1);
    EXPECT_EQ(clock_ms() - start, 10u);
    fake_dos::advance(55);
    EXPECT_EQ(clock_ms() - start, 560u);
    EXPECT_EQ(clock_ms() - start, 560u);
}

TEST_F(ClockTest, DayChangesAddADay) {
    uint32_t start = clock_ms();
    run_for(3 * 86400000ull + 250);
    EXPECT_EQ(clock_ms() - start, 3 * 86400000u + 250);
}

struct MidnightCase {
    const char *name;
    int year, month, day;
};

class MidnightTest : public ClockTest,
                     public testing::WithParamInterface<MidnightCase> {};

// With the clock moving on every read of the time, midnight may pass
// between the layer's reads of date and time; the readings must still go
// on in small steps, neither back nor a day ahead.
TEST_P(MidnightTest, ReadingsGoOnInSmallStepsAcrossMidnight) {
    const MidnightCase &c = GetParam();
    fake_dos::set_clock(c.year, c.month, c.day, 23, 59, 59, 90);
    fake_dos::script().clock_step = 1;
    uint32_t previous = clock_ms();
    for (int i = 0; i < 30; i++) {
        uint32_t reading = clock_ms();
        EXPECT_GT(reading - previous, 0u) << "read " << i;
        EXPECT_LE(reading - previous, 20u) << "read " << i;
        previous = reading;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dates, MidnightTest,
    testing::Values(MidnightCase{"MidMonth", 2024, 6, 15},
                    MidnightCase{"EndOfMonth", 2024, 4, 30},
                    MidnightCase{"LeapDay", 2024, 2, 29},
                    MidnightCase{"EndOfYear", 2024, 12, 31}),
    [](const testing::TestParamInfo<MidnightCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(ClockTest, TimeSetBackHoldsTheClockInsteadOfRunningBackwards) {
    fake_dos::set_clock(2024, 6, 15, 12, 0, 0, 0);
    uint32_t start = clock_ms();
    fake_dos::set_clock(2024, 6, 15, 11, 0, 0, 0);
    EXPECT_EQ(clock_ms(), start);
    // ...and it goes on from there at once, not an hour later.
    fake_dos::advance(3);
    EXPECT_EQ(clock_ms() - start, 30u);
}

// ---------------------------------------------------------------------
// wait_ms

struct WaitCase {
    const char *name;
    Millis ms;
    uint32_t step;            // hundredths the clock moves...
    uint32_t reads_per_step;  // ...after this many reads of the time
    int turns;                // offers of the processor while waiting
    uint64_t lasted_ms;       // by the DOS clock
};

class WaitTest : public FossilTest,
                 public testing::WithParamInterface<WaitCase> {};

TEST_P(WaitTest, EndsAtTheFirstReadingAtOrPastTheDeadline) {
    const WaitCase &c = GetParam();
    fake_dos::script().clock_step = c.step;
    fake_dos::script().reads_per_step = c.reads_per_step;
    fake_dos::script().releases_slice = true;
    uint64_t start = fake_dos::hundredths_now();
    wait_ms(c.ms);
    EXPECT_EQ(fake_dos::counters().multiplex, c.turns);
    EXPECT_EQ(ms_waited(start), c.lasted_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WaitTest,
    testing::Values(
        // A wait of 0 lasts until the clock has moved, however many looks
        // that takes.
        WaitCase{"ZeroWaitsForTheClockToMove", 0, 1, 4, 3, 10},
        WaitCase{"ZeroOnAClockThatMovesAtOnce", 0, 1, 1, 0, 10},
        WaitCase{"OneMillisecond", 1, 1, 1, 0, 10},
        WaitCase{"TenMillisecondSteps", 35, 1, 1, 3, 40},
        WaitCase{"WholeSteps", 100, 1, 1, 9, 100},
        WaitCase{"TicksOfFiftyMilliseconds", 100, 5, 2, 3, 100},
        WaitCase{"LongestWait", 65535, 6, 1, 1092, 65580}),
    [](const testing::TestParamInfo<WaitCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(FossilTest, PortPauseIsAWait) {
    uint64_t start = fake_dos::hundredths_now();
    port_pause(50);
    EXPECT_EQ(ms_waited(start), 50u);
}

// The run's clock wraps after 2^32 ms (49.7 days).  A deadline taken as
// reading + units then wraps too, and a plain `reading < deadline` would
// end the wait at once; a reading that wraps past a deadline that did not
// would hold the wait for another 49 days.  Both must wait as asked.
struct WrapCase {
    const char *name;
    uint32_t before_wrap;  // the wait starts 0-9 ms more than this below
    Millis ms;
    uint64_t lasted_ms;
};

class WrapTest : public ClockTest,
                 public testing::WithParamInterface<WrapCase> {};

TEST_P(WrapTest, WaitsAsAskedWhereTheClockWraps) {
    const WrapCase &c = GetParam();
    run_for(60 * 60 * 1000);  // clear of 0, and of a wrap just ahead
    uint32_t to_wrap = 0u - clock_ms();
    ASSERT_GT(to_wrap, c.before_wrap + 10);
    run_for((to_wrap - c.before_wrap) / 10 * 10);
    uint32_t start_reading = clock_ms();
    ASSERT_GE(0u - start_reading, c.before_wrap);
    ASSERT_LE(0u - start_reading, c.before_wrap + 9);

    fake_dos::script().clock_step = 1;
    uint64_t start = fake_dos::hundredths_now();
    wait_ms(c.ms);
    EXPECT_EQ(ms_waited(start), c.lasted_ms);
    EXPECT_LT(clock_ms(), start_reading) << "the clock has wrapped";
}

// Readings are always even, so a start 1-10 ms below the wrap with a wait
// of 1 ms always puts the plain deadline between two readings, the second
// of them wrapped.
INSTANTIATE_TEST_SUITE_P(
    NearTheWrap, WrapTest,
    testing::Values(WrapCase{"DeadlineWraps", 51, 100, 100},
                    WrapCase{"ReadingJumpsThePlainDeadline", 1, 1, 10},
                    WrapCase{"LongWaitAcrossTheWrap", 1, 65535, 65540}),
    [](const testing::TestParamInfo<WrapCase> &info) {
        return std::string(info.param.name);
    });

// ---------------------------------------------------------------------
// Offering the processor

class IdleTest : public FossilTest,
                 public testing::WithParamInterface<bool> {};

TEST_P(IdleTest, EveryTurnOfAWaitOffersTheProcessor) {
    bool released = GetParam();
    fake_dos::script().releases_slice = released;
    wait_ms(50);

    // Each look at the clock but the last is followed by one offer: 2Fh,
    // and 15h then 28h only when 2Fh was not answered with AL = 00h.
    Calls expected;
    const int turns = 4;
    for (int turn = 0; turn <= turns + 1; turn++) {
        if (turn >= 2) {
            expected.push_back("2F");
            if (!released) {
                expected.push_back("15");
                expected.push_back("28");
            }
        }
        expected.push_back("21:2A");
        expected.push_back("21:2C");
        expected.push_back("21:2A");
    }
    EXPECT_EQ(fake_dos::interrupts(), expected);
    EXPECT_EQ(fake_dos::counters().unexpected, 0);
}

INSTANTIATE_TEST_SUITE_P(Multitasker, IdleTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Answers2Fh"
                                                           : "Absent");
                         });

struct SliceCase {
    bool released;
    int multiplex, system, dos_idle;
};

class SliceTest : public FossilTest,
                  public testing::WithParamInterface<SliceCase> {};

TEST_P(SliceTest, AsksAfreshOnEveryCall) {
    fake_dos::script().releases_slice = GetParam().released;
    release_time_slice();
    release_time_slice();
    EXPECT_EQ(fake_dos::counters().multiplex, GetParam().multiplex);
    EXPECT_EQ(fake_dos::counters().system, GetParam().system);
    EXPECT_EQ(fake_dos::counters().dos_idle, GetParam().dos_idle);
    EXPECT_EQ(fake_dos::counters().unexpected, 0);
}

INSTANTIATE_TEST_SUITE_P(Multitasker, SliceTest,
                         testing::Values(SliceCase{true, 2, 0, 0},
                                         SliceCase{false, 2, 2, 2}));

}  // namespace
