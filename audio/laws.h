#pragma once
// The laws that turn the engine's 0..256 volume and 0..512 pan and frequency into the
// output's terms.
#include <cstdint>

namespace kv::audio {

// Attenuation in hundredths of a decibel: trunc(4000 x log10(v / 256)), -10000..0.
int volume_attenuation(std::int64_t volume);
// Pan in hundredths of a decibel: the attenuation of the far side's distance from the
// centre, negative (left) up to 256, positive above; outside 0..512 the centre.
int pan_value(std::int64_t pan);
// Output frequency: rate + ((f - 256) x (rate / 2)) / 256; f outside 0..512 is 256.
std::uint32_t frequency_hz(std::int64_t frequency, std::uint32_t rate);

}  // namespace kv::audio
