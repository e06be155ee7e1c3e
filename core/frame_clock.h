#pragma once
// The clock scripts see: the frame rate they ask for, the frames counted, the start
// time and the four engine timers. The shell's frame loop counts the frames; scripts
// set the rate and run the timers through system values.
#include <cstdint>


namespace kv {

struct FrameClock {
    std::int32_t frameRate = 60;
    std::int32_t frameSkipEnabled = 1;
    std::uint64_t frameCount = 0;
    std::int64_t startTime = 0;           // local start time (seconds since the epoch)
    std::uint16_t startMilliseconds = 0;  // and its milliseconds
    // The four engine timers: elapsed = (running ? now : pause start) - base.
    std::uint32_t timerBase[4]{};
    std::uint8_t timerRunning[4]{1, 1, 1, 1};
    std::uint32_t timerPauseStart[4]{};
};

FrameClock& frame_clock();

}  // namespace kv
