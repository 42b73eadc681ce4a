// The fuzz targets compiled into the replay program, by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct FuzzReplayTarget {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
    int (*initialize)(int* argc, char*** argv); // null when the target needs none
};

const std::vector<FuzzReplayTarget>& fuzzReplayTargets();
