/* The link library's exported functions: a flat C interface (status 0 success, -1 failure, -2 not
   paired, -3 timed out; timeouts in unsigned 32-bit milliseconds). */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*tamsel_link_log_callback)(void* context, int32_t level, const char* target, const char* message);

/* Forwards the library's log events up to max_level (1 error … 5 trace) to callback, with context
   passed back; replaces an earlier registration; a null callback changes nothing. */
void tamsel_link_set_log_callback(tamsel_link_log_callback callback, void* context, int32_t max_level);

#ifdef __cplusplus
}
#endif
