// A library that the loader tests load at run time.
extern "C" int platform_test_answer(int x) { return 2 * x + 1; }
