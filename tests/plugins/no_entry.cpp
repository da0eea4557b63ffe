// A shared object that is not a plug-in: no entry point.
extern "C" __attribute__((visibility("default"))) int somethingElse() { return 1; }
