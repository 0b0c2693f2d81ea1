// The built-in scaler documents read by an independent JSON parser.

#include "solver/embedded_scaler_document.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace tavelin_magsensor {
namespace {

using Json = nlohmann::ordered_json;

// Returns the keys in document order. This relies on ordered_json keeping insertion order, since
// plain nlohmann::json would sort them and put "index" before "thumb".
std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

// Walks each document from fingers to scalers to arrays. The key lists are asserted before
// anything is looked up by name, so a missing entry ends the test instead of reaching a bad
// subscript.
TEST(EmbeddedScalerDocument, BothHandsHaveFiveFingersInOrderWithTheirArraySizes)
{
    for (const bool left : {true, false}) {
        const std::string_view text = embeddedScalerDocument(left);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '}');
        // Reads one character past the view on purpose: the text must be followed by a terminating
        // zero, so that data() also works as a C string.
        EXPECT_EQ(text.data()[text.size()], '\0');
        const Json doc = Json::parse(text.begin(), text.end());
        // Four-space pretty printing with the shortest round-trip numbers, exactly.
        EXPECT_EQ(doc.dump(4), std::string(text)) << left;
        ASSERT_EQ(keysOf(doc), (std::vector<std::string>{"thumb", "index", "middle", "ring", "little"}));
        for (const auto& [finger, scalers] : doc.items()) {
            ASSERT_EQ(keysOf(scalers), (std::vector<std::string>{"scaler_X", "scaler_Y"})) << finger;
            for (const auto& [name, scaler] : scalers.items()) {
                ASSERT_EQ(keysOf(scaler), (std::vector<std::string>{"mean", "scale"})) << finger << name;
                // The X scaler has four values per array and the Y scaler three.
                const std::size_t size = name == "scaler_X" ? 4 : 3;
                EXPECT_EQ(scaler["mean"].size(), size) << finger << name;
                EXPECT_EQ(scaler["scale"].size(), size) << finger << name;
                // The bound rules out zero, negative and vanishingly small scales, so an array
                // with the right length but blank contents fails too.
                for (const Json& scale : scaler["scale"]) {
                    EXPECT_GT(scale.get<double>(), 1e-12) << finger << name;
                }
            }
        }
    }
}

// Every number is written in the shortest form that reads back as the same double: "0", not "0.0".
TEST(EmbeddedScalerDocument, NumbersAreInTheirShortestForm)
{
    // Scanning the raw text for numbers works because no key in the document contains a digit.
    const std::regex number(R"(-?[0-9][0-9.eE+-]*)");
    for (const bool left : {true, false}) {
        const std::string text(embeddedScalerDocument(left));
        int count = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it) {
            const std::string written = it->str();
            // The shortest round-trip form of a double needs at most 24 characters, so 32 leaves
            // room and the error code of to_chars need not be checked.
            char shortest[32];
            const auto end = std::to_chars(std::begin(shortest), std::end(shortest), std::stod(written)).ptr;
            EXPECT_EQ(written, std::string(shortest, end)) << left;
            ++count;
        }
        // Five fingers with 4 + 4 + 3 + 3 values each make 70. The count also catches a pattern
        // that matched nothing, in which case the loop would have checked nothing.
        EXPECT_EQ(count, 70) << left;
    }
}

TEST(EmbeddedScalerDocument, TellingRowsAreExact)
{
    // The rows are picked so that mix-ups show. The first thumb scaler_Y mean is about 66.9 on the
    // left hand and -64.9 on the right, and the little finger changes sign as well, so swapped
    // hands cannot pass.
    struct Row {
        bool left;
        const char* finger;
        const char* scaler;
        const char* array;
        std::vector<double> values;
    } const rows[] = {
        {true, "thumb", "scaler_X", "mean",
         {0.06679721880589425, 0.5169628983651475, 0.21231741308518212, 0.7500671835487763}},
        {true, "thumb", "scaler_X", "scale",
         {0.21062433463023178, 0.12087248517623446, 0.1936179080048675, 0.15539267020116465}},
        {true, "thumb", "scaler_Y", "mean", {66.91602333567641, 25.070748736810618, -69.58808364825224}},
        {true, "thumb", "scaler_Y", "scale", {26.926063445461146, 8.368861997211477, 14.242008238580251}},
        {false, "thumb", "scaler_Y", "mean", {-64.92692404117528, 20.574639557264852, -82.60263062611338}},
        {false, "little", "scaler_Y", "mean", {39.044174277404316, 46.166000771679606, -62.73246953686481}},
        {true, "little", "scaler_Y", "mean", {-41.62390407833915, 49.48401137207293, -53.169843372978725}},
    };
    for (const Row& row : rows) {
        const std::string_view text = embeddedScalerDocument(row.left);
        const Json doc = Json::parse(text.begin(), text.end());
        // Exact comparison is sound here: the JSON text and the literals above are both rounded to
        // the nearest double, so equal decimals give equal values. The document is const, so the
        // names in each row must exist, as a subscript cannot insert them.
        EXPECT_EQ(doc[row.finger][row.scaler][row.array].get<std::vector<double>>(), row.values)
            << row.left << row.finger << row.scaler << row.array;
    }
}

} // namespace
} // namespace tavelin_magsensor
