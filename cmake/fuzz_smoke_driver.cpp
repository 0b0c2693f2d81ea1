// Runs a fuzz target without libFuzzer: every seed file as it stands, then a fixed number of
// inputs grown from the seeds by flipping, inserting, erasing and repeating bytes (one in four
// pseudo-random bytes throughout), so every build checks the target on real files and their
// near neighbours. Arguments: the number of grown inputs, then the seed folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

// The fuzz target, defined elsewhere and linked with this driver, which calls it in place of
// libFuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// 1 MiB. An input that has reached this size is no longer lengthened by repeating a piece of
// itself.
constexpr std::size_t kMaxInputBytes = 1 << 20;

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> readSeeds(const char* folder)
{
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    // With the error code, a folder that cannot be opened yields no entries instead of an
    // exception, and main then reports that there are no seeds.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            paths.push_back(entry.path());
        }
    }
    // Directory order is unspecified. Sorting ties each index to the same file, so the fixed
    // random seed grows the same inputs on every run.
    std::sort(paths.begin(), paths.end());
    std::vector<Bytes> seeds;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

void mutate(Bytes& input, std::mt19937_64& rng)
{
    const int edits = 1 + int(rng() % 8);
    for (int e = 0; e < edits; ++e) {
        // For an empty input the position is 0, which is valid only for inserting, so the other
        // edits check for emptiness first.
        const std::size_t at = input.empty() ? 0 : rng() % input.size();
        switch (rng() % 5) {
        case 0:
            if (!input.empty()) {
                input[at] ^= uint8_t(1u << (rng() % 8));
            }
            break;
        case 1:
            if (!input.empty()) {
                input[at] = uint8_t(rng());
            }
            break;
        case 2:
            input.insert(input.begin() + std::ptrdiff_t(at), uint8_t(rng()));
            break;
        case 3:
            if (!input.empty()) {
                // Erases 1 to 16 bytes, cut off at the end: with 10 bytes, position 8 and a length
                // of 6, the last 2 go.
                input.erase(input.begin() + std::ptrdiff_t(at),
                            input.begin() + std::ptrdiff_t(std::min(input.size(), at + 1 + rng() % 16)));
            }
            break;
        default:
            if (!input.empty() && input.size() < kMaxInputBytes) {
                const std::size_t length = std::min(input.size() - at, std::size_t(1 + rng() % 64));
                // Copied out first, because inserting a vector's own range into itself is not
                // allowed.
                const Bytes piece(input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(at + length));
                input.insert(input.begin() + std::ptrdiff_t(rng() % (input.size() + 1)), piece.begin(), piece.end());
            }
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    const std::vector<Bytes> seeds = argc > 2 ? readSeeds(argv[2]) : std::vector<Bytes>{};
    // A folder that was named but gave no seeds is an error; with no folder argument the run uses
    // random inputs alone.
    if (argc > 2 && seeds.empty()) {
        std::fprintf(stderr, "no seed files in %s\n", argv[2]);
        return 1;
    }
    for (const Bytes& seed : seeds) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
    }
    std::mt19937_64 rng(0x7a5e11);
    Bytes input;
    for (long i = 0; i < runs; ++i) {
        // Runs 0, 4, 8 and so on use 0 to 1023 random bytes; the rest start from a copy of a seed.
        if (seeds.empty() || i % 4 == 0) {
            input.resize(rng() % 1024);
            for (auto& byte : input) {
                byte = static_cast<uint8_t>(rng());
            }
        } else {
            input = seeds[rng() % seeds.size()];
            mutate(input, rng);
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    return 0;
}
