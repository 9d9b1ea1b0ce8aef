/* A small shared library that the tests of the loader functions load, look into and unload. */

#define ZU_TEST_EXPORT __attribute__((visibility("default")))

ZU_TEST_EXPORT int zu_test_module_answer(void) {
    return 42;
}

/* An absolute symbol whose value is 0: dlsym finds it and returns a null address without an error
 * text. */
__asm__(".globl zu_test_module_null\n.set zu_test_module_null, 0\n");
