#ifndef TONVIK_UDP_BATCH_H
#define TONVIK_UDP_BATCH_H
/* Hands up to 1,024 UDP/IPv4 datagrams to the kernel in one non-blocking
 * multi-datagram send, reporting per datagram how many bytes were accepted.
 * Keeps no state and allocates nothing; safe from several threads at once. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Most datagrams per call. */
#define TONVIK_UDP_BATCH_MAX 1024
/* Largest UDP payload over IPv4: 65,535 - 20 - 8. */
#define TONVIK_UDP_BATCH_MAX_LENGTH 65507

/* One datagram of a batch; exactly 32 bytes. */
typedef struct tonvik_udp_message {
  const void* data;   /* payload bytes; not null */
  uint64_t length;    /* payload length, 1 to 65,507 */
  uint8_t address[4]; /* destination IPv4, first octet first */
  uint16_t port;      /* destination port in network byte order; not 0 */
  uint16_t padding;   /* not read */
  uint64_t sent;      /* output: bytes the kernel accepted (0 when not sent) */
} tonvik_udp_message;

#ifdef __cplusplus
#define TONVIK_UDP_BATCH_ASSERT(c, m) static_assert(c, m)
#else
#define TONVIK_UDP_BATCH_ASSERT(c, m) _Static_assert(c, m)
#endif
TONVIK_UDP_BATCH_ASSERT(sizeof(void*) == 8, "64-bit pointers");
TONVIK_UDP_BATCH_ASSERT(sizeof(tonvik_udp_message) == 32, "tonvik_udp_message is 32 bytes");
TONVIK_UDP_BATCH_ASSERT(offsetof(tonvik_udp_message, data) == 0, "data at 0");
TONVIK_UDP_BATCH_ASSERT(offsetof(tonvik_udp_message, length) == 8, "length at 8");
TONVIK_UDP_BATCH_ASSERT(offsetof(tonvik_udp_message, address) == 16, "address at 16");
TONVIK_UDP_BATCH_ASSERT(offsetof(tonvik_udp_message, port) == 20, "port at 20");
TONVIK_UDP_BATCH_ASSERT(offsetof(tonvik_udp_message, sent) == 24, "sent at 24");
#undef TONVIK_UDP_BATCH_ASSERT

/* Sends messages[0..count) on the non-blocking UDP socket `fd` in one call.
 * Returns the number k of datagrams the kernel accepted (the first k; their
 * `sent` holds the accepted bytes, the others 0), or -1 with *error set:
 * EINVAL for a negative fd, null messages, count 0 or above 1,024, or any
 * entry with null data, length 0 or above 65,507, or port 0 (then nothing is
 * sent); the system's errno when the send call fails (EAGAIN when not even one
 * datagram fits); EIO when the kernel claims more datagrams than given.
 * *error is 0 on success. With a null `error` it returns -1 and does nothing. */
int32_t tonvik_udp_batch(int32_t fd, tonvik_udp_message* messages, size_t count, int32_t* error);

#ifdef __cplusplus
}
#endif

#endif
