/* The calibration library as a C program sees it: linked by name, one whole run of one hand
 * (the solver stages are fakes in this build), and the creation rules. The argument is the
 * folder holding the run's capture archives. */

#include "calibengine/calibengine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Running tally raised by CHECK and read once at the end of main. A failed check does not stop the
   run, so the checks after it still execute. */
static int failures = 0;

/* The do/while wrapper makes the macro a single statement, and the condition is evaluated exactly
   once. Calls with side effects, such as the feed calls and chdir below, can therefore stand
   inside it, and unlike assert they still run when NDEBUG is defined. */
#define CHECK(cond)                                                                                                   \
    do {                                                                                                              \
        if (!(cond)) {                                                                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                 \
            ++failures;                                                                                               \
        }                                                                                                             \
    } while (0)

/* Returns a pointer into a ring of 16 static buffers, so a path stays intact until 16 more calls
   have been made. The stage 5 call needs four paths alive at once; with a single buffer all four
   arguments would name the same capture. */
static const char* take(const char* dir, const char* name)
{
    static char paths[16][1024];
    static int next = 0;
    char* path = paths[next++ % 16];
    snprintf(path, sizeof(paths[0]), "%s/left_%s.npz", dir, name);
    return path;
}

/* Gives -1 when the file cannot be opened, a value that can neither equal a string length nor pass
   a "greater than 0" check. */
static long file_size(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (f == NULL) {
        return -1;
    }
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fclose(f);
    return size;
}

static void whole_run(const char* dir)
{
    char out[1024];
    char report[1024];
    snprintf(out, sizeof(out), "%s/left_result.toml", dir);
    snprintf(report, sizeof(report), "%s/left_report.json", dir);
    /* Leftovers from an earlier run would let the size checks at the end pass even if finalize
       wrote nothing. */
    remove(out);
    remove(report);

    CalibengineHandle* h = calibengine_create_from_text("left", calibengine_embedded_seed_toml("left"),
                                                        calibengine_embedded_axmap_json(), out);
    CHECK(h != NULL);
    CHECK(strcmp(calibengine_last_error(h), "") == 0);
    /* No result document exists until finalize has succeeded; the same call is expected to return
       text further down. */
    CHECK(calibengine_result_toml(h) == NULL);
    CHECK(calibengine_feed_stage12(h, take(dir, "open"), take(dir, "fist"), 0.0, 0.0) == CALIBENGINE_OK);
    CHECK(calibengine_feed_coil_rot(h, take(dir, "repeated_fist"), 0.0) == CALIBENGINE_OK);
    CHECK(calibengine_feed_stage3(h, take(dir, "repeated_fist"), 0.0) == CALIBENGINE_OK);
    CHECK(calibengine_feed_stage4(h, take(dir, "thumb"), 0.0) == CALIBENGINE_OK);
    CHECK(calibengine_feed_stage5(h, take(dir, "pinch_index"), take(dir, "pinch_middle"), take(dir, "pinch_ring"),
                                  take(dir, "pinch_pinky"), 0.0) == CALIBENGINE_OK);
    CHECK(calibengine_finalize(h, report) == CALIBENGINE_OK);
    CHECK(strcmp(calibengine_last_error(h), "") == 0);
    const char* doc = calibengine_result_toml(h);
    CHECK(doc != NULL && strstr(doc, "[orientation_pinch]") != NULL);
    /* The file must have as many bytes as the text in memory. A missing document gives -2, which
       differs from the -1 of a missing file, so two absences cannot count as a match. */
    CHECK(file_size(out) == (doc != NULL ? (long)strlen(doc) : -2));
    CHECK(file_size(report) > 0);
    calibengine_destroy(h);
}

static void creation(const char* dir)
{
    const char* seed = calibengine_embedded_seed_toml("right");
    const char* axmap = calibengine_embedded_axmap_json();
    /* An axis map of blanks and a lone opening brace is accepted, while "[1]" and pure whitespace
       are refused below. Creation thus succeeds on text that is not complete JSON. */
    CalibengineHandle* h = calibengine_create_from_text("right", seed, "  \t\r\n{", "");
    CHECK(h != NULL);
    calibengine_destroy(h);
    CHECK(calibengine_create_from_text("right", seed, "[1]", "") == NULL);
    CHECK(calibengine_create_from_text("right", seed, " \n\t ", "") == NULL);
    CHECK(calibengine_create_from_text("right", "", axmap, "") == NULL);
    CHECK(calibengine_create_from_text("Left", seed, axmap, "") == NULL);
    /* A NULL output path is refused although the empty string is accepted above. */
    CHECK(calibengine_create_from_text("right", seed, axmap, NULL) == NULL);

    /* A seed path without a folder looks for the axis map in ".". */
    char cwd[1024];
    CHECK(getcwd(cwd, sizeof(cwd)) != NULL);
    CHECK(chdir(dir) == 0);
    FILE* f = fopen("axmap_default.json", "w");
    CHECK(f != NULL);
    if (f != NULL) {
        fputs(axmap, f);
        fclose(f);
    }
    h = calibengine_create("right", NULL, "my_seed.toml", NULL, "");
    CHECK(h != NULL);
    calibengine_destroy(h);
    /* Repeating the identical call without the file shows that the earlier success came from the
       map found in the current folder. */
    remove("axmap_default.json");
    CHECK(calibengine_create("right", NULL, "my_seed.toml", NULL, "") == NULL);
    CHECK(calibengine_create("right", "models/hand.urdf", "my_seed.toml", NULL, "") == NULL);
    CHECK(chdir(cwd) == 0);

    /* Entry points must tolerate a NULL handle: a fixed message or CALIBENGINE_ERR_NULL comes
       back, and cancel and destroy simply return. */
    CHECK(strcmp(calibengine_last_error(NULL), "内部错误：标定未创建。") == 0);
    CHECK(calibengine_feed_stage3(NULL, "x", 0.0) == CALIBENGINE_ERR_NULL);
    CHECK(calibengine_finalize(NULL, NULL) == CALIBENGINE_ERR_NULL);
    calibengine_cancel(NULL);
    calibengine_destroy(NULL);
}

int main(int argc, char** argv)
{
    /* Exit status 2 means wrong usage, 1 means failed checks and 0 means success. */
    if (argc != 2) {
        fprintf(stderr, "usage: %s <takes folder>\n", argv[0]);
        return 2;
    }
    CHECK(strcmp(calibengine_version(), "1.1.6") == 0);
    CHECK(calibengine_abi_version() == 4);
    const char* built = calibengine_build_time();
    /* Nineteen characters with these separators fit a form such as "2000-01-31 12:34:56": dashes
       at 4 and 7, a space at 10, a colon at 13. */
    CHECK(strlen(built) == 19 && built[4] == '-' && built[7] == '-' && built[10] == ' ' && built[13] == ':');
    CHECK(calibengine_embedded_seed_toml("LEFT") == NULL);
    CHECK(calibengine_embedded_seed_toml(NULL) == NULL);
    whole_run(argv[1]);
    creation(argv[1]);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    puts("calibration library C interface: all checks passed");
    return 0;
}
