/* The link library's exported functions: a flat C interface (status 0 success, -1 failure, -2 not
   paired, -3 timed out; timeouts in unsigned 32-bit milliseconds). */
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles, each released with its own free function (close first: close ends the activity,
   free the memory). Blocking functions must not be called from the log callback. */
typedef struct tamsel_link_node tamsel_link_node;
typedef struct tamsel_link_conn tamsel_link_conn;
typedef struct tamsel_link_link tamsel_link_link;

/* Bind options. */
enum { TAMSEL_LINK_BIND_ACCEPT = 1, TAMSEL_LINK_BIND_NO_RELAY = 2, TAMSEL_LINK_BIND_RELAY_ONLY = 4 };

/* Node: bound from a 32-byte secret on UDP port (0: the system chooses; a taken port falls back to
   one it chooses), with an optional relay URL. Null with the error text on failure. */
tamsel_link_node* tamsel_link_node_bind(const uint8_t* secret, uint32_t options, uint16_t port, const char* relay_url,
                                        char** error_out);
void tamsel_link_node_id(const tamsel_link_node* node, uint8_t* id_out);
char* tamsel_link_node_home_relay(const tamsel_link_node* node);
char* tamsel_link_node_ticket(tamsel_link_node* node, uint32_t wait_ms);
void tamsel_link_node_set_allowlist(tamsel_link_node* node, const uint8_t* ids, size_t count);
void tamsel_link_node_set_pairing_open(tamsel_link_node* node, bool open);
/* The next admitted incoming link; null once the node closed or when it does not accept. */
tamsel_link_link* tamsel_link_node_accept(tamsel_link_node* node);
tamsel_link_conn* tamsel_link_node_connect(tamsel_link_node* node, const char* ticket, uint32_t timeout_ms,
                                           int32_t* status_out, char** error_out);
/* Connects and opens one stream within the timeout; closing the link closes its connection. */
tamsel_link_link* tamsel_link_node_dial(tamsel_link_node* node, const char* ticket, uint32_t timeout_ms,
                                        int32_t* status_out, char** error_out);
void tamsel_link_node_close(tamsel_link_node* node);
void tamsel_link_node_free(tamsel_link_node* node);

/* Connection. The remote-id functions take a connection or a link. */
tamsel_link_link* tamsel_link_conn_open(tamsel_link_conn* conn, uint32_t timeout_ms, int32_t* status_out,
                                        char** error_out);
void tamsel_link_conn_remote_id(const void* conn_or_link, uint8_t* id_out);
char* tamsel_link_conn_path(const tamsel_link_conn* conn);
int64_t tamsel_link_conn_rtt_us(const tamsel_link_conn* conn);
/* 0 while open; otherwise the status of the close reason, with its text. */
int32_t tamsel_link_conn_wait_closed(tamsel_link_conn* conn, uint32_t timeout_ms, char** error_out);
void tamsel_link_conn_close(tamsel_link_conn* conn);
void tamsel_link_conn_free(tamsel_link_conn* conn);

/* Link: one bidirectional stream. Read gives the byte count, 0 at the end of the stream, or a
   negative status. */
void tamsel_link_link_remote_id(const void* conn_or_link, uint8_t* id_out);
bool tamsel_link_link_allowlisted(const tamsel_link_link* link);
int64_t tamsel_link_link_read(tamsel_link_link* link, uint8_t* buffer, size_t capacity, char** error_out);
int32_t tamsel_link_link_write_all(tamsel_link_link* link, const uint8_t* data, size_t length, char** error_out);
int32_t tamsel_link_link_finish(tamsel_link_link* link);
char* tamsel_link_link_path(const tamsel_link_link* link);
int64_t tamsel_link_link_rtt_us(const tamsel_link_link* link);
bool tamsel_link_link_wait_closed(tamsel_link_link* link, uint32_t timeout_ms);
void tamsel_link_link_close(tamsel_link_link* link);
void tamsel_link_link_free(tamsel_link_link* link);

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
