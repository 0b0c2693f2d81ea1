// Runs a fuzz target without libFuzzer: a fixed number of pseudo-random inputs of
// varied length, so every build checks that the target survives arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    std::mt19937_64 rng(0x7a5e11);
    std::vector<uint8_t> input;
    for (long i = 0; i < runs; ++i) {
        input.resize(rng() % 1024);
        for (auto& byte : input) {
            byte = static_cast<uint8_t>(rng());
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    return 0;
}
