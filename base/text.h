#pragma once
// printf-style formatting into std::string (no std::format in g++ 12).
#include <cstdarg>
#include <string>

namespace kv {

[[gnu::format(printf, 1, 2)]] std::string strprintf(const char* fmt, ...);
std::string vstrprintf(const char* fmt, va_list ap);

}  // namespace kv
