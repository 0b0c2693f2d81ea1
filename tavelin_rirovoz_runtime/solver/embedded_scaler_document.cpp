/*
 * Keeps one JSON text per hand as a raw string literal in static storage and hands out a view of
 * the one asked for. Nothing is parsed or checked here, so a slip in the text compiles and shows
 * only when a reader parses it. Both texts share one key tree: five fingers, each with a
 * "scaler_X" of four means and four scales and a "scaler_Y" of three means and three scales. An
 * edit has to keep these lengths and the order of entries, since the numbers carry no labels of
 * their own.
 */
#include "solver/embedded_scaler_document.h"

namespace tavelin_magsensor {

namespace {

// Identity normalisation (mean 0, scale 1) except the thumb and little-finger rows known from
// the trained models; the rest follows when models for the other fingers are shipped.
constexpr char kLeftDocument[] = R"json({
    "thumb": {
        "scaler_X": {
            "mean": [
                0.06679721880589425,
                0.5169628983651475,
                0.21231741308518212,
                0.7500671835487763
            ],
            "scale": [
                0.21062433463023178,
                0.12087248517623446,
                0.1936179080048675,
                0.15539267020116465
            ]
        },
        "scaler_Y": {
            "mean": [
                66.91602333567641,
                25.070748736810618,
                -69.58808364825224
            ],
            "scale": [
                26.926063445461146,
                8.368861997211477,
                14.242008238580251
            ]
        }
    },
    "index": {
        "scaler_X": {
            "mean": [
                0,
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1,
                1
            ]
        },
        "scaler_Y": {
            "mean": [
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1
            ]
        }
    },
    "middle": {
        "scaler_X": {
            "mean": [
                0,
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1,
                1
            ]
        },
        "scaler_Y": {
            "mean": [
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1
            ]
        }
    },
    "ring": {
        "scaler_X": {
            "mean": [
                0,
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1,
                1
            ]
        },
        "scaler_Y": {
            "mean": [
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1
            ]
        }
    },
    "little": {
        "scaler_X": {
            "mean": [
                0,
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1,
                1
            ]
        },
        "scaler_Y": {
            "mean": [
                -41.62390407833915,
                49.48401137207293,
                -53.169843372978725
            ],
            "scale": [
                1,
                1,
                1
            ]
        }
    }
})json";

// Here only the "scaler_Y" means of the thumb and little finger differ from identity. All scales
// are 1 and all input means are 0, whereas the left thumb also has its own input means and scales
// for both parts. The hands are close to mirrored in x but not exactly: the thumb mean is 66.9 on
// the left and -64.9 on the right, with y at 25.1 against 20.6. One document therefore cannot be
// produced from the other by flipping a sign, and each must be edited separately.
constexpr char kRightDocument[] = R"json({
    "thumb": {
        "scaler_X": {
            "mean": [
                0,
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1,
                1
            ]
        },
        "scaler_Y": {
            "mean": [
                -64.92692404117528,
                20.574639557264852,
                -82.60263062611338
            ],
            "scale": [
                1,
                1,
                1
            ]
        }
    },
    "index": {
        "scaler_X": {
            "mean": [
                0,
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1,
                1
            ]
        },
        "scaler_Y": {
            "mean": [
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1
            ]
        }
    },
    "middle": {
        "scaler_X": {
            "mean": [
                0,
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1,
                1
            ]
        },
        "scaler_Y": {
            "mean": [
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1
            ]
        }
    },
    "ring": {
        "scaler_X": {
            "mean": [
                0,
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1,
                1
            ]
        },
        "scaler_Y": {
            "mean": [
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1
            ]
        }
    },
    "little": {
        "scaler_X": {
            "mean": [
                0,
                0,
                0,
                0
            ],
            "scale": [
                1,
                1,
                1,
                1
            ]
        },
        "scaler_Y": {
            "mean": [
                39.044174277404316,
                46.166000771679606,
                -62.73246953686481
            ],
            "scale": [
                1,
                1,
                1
            ]
        }
    }
})json";

} // namespace

// The choice is a plain selection between two arrays that exist for the whole run of the program.
// A caller may therefore keep the view as long as it likes without copying the text, and repeated
// calls for the same hand give the same address and length.
std::string_view embeddedScalerDocument(bool left)
{
    // sizeof counts the zero byte that ends a string literal, so one is taken off: for a literal
    // "{}" it gives 3 and the view gets length 2. This works only while the documents are arrays.
    // Declared as pointers, sizeof would give the pointer's size, 8 on a 64-bit target, and the
    // view would hold just 7 characters. Passing the length also spares the view constructor a
    // search for the zero byte.
    return left ? std::string_view(kLeftDocument, sizeof(kLeftDocument) - 1)
                : std::string_view(kRightDocument, sizeof(kRightDocument) - 1);
}

} // namespace tavelin_magsensor
