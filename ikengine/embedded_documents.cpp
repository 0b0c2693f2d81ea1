/*
 * Selects the embedded seed text by hand number and returns a view, copying nothing.
 */
#include "embedded_documents.h"

namespace tv_ik::embedded {

std::string_view seed_toml(std::uint8_t hand)
{
    switch (hand) {
    case 0:
        return seed_toml_left();
    case 1:
        return seed_toml_right();
    default:
        return {};
    }
}

} // namespace tv_ik::embedded
