// GCC's edge hook (-fsanitize-coverage=trace-pc) for the programs of a fuzz build that are not fuzz
// targets (the sanitizer lane's tests and their helpers): they run the hooked code, no fuzzer reads
// what it would count.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {}
