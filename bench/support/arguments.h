// The benchmarks' command lines: the value after an option's name.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

namespace dorvane::bench {

// The number after `name` on the command line, or fallback.
inline int argument(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

// The text after `name` on the command line, or fallback.
inline std::string textArgument(int argc, char** argv, const char* name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

}  // namespace dorvane::bench
