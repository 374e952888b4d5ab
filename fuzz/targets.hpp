// The fuzz targets (bodies in targets.cpp): each is a plain function over one input, run by
// libFuzzer (fuzz/fuzz_main.cpp, one executable per target) and by the regression test
// (tests/fuzz_regressions_test.cpp), which replays the kept crash inputs and the seed corpora in
// the normal build.
//
// A target never trusts its input and checks what must hold for every input the code accepts
// (a strict decoder's output encodes back to its input, a decoded value encodes and decodes to
// itself, ...). A broken property is reported on standard error and aborts, which libFuzzer
// records as a crash and the regression test as a failed test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tallyvane::fuzz {

/// One target: takes any input, returns 0, aborts when a property breaks.
using TargetFn = int (*)(const std::uint8_t* data, std::size_t size);

struct Target {
  const char* name;
  TargetFn fn;
};

/// Every target by name; the name is also the folder under fuzz/corpus and fuzz/regressions.
std::span<const Target> targets();

/// The target called `name`; nullptr when there is none.
TargetFn findTarget(std::string_view name);

/// Reports a broken property and aborts (a crash for libFuzzer, a failure for the test).
[[noreturn]] void broken(const char* what);

}  // namespace tallyvane::fuzz
