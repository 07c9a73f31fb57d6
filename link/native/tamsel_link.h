/* The link library's exported functions: a flat C interface (status 0 success, -1 failure, -2 not
   paired, -3 timed out; timeouts in unsigned 32-bit milliseconds). */
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*tamsel_link_log_callback)(void* context, int32_t level, const char* target, const char* message);

/* Forwards the library's log events up to max_level (1 error … 5 trace) to callback, with context
   passed back; replaces an earlier registration; a null callback changes nothing. */
void tamsel_link_set_log_callback(tamsel_link_log_callback callback, void* context, int32_t max_level);

/* Writes the endpoint id (Ed25519 public key) of a 32-byte secret into id_out (when not null) and
   wipes the library's copy of the secret; false only for a null secret. */
bool tamsel_link_secret_endpoint_id(const uint8_t* secret, uint8_t* id_out);

/* Writes a ticket's endpoint id into id_out (when not null); false with the parser's text in
   error_out (when not null; release it with tamsel_link_string_free) on failure. */
bool tamsel_link_ticket_endpoint_id(const char* ticket, uint8_t* id_out, char** error_out);

/* Releases a string the library returned; null is ignored. */
void tamsel_link_string_free(char* text);

#ifdef __cplusplus
}
#endif
