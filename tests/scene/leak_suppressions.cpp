// Assimp's importer leaks a few of its own arrays on some malformed files (fuzz replay);
// the allocations are made and lost inside the library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp\n"; }
