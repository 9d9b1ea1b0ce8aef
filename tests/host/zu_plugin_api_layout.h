#ifndef ZU_TESTHOST_LAYOUT_H
#define ZU_TESTHOST_LAYOUT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "Record" with its size, or "Record.field" with its offset. */
typedef struct zu_layout_entry_t {
    const char* name;
    size_t value;
} zu_layout_entry_t;

/* Every record of the exported interface as compiled by the C compiler. */
const zu_layout_entry_t* ZuTestHostCLayout(size_t* count);

#ifdef __cplusplus
}
#endif

#endif
