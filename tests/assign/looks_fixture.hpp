// Hand-built subjects and learned looks whose look scores are exact floats.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "records/records.hpp"

namespace corvanta::testing_looks {

inline constexpr std::size_t kDims = 48;

// A person whose embedding is the unit vector along `dim`.
inline Subject person(std::size_t dim, std::optional<std::string> number = std::nullopt,
                      float confidence = 0.0f, float area = 0.0f) {
    Subject s;
    s.embedding.assign(kDims, 0.0f);
    s.embedding[dim] = 1.0f;
    s.number = std::move(number);
    s.number_confidence = confidence;
    s.area = area;
    return s;
}

// A sample whose look score against person(dim) is exactly `target` (a
// float in (0, 1)): target along `dim`, the rest along `filler`, chosen so
// the float sum of squares is exactly 1. Against a person along any other
// dimension the score is 0.
inline Sample look(float target, std::size_t dim, std::size_t filler) {
    Sample sample;
    sample.embedding.assign(kDims, 0.0f);
    sample.embedding[dim] = target;
    float rest = std::sqrt(1.0f - target * target);
    for (int step = 0; step < 64 && target * target + rest * rest != 1.0f; ++step) {
        rest = target * target + rest * rest < 1.0f ? std::nextafter(rest, 2.0f)
                                                    : std::nextafter(rest, 0.0f);
    }
    sample.embedding[filler] = rest;
    return sample;
}

}  // namespace corvanta::testing_looks
